#include "q8_product.h"
#include "q8_peak.h"

#include <cpuid.h>
#include <immintrin.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>

#include "backend.h"
#include "cpu.h"
#include "exp_avx2.h"
#include "exp_avx512.h"

// GCC 12's AVX-512 headers build their "undefined" registers from themselves
// and then warn about it wherever such an intrinsic is inlined (fixed in
// GCC 13): the warning says nothing about this file's code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace transcribe {

namespace {

// ggml's Q8_0 block: one F16 scale, then 32 signed values (−127 to 127).
struct BlockQ8 {
  uint16_t d;
  int8_t qs[32];
};
static_assert(sizeof(BlockQ8) == 34, "Q8_0 block layout");

constexpr int64_t kBlock = 32;
// Weight rows per panel: one per 32-bit lane of a 512-bit register.
constexpr int64_t kRows = 16;
// One block of a panel: 8 steps of 4 values for each of its 16 rows.
constexpr int64_t kBlockBytes = kRows * kBlock;
// The output tile: MR activation rows × NV panels (16 weight rows each),
// MR·NV integer sums and as many float accumulators in registers.
constexpr int kMR = 4;
constexpr int kNV = 2;
// Bytes of quantized activations a thread's unit of work goes through, so
// they stay in L2 while its few panels of weights are reused from L1 / L2.
constexpr size_t kRowBlockBytes = 96 * 1024;
constexpr uint32_t kMark = 0x52385150u;  // "PQ8R"
// The 256-bit kernels: panels of 8 rows, one per 32-bit lane.
constexpr int64_t kRows8 = 8;
constexpr int64_t kBlockBytes8 = kRows8 * kBlock;
constexpr size_t kRowBlockBytes256 = 96 * 1024;

#define TARGET_Q8 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx512dq,f16c,fma")))

}  // namespace

// A weight matrix laid out for one kernel. For the 512-bit kernel, panel p
// holds rows 16p to 16p+15 (rows past N are zeros); per block, 8 steps of 64
// bytes, lane l of step s holding values 4s to 4s+3 of the block for row
// 16p+l, each plus 128 (the unsigned operand of the dot product). The
// 256-bit kernels' panels are the same with 8 rows, the values plus 128 for
// the VNNI steps and as stored for the AVX2 one. The scales, F16 as stored,
// one per row of the panel and block, in their own array.
struct Q8Layout {
  uint32_t mark = kMark;
  Q8Kernel kernel = Q8Kernel::ggml;
  int64_t K = 0, N = 0, nb = 0, panels = 0, rows = kRows;
  uint8_t* values = nullptr;
  uint16_t* scales = nullptr;
  size_t bytes = 0;
  const uint8_t* panel(int64_t p) const { return values + size_t(p * nb * rows) * kBlock; }
  const uint16_t* panel_scales(int64_t p) const { return scales + size_t(p * nb * rows); }
};

namespace {

// The layout of w, or of the tensor w reshapes whole (a convolution's kernel
// seen as a matrix) when w's rows are the layout's.
const Q8Layout* layout_of(const ggml_tensor* w) {
  const ggml_tensor* source = w;
  if (w->extra == nullptr && w->view_src != nullptr && w->view_offs == 0 && ggml_is_contiguous(w) &&
      ggml_nelements(w) == ggml_nelements(w->view_src))
    source = w->view_src;
  const auto* p = static_cast<const Q8Layout*>(source->extra);
  if (p == nullptr || p->mark != kMark) return nullptr;
  return p->K == w->ne[0] && p->N * p->K == ggml_nelements(w) ? p : nullptr;
}

// Quantized activation rows: K signed values, then per block the scale
// (float, max|x|/127) and the shift correction −128·Σq, which starts each
// block's integer sum: Σ(w+128)·q − 128·Σq = Σw·q exactly.
struct QuantizedRows {
  int64_t nb = 0;
  size_t stride = 0;
  uint8_t* base = nullptr;
  static size_t row_bytes(int64_t n_blocks) { return (size_t(n_blocks) * (kBlock + 2 * sizeof(float)) + 63) / 64 * 64; }
  void place(uint8_t* memory, int64_t n_blocks) {
    nb = n_blocks;
    stride = row_bytes(nb);
    base = memory;
  }
  int8_t* values(int64_t r) const { return reinterpret_cast<int8_t*>(base + size_t(r) * stride); }
  float* scales(int64_t r) const { return reinterpret_cast<float*>(base + size_t(r) * stride + size_t(nb) * kBlock); }
  int32_t* corrections(int64_t r) const { return reinterpret_cast<int32_t*>(scales(r) + nb); }
};

// Quantizes row r of K floats (K a multiple of 32) in blocks of 32 with the
// scale max|x|/127, rounded to nearest, as ggml's activation quantizer.
TARGET_Q8 void quantize_row(const float* x, const QuantizedRows& l, int64_t r) {
  const __m512 sign = _mm512_set1_ps(-0.0f);
  int8_t* q = l.values(r);
  float* d = l.scales(r);
  int32_t* c = l.corrections(r);
  for (int64_t b = 0; b < l.nb; ++b) {
    const __m512 v0 = _mm512_loadu_ps(x + b * kBlock);
    const __m512 v1 = _mm512_loadu_ps(x + b * kBlock + 16);
    const __m512 a = _mm512_max_ps(_mm512_andnot_ps(sign, v0), _mm512_andnot_ps(sign, v1));
    const float amax = _mm512_reduce_max_ps(a);
    const __m512 id = _mm512_set1_ps(amax != 0.0f ? 127.0f / amax : 0.0f);
    const __m512i i0 = _mm512_cvtps_epi32(_mm512_mul_ps(v0, id));
    const __m512i i1 = _mm512_cvtps_epi32(_mm512_mul_ps(v1, id));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + b * kBlock), _mm512_cvtepi32_epi8(i0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + b * kBlock + 16), _mm512_cvtepi32_epi8(i1));
    d[b] = amax / 127.0f;
    c[b] = -128 * _mm512_reduce_add_epi32(_mm512_add_epi32(i0, i1));
  }
}

