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
//
// BM_TuilesEchelle takes the AMX kernel's block apart (16 activation rows ×
// 16 weight rows × 32 values, operands in L1): `part` 0 the scaling of
// stored sums alone (a conversion, a scale product and a multiply-add per
// row: 48 float operations on 512 bits), 1 the same with one tile
// instruction per block (a tile set to zero), 2 the tile part alone (the
// two tile loads, the product, the sums stored), 3 both as the kernel
// interleaves them, 4 both by turns of 16 blocks (the tiles' part of 16
// blocks, then their scaling); ns per block, and multiply-adds per second.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <thread>
#include <vector>

#include "check.h"
#include "ggml-backend.h"
#include "ggml-cpu.h"
#include "ggml.h"
#include "kernels/q8_product.h"
#include "kernels/q8_peak.h"
#include "kernels/row_product.h"
#include "kernels/row_team.h"
#include "kernels/arch/x86/avx512_warnings.h"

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

// The AMX kernel's block in parts (see the top). The tiles: 0 / 1 the
// activations, 2 / 3 the weights, 4 to 7 the sums, as in the kernel.
#define CIBLE_TUILES __attribute__((target("amx-tile,amx-int8,avx512f,avx512bw,avx512vl,avx512dq,f16c,fma")))

struct alignas(64) ConfigTuiles {
  uint8_t palette = 1, premiere = 0;
  uint8_t reserve[14] = {};
  uint16_t colsb[16] = {};
  uint8_t rangs[16] = {};
};

struct Blocs {
  alignas(64) int8_t a[16 * 1280];  // 16 rows of 1024 values and their scales, as quantized
  alignas(64) int8_t b[32 * 512];   // 32 blocks of a panel
  alignas(64) int32_t sommes[16][16][16];
  alignas(64) float echelles_x[32 * 16];
  alignas(64) uint16_t echelles_w[32 * 16];
};

// Block j's stored sums (slot j & masque) scaled into the 16 rows'
// accumulators, as the kernel does.
template <size_t... R>
CIBLE_TUILES __attribute__((always_inline)) inline void echelle_rangs(const Blocs& o, int64_t j, int64_t masque,
                                                                      __m512* acc, std::index_sequence<R...>) {
  const int32_t(*c)[16] = o.sommes[j & masque];
  const float* xs = o.echelles_x + (j & 31) * 16;
  const __m512 sw = _mm512_cvtph_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(o.echelles_w + (j & 31) * 16)));
  ((acc[R] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_load_si512(c[R])), _mm512_mul_ps(sw, _mm512_set1_ps(xs[R])),
                             acc[R])),
   ...);
}

CIBLE_TUILES __attribute__((always_inline)) inline void echelle(const Blocs& o, int64_t j, __m512* acc,
                                                                int64_t masque = 3) {
  echelle_rangs(o, j, masque, acc, std::make_index_sequence<16>());
}

// Block j's sums asked for in tile C (operands A, B), and tile C stored in
// slot j & masque. The tile instructions take their registers' numbers as
// written.
#define PRODUIT(A, B, C, j)                    \
  do {                                         \
    _tile_zero(C);                             \
    _tile_loadd(A, o.a + ((j)&31) * 32, 1280); \
    _tile_loadd(B, o.b + ((j)&31) * 512, 64);  \
    _tile_dpbssd(C, A, B);                     \
  } while (0)
#define RANGE(C, j, masque) _tile_stored(C, o.sommes[(j) & (masque)], 64)

