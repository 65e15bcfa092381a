#include "frontend.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "cpu_threads.h"

namespace transcribe {

namespace {

// FFTW's planner (plan creation and destruction) is not thread-safe; plan
// execution on new arrays is.
std::mutex& fftw_planner_mutex() {
  static std::mutex m;
  return m;
}

bool is_power_of_two(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

enum class Pad { none, constant, reflect };
enum class Norm { none, per_utterance, global, sentence_mean, per_feature };

Pad pad_of(const std::string& s) {
  if (s == "none") return Pad::none;
  if (s == "constant") return Pad::constant;
  return Pad::reflect;
}

Norm norm_of(const std::string& s) {
  if (s == "none") return Norm::none;
  if (s == "per_utterance") return Norm::per_utterance;
  if (s == "global") return Norm::global;
  if (s == "sentence_mean") return Norm::sentence_mean;
  return Norm::per_feature;
}

// Slaney mel scale, in double precision. The break is 1000 / (200/3) as
// computed, i.e. 14.999999999999998, on purpose.
constexpr double kMelStep = 200.0 / 3.0;
constexpr double kMelBreakHz = 1000.0;
const double kMelBreak = kMelBreakHz / kMelStep;
const double kLogStep = std::log(6.4) / 27.0;

double hz_to_mel(double f) {
  if (f < kMelBreakHz) return f / kMelStep;
  return kMelBreak + std::log(f / kMelBreakHz) / kLogStep;
}

double mel_to_hz(double m) {
  if (m < kMelBreak) return m * kMelStep;
  return kMelBreakHz * std::exp((m - kMelBreak) * kLogStep);
}

// fftw_malloc'd array, so that every worker's arrays share the alignment the
// plan was made with.
template <typename T>
struct FftwArray {
  T* p = nullptr;
  explicit FftwArray(size_t n) {
    p = static_cast<T*>(fftw_malloc(sizeof(T) * std::max<size_t>(n, 1)));
    if (!p) throw std::bad_alloc();
  }
  ~FftwArray() { fftw_free(p); }
  FftwArray(const FftwArray&) = delete;
  FftwArray& operator=(const FftwArray&) = delete;
};

// Runs worker(w) for w in 0..T-1: workers 1..T-1 on their own threads, worker
// 0 on the caller's. A thread that cannot start stops further starts and is
// raised after the started ones are joined (worker 0 then does not run);
// otherwise the lowest-numbered worker's exception is raised.
template <typename F>
void run_workers(int32_t T, F&& worker) {
  std::vector<std::exception_ptr> errors(static_cast<size_t>(T));
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(T > 1 ? T - 1 : 0));
  std::exception_ptr start_error;
  auto guarded = [&](int32_t w) {
    try {
      worker(w);
    } catch (...) {
      errors[static_cast<size_t>(w)] = std::current_exception();
    }
  };
  for (int32_t w = 1; w < T; ++w) {
    try {
      threads.emplace_back(guarded, w);
    } catch (...) {
      start_error = std::current_exception();
      break;
    }
  }
  if (!start_error) guarded(0);
  for (auto& t : threads) t.join();
  if (start_error) std::rethrow_exception(start_error);
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace

struct MelFrontend::Plans {
  fftw_plan d = nullptr;   // power-of-two path
  fftwf_plan f = nullptr;  // other lengths
  ~Plans() {
    std::lock_guard<std::mutex> lock(fftw_planner_mutex());
    if (d) fftw_destroy_plan(d);
    if (f) fftwf_destroy_plan(f);
  }
};

MelFrontend::MelFrontend() = default;
MelFrontend::~MelFrontend() = default;

void MelFrontend::init(const MelFrontendConfig& config) {
  plans_.reset();
  config_ = config;
  const int32_t n_fft = config_.n_fft;
  n_bins_ = n_fft / 2 + 1;
  const size_t n_fft_sz = static_cast<size_t>(std::max(n_fft, 0));
  const size_t n_bins_sz = static_cast<size_t>(std::max(n_bins_, 0));

  // Window, zero outside the placed part.
  window_coeffs_.assign(n_fft_sz, 0.0);
  if (!config_.custom_window.empty()) {
    const size_t count = std::min(static_cast<size_t>(std::max(config_.win_length, 0)), config_.custom_window.size());
    const size_t offset = pad_of(config_.pad_mode) == Pad::none
                              ? 0
                              : static_cast<size_t>(std::max((n_fft - config_.win_length) / 2, 0));
    for (size_t i = 0; i < count && offset + i < n_fft_sz; ++i)
      window_coeffs_[offset + i] = static_cast<double>(config_.custom_window[i]);
  } else {
    const int32_t N = config_.win_length;
    const size_t offset = static_cast<size_t>(std::max((n_fft - N) / 2, 0));
    const double two_pi = 2.0 * M_PI;
    for (int32_t i = 0; i < N && offset + static_cast<size_t>(i) < n_fft_sz; ++i) {
      double v;
      if (config_.window == "hann_periodic") {
        v = 0.5 - 0.5 * std::cos(two_pi * i / N);
      } else if (config_.window == "hamming_periodic") {
        v = 0.54 - 0.46 * std::cos(two_pi * i / N);
      } else if (N == 1) {
        v = 1.0;  // a one-point symmetric window passes its sample
      } else {
        v = 0.5 - 0.5 * std::cos(two_pi * i / (N - 1));
      }
      window_coeffs_[offset + static_cast<size_t>(i)] = v;
    }
  }

  // Filterbank.
  if (!config_.custom_filterbank.empty()) {
    filterbank_ = config_.custom_filterbank;
  } else {
    const int32_t M = std::max(config_.num_mels, 0);
    filterbank_.assign(static_cast<size_t>(M) * n_bins_sz, 0.0f);
    const double mel_lo = hz_to_mel(config_.f_min);
    const double mel_hi = hz_to_mel(config_.f_max);
    std::vector<double> h(static_cast<size_t>(M) + 2);
    for (size_t i = 0; i < h.size(); ++i)
      h[i] = mel_to_hz(mel_lo + (mel_hi - mel_lo) * static_cast<double>(i) / (M + 1));
    for (int32_t r = 0; r < M; ++r) {
      const double h0 = h[static_cast<size_t>(r)], h1 = h[static_cast<size_t>(r) + 1],
                   h2 = h[static_cast<size_t>(r) + 2];
      const double d0 = h1 - h0, d1 = h2 - h1;
      const double enorm = 2.0 / (h2 - h0);
      for (int32_t k = 0; k < n_bins_; ++k) {
        const double fk = static_cast<double>(config_.sample_rate) * k / n_fft;
        const double w = std::max(0.0, std::min((fk - h0) / d0, (h2 - fk) / d1)) * enorm;
        filterbank_[static_cast<size_t>(r) * n_bins_sz + static_cast<size_t>(k)] = static_cast<float>(w);
      }
    }
  }

  // Band limits: first non-zero column rounded down to a multiple of 4, last
  // non-zero column + 1; both 0 for an all-zero row.
  const size_t rows = n_bins_sz ? filterbank_.size() / n_bins_sz : 0;
  band_start_.assign(rows, 0);
  band_end_.assign(rows, 0);
  for (size_t r = 0; r < rows; ++r) {
    const float* row = filterbank_.data() + r * n_bins_sz;
    int32_t first = -1, last = -1;
    for (int32_t k = 0; k < n_bins_; ++k) {
      if (row[k] != 0.0f) {
        if (first < 0) first = k;
        last = k;
      }
    }
    if (first >= 0) {
      band_start_[r] = first & ~3;
      band_end_[r] = last + 1;
    }
  }

  // FFT plan for this length, made once. FFTW_ESTIMATE keeps planning cheap
  // and the chosen algorithm (hence the rounding) the same on every run.
  if (n_fft >= 1) {
    auto plans = std::make_unique<Plans>();
    std::lock_guard<std::mutex> lock(fftw_planner_mutex());
    const unsigned flags = FFTW_ESTIMATE | FFTW_DESTROY_INPUT;
    if (is_power_of_two(n_fft)) {
      FftwArray<double> in(n_fft_sz);
      FftwArray<fftw_complex> outc(n_bins_sz);
      plans->d = fftw_plan_dft_r2c_1d(n_fft, in.p, outc.p, flags);
    } else {
      FftwArray<float> in(n_fft_sz);
      FftwArray<fftwf_complex> outc(n_bins_sz);
      plans->f = fftwf_plan_dft_r2c_1d(n_fft, in.p, outc.p, flags);
    }
    if (plans->d || plans->f) plans_ = std::move(plans);
  }
}

namespace {

// Per-precision pieces of one transform path.
struct DoublePath {
  using Real = double;
  using Complex = fftw_complex;
  using MelAcc = float;  // mel sums as one single-precision matrix product would
  static void execute(const MelFrontend::Plans& p, Real* in, Complex* out);
};
struct FloatPath {
  using Real = float;
  using Complex = fftwf_complex;
  using MelAcc = double;
  static void execute(const MelFrontend::Plans& p, Real* in, Complex* out);
};

}  // namespace
}  // namespace transcribe

namespace transcribe {
namespace {

void DoublePath::execute(const MelFrontend::Plans& p, double* in, fftw_complex* out) {
  fftw_execute_dft_r2c(p.d, in, out);
}
void FloatPath::execute(const MelFrontend::Plans& p, float* in, fftwf_complex* out) {
  fftwf_execute_dft_r2c(p.f, in, out);
}

struct ComputeShape {
  Pad pad;
  Norm norm;
  int64_t frames;
  int32_t workers;
};

// Hands out runs of consecutive items to whichever worker asks next, so that a
// worker the system schedules late does not hold the others back. Which worker
// computes an item never changes its value.
class WorkQueue {
 public:
  WorkQueue(int64_t items, int64_t chunk) : items_(items), chunk_(chunk) {}
  bool next(int64_t& begin, int64_t& end) {
    begin = next_.fetch_add(chunk_, std::memory_order_relaxed);
    if (begin >= items_) return false;
    end = std::min(items_, begin + chunk_);
    return true;
  }