#define TARGET_AVX2 __attribute__((target("avx2,fma,f16c")))

// The same quantization on 256-bit registers (the same scale, the same
// rounding to nearest: the same bytes).
TARGET_AVX2 void quantize_row_avx2(const float* x, const QuantizedRows& l, int64_t r) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  int8_t* q = l.values(r);
  float* d = l.scales(r);
  int32_t* c = l.corrections(r);
  for (int64_t b = 0; b < l.nb; ++b) {
    __m256 v[4];
    for (int i = 0; i < 4; ++i) v[i] = _mm256_loadu_ps(x + b * kBlock + 8 * i);
    const __m256 a = _mm256_max_ps(_mm256_max_ps(_mm256_andnot_ps(sign, v[0]), _mm256_andnot_ps(sign, v[1])),
                                   _mm256_max_ps(_mm256_andnot_ps(sign, v[2]), _mm256_andnot_ps(sign, v[3])));
    __m128 m = _mm_max_ps(_mm256_extractf128_ps(a, 1), _mm256_castps256_ps128(a));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_movehdup_ps(m));
    const float amax = _mm_cvtss_f32(m);
    const __m256 id = _mm256_set1_ps(amax != 0.0f ? 127.0f / amax : 0.0f);
    __m256i e[4];
    for (int i = 0; i < 4; ++i) e[i] = _mm256_cvtps_epi32(_mm256_mul_ps(v[i], id));
    // Packing works within 128-bit halves: a permutation puts the 32 bytes back in order.
    const __m256i p = _mm256_packs_epi16(_mm256_packs_epi32(e[0], e[1]), _mm256_packs_epi32(e[2], e[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + b * kBlock),
                        _mm256_permutevar8x32_epi32(p, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    const __m256i t = _mm256_add_epi32(_mm256_add_epi32(e[0], e[1]), _mm256_add_epi32(e[2], e[3]));
    __m128i u = _mm_add_epi32(_mm256_extracti128_si256(t, 1), _mm256_castsi256_si128(t));
    u = _mm_add_epi32(u, _mm_shuffle_epi32(u, 0x4E));
    u = _mm_add_epi32(u, _mm_shuffle_epi32(u, 0xB1));
    d[b] = amax / 127.0f;
    c[b] = -128 * _mm_cvtsi128_si32(u);
  }
}

// Lays out panel p of a Q8_0 matrix (rows of `stride` bytes). Per block, the
// 16 rows' values are a 16 × 8 table of 4-byte groups: register r holds rows
// r and r + 8, and an 8 × 8 transposition in each half gives step s of all
// 16 rows in lane order.
TARGET_Q8 void arrange_panel(const uint8_t* source, size_t stride, int64_t N, const Q8Layout& w, int64_t p) {
  static const int8_t zeros[32] = {};
  const int64_t first = p * kRows;
  const int rows = int(std::min<int64_t>(kRows, N - first));
  auto* v = const_cast<uint8_t*>(w.panel(p));
  auto* e = const_cast<uint16_t*>(w.panel_scales(p));
  const BlockQ8* row[kRows];
  for (int l = 0; l < kRows; ++l)
    row[l] = l < rows ? reinterpret_cast<const BlockQ8*>(source + size_t(first + l) * stride) : nullptr;
  const __m512i shift = _mm512_set1_epi8(static_cast<char>(0x80));
  const __m512i low = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
  const __m512i high = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
  for (int64_t b = 0; b < w.nb; ++b) {
    __m512i z[8];
    for (int r = 0; r < 8; ++r) {
      const int8_t* a = row[r] ? row[r][b].qs : zeros;
      const int8_t* c = row[r + 8] ? row[r + 8][b].qs : zeros;
      z[r] = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a))),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)), 1);
    }
    __m512i t[8], u[8];
    for (int r = 0; r < 8; r += 2) {
      t[r] = _mm512_unpacklo_epi32(z[r], z[r + 1]);
      t[r + 1] = _mm512_unpackhi_epi32(z[r], z[r + 1]);
    }
    for (int r = 0; r < 8; r += 4) {
      u[r] = _mm512_unpacklo_epi64(t[r], t[r + 2]);
      u[r + 1] = _mm512_unpackhi_epi64(t[r], t[r + 2]);
      u[r + 2] = _mm512_unpacklo_epi64(t[r + 1], t[r + 3]);
      u[r + 3] = _mm512_unpackhi_epi64(t[r + 1], t[r + 3]);
    }
    uint8_t* o = v + b * kBlockBytes;
    for (int s = 0; s < 4; ++s) {
      _mm512_store_si512(o + s * 64, _mm512_xor_si512(_mm512_permutex2var_epi64(u[s], low, u[s + 4]), shift));
      _mm512_store_si512(o + (s + 4) * 64, _mm512_xor_si512(_mm512_permutex2var_epi64(u[s], high, u[s + 4]), shift));
    }
    for (int l = 0; l < kRows; ++l) e[b * kRows + l] = row[l] ? row[l][b].d : uint16_t(0);
  }
}

