// The encoder's matrix products alone, on one thread: a weight of the
// shipped model's shapes (1024 → 1024 attention projections, 1024 → 2048
// pointwise convolution, 1024 → 4096 feed-forward) stored in F32, F16 or
// Q8_0, times the 125 frames of a 10 s clip. On a shared machine the minimum
// over repetitions is the figure to compare (GFLOPS counter): it is what the
// kernels do when they get a core. BM_Q8 compares, for the Q8_0 weights of
// the encoder's three shapes (1024 → 1024, 1024 → 4096, 4096 → 1024),
// ggml's own product of the weights as stored (impl 0, ggml_mul_mat) with
// each of the recognizer's kernels this processor runs, over weights laid
// out as at load (impl = transcribe::Q8Kernel: 1 avx2, 2 the 256-bit VNNI
// kernel with its step computed in AVX2, 3 AVX-VNNI, 4 AVX-512 VL + VNNI on
// 256 bits, 5 AVX-512, 6 AMX), on 1 to 8 threads.
//
// BM_Pic is each kernel's peak: its exact inner step run from registers
// alone by as many threads, independent chains, in multiply-adds per second
// (the best of a few tries). It is measured once per kernel and thread count
// before the products, and again right after each product (the better of
// the two); `rate` is the product's multiply-adds per second as a fraction
// of its kernel's peak (ggml's: of the avx2 kernel's). With repetitions,
// read the time from the `_min` line and GFLOPS and rate from the `_max` one.
//
// BM_Ligne is a decoder step's one-row products on their own: the matrices
// of an emitting step of the shipped model (two LSTM layers, 640 → 2560 for
// the input and for the state, the joint's 640 → 640 and its 640 → 8198
// output layer: 13 MB laid out), one after the other on a team of `threads`
// in units of 4 groups of 32 rows (8 in the output layer), as the steps
// share them; GB_s is the weights read a second. A core reads some 27 to
// 31 GB/s from beyond its L2 cache on the Intel machine of bench/README.md,
// so this is the steps' floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>
#include <thread>
#include <vector>

#include "ggml-backend.h"
#include "ggml-cpu.h"
#include "ggml.h"
#include "q8_product.h"
#include "q8_peak.h"
#include "row_product.h"
#include "row_team.h"

