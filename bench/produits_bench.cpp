// The encoder's matrix products alone, on one thread: a weight of the
// shipped model's shapes (1024 → 1024 attention projections, 1024 → 2048
// pointwise convolution, 1024 → 4096 feed-forward) stored in F32, F16 or
// Q8_0, times the 125 frames of a 10 s clip. On a shared machine the minimum
// over repetitions is the figure to compare (GFLOPS counter): it is what the
// kernels do when they get a core. BM_Q8 compares, for the Q8_0 weights,
// ggml's kernel (impl 0) with the recognizer's own (impl 1), on 1 and 8
// threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ggml-backend.h"
#include "ggml-cpu.h"
#include "ggml.h"
#include "produit_q8.h"

namespace {

void mesurer(benchmark::State& state, ggml_type type, int64_t out, bool nous, int threads) {
    const int64_t in = 1024, frames = 125;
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
    ggml_tensor* y = nous ? transcribe::produit(ctx, w, x) : ggml_mul_mat(ctx, w, x);
    if (nous && y->op != GGML_OP_CUSTOM) state.SkipWithError("our kernel does not run on this CPU");
    ggml_cgraph* g = ggml_new_graph(ctx);
    ggml_build_forward_expand(g, y);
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
    for (auto _ : state) ggml_backend_graph_compute(backend, g);
    state.counters["GFLOPS"] = benchmark::Counter(2.0 * double(in * out * frames) * double(state.iterations()) / 1e9,
                                                  benchmark::Counter::kIsRate);
    ggml_backend_buffer_free(buf);
    ggml_free(ctx);
    ggml_backend_free(backend);
    ggml_threadpool_free(pool);
}

void BM_Product(benchmark::State& state) {
    mesurer(state, static_cast<ggml_type>(state.range(0)), state.range(1), false, 1);
}

void BM_Q8(benchmark::State& state) {
    mesurer(state, GGML_TYPE_Q8_0, state.range(0), state.range(1) != 0, static_cast<int>(state.range(2)));
}

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

BENCHMARK(BM_Product)
    ->ArgsProduct({{GGML_TYPE_F32, GGML_TYPE_F16, GGML_TYPE_Q8_0}, {1024, 2048, 4096}})
    ->ArgNames({"type", "out"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", minimum);

BENCHMARK(BM_Q8)
    ->ArgsProduct({{1024, 4096}, {0, 1}, {1, 2, 4, 8}})
    ->ArgNames({"out", "impl", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", minimum);

BENCHMARK_MAIN();