// What a tile writes: its output rows and what follows the product.
struct TileEnd {
  const float* bias = nullptr;
  bool silu = false;
  float scale = 1.0f;
  int64_t N = 0;
};

TARGET_Q8 inline void write_out(__m512 v, float* y, const float* residual, int64_t n0, const TileEnd& f) {
  const int64_t left = f.N - n0;
  const __mmask16 m = left >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << left) - 1u);
  if (f.bias) v = _mm512_add_ps(v, _mm512_maskz_loadu_ps(m, f.bias + n0));
  if (f.silu)
    v = _mm512_div_ps(v, _mm512_add_ps(_mm512_set1_ps(1.0f), exp_avx512(_mm512_sub_ps(_mm512_setzero_ps(), v))));
  if (f.scale != 1.0f) v = _mm512_mul_ps(v, _mm512_set1_ps(f.scale));
  if (residual) v = _mm512_add_ps(v, _mm512_maskz_loadu_ps(m, residual + n0));
  _mm512_mask_storeu_ps(y + n0, m, v);
}

// An MR × (16·NV) tile of the output over all of K. Per block: the integer
// sums of MR rows × 16·NV weight rows, started at the rows' corrections,
// 8 dot products each; then one conversion and one multiply-add by the two
// scales per register.
template <int MR, int NV>
TARGET_Q8 void tile(const QuantizedRows& xa, int64_t i0, const Q8Layout& w, int64_t p0, float* const* y,
                    const float* const* residual, const TileEnd& f) {
  __m512 acc[MR][NV];
  for (int i = 0; i < MR; ++i)
    for (int j = 0; j < NV; ++j) acc[i][j] = _mm512_setzero_ps();
  const uint8_t* wv[NV];
  const uint16_t* ws[NV];
  for (int j = 0; j < NV; ++j) wv[j] = w.panel(p0 + j), ws[j] = w.panel_scales(p0 + j);
  const int8_t* xv[MR];
  const float* xd[MR];
  const int32_t* xc[MR];
  for (int i = 0; i < MR; ++i) xv[i] = xa.values(i0 + i), xd[i] = xa.scales(i0 + i), xc[i] = xa.corrections(i0 + i);
  for (int64_t b = 0; b < w.nb; ++b) {
    __m512i s[MR][NV];
    for (int i = 0; i < MR; ++i) {
      const __m512i c = _mm512_set1_epi32(xc[i][b]);
      for (int j = 0; j < NV; ++j) s[i][j] = c;
    }
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      __m512i wk[NV];
      for (int j = 0; j < NV; ++j) wk[j] = _mm512_load_si512(wv[j] + (b * 8 + k) * 64);
      for (int i = 0; i < MR; ++i) {
        int32_t q4;
        std::memcpy(&q4, xv[i] + b * kBlock + 4 * k, sizeof q4);
        const __m512i xb = _mm512_set1_epi32(q4);
        for (int j = 0; j < NV; ++j) s[i][j] = _mm512_dpbusd_epi32(s[i][j], wk[j], xb);
      }
    }
    for (int j = 0; j < NV; ++j) {
      const __m512 sw = _mm512_cvtph_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(ws[j] + b * kRows)));
      for (int i = 0; i < MR; ++i)
        acc[i][j] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(s[i][j]), _mm512_mul_ps(sw, _mm512_set1_ps(xd[i][b])),
                                    acc[i][j]);
    }
  }
  for (int i = 0; i < MR; ++i)
    for (int j = 0; j < NV; ++j) write_out(acc[i][j], y[i], residual[i], (p0 + j) * kRows, f);
}

// Partial tiles at the edges: the tile sizes below the full one.
template <int MR, int NV>
TARGET_Q8 void tile_n(int nv, const QuantizedRows& xa, int64_t i0, const Q8Layout& w, int64_t p0, float* const* y,
                      const float* const* residual, const TileEnd& f) {
  if constexpr (NV > 1) {
    if (nv < NV) return tile_n<MR, NV - 1>(nv, xa, i0, w, p0, y, residual, f);
  }
  tile<MR, NV>(xa, i0, w, p0, y, residual, f);
}

