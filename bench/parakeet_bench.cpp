// The recognizer at the size the application ships (Parakeet TDT 0.6B: 24
// conformer layers, d_model 1024, 8 heads, d_ff 4096, kernel 9, 256
// subsampling channels, 128 mel bands, predictor and joint 640, 8,192 pieces
// plus the blank, durations 0 to 4, a voice-activity head), with random
// weights: matrices in Q8_0, convolution kernels in F16 (the only types the
// file allows for them). The file is generated into a temporary folder
// unless QUILLORA_BENCH_MODEL names one to reuse.
//
// Reports the load time, then for clips of 5 s, 10 s, 30 s and 5 minutes at
// 2, 4 and 8 threads: front-end, encoder and decoder milliseconds, the whole
// run, times real time, and the peak resident memory of the run.
//
// The busy-machine case: the 10 s clip at the automatic thread count (0), at
// 1 and at 8 threads, with 0, 1 and 2 busy-loop processes started by the
// benchmark itself for the length of the measurement; and with 2 loops that
// come and go (busy 50 to 200 ms, idle 50 to 200 ms: `intermittent:1`).
//
// The decoder's work beside its time: the steps (joint rows computed), the
// pieces emitted and the predictor updates, each per 10 s of audio, and the
// microseconds per step. Random joint weights rarely choose the blank, so the
// generated file emits a piece at nearly every step; the `Speech` rows run
// its twin whose blank's output bias is raised (bench::kSpeechBlankBias),
// which emits a few pieces a second, as a dictation does.
//
// The load time includes laying the Q8_0 matrices out for the product
// kernel (printed apart). Each row prints on stderr a fingerprint of its
// last run's pieces (ids, times and the confidences' bits), to compare two
// builds or two levels bit for bit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "models/parakeet/decoder.h"
#include "models/parakeet/parakeet_model.h"
#include "charge.h"
#include "check.h"
#include "modele_bench.h"
#include "transcribe.h"

namespace {

namespace fs = std::filesystem;

// Peak resident memory since the last reset, in MB (VmHWM).
double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0.0;
}
double rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0.0;
}
// Starts a new peak at the current resident size.
void reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

transcribe_model* g_model = nullptr;
// The speech-like twin, loaded by the first row that runs it.
std::string g_speech_path;
transcribe_model* g_speech = nullptr;

transcribe_model* speech_model() {
  if (!g_speech && transcribe_model_load_file(g_speech_path.c_str(), nullptr, &g_speech) != 0) g_speech = nullptr;
  return g_speech;
}