// `blocs` blocks (a multiple of 16) of part `partie`; a float of the sums.
CIBLE_TUILES float parties_bloc(Blocs& o, int partie, int64_t blocs) {
  static const ConfigTuiles config = [] {
    ConfigTuiles c;
    for (int t = 0; t < 2; ++t) c.colsb[t] = 32, c.rangs[t] = 16, c.colsb[t + 2] = 64, c.rangs[t + 2] = 8;
    for (int t = 4; t < 8; ++t) c.colsb[t] = 64, c.rangs[t] = 16;
    return c;
  }();
  _tile_loadconfig(&config);
  __m512 acc[16];
  for (auto& v : acc) v = _mm512_setzero_ps();
  for (int64_t i = 0; i < blocs; i += 4) {
    if (partie == 0) {
      for (int64_t j = i; j < i + 4; ++j) echelle(o, j, acc);
    } else if (partie == 1) {
      _tile_zero(4);
      echelle(o, i, acc);
      _tile_zero(5);
      echelle(o, i + 1, acc);
      _tile_zero(6);
      echelle(o, i + 2, acc);
      _tile_zero(7);
      echelle(o, i + 3, acc);
    } else if (partie == 2) {
      PRODUIT(0, 2, 4, i);
      RANGE(7, i - 1, 3);
      PRODUIT(1, 3, 5, i + 1);
      RANGE(4, i, 3);
      PRODUIT(0, 2, 6, i + 2);
      RANGE(5, i + 1, 3);
      PRODUIT(1, 3, 7, i + 3);
      RANGE(6, i + 2, 3);
    } else if (partie == 3) {
      PRODUIT(0, 2, 4, i);
      RANGE(7, i - 1, 3);
      echelle(o, i - 2, acc);
      PRODUIT(1, 3, 5, i + 1);
      RANGE(4, i, 3);
      echelle(o, i - 1, acc);
      PRODUIT(0, 2, 6, i + 2);
      RANGE(5, i + 1, 3);
      echelle(o, i, acc);
      PRODUIT(1, 3, 7, i + 3);
      RANGE(6, i + 2, 3);
      echelle(o, i + 1, acc);
    } else if (i % 16 == 0) {
      // By turns: the tiles' part of 16 blocks, then their scaling.
      for (int64_t j = i; j < i + 16; j += 4) {
        PRODUIT(0, 2, 4, j);
        if (j > i) RANGE(7, j - 1, 15);
        PRODUIT(1, 3, 5, j + 1);
        RANGE(4, j, 15);
        PRODUIT(0, 2, 6, j + 2);
        RANGE(5, j + 1, 15);
        PRODUIT(1, 3, 7, j + 3);
        RANGE(6, j + 2, 15);
      }
      RANGE(7, i + 15, 15);
#pragma GCC unroll 16
      for (int64_t j = i; j < i + 16; ++j) echelle(o, j, acc, 15);
    }
  }
  _tile_release();
  __m512 s = acc[0];
  for (int r = 1; r < 16; ++r) s = _mm512_add_ps(s, acc[r]);
  return _mm512_reduce_add_ps(s);
}
#undef PRODUIT
#undef RANGE

void BM_TuilesEchelle(benchmark::State& state) {
  if (!transcribe::q8_kernel_runnable(Q8Kernel::amx)) {
    state.SkipWithError("this processor has no AMX tiles, or they were not granted");
    return;
  }
  // Operands of the real kind: the product's data change the tiles' power
  // and with it their rate.
  auto o = std::make_unique<Blocs>();
  uint32_t s = 5u;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  for (auto& v : o->a) v = int8_t(int(next() % 255) - 127);
  for (auto& v : o->b) v = int8_t(int(next() % 255) - 127);
  for (auto& v : o->echelles_x) v = float(next() % 1000 + 1) * 1e-5f;
  for (auto& v : o->echelles_w) v = uint16_t(0x1400 + next() % 1024);  // F16 scales of 0.001 to 0.002
  for (auto& rang : o->sommes)
    for (auto& ligne : rang)
      for (auto& v : ligne) v = int32_t(next() % 200000) - 100000;
  constexpr int64_t kBlocs = 4096;
  const int partie = int(state.range(0));
  float garde = 0.0f;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) garde += parties_bloc(*o, partie, kBlocs);
  const double duree = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  benchmark::DoNotOptimize(garde);
  const double blocs = double(kBlocs) * double(state.iterations());
  state.counters["ns_bloc"] = duree / blocs * 1e9;
  state.counters["GMAC_s"] = blocs * 16 * 16 * 32 / duree / 1e9;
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
    ->ComputeStatistics("max", maximum)
    ->Apply(bench::once_in_check);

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
    ->ComputeStatistics("max", maximum)
    ->Apply(bench::once_in_check);

BENCHMARK(BM_TuilesEchelle)->DenseRange(0, 4)->ArgName("part")->UseRealTime()->Apply(bench::once_in_check);

BENCHMARK(BM_Q8)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4, 5, 6}, {1, 2, 4, 8}})
    ->ArgNames({"shape", "impl", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum)
    ->Apply(bench::once_in_check);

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