template <int MR>
TARGET_Q8 void tile_mn(int mr, int nv, const QuantizedRows& xa, int64_t i0, const Q8Layout& w, int64_t p0,
                       float* const* y, const float* const* residual, const TileEnd& f) {
  if constexpr (MR > 1) {
    if (mr < MR) return tile_mn<MR - 1>(mr, nv, xa, i0, w, p0, y, residual, f);
  }
  tile_n<MR, kNV>(nv, xa, i0, w, p0, y, residual, f);
}

// Row r of a [K, M, B2, B3] tensor flattened over its last three dimensions.
inline const char* tensor_row(const ggml_tensor* t, int64_t r) {
  const int64_t m = t->ne[1], b2 = t->ne[2];
  const int64_t i1 = r % m, i23 = r / m;
  return static_cast<const char*>(t->data) + i1 * t->nb[1] + (i23 % b2) * t->nb[2] + (i23 / b2) * t->nb[3];
}

// First node: the activations quantized once, rows shared among the threads.
TARGET_Q8 void quantize(ggml_tensor* dst, int ith, int nth, void* /*userdata*/) {
  const ggml_tensor* x = dst->src[0];
  const int64_t R = x->ne[1] * x->ne[2] * x->ne[3];
  QuantizedRows xa;
  xa.place(static_cast<uint8_t*>(dst->data), x->ne[0] / kBlock);
  for (int64_t r = R * ith / nth; r < R * (ith + 1) / nth; ++r)
    quantize_row(reinterpret_cast<const float*>(tensor_row(x, r)), xa, r);
}

TARGET_AVX2 void quantize_avx2(ggml_tensor* dst, int ith, int nth, void* /*userdata*/) {
  const ggml_tensor* x = dst->src[0];
  const int64_t R = x->ne[1] * x->ne[2] * x->ne[3];
  QuantizedRows xa;
  xa.place(static_cast<uint8_t*>(dst->data), x->ne[0] / kBlock);
  for (int64_t r = R * ith / nth; r < R * (ith + 1) / nth; ++r)
    quantize_row_avx2(reinterpret_cast<const float*>(tensor_row(x, r)), xa, r);
}

thread_local ProductWaits* t_waits = nullptr;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The state of one product node, in its graph's context: the next unit of
// work to hand out, and the threads' finishing times. The last thread to
// finish reports the wait and sets everything back for the next compute.
struct alignas(64) ProductState {
  std::atomic<int64_t> next{0};
  alignas(64) std::atomic<int32_t> finished{0};
  std::atomic<int64_t> first{std::numeric_limits<int64_t>::max()};
  std::atomic<int64_t> last{0};
  ProductWaits* waits = nullptr;
  bool silu = false;
  float scale = 1.0f;
};

