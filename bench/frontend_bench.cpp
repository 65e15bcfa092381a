// Log-mel front-end on 60 s of audio with the recognizer's record (16 kHz,
// 512-point transform, 160-sample hop, constant padding, per-feature
// normalisation, 128 bands), at 1, 4 and 8 worker threads. Reported per run
// in milliseconds, with "x_realtime" = seconds of audio per second of compute.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "check.h"
#include "frontend.h"

namespace {

constexpr int kRate = 16000;
constexpr double kSeconds = 60.0;

std::vector<float> audio() {
  std::vector<float> x(static_cast<size_t>(kRate * kSeconds));
  uint32_t state = 1u;
  for (size_t i = 0; i < x.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / kRate;
    x[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                              0.05 * (static_cast<double>(state >> 8) / 16777216.0 - 0.5));
  }
  return x;
}

void BM_LogMel60s(benchmark::State& state) {
  transcribe::MelFrontendConfig config;
  config.pad_mode = "constant";
  transcribe::MelFrontend fe;
  fe.init(config);
  const std::vector<float> x = audio();
  const auto threads = static_cast<int32_t>(state.range(0));
  std::vector<float> out;
  int32_t mels = 0, frames = 0;
  for (auto _ : state) {
    if (fe.compute(x.data(), x.size(), out, mels, frames, threads) != 0) {
      state.SkipWithError("compute failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  state.counters["frames"] = frames;
}

}  // namespace

BENCHMARK(BM_LogMel60s)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(bench::at_least_a_second);

BENCHMARK_MAIN();