namespace {

using transcribe::Q8Kernel;

// Multiply-adds per second of kernel n's step on `threads` threads.
double debit_pic(Q8Kernel n, int threads) {
  constexpr uint64_t kTours = 2000000;
  double meilleur = 0.0;
  for (int essai = 0; essai < 5; ++essai) {
    std::atomic<uint64_t> fait{0};
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> fils;
    for (int t = 0; t < threads; ++t) fils.emplace_back([&] { fait += transcribe::q8_kernel_peak(n, kTours); });
    for (auto& f : fils) f.join();
    const double duree = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    meilleur = std::max(meilleur, double(fait.load()) / duree);
  }
  return meilleur;
}

std::map<std::pair<int, int>, double>& debits() {
  static std::map<std::pair<int, int>, double> d;
  return d;
}

double pic(Q8Kernel n, int threads) {
  auto& d = debits()[{int(n), threads}];
  if (d == 0.0) d = debit_pic(n, threads);
  return d;
}

void mesurer(benchmark::State& state, ggml_type type, int64_t out, Q8Kernel noyau, int threads, int64_t in = 1024) {
  const bool nous = noyau != Q8Kernel::ggml;
  if (!transcribe::q8_kernel_runnable(noyau)) {
    state.SkipWithError("this kernel does not run on this CPU");
    return;
  }
  std::optional<transcribe::ForcedQ8Kernel> impose;
  if (nous) impose.emplace(noyau);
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
  transcribe::WeightLayouts ranges;
  if (nous) ranges.lay_out(w, false);
  ggml_init_params gp{ggml_tensor_overhead() * 8 + ggml_graph_overhead() + 1024, nullptr, true};
  ggml_context* gctx = ggml_init(gp);
  ggml_tensor* y = nous ? transcribe::product(gctx, w, x) : ggml_mul_mat(gctx, w, x);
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
  if (type == GGML_TYPE_Q8_0) {
    const Q8Kernel niveau = nous ? noyau : Q8Kernel::avx2;
    if (transcribe::q8_kernel_runnable(niveau)) {
      const double p = std::max(pic(niveau, threads), debit_pic(niveau, threads));
      state.counters["rate"] = mac / duree / p;
    }
  }
  ggml_backend_buffer_free(ybuf);
  ggml_free(gctx);
  ggml_backend_buffer_free(buf);
  ggml_free(ctx);
  ggml_backend_free(backend);
  ggml_threadpool_free(pool);
}

void BM_Product(benchmark::State& state) {
  mesurer(state, static_cast<ggml_type>(state.range(0)), state.range(1), Q8Kernel::ggml, 1);
}

// The encoder's Q8_0 shapes: in → out.
constexpr int64_t kFormes[3][2] = {{1024, 1024}, {1024, 4096}, {4096, 1024}};

void BM_Q8(benchmark::State& state) {
  const auto* f = kFormes[state.range(0)];
  mesurer(state, GGML_TYPE_Q8_0, f[1], static_cast<Q8Kernel>(state.range(1)), static_cast<int>(state.range(2)), f[0]);
}

void BM_Pic(benchmark::State& state) {
  const auto n = static_cast<Q8Kernel>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  if (!transcribe::q8_kernel_runnable(n)) {
    state.SkipWithError("this kernel does not run on this CPU");
    return;
  }
  double meilleur = 0.0;
  for (auto _ : state) meilleur = std::max(meilleur, debit_pic(n, threads));
  debits()[{int(n), threads}] = std::max(debits()[{int(n), threads}], meilleur);
  state.counters["GMAC_s"] = meilleur / 1e9;
  state.counters["GMAC_s_thread"] = meilleur / 1e9 / threads;
}

// One matrix of BM_Ligne and its work: `per` groups a unit.
struct Ligne {
  transcribe::RowMatrix w;
  std::vector<float> y;
  int64_t per = 1;
  const transcribe::Q8Row* x = nullptr;
  static void unite(void* p, int64_t u) {
    auto& l = *static_cast<Ligne*>(p);
    const int64_t g0 = u * l.per, g1 = std::min(g0 + l.per, l.w.groups());
    transcribe::row_product(l.w, *l.x, g0, g1, l.y.data());
  }
};

void BM_Ligne(benchmark::State& state) {
  const auto n = static_cast<Q8Kernel>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  if (n == Q8Kernel::ggml || !transcribe::q8_kernel_runnable(n)) {
    state.SkipWithError("this kernel does not run on this CPU");
    return;
  }
  const transcribe::ForcedQ8Kernel impose(n);
  constexpr int64_t K = 640;
  const int64_t sorties[6] = {2560, 2560, 2560, 2560, 640, 8198};
  uint32_t s = 7u;
  auto octet = [&s] {
    s = s * 1664525u + 1013904223u;
    return static_cast<uint8_t>(s >> 24);
  };
  std::vector<Ligne> lignes(6);
  transcribe::Q8Row x;
  x.resize(K);
  std::vector<float> xf(static_cast<size_t>(K));
  for (float& v : xf) v = float(octet()) / 128.0f - 1.0f;
  x.quantize(xf.data());
  size_t octets = 0;
  for (int m = 0; m < 6; ++m) {
    // Blocks of Q8_0: an F16 scale near 0.01, then 32 values from −127 to
    // 127 (what the format's rounding gives).
    std::vector<uint8_t> blocs(size_t(sorties[m] * K / 32 * 34));
    for (size_t b = 0; b < blocs.size(); b += 34) {
      blocs[b] = octet();
      blocs[b + 1] = 0x20;
      for (size_t k = 2; k < 34; ++k) {
        const uint8_t v = octet();
        blocs[b + k] = v == 0x80 ? 0x81 : v;
      }
    }
    Ligne& l = lignes[size_t(m)];
    if (!l.w.lay_out(blocs.data(), K, sorties[m])) {
      state.SkipWithError("layout refused");
      return;
    }
    l.y.assign(size_t(l.w.outputs()), 0.0f);
    l.per = m == 5 ? 8 : 4;
    l.x = &x;
    octets += l.w.bytes();
  }
  transcribe::RowTeam equipe(threads);
  for (auto _ : state) {
    for (Ligne& l : lignes) equipe.run(&Ligne::unite, &l, (l.w.groups() + l.per - 1) / l.per);
  }
  state.counters["GB_s"] = benchmark::Counter(double(octets) * double(state.iterations()) / 1e9,
                                              benchmark::Counter::kIsRate);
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

BENCHMARK(BM_Pic)
    ->ArgsProduct({{1, 2, 3, 4, 5, 6}, {1, 8}})
    ->ArgNames({"impl", "threads"})
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK(BM_Ligne)
    ->ArgsProduct({{1, 2, 3, 4, 5, 6}, {1, 2, 4}})
    ->ArgNames({"impl", "threads"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum);

BENCHMARK(BM_Q8)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4, 5, 6}, {1, 2, 4, 8}})
    ->ArgNames({"shape", "impl", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("kernel in use: %s; shapes: 0 = 1024 -> 1024, 1 = 1024 -> 4096, 2 = 4096 -> 1024; 125 frames\n",
              transcribe::q8_kernel_name(transcribe::q8_kernel()));
  std::fflush(stdout);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