void finish(ProductState& e, int nth) {
  const int64_t t = now_ns();
  int64_t v = e.first.load(std::memory_order_relaxed);
  while (t < v && !e.first.compare_exchange_weak(v, t, std::memory_order_relaxed)) {
  }
  v = e.last.load(std::memory_order_relaxed);
  while (t > v && !e.last.compare_exchange_weak(v, t, std::memory_order_relaxed)) {
  }
  if (e.finished.fetch_add(1, std::memory_order_acq_rel) + 1 < nth) return;
  if (e.waits && nth > 1) {
    e.waits->wait_ns.fetch_add(e.last.load(std::memory_order_relaxed) - e.first.load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
    e.waits->nodes.fetch_add(1, std::memory_order_relaxed);
  }
  e.first.store(std::numeric_limits<int64_t>::max(), std::memory_order_relaxed);
  e.last.store(0, std::memory_order_relaxed);
  e.next.store(0, std::memory_order_relaxed);
  e.finished.store(0, std::memory_order_release);
}

// Second node: the products. The work is cut into units of a block of
// activation rows (kept in L2) × kNV panels, handed out to the threads as
// they come; every output value is computed by one tile in a fixed order,
// so the result does not depend on the thread count or on who took what.
TARGET_Q8 void compute(ggml_tensor* dst, int /*ith*/, int nth, void* userdata) {
  auto& e = *static_cast<ProductState*>(userdata);
  const Q8Layout& w = *layout_of(dst->src[0]);
  const ggml_tensor* xt = dst->src[1];
  const ggml_tensor* x = dst->src[2];
  const ggml_tensor* residual = dst->src[4];
  TileEnd f;
  f.bias = dst->src[3] ? static_cast<const float*>(dst->src[3]->data) : nullptr;
  f.silu = e.silu;
  f.scale = e.scale;
  f.N = w.N;
  const int64_t R = x->ne[1] * x->ne[2] * x->ne[3];
  QuantizedRows xa;
  xa.place(static_cast<uint8_t*>(xt->data), w.nb);
  const int64_t groups = (w.panels + kNV - 1) / kNV;
  const int64_t row_block = std::max<int64_t>(kMR, int64_t(kRowBlockBytes / xa.stride) / kMR * kMR);
  const int64_t row_blocks = (R + row_block - 1) / row_block;
  const int64_t units = groups * row_blocks;
  auto* y0 = static_cast<char*>(dst->data);
  const size_t y_row = size_t(w.N) * sizeof(float);

  for (int64_t u = e.next.fetch_add(1, std::memory_order_relaxed); u < units;
       u = e.next.fetch_add(1, std::memory_order_relaxed)) {
    const int64_t rb = (u / groups) * row_block, rb_end = std::min(R, rb + row_block);
    const int64_t p0 = (u % groups) * kNV;
    const int nv = int(std::min<int64_t>(kNV, w.panels - p0));
    for (int64_t r = rb; r < rb_end; r += kMR) {
      const int mr = int(std::min<int64_t>(kMR, rb_end - r));
      float* y[kMR];
      const float* res[kMR];
      for (int i = 0; i < mr; ++i) {
        y[i] = reinterpret_cast<float*>(y0 + size_t(r + i) * y_row);
        res[i] = residual ? reinterpret_cast<const float*>(tensor_row(residual, r + i)) : nullptr;
      }
      tile_mn<kMR>(mr, nv, xa, r, w, p0, y, res, f);
    }
  }
  finish(e, nth);
}

// Partial rows of 8 floats at the output's edge.
__attribute__((target("avx2"), always_inline)) inline __m256i partial_mask(int64_t n) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(int(n)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}
__attribute__((target("avx2"), always_inline)) inline __m256 load_partial(const float* p, int64_t n) {
  return _mm256_maskload_ps(p, partial_mask(n));
}

#define STEP_AVX2 __attribute__((target("avx2,fma,f16c"), always_inline)) static inline

// AVX2: vpmaddubsw multiplies unsigned by signed bytes and adds pairs into
// int16, which would saturate with the 512-bit layout's "value plus 128"
// (2 × 255 × 127 > 32,767). The weights stay as stored and the sign moves
// to the activations: |w| · (x · sign w), pair sums at most 2 × 128 × 127,
// then pairs of int16 into int32 by vpmaddwd. Exact.
namespace avx2 {
struct Step {
  static constexpr bool shifted = false;
  STEP_AVX2 __m256i prep(__m256i w) { return _mm256_abs_epi8(w); }
  STEP_AVX2 __m256i step(__m256i s, __m256i a, __m256i w, __m256i x) {
    const __m256i p = _mm256_maddubs_epi16(a, _mm256_sign_epi8(x, w));
    return _mm256_add_epi32(s, _mm256_madd_epi16(p, _mm256_set1_epi16(1)));
  }
};
#define TARGET_256 __attribute__((target("avx2,fma,f16c")))
#include "q8_kernel256.inc"
#undef TARGET_256
}  // namespace avx2

// The 256-bit VNNI step, unsigned (w + 128) × signed bytes into int32 with
// no saturation, computed exactly with AVX2 instructions (bytes widened to
// int16, two vpmaddwd): the same kernel runs on any AVX2 processor, which
// is how its layout, blocking and edges are tested where VNNI is missing.
namespace vnni_emulated {
struct Step {
  static constexpr bool shifted = true;
  STEP_AVX2 __m256i prep(__m256i w) { return w; }
  STEP_AVX2 __m256i step(__m256i s, __m256i /*a*/, __m256i w, __m256i x) {
    const __m256i low = _mm256_set1_epi16(0x00FF);
    const __m256i wb = _mm256_and_si256(w, low), wh = _mm256_srli_epi16(w, 8);
    const __m256i xb = _mm256_srai_epi16(_mm256_slli_epi16(x, 8), 8), xh = _mm256_srai_epi16(x, 8);
    return _mm256_add_epi32(s, _mm256_add_epi32(_mm256_madd_epi16(wb, xb), _mm256_madd_epi16(wh, xh)));
  }
};
#define TARGET_256 __attribute__((target("avx2,fma,f16c")))
#include "q8_kernel256.inc"
#undef TARGET_256
}  // namespace vnni_emulated

// AVX-VNNI (VEX): vpdpbusd on 256-bit registers.
namespace vnni_vex {
struct Step {
  static constexpr bool shifted = true;
  __attribute__((target("avxvnni,avx2,fma,f16c"), always_inline)) static inline __m256i prep(__m256i w) { return w; }
  __attribute__((target("avxvnni,avx2,fma,f16c"), always_inline)) static inline __m256i step(__m256i s, __m256i /*a*/,
                                                                                             __m256i w, __m256i x) {
    return _mm256_dpbusd_avx_epi32(s, w, x);
  }
};
#define TARGET_256 __attribute__((target("avxvnni,avx2,fma,f16c")))
#include "q8_kernel256.inc"
#undef TARGET_256
}  // namespace vnni_vex

// AVX-512 VL + VNNI (EVEX): the same instruction on 256-bit registers.
#define TARGET_EVEX256 __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx512vnni,avx2,fma,f16c")))
namespace vnni_evex {
struct Step {
  static constexpr bool shifted = true;
  __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx512vnni,avx2,fma,f16c"),
                 always_inline)) static inline __m256i
  prep(__m256i w) {
    return w;
  }
  __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx512vnni,avx2,fma,f16c"),
                 always_inline)) static inline __m256i
  step(__m256i s, __m256i /*a*/, __m256i w, __m256i x) {
    return _mm256_dpbusd_epi32(s, w, x);
  }
};
#define TARGET_256 TARGET_EVEX256
#include "q8_kernel256.inc"
#undef TARGET_256
}  // namespace vnni_evex

