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
#include "tests/fixtures/parakeet_fixture.h"
#include "transcribe.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRate = 16000;
transcribe_model* g_model = nullptr;

transcribe::fixtures::ParakeetFixtureOptions small_options() {
    transcribe::fixtures::ParakeetFixtureOptions o;
    o.head_kind = "tdt";
    o.n_layers = 6;
    o.d_model = 176;
    o.n_heads = 4;
    o.d_ff = 704;
    o.conv_kernel = 9;
    o.subsampling_channels = 64;
    o.num_mels = 80;
    o.pred_hidden = 160;
    o.joint_hidden = 160;
    o.pred_n_layers = 1;
    o.pieces = {"<unk>"};
    for (int i = 1; i < 256; ++i) o.pieces.push_back((i % 3 == 0 ? "\u2581p" : "p") + std::to_string(i));
    o.scale = 0.1f;
    return o;
}

std::vector<float> clip(double seconds) {
    std::vector<float> x(static_cast<size_t>(seconds * kRate));
    uint32_t state = 7u;
    for (size_t i = 0; i < x.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / kRate;
        x[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 330 * t) +
                                  0.05 * (static_cast<double>(state >> 8) / 16777216.0 - 0.5));
    }
    return x;
}

void BM_Small(benchmark::State& state) {
    const double seconds = 30.0;
    const std::vector<float> x = clip(seconds);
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
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    transcribe_session_free(session);
}

}  // namespace

int main(int argc, char** argv) {
    transcribe_log_set(nullptr, nullptr);
    benchmark::Initialize(&argc, argv);
    const fs::path dir = fs::temp_directory_path() / ("quillora-quick-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "small.gguf").string();
    transcribe::fixtures::make_parakeet_fixture(small_options()).write(path);
    std::printf("small model: %.1f MB of F32 weights\n", static_cast<double>(fs::file_size(path)) / 1e6);
    const transcribe_status s = transcribe_model_load_file(path.c_str(), nullptr, &g_model);
    fs::remove_all(dir);
    if (s != 0) {
        std::fprintf(stderr, "load failed: %s\n", transcribe_status_string(s));
        return 1;
    }
    // threads 0: the automatic count.
    for (int busy : {0, 1, 2}) {
        for (int threads : {0, 1}) {
            benchmark::RegisterBenchmark("Small30s", BM_Small)
                ->Args({threads, busy})
                ->ArgNames({"threads", "busy"})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(0.5)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    transcribe_model_free(g_model);
    return 0;
}