 private:
  std::atomic<int64_t> next_{0};
  const int64_t items_;
  const int64_t chunk_;
};

// Logarithm of one mel energy.
template <typename Path>
float log_energy(typename Path::MelAcc x, Norm norm, float log_floor) {
  switch (norm) {
    case Norm::sentence_mean: {
      const double amin = log_floor > 0.0f ? static_cast<double>(log_floor) : static_cast<double>(1e-10f);
      return static_cast<float>(10.0 * std::log10(std::max(static_cast<double>(x), amin)));
    }
    case Norm::per_utterance:
    case Norm::global: return static_cast<float>(std::log10(std::max(static_cast<double>(x), 1e-10)));
    default:
      if constexpr (std::is_same_v<Path, DoublePath>) {
        if (log_floor > 0.0f) return std::log(std::max(static_cast<float>(x), log_floor));
        return std::log(static_cast<float>(x) + 0x1p-24f);
      } else {
        if (log_floor > 0.0f) return static_cast<float>(std::log(std::max(x, static_cast<double>(log_floor))));
        return static_cast<float>(std::log(x + 0x1p-24));
      }
  }
}

// The padded, pre-emphasised signal, read where it is needed instead of
// being copied: index p of the padded signal is sample p - lead, mirrored or
// zero outside the samples according to the padding.
template <typename Real>
struct PaddedSignal {
  const float* x;
  int64_t n;
  int64_t lead;
  Pad pad;
  Real a;

