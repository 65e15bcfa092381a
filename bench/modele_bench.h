// What the recognizer benchmarks share: the generated models (the shipped
// size, and a small one for a quick figure), the test clips, and the
// real-size file kept between runs through QUILLORA_BENCH_MODEL.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/fixtures/parakeet_fixture.h"

namespace bench {

inline constexpr int kRate = 16000;

// The shape of a generated TDT model: its encoder, its predictor and joint
// (one width for both), its number of pieces (the blank comes after them)
// and the scale of its random weights.
struct Forme {
  uint32_t n_layers, d_model, n_heads, d_ff, subsampling_channels, num_mels;
  uint32_t pred_hidden, pred_n_layers;
  int n_pieces;
  float scale;
};

// A TDT model of that shape with kernel-9 convolutions; pieces "p<i>", a
// third of them word starts.
inline transcribe::fixtures::ParakeetFixtureOptions tdt_options(const Forme& f) {
  transcribe::fixtures::ParakeetFixtureOptions o;
  o.head_kind = "tdt";
  o.n_layers = f.n_layers;
  o.d_model = f.d_model;
  o.n_heads = f.n_heads;
  o.d_ff = f.d_ff;
  o.conv_kernel = 9;
  o.subsampling_channels = f.subsampling_channels;
  o.num_mels = f.num_mels;
  o.pred_hidden = f.pred_hidden;
  o.joint_hidden = f.pred_hidden;
  o.pred_n_layers = f.pred_n_layers;
  o.pieces = {"<unk>"};
  for (int i = 1; i < f.n_pieces; ++i) o.pieces.push_back((i % 3 == 0 ? "\u2581p" : "p") + std::to_string(i));
  o.scale = f.scale;
  return o;
}

// Parakeet TDT 0.6B's shape (24 conformer layers, d_model 1024, 8 heads,
// d_ff 4096, kernel 9, 256 subsampling channels, 128 mel bands, predictor and
// joint 640, 8,192 pieces plus the blank, durations 0 to 4, a voice-activity
// head) with random weights: matrices Q8_0, convolution kernels F16, the only
// types the file allows for them. 742 MB.
inline transcribe::fixtures::ParakeetFixtureOptions real_size_options() {
  auto o = tdt_options({.n_layers = 24,
                        .d_model = 1024,
                        .n_heads = 8,
                        .d_ff = 4096,
                        .subsampling_channels = 256,
                        .num_mels = 128,
                        .pred_hidden = 640,
                        .pred_n_layers = 2,
                        .n_pieces = 8192,
                        .scale = 0.05f});
  o.att_context_left = -1;  // full-attention checkpoint: the load switches to local attention 256/256
  o.att_context_right = -1;
  o.durations = {0, 1, 2, 3, 4};
  o.vad = true;
  o.vad_hidden = 256;
  o.vad_context_kernel = 9;
  o.matrices = transcribe::fixtures::FixtureWeights::q8_0;
  o.kernels = transcribe::fixtures::FixtureWeights::f16;
  // The head hears speech throughout, so long clips are cut at exactly
  // 30 s: the longest passes the segmenter allows.
  o.fill = [](const std::string& name, const std::vector<int64_t>&, std::vector<float>& v) {
    if (name == "vad.out.weight") std::fill(v.begin(), v.end(), 0.0f);
    if (name == "vad.out.bias") v.assign(v.size(), 20.0f);
  };
  return o;
}

// About 5 M parameters (6 layers, d_model 176), F32: 20 MB.
inline transcribe::fixtures::ParakeetFixtureOptions small_options() {
  return tdt_options({.n_layers = 6,
                      .d_model = 176,
                      .n_heads = 4,
                      .d_ff = 704,
                      .subsampling_channels = 64,
                      .num_mels = 80,
                      .pred_hidden = 160,
                      .pred_n_layers = 1,
                      .n_pieces = 256,
                      .scale = 0.1f});
}

// `seconds` of a tone with a little noise at `rate` Hz, `channels`
// interleaved (every channel the same).
inline std::vector<float> clip(double seconds, double tone_hz = 220, uint32_t seed = 1, int rate = kRate,
                               int channels = 1) {
  const auto frames = static_cast<size_t>(seconds * rate);
  std::vector<float> x(frames * static_cast<size_t>(channels));
  uint32_t state = seed;
  for (size_t i = 0; i < frames; ++i) {
    state = state * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / rate;
    const auto v = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * tone_hz * t) +
                                      0.05 * (static_cast<double>(state >> 8) / 16777216.0 - 0.5));
    for (int c = 0; c < channels; ++c) x[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
  }
  return x;
}

// A folder of the temporary directory, removed with its content.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix)
      : path_(std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The real-size model file to measure with. QUILLORA_BENCH_MODEL names a
// file to reuse, or to generate and keep when it does not exist; without it
// the file is generated into a temporary folder and removed at the end.
// Generating costs several GB of memory, so after generating, the benchmark
// runs again in a fresh process (same arguments, QUILLORA_BENCH_MODEL set)
// and this answers none with that process's exit status in `exit_status`:
// return it from main. Otherwise it answers the path to load.
inline std::optional<std::string> real_size_model(char** argv, int& exit_status) {
  namespace fs = std::filesystem;
  const char* given = std::getenv("QUILLORA_BENCH_MODEL");
  std::string path = given && *given ? given : "";
  if (!path.empty() && fs::exists(path)) return path;

  std::optional<TempDir> dir;
  if (path.empty()) {
    dir.emplace("quillora-bench");
    path = (dir->path() / "parakeet-0.6b-q8_0.gguf").string();
  }
  const auto t0 = std::chrono::steady_clock::now();
  transcribe::fixtures::make_parakeet_fixture(real_size_options()).write(path);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("generated %s: %.1f MiB in %.0f ms\n", path.c_str(), static_cast<double>(fs::file_size(path)) / 1048576.0,
              ms);
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("QUILLORA_BENCH_MODEL", path.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    std::_Exit(127);
  }
  int status = 1;
  if (child > 0) ::waitpid(child, &status, 0);
  exit_status = (child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 0 : 1;
  return std::nullopt;
}

}  // namespace bench
