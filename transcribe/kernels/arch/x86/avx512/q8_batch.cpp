// The Q8_0 product on 512-bit registers (AVX-512 VNNI): panels of sixteen
// weight rows, one vpdpbusd step feeding a panel's sixteen outputs.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "kernels/arch/x86/avx512/q8_quantize.h"
#include "kernels/arch/x86/avx512_warnings.h"
#include "kernels/q8_kernel_parts.h"
#include "kernels/q8_layout.h"
#include "kernels/q8_node.h"
#include "kernels/q8_panels.h"
#include "kernels/q8_quantize.h"
#include "kernels/arch/x86/avx512/tile_end.h"

namespace transcribe::q8 {

namespace {

// One block of a panel: 8 steps of 4 values for each of its 16 rows.
constexpr int64_t kBlockBytes = kRows * kBlock;
// The output tile: MR activation rows × NV panels (16 weight rows each),
// MR·NV integer sums and as many float accumulators in registers. A core
// with two 512-bit units issues two vpdpbusd a cycle, each waiting about
// five cycles for its sum: ten or more independent sums keep both busy, and
// while one block is scaled (conversion, scale product, multiply-add) the
// next block's sums go on in the free slots. Twelve sums, twelve
// accumulators, the two weight steps and the two scale rows fit the 32
// registers; each weight step loaded serves six rows.
constexpr int kMR = 6;
constexpr int kNV = 2;
// Bytes of quantized activations a thread's unit of work goes through: they
// stay in L2 while its two panels of weights are read from memory once and
// then from L1 / L2 by every row tile. A unit goes through all the rows it
// can: the 125 frames of a 10 s clip with rows of 4,096 values (640 KB) are
// one unit, and the panels' weights (128 KB there) come from L3 once, not
// once for every 18 rows, which cost that shape an eighth of its rate.
// Through K in chunks instead, each row tile of a unit over a chunk of
// weights kept in L1 before the next chunk, was slower (5 to 7 % with
// chunks of 8 blocks, no faster with 32): the weights each tile reads from
// L2 do not hold the kernel back, and a tile's start and end at every chunk
// (its accumulators stored and read back, its loop started again) cost
// more than the chunks save. On a core with a smaller L2 (1 MB) the unit
// still fits beside the panels' weights.
constexpr size_t kRowBlockBytes = 640 * 1024;

#define TARGET_Q8 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx512dq,f16c,fma")))
// The tiles of both outputs inlined into the node's function: left to
// itself, GCC keeps the largest tile a function apart once there are two
// copies of them.
#define TILE_INLINE inline __attribute__((always_inline))

// Lays out panel p of a Q8_0 matrix (rows of `stride` bytes). Per block, the
// 16 rows' values are a 16 × 8 table of 4-byte groups: register r holds rows
// r and r + 8, and an 8 × 8 transposition in each half gives step s of all
// 16 rows in lane order.
TARGET_Q8 void arrange_panel(const uint8_t* source, size_t stride, int64_t N, const Q8Layout& w, int64_t p) {
  static const int8_t zeros[32] = {};
  auto* v = const_cast<uint8_t*>(w.panel(p));
  auto* e = const_cast<uint16_t*>(w.panel_scales(p));
  const BlockQ8* row[kRows];
  panel_rows(source, stride, N, p, row);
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

// An MR × (16·NV) tile of the output over all of K. Per block: the integer
// sums of MR rows × 16·NV weight rows, started at the rows' corrections,
// 8 dot products each; then one conversion and one multiply-add by the two
// scales per register. With Q the tile writes its outputs as the next
// product's quantized activations (f.out) instead of floats.
template <int MR, int NV, bool Q>
TARGET_Q8 TILE_INLINE void tile(const QuantizedRows& xa, int64_t i0, const Q8Layout& w, int64_t p0, float* const* y,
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
  if constexpr (Q) {
    // Two panels are one block of 32 outputs (p0 is even, and a product
    // with a quantized output has whole blocks of outputs, so whole pairs
    // of panels): the quantizer's bytes for the floats the tile would store.
    if constexpr (NV == 2) {
      const int64_t n0 = p0 * kRows;
      for (int i = 0; i < MR; ++i) {
        alignas(64) float v[2 * kRows];
        for (int j = 0; j < 2; ++j)
          _mm512_store_ps(v + j * kRows, end_512(acc[i][j], residual[i], n0 + j * kRows, __mmask16(0xFFFF), f));
        const int64_t b = n0 / kBlock;
        quantize_block_avx512(v, f.out.values(i0 + i) + n0, f.out.scales(i0 + i) + b, f.out.corrections(i0 + i) + b);
      }
    }
  } else {
    for (int i = 0; i < MR; ++i)
      for (int j = 0; j < NV; ++j) write_out_512(acc[i][j], y[i], residual[i], (p0 + j) * kRows, f);
  }
}

// Partial tiles at the edges: the tile sizes below the full one.
template <int MR, int NV, bool Q>
TARGET_Q8 TILE_INLINE void tile_n(int nv, const QuantizedRows& xa, int64_t i0, const Q8Layout& w, int64_t p0,
                                  float* const* y, const float* const* residual, const TileEnd& f) {
  if constexpr (NV > 1) {
    if (nv < NV) return tile_n<MR, NV - 1, Q>(nv, xa, i0, w, p0, y, residual, f);
  }
  tile<MR, NV, Q>(xa, i0, w, p0, y, residual, f);
}

template <int MR, bool Q>
TARGET_Q8 TILE_INLINE void tile_mn(int mr, int nv, const QuantizedRows& xa, int64_t i0, const Q8Layout& w, int64_t p0,
                                   float* const* y, const float* const* residual, const TileEnd& f) {
  if constexpr (MR > 1) {
    if (mr < MR) return tile_mn<MR - 1, Q>(mr, nv, xa, i0, w, p0, y, residual, f);
  }
  tile_n<MR, kNV, Q>(nv, xa, i0, w, p0, y, residual, f);
}

template <bool Q>
TARGET_Q8 TILE_INLINE void compute_units(const ProductUnits& n, ProductState& e) {
  for (int64_t rb, rb_end, p0; n.take(e, rb, rb_end, p0);) {
    const int nv = int(std::min<int64_t>(kNV, n.w.panels - p0));
    for (int64_t r = rb; r < rb_end; r += kMR) {
      const int mr = int(std::min<int64_t>(kMR, rb_end - r));
      float* y[kMR];
      const float* res[kMR];
      n.rows(r, mr, y, res);
      tile_mn<kMR, Q>(mr, nv, n.xa, r, n.w, p0, y, res, n.f);
    }
  }
}

// Second node: the products, in units of a block of activation rows (kept
// in L2) × kNV panels.
TARGET_Q8 void compute(ggml_tensor* dst, int /*ith*/, int nth, void* userdata) {
  auto& e = *static_cast<ProductState*>(userdata);
  const ProductUnits n(dst, e, kNV, kMR, kRowBlockBytes);
  if (n.f.out.base != nullptr) {
    compute_units<true>(n, e);
  } else {
    compute_units<false>(n, e);
  }
  finish(e, nth);
}

// The 512-bit kernel's step alone on registers, for the benchmarks' peak:
// 12 independent chains, 64 multiply-adds each.
TARGET_Q8 uint64_t peak(uint64_t rounds) {
  __m512i a[12];
  for (int i = 0; i < 12; ++i) a[i] = _mm512_set1_epi32(i);
  const __m512i u = _mm512_set1_epi8(3), v = _mm512_set1_epi8(-2);
  for (uint64_t t = 0; t < rounds; ++t)
    for (int i = 0; i < 12; ++i) a[i] = _mm512_dpbusd_epi32(a[i], u, v);
  __m512i s = a[0];
  for (int i = 1; i < 12; ++i) s = _mm512_add_epi32(s, a[i]);
  return uint64_t(uint32_t(_mm512_reduce_add_epi32(s)));
}

}  // namespace

const KernelParts kAvx512Parts = {kRows, arrange_panel, quantize_avx512, compute, peak, 12 * 64};

}  // namespace transcribe::q8