void BM_Transcribe(benchmark::State& state) {
  const double seconds = static_cast<double>(state.range(0));
  const auto threads = static_cast<int32_t>(state.range(1));
  const int busy = state.range(2) > 0 ? static_cast<int>(state.range(2)) : 0;
  const bool intermittent = state.range(3) != 0;
  transcribe_model* model = state.range(4) != 0 ? speech_model() : g_model;
  if (!model) {
    state.SkipWithError("speech-like model not loaded");
    return;
  }
  const std::vector<float> x = state.range(4) != 0 ? bench::syllables(seconds) : bench::clip(seconds);
  transcribe_session_params sp;
  transcribe_session_params_init(&sp);
  sp.n_threads = threads;
  transcribe_session* session = nullptr;
  if (transcribe_session_init(model, &sp, &session) != 0) {
    state.SkipWithError("session init failed");
    return;
  }
  transcribe_run_params rp;
  transcribe_run_params_init(&rp);
  double fe = 0, enc = 0, dec = 0, peak = 0;
  transcribe::parakeet::DecodeCounts counts;
  const auto* parakeet = dynamic_cast<const transcribe::parakeet::ParakeetSession*>(session);
  const bench::BusyLoops others(busy, intermittent);
  for (auto _ : state) {
    reset_peak_rss();
    const transcribe_status s = transcribe_run(session, x.data(), static_cast<int32_t>(x.size()), &rp);
    if (s != 0) {
      state.SkipWithError(transcribe_status_string(s));
      break;
    }
    peak = std::max(peak, peak_rss_mb());
    transcribe_timings t;
    transcribe_timings_init(&t);
    transcribe_get_timings(session, &t);
    fe += t.frontend_ms;
    enc += t.encode_ms;
    dec += t.decode_ms;
    if (parakeet) {
      const transcribe::parakeet::DecodeCounts& c = parakeet->pass.decode_counts;
      counts.steps += c.steps;
      counts.emitted += c.emitted;
      counts.predictor_updates += c.predictor_updates;
      counts.predictor_us += c.predictor_us;
      counts.joint_us += c.joint_us;
      counts.confidence_us += c.confidence_us;
      counts.projection_us += c.projection_us;
    }
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["frontend_ms"] = fe / n;
  state.counters["encoder_ms"] = enc / n;
  state.counters["decoder_ms"] = dec / n;
  state.counters["x_realtime"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  state.counters["peak_rss_MB"] = peak;
  // A long clip is decoded in passes; the counts are of the whole run.
  const double per_10s = 10.0 / (seconds * n);
  state.counters["steps_10s"] = static_cast<double>(counts.steps) * per_10s;
  state.counters["pieces_10s"] = static_cast<double>(counts.emitted) * per_10s;
  state.counters["updates_10s"] = static_cast<double>(counts.predictor_updates) * per_10s;
  auto per = [](int64_t us, int64_t count) {
    return count > 0 ? static_cast<double>(us) / static_cast<double>(count) : 0.0;
  };
  state.counters["us_step"] = per(counts.predictor_us + counts.joint_us + counts.confidence_us, counts.steps);
  state.counters["us_update"] = per(counts.predictor_us, counts.predictor_updates);
  uint64_t h = 14695981039346656037ull;
  auto mix = [&h](uint64_t v) {
    for (int i = 0; i < 8; ++i, v >>= 8) h = (h ^ (v & 0xFF)) * 1099511628211ull;
  };
  const int32_t pieces = transcribe_n_tokens(session);
  for (int32_t i = 0; i < pieces; ++i) {
    transcribe_token t;
    transcribe_token_init(&t);
    transcribe_get_token(session, i, &t);
    uint32_t c = 0;
    std::memcpy(&c, &t.confidence, sizeof c);
    mix(uint64_t(uint32_t(t.id)));
    mix(uint64_t(t.t0_ms));
    mix(uint64_t(t.t1_ms));
    mix(c);
  }
  std::fprintf(stderr, "%s %d s, %d threads: %d pieces, fingerprint %016llx\n",
               state.range(4) ? "Speech" : "Transcribe", int(seconds), int(threads), int(pieces),
               static_cast<unsigned long long>(h));
  state.counters["us_joint"] = per(counts.joint_us, counts.steps);
  state.counters["us_conf"] = per(counts.confidence_us, counts.emitted);
  // The joint network's encoder projection, once per pass, inside decoder_ms.
  state.counters["proj_ms"] = static_cast<double>(counts.projection_us) / (1000.0 * n);
  transcribe_session_free(session);
}

}  // namespace

int main(int argc, char** argv) {
  transcribe_log_set(nullptr, nullptr);

  int exit_status = 0;
  const std::optional<std::string> model = bench::real_size_model(argv, exit_status, true);
  if (!model) return exit_status;
  const std::string& path = *model;
  g_speech_path = bench::speech_like_path(path);

  benchmark::Initialize(&argc, argv);
  const double file_mb = static_cast<double>(fs::file_size(path)) / 1e6;
  const double before = rss_mb();
  const auto t0 = std::chrono::steady_clock::now();
  const transcribe_status s = transcribe_model_load_file(path.c_str(), nullptr, &g_model);
  const double load_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (s != 0) {
    std::fprintf(stderr, "load failed: %s\n", transcribe_status_string(s));
    return 1;
  }
  const auto* parakeet = dynamic_cast<const transcribe::parakeet::ParakeetModel*>(g_model);
  std::printf(
      "file %.0f MB; load %.0f ms (of which laying out %zu Q8_0 matrices, %.0f MB: %.0f ms); resident after "
      "load %.0f MB (+%.0f MB), peak during load %.0f MB\n",
      file_mb, load_ms, parakeet ? parakeet->laid_out_weights.count() : size_t(0),
      parakeet ? double(parakeet->laid_out_weights.bytes()) / 1e6 : 0.0,
      parakeet ? double(parakeet->layout_us) / 1000.0 : 0.0, rss_mb(), rss_mb() - before, peak_rss_mb());
  std::fflush(stdout);

  for (int seconds : {5, 10, 30, 300}) {
    for (int threads : {2, 4, 8}) {
      auto* b = benchmark::RegisterBenchmark("Transcribe", BM_Transcribe)
                    ->Args({seconds, threads, 0, 0, 0})
                    ->ArgNames({"seconds", "threads", "busy", "intermittent", "speech"})
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
      b->Iterations(bench::iterations(seconds >= 300 ? 1 : 3));
    }
  }
  // The speech-like twin.
  for (int seconds : {10, 30}) {
    for (int threads : {2, 4}) {
      benchmark::RegisterBenchmark("Speech", BM_Transcribe)
          ->Args({seconds, threads, 0, 0, 1})
          ->ArgNames({"seconds", "threads", "busy", "intermittent", "speech"})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(bench::iterations(3));
    }
  }
  // Busy machine: threads 0 is the automatic count.
  for (int busy : {0, 1, 2, -2}) {
    for (int threads : {0, 1, 8}) {
      benchmark::RegisterBenchmark("Busy", BM_Transcribe)
          ->Args({10, threads, busy < 0 ? -busy : busy, busy < 0 ? 1 : 0, 0})
          ->ArgNames({"seconds", "threads", "busy", "intermittent", "speech"})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(bench::iterations(busy < 0 ? 6 : 3));
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_speech) transcribe_model_free(g_speech);
  transcribe_model_free(g_model);
  return 0;
}