// The 512-bit kernel's step alone on registers, for the benchmarks' peak:
// 12 independent chains, 64 multiply-adds each.
TARGET_Q8 uint64_t peak_avx512(uint64_t rounds) {
  __m512i a[12];
  for (int i = 0; i < 12; ++i) a[i] = _mm512_set1_epi32(i);
  const __m512i u = _mm512_set1_epi8(3), v = _mm512_set1_epi8(-2);
  for (uint64_t t = 0; t < rounds; ++t)
    for (int i = 0; i < 12; ++i) a[i] = _mm512_dpbusd_epi32(a[i], u, v);
  __m512i s = a[0];
  for (int i = 1; i < 12; ++i) s = _mm512_add_epi32(s, a[i]);
  return uint64_t(uint32_t(_mm512_reduce_add_epi32(s)));
}

using ComputeFn = void (*)(ggml_tensor*, int, int, void*);

ComputeFn compute_of(Q8Kernel n) {
  switch (n) {
    case Q8Kernel::avx512: return compute;
    case Q8Kernel::avx2: return avx2::compute;
    case Q8Kernel::vnni256_emulated: return vnni_emulated::compute;
    case Q8Kernel::vnni256_vex: return vnni_vex::compute;
    case Q8Kernel::vnni256_evex: return vnni_evex::compute;
    case Q8Kernel::ggml: break;
  }
  return nullptr;
}

std::atomic<int> g_forced{-1};

}  // namespace

// ---- weights laid out at load ------------------------------------------------------

WeightLayouts::WeightLayouts() = default;

WeightLayouts::~WeightLayouts() {
  for (const Area& z : areas_) munmap(z.base, z.size);
}

uint8_t* WeightLayouts::take(size_t wanted) {
  constexpr size_t kPage = size_t(2) << 20, kZone = size_t(64) << 20;
  wanted = (wanted + 63) / 64 * 64;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (areas_.empty() || areas_.back().size - areas_.back().taken < wanted) {
    // One huge page more than asked, to start on a huge-page boundary; only
    // the pages touched become resident.
    const size_t area_size = std::max(kZone, (wanted + kPage - 1) / kPage * kPage) + kPage;
    void* base = mmap(nullptr, area_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    Area z;
    z.base = base;
    z.size = area_size;
    z.start = (kPage - reinterpret_cast<uintptr_t>(base) % kPage) % kPage;
    z.taken = z.start;
    madvise(static_cast<uint8_t*>(base) + z.start, area_size - z.start, MADV_HUGEPAGE);
    areas_.push_back(z);
  }
  Area& z = areas_.back();
  uint8_t* p = static_cast<uint8_t*>(z.base) + z.taken;
  z.taken += wanted;
  return p;
}

size_t WeightLayouts::bytes() const {
  const std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(mutex_));
  size_t n = 0;
  for (const auto& p : layouts_) n += p->bytes;
  return n;
}

namespace {

const size_t kSystemPage = size_t(sysconf(_SC_PAGESIZE));

// A mapped tensor's pages in one call rather than a fault each.
void read_pages(const ggml_tensor* w) {
#ifdef MADV_POPULATE_READ
  const auto source = reinterpret_cast<uintptr_t>(w->data);
  const auto a = source / kSystemPage * kSystemPage;
  madvise(reinterpret_cast<void*>(a), source + ggml_nbytes(w) - a, MADV_POPULATE_READ);
#else
  (void)w;
#endif
}

// Only whole pages inside the tensor: a page shared with a neighbour is left
// as it is.
void give_back_pages(const ggml_tensor* w) {
  const auto source = reinterpret_cast<uintptr_t>(w->data);
  const auto first_page = (source + kSystemPage - 1) / kSystemPage * kSystemPage;
  const auto end_page = (source + ggml_nbytes(w)) / kSystemPage * kSystemPage;
  if (end_page > first_page) madvise(reinterpret_cast<void*>(first_page), end_page - first_page, MADV_DONTNEED);
}

}  // namespace

