// A quick speed figure on any machine: a small generated Parakeet TDT model
// (about 5 M parameters, F32, 20 MB) transcribes a 30 s clip at the
// automatic thread count and at one thread, on a quiet machine and with one
// and two busy-loop processes. A thread count that collapses under load
// shows as an automatic figure far below the one-thread figure next to it.
// Three repetitions of each (mean, median and spread reported); about ten
// seconds on a quiet machine.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <unistd.h>

#include "charge.h"
#include "check.h"
#include "modele_bench.h"
#include "transcribe.h"

namespace {

namespace fs = std::filesystem;
transcribe_model* g_model = nullptr;

void BM_Small(benchmark::State& state) {
  const double seconds = 30.0;
  const std::vector<float> x = bench::clip(seconds, 330, 7);
  transcribe_session_params sp;
  transcribe_session_params_init(&sp);
  sp.n_threads = static_cast<int32_t>(state.range(0));
  transcribe_session* session = nullptr;
  if (transcribe_session_init(g_model, &sp, &session) != 0) {
    state.SkipWithError("session init failed");
    return;
  }
  transcribe_run_params rp;
  transcribe_run_params_init(&rp);
  // One run first: the weights' first touch and the session's pool are
  // not what is measured.
  if (transcribe_run(session, x.data(), static_cast<int32_t>(x.size()), &rp) != 0) {
    state.SkipWithError("run failed");
    transcribe_session_free(session);
    return;
  }
  const bench::BusyLoops others(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    if (transcribe_run(session, x.data(), static_cast<int32_t>(x.size()), &rp) != 0) {
      state.SkipWithError("run failed");
      break;
    }
  }
  state.counters["x_realtime"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  transcribe_session_free(session);
}

}  // namespace

int main(int argc, char** argv) {
  transcribe_log_set(nullptr, nullptr);
  benchmark::Initialize(&argc, argv);
  transcribe_status s = 0;
  {
    const bench::TempDir dir("quillora-quick");
    const std::string path = (dir.path() / "small.gguf").string();
    transcribe::fixtures::make_parakeet_fixture(bench::small_options()).write(path);
    std::printf("small model: %.1f MB of F32 weights\n", static_cast<double>(fs::file_size(path)) / 1e6);
    s = transcribe_model_load_file(path.c_str(), nullptr, &g_model);
  }
  if (s != 0) {
    std::fprintf(stderr, "load failed: %s\n", transcribe_status_string(s));
    return 1;
  }
  // threads 0: the automatic count.
  for (int busy : {0, 1, 2}) {
    for (int threads : {0, 1}) {
      auto* b = benchmark::RegisterBenchmark("Small30s", BM_Small)
                    ->Args({threads, busy})
                    ->ArgNames({"threads", "busy"})
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
      if (bench::check_run()) b->Iterations(1);
      else b->MinTime(0.5)->Repetitions(3)->ReportAggregatesOnly(true);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  transcribe_model_free(g_model);
  return 0;
}
