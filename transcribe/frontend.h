// Log-mel front-end: mono float samples -> log-mel features (bands x frames).
//
// A model builds one MelFrontend from a MelFrontendConfig at load time; its
// tables (window, filterbank, band limits, FFT plan) never change afterwards,
// so one front-end may serve several compute() calls at once.
//
// Output layout: float32, row-major, num_mels rows x frames columns; element
// (m, t) lives at m * frames + t.
//
// Power-of-two n_fft: double-precision real FFT (FFTW), single-precision mel
// sums. Any other even n_fft: single-precision FFT and double-precision mel
// sums. Both go through FFTW; plans are made once per front-end under a
// process-wide lock because FFTW's planner is not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transcribe.h"

namespace transcribe {

struct MelFrontendConfig {
  int32_t sample_rate = 16000;            // Hz; only used for the filter frequencies
  int32_t num_mels = 128;                 // output rows
  int32_t n_fft = 512;                    // transform length (even)
  int32_t win_length = 400;               // 1 .. n_fft
  int32_t hop_length = 160;               // frame step, >= 1
  float pre_emphasis = 0.97f;             // y[i] = x[i] - a*x[i-1]; 0 switches it off
  float f_min = 0.0f;                     // Hz
  float f_max = 8000.0f;                  // Hz
  std::string pad_mode = "reflect";       // "none", "constant", anything else: reflect
  std::string window = "hann_symmetric";  // "hann_periodic", "hamming_periodic", else symmetric Hann
  std::string normalize = "per_feature";  // "none", "per_utterance", "global", "sentence_mean", else per-feature
  float global_log_mel_max = 1.5f;        // fixed peak of "global"
  std::vector<float> custom_filterbank;   // num_mels rows of n_fft/2+1 weights, row-major
  float log_floor = 0.0f;                 // > 0: floor of ln, amin of the dB form
  float top_db = 0.0f;                    // > 0: dynamic-range limit of "sentence_mean"
  std::vector<float> custom_window;       // used instead of the window kind when not empty
  bool ceil_frames = false;               // padded modes: ceil(n/hop) frames instead of floor(n/hop)+1
};

class MelFrontend {
 public:
  MelFrontend();
  ~MelFrontend();
  MelFrontend(const MelFrontend&) = delete;
  MelFrontend& operator=(const MelFrontend&) = delete;

  // Copies the record and builds the tables. Throws std::bad_alloc when
  // memory runs out; reports nothing else.
  void init(const MelFrontendConfig& config);

  // Computes the features of n_samples samples into out (previous contents
  // replaced). n_threads <= 0 uses the library's default worker count;
  // keep_frames <= 0 keeps frames - 1 ("per_utterance" and "global" only).
  // Returns TRANSCRIBE_OK, or TRANSCRIBE_ERR_INVALID_ARGUMENT for too-short
  // input / a bad kept-frame count / null samples (nothing is written
  // then), or TRANSCRIBE_ERR_OOM when the front-end was never
  // initialised or its FFT plan could not be made. Allocation failures and
  // worker exceptions leave as exceptions, after every thread was joined.
  transcribe_status compute(const float* samples, uint64_t n_samples, std::vector<float>& out, int32_t& out_num_mels,
                            int32_t& out_num_frames, int32_t n_threads = 0, int32_t keep_frames = 0) const;

  // Cuts every row of a compute() matrix of n_frames frames to
  // floor(n_samples / hop_length) frames; returns the new frame count (the
  // old one when the matrix is not longer than that).
  int32_t trim_frames(std::vector<float>& out, int32_t n_frames, uint64_t n_samples) const;

  const MelFrontendConfig& config() const { return config_; }
  int32_t n_bins() const { return n_bins_; }
  const std::vector<double>& window_coeffs() const { return window_coeffs_; }
  const std::vector<float>& filterbank() const { return filterbank_; }
  const std::vector<int32_t>& band_start() const { return band_start_; }
  const std::vector<int32_t>& band_end() const { return band_end_; }

  struct Plans;  // FFTW plans (opaque)

 private:
  MelFrontendConfig config_;
  int32_t n_bins_ = 0;
  std::vector<double> window_coeffs_;
  std::vector<float> filterbank_;
  std::vector<int32_t> band_start_;
  std::vector<int32_t> band_end_;
  std::unique_ptr<Plans> plans_;
};

}  // namespace transcribe
