// The encoder's matrix products alone, on one thread: a weight of the
// shipped model's shapes (1024 → 1024 attention projections, 1024 → 2048
// pointwise convolution, 1024 → 4096 feed-forward) stored in F32, F16 or
// Q8_0, times the 125 frames of a 10 s clip. On a shared machine the minimum
// over repetitions is the figure to compare (GFLOPS counter): it is what the
// kernels do when they get a core. BM_Q8 compares, for the Q8_0 weights of
// the encoder's three shapes (1024 → 1024, 1024 → 4096, 4096 → 1024),
// ggml's kernel (impl 0) with the recognizer's own over weights laid out as
// at load (impl 1), on 1 to 8 threads.
//
// The cores' integer dot-product rate is measured first, for each thread
// count, by as many threads each running independent 512-bit dot products
// on registers alone (the best of a few tries), and again right after each
// product (the better of the two); `rate` is each product's multiply-adds
// per second as a fraction of it. With repetitions, read the
// time from the `_min` line and GFLOPS and rate from the `_max` one.
#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "ggml-backend.h"
#include "ggml-cpu.h"
#include "ggml.h"
#include "produit_q8.h"

// GCC 12's AVX-512 headers warn about their own "undefined" registers.
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace {

// Integer multiply-adds per second of `threads` threads, each running
// independent chains of 512-bit unsigned × signed byte dot products (64
// multiply-adds each) on registers.
__attribute__((target("avx512f,avx512vnni"))) uint64_t chaines(uint64_t tours) {
    __m512i a[12];
    for (int i = 0; i < 12; ++i) a[i] = _mm512_set1_epi32(i);
    const __m512i u = _mm512_set1_epi8(3), v = _mm512_set1_epi8(-2);
    for (uint64_t t = 0; t < tours; ++t)
        for (int i = 0; i < 12; ++i) a[i] = _mm512_dpbusd_epi32(a[i], u, v);
    __m512i s = a[0];
    for (int i = 1; i < 12; ++i) s = _mm512_add_epi32(s, a[i]);
    return uint64_t(_mm512_reduce_add_epi32(s));
}

double debit_entier(int threads) {
    constexpr uint64_t kTours = 4000000;
    double meilleur = 0.0;
    for (int essai = 0; essai < 5; ++essai) {
        std::atomic<uint64_t> puits{0};
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> fils;
        for (int t = 0; t < threads; ++t) fils.emplace_back([&] { puits += chaines(kTours); });
        for (auto& f : fils) f.join();
        const double duree = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        meilleur = std::max(meilleur, double(threads) * double(kTours) * 12.0 * 64.0 / duree);
    }
    return meilleur;
}

std::map<int, double>& debits() {
    static std::map<int, double> d;
    return d;
}

void mesurer(benchmark::State& state, ggml_type type, int64_t out, bool nous, int threads, int64_t in = 1024) {
    const int64_t frames = 125;
    ggml_backend_t backend = ggml_backend_cpu_init();
    // A pool made once, as the recognizer's sessions keep theirs: without it
    // every run would start its threads anew.
    ggml_threadpool_params tp = ggml_threadpool_params_default(threads);
    ggml_threadpool* pool = ggml_threadpool_new(&tp);
    ggml_backend_cpu_set_threadpool(backend, pool);
    ggml_backend_cpu_set_n_threads(backend, threads);
    ggml_init_params ip{ggml_tensor_overhead() * 4 + ggml_graph_overhead(), nullptr, true};
    ggml_context* ctx = ggml_init(ip);
    ggml_tensor* w = ggml_new_tensor_2d(ctx, type, in, out);
    ggml_tensor* x = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, in, frames);
    ggml_backend_buffer_t buf = ggml_backend_alloc_ctx_tensors(ctx, backend);

    std::vector<float> wf(static_cast<size_t>(in * out)), xf(static_cast<size_t>(in * frames));
    uint32_t s = 1u;
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
    };
    for (float& v : wf) v = next() * 0.1f;
    for (float& v : xf) v = next();
    std::vector<uint8_t> wq(ggml_nbytes(w));
    ggml_quantize_chunk(type, wf.data(), wq.data(), 0, out, in, nullptr);
    ggml_backend_tensor_set(w, type == GGML_TYPE_F32 ? static_cast<const void*>(wf.data()) : wq.data(), 0,
                            ggml_nbytes(w));
    ggml_backend_tensor_set(x, xf.data(), 0, ggml_nbytes(x));
    // Laid out once, as the model's weights are at load.
    transcribe::PoidsRanges ranges;
    if (nous) ranges.ranger(w, false);
    ggml_init_params gp{ggml_tensor_overhead() * 8 + ggml_graph_overhead() + 1024, nullptr, true};
    ggml_context* gctx = ggml_init(gp);
    ggml_tensor* y = nous ? transcribe::produit(gctx, w, x) : ggml_mul_mat(gctx, w, x);
    if (nous && y->op != GGML_OP_CUSTOM) state.SkipWithError("our kernel does not run on this CPU");
    ggml_cgraph* g = ggml_new_graph(gctx);
    ggml_build_forward_expand(g, y);
    ggml_backend_buffer_t ybuf = ggml_backend_alloc_ctx_tensors(gctx, backend);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) ggml_backend_graph_compute(backend, g);
    const double duree = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double mac = double(in * out * frames) * double(state.iterations());
    state.counters["GFLOPS"] = 2.0 * mac / 1e9 / duree;
    // The cores' rate measured again right after, in the same conditions (on
    // a shared machine it moves from minute to minute); the better of the two.
    if (const auto d = debits().find(threads); d != debits().end()) {
        const double pic = std::max(d->second, debit_entier(threads));
        state.counters["rate"] = mac / duree / pic;
    }
    ggml_backend_buffer_free(ybuf);
    ggml_free(gctx);
    ggml_backend_buffer_free(buf);
    ggml_free(ctx);
    ggml_backend_free(backend);
    ggml_threadpool_free(pool);
}

void BM_Product(benchmark::State& state) {
    mesurer(state, static_cast<ggml_type>(state.range(0)), state.range(1), false, 1);
}

// The encoder's Q8_0 shapes: in → out.
constexpr int64_t kFormes[3][2] = {{1024, 1024}, {1024, 4096}, {4096, 1024}};

void BM_Q8(benchmark::State& state) {
    const auto* f = kFormes[state.range(0)];
    mesurer(state, GGML_TYPE_Q8_0, f[1], state.range(1) != 0, static_cast<int>(state.range(2)), f[0]);
}

// Statistics over repetitions: the minimum for times, the maximum for rates.
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double maximum(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

}  // namespace

BENCHMARK(BM_Product)
    ->ArgsProduct({{GGML_TYPE_F32, GGML_TYPE_F16, GGML_TYPE_Q8_0}, {1024, 2048, 4096}})
    ->ArgNames({"type", "out"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum);

BENCHMARK(BM_Q8)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {1, 2, 4, 8}})
    ->ArgNames({"shape", "impl", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (transcribe::produit_q8_cpu()) {
        for (int n : {1, 2, 4, 8}) {
            debits()[n] = debit_entier(n);
            std::printf("integer dot-product rate, %d threads: %.0f G multiply-adds/s (%.0f per thread)\n", n,
                        debits()[n] / 1e9, debits()[n] / 1e9 / n);
        }
        std::printf("shapes: 0 = 1024 -> 1024, 1 = 1024 -> 4096, 2 = 4096 -> 1024; 125 frames\n");
        std::fflush(stdout);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
