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

#include "check.h"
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

// The speech-like twin of the real-size file. With random weights the
// encoder gives nearly the same output at every frame (its output's
// variance across frames is 5·10⁻⁵ of its size: the subsampling's kernels
// are too small for the audio to pass its ReLUs, and each attention averages
// the frames), and the joint network rarely chooses the blank, so the file
// emits a piece at nearly every step, up to the per-frame cap, and never
// pauses. The twin's subsampling kernels are ten times larger and its
// attention outputs ten times smaller, so that its frames follow the audio
// (variance across frames a quarter of the output's size), and its blank's
// output bias is raised so that on bench::syllables() it emits about as
// many pieces as a dictation (4 to 5 a second). Same shapes and types: the
// encoder does the same work.
inline constexpr float kSpeechKernelScale = 10.0f;
inline constexpr float kSpeechAttentionScale = 0.1f;
inline constexpr float kSpeechBlankBias = 2.15f;

// Parakeet TDT 0.6B's shape (24 conformer layers, d_model 1024, 8 heads,
// d_ff 4096, kernel 9, 256 subsampling channels, 128 mel bands, predictor and
// joint 640, 8,192 pieces plus the blank, durations 0 to 4, a voice-activity
// head) with random weights: matrices Q8_0, convolution kernels F16, the only
// types the file allows for them. 742 MB. With `speech_like`, its
// speech-like twin (above).
inline transcribe::fixtures::ParakeetFixtureOptions real_size_options(bool speech_like = false) {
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
  const size_t blank = o.pieces.size();
  o.fill = [blank, speech_like](const std::string& name, const std::vector<int64_t>&, std::vector<float>& v) {
    if (name == "vad.out.weight") std::fill(v.begin(), v.end(), 0.0f);
    if (name == "vad.out.bias") v.assign(v.size(), 20.0f);
    if (!speech_like) return;
    if (name == "joint.out.bias" && blank < v.size()) v[blank] += kSpeechBlankBias;
    const bool weight = name.size() > 7 && name.compare(name.size() - 7, 7, ".weight") == 0;
    float k = 1.0f;
    if (weight && name.rfind("enc.pre_encode.conv.", 0) == 0) k = kSpeechKernelScale;
    if (name.find(".attn.linear_out.weight") != std::string::npos) k = kSpeechAttentionScale;
    if (k != 1.0f)
      for (float& x : v) x *= k;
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

// `seconds` of syllables at 16 kHz, four a second: 150 ms voiced (a pitch
// between 100 and 220 Hz drawn for each syllable, its first five harmonics,
// a rise and a fall), then 100 ms of faint noise. Its frames change as
// speech's do, where clip()'s tone gives the encoder the same frame
// throughout.
inline std::vector<float> syllables(double seconds, uint32_t seed = 1) {
  const auto frames = static_cast<size_t>(seconds * kRate);
  const size_t syllable = kRate / 4, voiced = kRate * 15 / 100;
  std::vector<float> x(frames);
  uint32_t state = seed;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  };
  double f0 = 150;
  for (size_t i = 0; i < frames; ++i) {
    const size_t at = i % syllable;
    if (at == 0) f0 = 100 + 120 * next();
    double v = 0.005 * (next() - 0.5);
    if (at < voiced) {
      const double t = static_cast<double>(at) / kRate;
      const double envelope = std::sin(std::numbers::pi * static_cast<double>(at) / static_cast<double>(voiced));
      for (int h = 1; h <= 5; ++h) v += envelope * 0.3 / h * std::sin(2 * std::numbers::pi * f0 * h * t);
    }
    x[i] = static_cast<float>(v);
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

// Where the speech-like twin of a real-size file is kept: beside it,
// "-speech" before the extension.
inline std::string speech_like_path(const std::string& path) {
  const std::filesystem::path p(path);
  return (p.parent_path() / (p.stem().string() + "-speech" + p.extension().string())).string();
}

// The real-size model file to measure with, and with `twin` its speech-like
// twin (speech_like_path). QUILLORA_BENCH_MODEL names a file to reuse, or to
// generate and keep when it does not exist (the twin likewise); without it
// they are generated into a temporary folder and removed at the end.
// Generating costs several GB of memory, so after generating, the benchmark
// runs again in a fresh process (same arguments, QUILLORA_BENCH_MODEL set)
// and this answers none with that process's exit status in `exit_status`:
// return it from main. Otherwise it answers the path to load. A check run
// (check.h) generates the small model, and its twin likewise, in their place.
inline std::optional<std::string> real_size_model(char** argv, int& exit_status, bool twin = false) {
  namespace fs = std::filesystem;
  const char* given = std::getenv("QUILLORA_BENCH_MODEL");
  std::string path = given && *given ? given : "";
  if (!path.empty() && fs::exists(path) && (!twin || fs::exists(speech_like_path(path)))) return path;

  std::optional<TempDir> dir;
  if (path.empty()) {
    dir.emplace("quillora-bench");
    path = (dir->path() / (check_run() ? "parakeet-small.gguf" : "parakeet-0.6b-q8_0.gguf")).string();
  }
  for (const bool speech : {false, true}) {
    if (speech && !twin) continue;
    const std::string file = speech ? speech_like_path(path) : path;
    if (fs::exists(file)) continue;
    const auto t0 = std::chrono::steady_clock::now();
    transcribe::fixtures::make_parakeet_fixture(check_run() ? small_options() : real_size_options(speech)).write(file);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("generated %s: %.1f MiB in %.0f ms\n", file.c_str(),
                static_cast<double>(fs::file_size(file)) / 1048576.0, ms);
  }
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