bool WeightLayouts::arrange(ggml_tensor* w, const uint8_t* source, int64_t K, int64_t N) {
  const Q8Kernel kernel = q8_kernel();
  auto p = std::make_unique<Q8Layout>();
  p->K = K;
  p->N = N;
  p->nb = p->K / kBlock;
  p->kernel = kernel;
  p->rows = kernel == Q8Kernel::avx512 ? kRows : kRows8;
  p->panels = (p->N + p->rows - 1) / p->rows;
  const size_t values = size_t(p->panels * p->nb * p->rows) * kBlock;
  const size_t scales = size_t(p->panels * p->nb * p->rows) * sizeof(uint16_t);
  p->bytes = values + scales;
  p->values = take(p->bytes);
  if (p->values == nullptr) return false;
  p->scales = reinterpret_cast<uint16_t*>(p->values + values);
  const size_t stride = size_t(p->nb) * sizeof(BlockQ8);
  for (int64_t q = 0; q < p->panels; ++q) {
    switch (kernel) {
      case Q8Kernel::avx512: arrange_panel(source, stride, p->N, *p, q); break;
      case Q8Kernel::avx2: avx2::arrange_panel(source, stride, p->N, *p, q); break;
      default: vnni_emulated::arrange_panel(source, stride, p->N, *p, q); break;
    }
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  // The layout hangs on the tensor's `extra`, the pointer ggml keeps for a
  // back-end's own data about a tensor; layout_of reads it back. On the CPU
  // only ggml's extra buffer types (the repacked and AMX weights) use it,
  // for tensors in their own buffers, and the weights never are in one: they
  // are in the CPU back-end's default buffer or in one over the file's
  // mapping (weights.cpp). ggml sets it to null in every new tensor, views
  // included, and never reads, copies or frees it otherwise. Both layouts
  // refuse a tensor whose `extra` is already set, and the mark tells a
  // layout from any other pointer. The owner outlives the tensors' use.
  w->extra = p.get();
  layouts_.push_back(std::move(p));
  return true;
}

bool WeightLayouts::lay_out(ggml_tensor* w, bool give_back) {
  if (q8_kernel() == Q8Kernel::ggml || w == nullptr || w->type != GGML_TYPE_Q8_0 || w->data == nullptr ||
      w->ne[2] != 1 || w->ne[3] != 1 || w->ne[0] % kBlock != 0 || w->nb[0] != sizeof(BlockQ8) ||
      w->nb[1] != size_t(w->ne[0] / kBlock) * sizeof(BlockQ8) || w->extra != nullptr || layout_of(w) != nullptr)
    return false;
  if (give_back) read_pages(w);
  if (!arrange(w, static_cast<const uint8_t*>(w->data), w->ne[0], w->ne[1])) return false;
  if (give_back) give_back_pages(w);
  return true;
}

bool WeightLayouts::lay_out_as_q8(ggml_tensor* w, int64_t K, bool give_back) {
  if (q8_kernel() == Q8Kernel::ggml || w == nullptr || (w->type != GGML_TYPE_F16 && w->type != GGML_TYPE_F32) ||
      w->data == nullptr || !ggml_is_contiguous(w) || K <= 0 || K % kBlock != 0 || ggml_nelements(w) % K != 0 ||
      w->extra != nullptr)
    return false;
  const int64_t N = ggml_nelements(w) / K;
  if (give_back) read_pages(w);
  // Row by row through floats, quantized by ggml's own Q8_0 quantizer: the
  // blocks a Q8_0 file of the same weights would hold.
  std::vector<float> row(size_t(K), 0.0f);
  std::vector<BlockQ8> blocks(size_t(N * (K / kBlock)));
  for (int64_t r = 0; r < N; ++r) {
    const float* x = row.data();
    if (w->type == GGML_TYPE_F16) {
      ggml_fp16_to_fp32_row(static_cast<const ggml_fp16_t*>(w->data) + r * K, row.data(), K);
    } else {
      x = static_cast<const float*>(w->data) + r * K;
    }
    ggml_quantize_chunk(GGML_TYPE_Q8_0, x, blocks.data() + r * (K / kBlock), 0, 1, K, nullptr);
  }
  if (!arrange(w, reinterpret_cast<const uint8_t*>(blocks.data()), K, N)) return false;
  if (give_back) give_back_pages(w);
  return true;
}

bool has_layout(const ggml_tensor* w) {
  const Q8Layout* p = w != nullptr ? layout_of(w) : nullptr;
  return p != nullptr && p->kernel == q8_kernel();
}

ProductWaitScope::ProductWaitScope(ProductWaits* record) : previous_(t_waits) { t_waits = record; }
ProductWaitScope::~ProductWaitScope() { t_waits = previous_; }

Q8Kernel kernel_of_level(CpuLevel n) {
  switch (n) {
    case CpuLevel::avx512: return Q8Kernel::avx512;
    case CpuLevel::avxvnni: return cpu_instructions().avx_vnni ? Q8Kernel::vnni256_vex : Q8Kernel::vnni256_evex;
    case CpuLevel::avx2: return Q8Kernel::avx2;
    case CpuLevel::none: break;
  }
  return Q8Kernel::ggml;
}

Q8Kernel q8_kernel() {
  const int forced = g_forced.load(std::memory_order_relaxed);
  if (forced >= 0) return static_cast<Q8Kernel>(forced);
  static const Q8Kernel n = kernel_of_level(cpu_level());
  return n;
}

bool q8_kernel_runnable(Q8Kernel n) {
  static const CpuInstructions i = cpu_instructions();
  switch (n) {
    case Q8Kernel::ggml: return true;
    case Q8Kernel::avx2:
    case Q8Kernel::vnni256_emulated: return i.avx2;
    case Q8Kernel::vnni256_vex: return i.avx_vnni;
    case Q8Kernel::vnni256_evex:
    case Q8Kernel::avx512: return i.avx512_vnni;
  }
  return false;
}

const char* q8_kernel_name(Q8Kernel n) {
  switch (n) {
    case Q8Kernel::ggml: return "ggml";
    case Q8Kernel::avx2: return "avx2";
    case Q8Kernel::vnni256_emulated: return "vnni256-emulated";
    case Q8Kernel::vnni256_vex: return "avxvnni";
    case Q8Kernel::vnni256_evex: return "avx512vl-vnni";
    case Q8Kernel::avx512: return "avx512";
  }
  return "?";
}

ForcedQ8Kernel::ForcedQ8Kernel(Q8Kernel n) : previous_(g_forced.exchange(int(n))) {}
ForcedQ8Kernel::~ForcedQ8Kernel() { g_forced.store(previous_); }

uint64_t q8_kernel_peak(Q8Kernel n, uint64_t rounds) {
  if (!q8_kernel_runnable(n)) return 0;
  uint64_t sink = 0;
  switch (n) {
    case Q8Kernel::avx512: sink = peak_avx512(rounds); break;
    case Q8Kernel::avx2: sink = avx2::peak(rounds); break;
    case Q8Kernel::vnni256_emulated: sink = vnni_emulated::peak(rounds); break;
    case Q8Kernel::vnni256_vex: sink = vnni_vex::peak(rounds); break;
    case Q8Kernel::vnni256_evex: sink = vnni_evex::peak(rounds); break;
    case Q8Kernel::ggml: return 0;
  }
  // The sums' value keeps the loop; the count is what was done.
  static std::atomic<uint64_t> keep{0};
  keep.fetch_add(sink, std::memory_order_relaxed);
  return rounds * (n == Q8Kernel::avx512 ? 12 * 64 : 8 * 32);
}

bool q8_product_active() { return q8_kernel() != Q8Kernel::ggml; }

namespace {

// Activations the kernel can quantize: F32 rows of whole blocks, values adjacent.
bool activations_accepted(const ggml_tensor* x) {
  return q8_product_active() && x->type == GGML_TYPE_F32 && x->nb[0] == sizeof(float) && x->ne[0] % kBlock == 0;
}

}  // namespace

bool q8_product_applies(const ggml_tensor* w, const ggml_tensor* x) {
  return activations_accepted(x) && has_layout(w) && w->ne[0] == x->ne[0];
}

ggml_tensor* q8_activations(ggml_context* ctx, ggml_tensor* x) {
  if (!activations_accepted(x)) return nullptr;
  ggml_tensor* xs[1] = {x};
  return ggml_custom_4d(ctx, GGML_TYPE_I8, int64_t(QuantizedRows::row_bytes(x->ne[0] / kBlock)), ggml_nrows(x), 1, 1,
                        xs, 1, q8_kernel() == Q8Kernel::avx512 ? quantize : quantize_avx2, GGML_N_TASKS_MAX, nullptr);
}

ggml_tensor* product(ggml_context* ctx, ggml_tensor* w, ggml_tensor* x, ggml_tensor* b) {
  Epilogue s;
  s.bias = b;
  return product(ctx, w, x, s);
}

ggml_tensor* product(ggml_context* ctx, ggml_tensor* w, ggml_tensor* x, const Epilogue& epilogue, ggml_tensor* xq) {
  ggml_tensor* b = epilogue.bias;
  const bool simple_bias = b == nullptr ||
                           (b->type == GGML_TYPE_F32 && ggml_is_contiguous(b) && ggml_nelements(b) == w->ne[1]);
  const int64_t ne[4] = {w->ne[1], x->ne[1], x->ne[2], x->ne[3]};
  ggml_tensor* r = epilogue.residual;
  const bool simple_residual = r == nullptr ||
                               (r->type == GGML_TYPE_F32 && r->nb[0] == sizeof(float) && r->ne[0] == ne[0] &&
                                r->ne[1] == ne[1] && r->ne[2] == ne[2] && r->ne[3] == ne[3]);
  if (!q8_product_applies(w, x) || !simple_bias || !simple_residual) {
    ggml_tensor* y = ggml_mul_mat(ctx, w, x);
    if (b) y = ggml_add(ctx, y, b);
    if (epilogue.silu) y = ggml_silu(ctx, y);
    if (epilogue.scale != 1.0f) y = ggml_scale(ctx, y, epilogue.scale);
    return r ? ggml_add(ctx, r, y) : y;
  }
  if (xq == nullptr || xq->src[0] != x) xq = q8_activations(ctx, x);
  // The node's state lives in the context with the graph's descriptions.
  void* place = ggml_new_buffer(ctx, sizeof(ProductState) + 64);
  auto* state = new (reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(place) + 63) & ~uintptr_t(63))) ProductState;
  state->waits = t_waits;
  state->silu = epilogue.silu;
  state->scale = epilogue.scale;
  ggml_tensor* args[5] = {w, xq, x, b, r};
  const int n_args = r ? 5 : b ? 4 : 3;
  return ggml_custom_4d(ctx, GGML_TYPE_F32, ne[0], ne[1], ne[2], ne[3], args, n_args, compute_of(layout_of(w)->kernel),
                        GGML_N_TASKS_MAX, state);
}

}  // namespace transcribe