  Real y(int64_t j) const {  // pre-emphasised sample, 0 <= j < n
    return j == 0 ? static_cast<Real>(x[0]) : static_cast<Real>(x[j]) - a * static_cast<Real>(x[j - 1]);
  }
  Real at(int64_t p) const {
    int64_t j = p - lead;
    if (j < 0) {
      if (pad != Pad::reflect) return Real(0);
      j = -j;
    } else if (j >= n) {
      if (pad != Pad::reflect) return Real(0);
      j = 2 * n - 2 - j;
    }
    // Mirror images never reach past the samples: reflection needs n > n_fft/2.
    return j >= 0 && j < n ? y(j) : Real(0);
  }
  // Frame of n_fft padded samples from p, windowed into out.
  void frame(int64_t p, const Real* window, size_t n_fft, Real* out) const {
    const int64_t j0 = p - lead;
    if (j0 >= 1 && j0 + static_cast<int64_t>(n_fft) <= n) {
      // Each sample and the one before it; j0 >= 1 keeps both inside.
      const float* s = x + j0;
      const float* before = s - 1;
      for (size_t i = 0; i < n_fft; ++i)
        out[i] = (static_cast<Real>(s[i]) - a * static_cast<Real>(before[i])) * window[i];
    } else {
      for (size_t i = 0; i < n_fft; ++i) out[i] = at(p + static_cast<int64_t>(i)) * window[i];
    }
  }
};

// Frames taken from the queue: windowed, transformed, mel energies summed over each
// band's non-zero columns, logarithm taken, written to the frame-major buffer
// lm (frames x mels).
template <typename Path>
void transform_frames(const MelFrontend& fe, const MelFrontend::Plans& plans,
                      const PaddedSignal<typename Path::Real>& signal, const typename Path::Real* window,
                      const ComputeShape& shape, WorkQueue& queue, float* lm) {
  using Real = typename Path::Real;
  using Acc = typename Path::MelAcc;
  const MelFrontendConfig& c = fe.config();
  const size_t n_fft = static_cast<size_t>(c.n_fft);
  const size_t n_bins = static_cast<size_t>(fe.n_bins());
  const size_t rows = fe.band_start().size();
  const float* fb = fe.filterbank().data();
  const int32_t* bs = fe.band_start().data();
  const int32_t* be = fe.band_end().data();

  FftwArray<Real> frame(n_fft);
  FftwArray<typename Path::Complex> spectre(n_bins);
  std::vector<float> power(n_bins);
  int64_t t0 = 0, t1 = 0;
  while (queue.next(t0, t1)) {
    for (int64_t t = t0; t < t1; ++t) {
      signal.frame(t * c.hop_length, window, n_fft, frame.p);
      Path::execute(plans, frame.p, spectre.p);
      for (size_t k = 0; k < n_bins; ++k) {
        const Real re = spectre.p[k][0], im = spectre.p[k][1];
        power[k] = static_cast<float>(re * re + im * im);
      }
      float* dst = lm + static_cast<size_t>(t) * rows;
      for (size_t m = 0; m < rows; ++m) {
        const float* wrow = fb + m * n_bins;
        Acc acc = 0;
        for (int32_t k = bs[m]; k < be[m]; ++k)
          acc += static_cast<Acc>(wrow[k]) * static_cast<Acc>(power[static_cast<size_t>(k)]);
        dst[m] = log_energy<Path>(acc, shape.norm, c.log_floor);
      }
    }
  }
}

// Per-feature normalisation of one row over its first V of F frames; a row
// with a single valid frame has no variance and becomes zeros.
void normalize_row_per_feature(float* row, size_t V, size_t F) {
  if (V < 2) {
    std::fill(row, row + F, 0.0f);
    return;
  }
  double sum = 0.0;
  for (size_t t = 0; t < V; ++t) sum += row[t];
  const double mean = sum / static_cast<double>(V);
  double sq = 0.0;
  for (size_t t = 0; t < V; ++t) {
    const double d = row[t] - mean;
    sq += d * d;
  }
  const double inv = 1.0 / (std::sqrt(sq / static_cast<double>(V - 1)) + static_cast<double>(1e-5f));
  for (size_t t = 0; t < V; ++t) row[t] = static_cast<float>((row[t] - mean) * inv);
  std::fill(row + V, row + F, 0.0f);
}

}  // namespace

transcribe_status MelFrontend::compute(const float* samples, uint64_t n_samples, std::vector<float>& out,
                                       int32_t& out_num_mels, int32_t& out_num_frames, int32_t n_threads,
                                       int32_t keep_frames) const {
  const MelFrontendConfig& c = config_;
  if (!samples) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  // The loaders guarantee a sound record; a record that would make the
  // frame arithmetic meaningless is refused rather than read out of bounds.
  if (c.n_fft < 1 || c.hop_length < 1 || c.win_length < 1 || c.win_length > c.n_fft)
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;

  ComputeShape shape{pad_of(c.pad_mode), norm_of(c.normalize), 0, 1};
  const uint64_t hop = static_cast<uint64_t>(c.hop_length);
  const uint64_t half = static_cast<uint64_t>(c.n_fft / 2);
  uint64_t frames;
  if (shape.pad == Pad::none) {
    if (n_samples < static_cast<uint64_t>(c.win_length)) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    frames = (n_samples - static_cast<uint64_t>(c.win_length)) / hop + 1;
  } else {
    frames = c.ceil_frames ? (n_samples + hop - 1) / hop : n_samples / hop + 1;
    if (frames < 2) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    if (shape.pad == Pad::reflect && n_samples < half + 1) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  if (frames > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  shape.frames = static_cast<int64_t>(frames);
  const int64_t F = shape.frames;

  int64_t kept = F;
  if (shape.norm == Norm::per_utterance || shape.norm == Norm::global) {
    kept = keep_frames > 0 ? keep_frames : F - 1;
    if (kept < 1 || kept > F) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  if (!plans_) return TRANSCRIBE_ERR_OOM;

  int32_t T = n_threads > 0 ? n_threads : default_thread_count();
  if (T > F) T = static_cast<int32_t>(F);
  shape.workers = std::max(T, 1);

  const size_t rows = band_start_.size();
  const size_t Fz = static_cast<size_t>(F);
  const size_t K = static_cast<size_t>(kept);
  const int64_t lead = shape.pad == Pad::none ? 0 : static_cast<int64_t>(half);
  constexpr int64_t kFrameChunk = 32;
  std::unique_ptr<float[]> lm(new float[Fz * rows]);  // frame-major log-mel, every value written

  if (plans_->d) {
    const PaddedSignal<double> signal{samples, static_cast<int64_t>(n_samples), lead, shape.pad,
                                      static_cast<double>(c.pre_emphasis)};
    WorkQueue queue(F, kFrameChunk);
    run_workers(shape.workers, [&](int32_t) {
      transform_frames<DoublePath>(*this, *plans_, signal, window_coeffs_.data(), shape, queue, lm.get());
    });
  } else {
    const PaddedSignal<float> signal{samples, static_cast<int64_t>(n_samples), lead, shape.pad, c.pre_emphasis};
    const std::vector<float> window(window_coeffs_.begin(), window_coeffs_.end());
    WorkQueue queue(F, kFrameChunk);
    run_workers(shape.workers, [&](int32_t) {
      transform_frames<FloatPath>(*this, *plans_, signal, window.data(), shape, queue, lm.get());
    });
  }

  // Band-major matrix of the kept frames, 16 rows (one cache line of a
  // frame) per block; per-feature rows are normalised in the same pass.
  out.resize(rows * K);
  constexpr size_t kRowBlock = 16;
  const size_t n_blocks = (rows + kRowBlock - 1) / kRowBlock;
  const int32_t T2 = static_cast<int32_t>(
      std::min<size_t>(static_cast<size_t>(shape.workers), std::max<size_t>(n_blocks, 1)));
  const size_t V = shape.pad == Pad::constant ? Fz - 1 : Fz;
  float* mat = out.data();
  const float* lmp = lm.get();
  WorkQueue blocks(static_cast<int64_t>(n_blocks), 1);
  run_workers(T2, [&](int32_t) {
    int64_t b0 = 0, b1 = 0;
    while (blocks.next(b0, b1)) {
      const size_t b = static_cast<size_t>(b0);
      const size_t m0 = b * kRowBlock, m1 = std::min(rows, m0 + kRowBlock);
      for (size_t t = 0; t < K; ++t) {
        const float* src = lmp + t * rows;
        for (size_t m = m0; m < m1; ++m) mat[m * K + t] = src[m];
      }
      if (shape.norm == Norm::per_feature)
        for (size_t m = m0; m < m1; ++m) normalize_row_per_feature(mat + m * K, V, Fz);
    }
  });
  lm.reset();

  switch (shape.norm) {
    case Norm::sentence_mean: {
      if (c.top_db > 0.0f && rows * K > 0) {
        double peak = -std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < rows * K; ++i) peak = std::max(peak, static_cast<double>(mat[i]));
        const double lo = peak - static_cast<double>(c.top_db);
        for (size_t i = 0; i < rows * K; ++i)
          if (static_cast<double>(mat[i]) < lo) mat[i] = static_cast<float>(lo);
      }
      for (size_t m = 0; m < rows; ++m) {
        float* row = mat + m * Fz;
        double sum = 0.0;
        for (size_t t = 0; t < Fz; ++t) sum += row[t];
        const double mean = sum / static_cast<double>(Fz);
        for (size_t t = 0; t < Fz; ++t) row[t] = static_cast<float>(row[t] - mean);
      }
      break;
    }
    case Norm::none:
      if (shape.pad != Pad::none) {
        const size_t from = static_cast<size_t>(n_samples / hop);
        for (size_t m = 0; m < rows; ++m)
          for (size_t t = from; t < Fz; ++t) mat[m * Fz + t] = 0.0f;
      }
      break;
    case Norm::per_utterance:
    case Norm::global: {
      double peak = static_cast<double>(c.global_log_mel_max);
      if (shape.norm == Norm::per_utterance) {
        peak = -std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < rows * K; ++i) peak = std::max(peak, static_cast<double>(mat[i]));
      }
      const double lo = peak - 8.0;
      for (size_t i = 0; i < rows * K; ++i)
        mat[i] = static_cast<float>((std::max(static_cast<double>(mat[i]), lo) + 4.0) / 4.0);
      break;
    }
    case Norm::per_feature: break;  // done above
  }

  out_num_mels = static_cast<int32_t>(rows);
  out_num_frames = static_cast<int32_t>(K);
  return TRANSCRIBE_OK;
}

int32_t MelFrontend::trim_frames(std::vector<float>& out, int32_t n_frames, uint64_t n_samples) const {
  if (config_.hop_length < 1 || n_frames < 1) return n_frames;
  const uint64_t target = n_samples / static_cast<uint64_t>(config_.hop_length);
  if (static_cast<uint64_t>(n_frames) <= target) return n_frames;
  const size_t Fo = static_cast<size_t>(n_frames);
  const size_t Fn = static_cast<size_t>(target);
  const size_t rows = out.size() / Fo;
  for (size_t m = 1; m < rows; ++m)
    std::copy(out.begin() + static_cast<std::ptrdiff_t>(m * Fo), out.begin() + static_cast<std::ptrdiff_t>(m * Fo + Fn),
              out.begin() + static_cast<std::ptrdiff_t>(m * Fn));
  out.resize(rows * Fn);
  return static_cast<int32_t>(Fn);
}

}  // namespace transcribe
