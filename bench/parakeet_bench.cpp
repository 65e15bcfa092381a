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
// benchmark itself for the length of the measurement.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "charge.h"
#include "tests/fixtures/parakeet_fixture.h"
#include "transcribe.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRate = 16000;

transcribe::fixtures::ParakeetFixtureOptions real_size_options() {
    transcribe::fixtures::ParakeetFixtureOptions o;
    o.head_kind = "tdt";
    o.n_layers = 24;
    o.d_model = 1024;
    o.n_heads = 8;
    o.d_ff = 4096;
    o.conv_kernel = 9;
    o.subsampling_channels = 256;
    o.num_mels = 128;
    o.att_context_left = -1;  // full-attention checkpoint: the load switches to local attention 256/256
    o.att_context_right = -1;
    o.pred_hidden = 640;
    o.joint_hidden = 640;
    o.pred_n_layers = 2;
    o.durations = {0, 1, 2, 3, 4};
    o.pieces = {"<unk>"};
    for (int i = 1; i < 8192; ++i) o.pieces.push_back((i % 3 == 0 ? "\u2581p" : "p") + std::to_string(i));
    o.vad = true;
    o.vad_hidden = 256;
    o.vad_context_kernel = 9;
    o.matrices = transcribe::fixtures::FixtureWeights::q8_0;
    o.kernels = transcribe::fixtures::FixtureWeights::f16;
    o.scale = 0.05f;
    // The head hears speech throughout, so long clips are cut at exactly
    // 30 s: the longest passes the segmenter allows.
    o.fill = [](const std::string& name, const std::vector<int64_t>&, std::vector<float>& v) {
        if (name == "vad.out.weight") std::fill(v.begin(), v.end(), 0.0f);
        if (name == "vad.out.bias") v.assign(v.size(), 20.0f);
    };
    return o;
}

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

std::vector<float> clip(double seconds) {
    std::vector<float> x(static_cast<size_t>(seconds * kRate));
    uint32_t state = 1u;
    for (size_t i = 0; i < x.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / kRate;
        x[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                                  0.05 * (static_cast<double>(state >> 8) / 16777216.0 - 0.5));
    }
    return x;
}

transcribe_model* g_model = nullptr;

void BM_Transcribe(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    const auto threads = static_cast<int32_t>(state.range(1));
    const int busy = state.range(2) > 0 ? static_cast<int>(state.range(2)) : 0;
    const std::vector<float> x = clip(seconds);
    transcribe_session_params sp;
    transcribe_session_params_init(&sp);
    sp.n_threads = threads;
    transcribe_session* session = nullptr;
    if (transcribe_session_init(g_model, &sp, &session) != 0) {
        state.SkipWithError("session init failed");
        return;
    }
    transcribe_run_params rp;
    transcribe_run_params_init(&rp);
    double fe = 0, enc = 0, dec = 0, peak = 0;
    const bench::BusyLoops others(busy);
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
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["frontend_ms"] = fe / n;
    state.counters["encoder_ms"] = enc / n;
    state.counters["decoder_ms"] = dec / n;
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = peak;
    transcribe_session_free(session);
}

}  // namespace

int main(int argc, char** argv) {
    transcribe_log_set(nullptr, nullptr);

    // QUILLORA_BENCH_MODEL names a file to reuse, or to generate and keep when
    // it does not exist; without it the file lives in a temporary folder.
    const char* given = std::getenv("QUILLORA_BENCH_MODEL");
    std::string path = given && *given ? given : "";
    if (path.empty() || !fs::exists(path)) {
        fs::path dir;
        if (path.empty()) {
            dir = fs::temp_directory_path() / ("quillora-bench-" + std::to_string(::getpid()));
            fs::create_directories(dir);
            path = (dir / "parakeet-0.6b-q8_0.gguf").string();
        }
        const auto t0 = std::chrono::steady_clock::now();
        transcribe::fixtures::make_parakeet_fixture(real_size_options()).write(path);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::printf("generated %s: %.1f MiB in %.0f ms\n", path.c_str(),
                    static_cast<double>(fs::file_size(path)) / 1048576.0, ms);
        std::fflush(stdout);
        // Measure in a fresh process, so that the generator's memory does not count.
        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv("QUILLORA_BENCH_MODEL", path.c_str(), 1);
            ::execv("/proc/self/exe", argv);
            std::_Exit(127);
        }
        int status = 1;
        if (child > 0) ::waitpid(child, &status, 0);
        if (!dir.empty()) fs::remove_all(dir);
        return (child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 0 : 1;
    }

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
    std::printf("file %.0f MB; load %.0f ms; resident after load %.0f MB (+%.0f MB)\n", file_mb, load_ms, rss_mb(),
                rss_mb() - before);
    std::fflush(stdout);

    for (int seconds : {5, 10, 30, 300}) {
        for (int threads : {2, 4, 8}) {
            auto* b = benchmark::RegisterBenchmark("Transcribe", BM_Transcribe)
                          ->Args({seconds, threads, 0})
                          ->ArgNames({"seconds", "threads", "busy"})
                          ->Unit(benchmark::kMillisecond)
                          ->UseRealTime();
            b->Iterations(seconds >= 300 ? 1 : 3);
        }
    }
    // Busy machine: threads 0 is the automatic count.
    for (int busy : {0, 1, 2}) {
        for (int threads : {0, 1, 8}) {
            benchmark::RegisterBenchmark("Busy", BM_Transcribe)
                ->Args({10, threads, busy})
                ->ArgNames({"seconds", "threads", "busy"})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(3);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    transcribe_model_free(g_model);
    return 0;
}
