// The Q8_0 product on AMX tiles: for each block of 32 values, the integer
// sums of 16 activation rows by a panel of sixteen weight rows in one tile
// operation (signed bytes by signed bytes, exact), then the same scaling on
// 512-bit registers as the 512-bit kernel, block after block in the same
// order: the same floats bit for bit.
//
// Built with the tiles' instructions for these functions alone: nothing of
// this file runs unless the processor has AMX and the system granted the
// tiles' state (cpu.cpp).
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "kernels/arch/x86/avx512_warnings.h"
#include "kernels/q8_kernel_parts.h"
#include "kernels/q8_layout.h"
#include "kernels/q8_node.h"
#include "kernels/q8_panels.h"
#include "kernels/q8_quantize.h"
#include "kernels/arch/x86/avx512/tile_end.h"

namespace transcribe::q8 {

namespace {

#define TARGET_AMX __attribute__((target("amx-tile,amx-int8,avx512f,avx512bw,avx512vl,avx512vnni,avx512dq,f16c,fma")))

// A panel's block: 8 rows of 64 bytes, the tile B of a product (row s holds
// values 4s to 4s+3 of the panel's 16 weight rows).
constexpr int64_t kBlockBytes = kRows * kBlock;
// Activation rows per tile A, and per row group of a unit of work.
constexpr int64_t kTileRows = 16;
// Panels per unit of work.
constexpr int kPanels = 2;
// Bytes of quantized activations a unit's row block goes through: enough
// for all the frames of a 10 s clip at 4,096 values a row, so a panel
// pair's weights come from memory once for all of them rather than once
// for every few rows (a matrix of 4,096 -> 1,024 does not fit in L2): the
// product of that shape 1.2 times faster, the others as before.
constexpr size_t kRowBlockBytes = 640 * 1024;

// The tiles: 0 / 1 the activations (16 rows of one block's 32 values) and
// 2 / 3 the weights (one panel's block), used by turns block after block;
// 4 to 7 the sums (16 activation rows × 16 weight rows, int32), by turns of
// four. A tile register is not renamed: a block's sums are stored while the
// next block's operation runs, and their tile is not written again for
// four blocks, so neither waits for the other.
struct alignas(64) TileConfig {
  uint8_t palette = 1;
  uint8_t start_row = 0;
  uint8_t reserved[14] = {};
  uint16_t colsb[16] = {};
  uint8_t rows[16] = {};
};

TileConfig config() {
  TileConfig c;
  for (int t = 0; t < 2; ++t) {
    c.colsb[t] = kBlock, c.rows[t] = kTileRows;
    c.colsb[t + 2] = 64, c.rows[t + 2] = 8;
  }
  for (int t = 4; t < 8; ++t) c.colsb[t] = 64, c.rows[t] = kTileRows;
  return c;
}

// Lays out panel p as the 512-bit kernel does, the values as stored
// (signed: the tiles multiply signed by signed, no shift to correct).
TARGET_AMX void arrange_panel(const uint8_t* source, size_t stride, int64_t N, const Q8Layout& w, int64_t p) {
  static const int8_t zeros[32] = {};
  auto* v = const_cast<uint8_t*>(w.panel(p));
  auto* e = const_cast<uint16_t*>(w.panel_scales(p));
  const BlockQ8* row[kRows];
  panel_rows(source, stride, N, p, row);
  for (int64_t b = 0; b < w.nb; ++b) {
    uint8_t* o = v + b * kBlockBytes;
    for (int s = 0; s < 8; ++s)
      for (int l = 0; l < kRows; ++l) {
        const int8_t* q = row[l] ? row[l][b].qs : zeros;
        std::memcpy(o + s * 64 + l * 4, q + 4 * s, 4);
      }
    for (int l = 0; l < kRows; ++l) e[b * kRows + l] = row[l] ? row[l][b].d : uint16_t(0);
  }
}

// Block b's sums asked for in sum tile 4 + S, and the sums of sum tile
// 4 + S stored at c. The tile operations take their registers' numbers as
// written (GCC's macros paste them into the instruction), hence one body
// per sum tile.
template <int S>
void block_sums(const int8_t* x, size_t x_stride, const uint8_t* wv, int64_t b);
template <int S>
void store_sums(int32_t* c);

#define SUM_TILE(S, A, B, C)                                                                            \
  template <>                                                                                           \
  TARGET_AMX __attribute__((always_inline)) inline void block_sums<S>(const int8_t* x, size_t x_stride, \
                                                                      const uint8_t* wv, int64_t b) {   \
    _tile_zero(C);                                                                                      \
    _tile_loadd(A, x + b * kBlock, x_stride);                                                           \
    _tile_loadd(B, wv + b * kBlockBytes, 64);                                                           \
    _tile_dpbssd(C, A, B);                                                                              \
  }                                                                                                     \
  template <>                                                                                           \
  TARGET_AMX __attribute__((always_inline)) inline void store_sums<S>(int32_t * c) {                    \
    _tile_stored(C, c, 64);                                                                             \
  }
SUM_TILE(0, 0, 2, 4)
SUM_TILE(1, 1, 3, 5)
SUM_TILE(2, 0, 2, 6)
SUM_TILE(3, 1, 3, 7)
#undef SUM_TILE

// The stored sums of a block scaled into the 16 rows' accumulators, as the
// 512-bit kernel scales its registers (xs: the 16 rows' scales of the
// block). The rows are spelled out as constants, not looped over: with a
// loop index GCC keeps the accumulators on the stack, a load and a store
// more per row.
template <size_t... R>
TARGET_AMX __attribute__((always_inline)) inline void scale_rows(const int32_t (*c)[16], __m512 sw, const float* xs,
                                                                 __m512* acc, std::index_sequence<R...>) {
  ((acc[R] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_load_si512(c[R])), _mm512_mul_ps(sw, _mm512_set1_ps(xs[R])),
                             acc[R])),
   ...);
}

TARGET_AMX __attribute__((always_inline)) inline void scale(const int32_t (*c)[16], __m512 sw, const float* xs,
                                                            __m512* acc) {
  scale_rows(c, sw, xs, acc, std::make_index_sequence<kTileRows>());
}

template <size_t... R>
TARGET_AMX __attribute__((always_inline)) inline void zero_rows(__m512* acc, std::index_sequence<R...>) {
  ((acc[R] = _mm512_setzero_ps()), ...);
}

template <size_t... R>
TARGET_AMX __attribute__((always_inline)) inline void store_rows(const __m512* acc, float (*out)[16],
                                                                 std::index_sequence<R...>) {
  (_mm512_store_ps(out[R], acc[R]), ...);
}

TARGET_AMX __attribute__((always_inline)) inline __m512 weight_scales(const uint16_t* ws, int64_t b) {
  return _mm512_cvtph_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(ws + b * kRows)));
}

// Rows i0 to i0 + 15 × panel p, over all of K; the first `rows` written
// (the others are the zeros past the last row). The 16 accumulators stay
// in registers, and the rows' scales come side by side (xs: nb × 16
// floats), one pointer for all. Step b asks for block b's sums, stores
// block b - 1's (asked for one step earlier, so the tile is done or
// nearly) and scales block b - 2's (stored one step earlier, so the
// stores have reached L1 before the registers read them).
struct TileWork {
  const int8_t* x;
  size_t x_stride;
  const uint8_t* wv;
  const uint16_t* ws;
  const float* xs;
  int32_t (*c)[kTileRows][16];
};

template <int S>
TARGET_AMX __attribute__((always_inline)) inline void step(const TileWork& t, int64_t b, __m512* acc) {
  block_sums<S>(t.x, t.x_stride, t.wv, b);
  if (b >= 1) store_sums<(S + 3) & 3>(t.c[(b - 1) & 3][0]);
  if (b >= 2) scale(t.c[(b - 2) & 3], weight_scales(t.ws, b - 2), t.xs + (b - 2) * kTileRows, acc);
}

TARGET_AMX void tile(const QuantizedRows& xa, const float* xs, int64_t i0, int rows, const Q8Layout& w, int64_t p,
                     char* y0, size_t y_row, const ggml_tensor* residual, const TileEnd& f) {
  alignas(64) int32_t c[4][kTileRows][16];
  __m512 acc[kTileRows];
  zero_rows(acc, std::make_index_sequence<kTileRows>());
  const TileWork t = {xa.values(i0), xa.stride, w.panel(p), w.panel_scales(p), xs, c};
  const int64_t nb = w.nb;
  int64_t b = 0;
  for (; b + 4 <= nb; b += 4) {
    step<0>(t, b, acc);
    step<1>(t, b + 1, acc);
    step<2>(t, b + 2, acc);
    step<3>(t, b + 3, acc);
  }
  // The last blocks, three at most.
  for (; b < nb; ++b) switch (b & 3) {
      case 0: step<0>(t, b, acc); break;
      case 1: step<1>(t, b, acc); break;
      default: step<2>(t, b, acc); break;
    }
  switch ((nb - 1) & 3) {
    case 0: store_sums<0>(c[(nb - 1) & 3][0]); break;
    case 1: store_sums<1>(c[(nb - 1) & 3][0]); break;
    case 2: store_sums<2>(c[(nb - 1) & 3][0]); break;
    default: store_sums<3>(c[(nb - 1) & 3][0]); break;
  }
  for (int64_t d = std::max<int64_t>(0, nb - 2); d < nb; ++d)
    scale(c[d & 3], weight_scales(t.ws, d), xs + d * kTileRows, acc);
  // Read back from memory by row number: indexing the registers by a
  // variable would put them on the stack for the whole loop.
  alignas(64) float out[kTileRows][16];
  store_rows(acc, out, std::make_index_sequence<kTileRows>());
  for (int r = 0; r < rows; ++r) {
    auto* y = reinterpret_cast<float*>(y0 + size_t(i0 + r) * y_row);
    const float* res = residual ? reinterpret_cast<const float*>(tensor_row(residual, i0 + r)) : nullptr;
    write_out_512(_mm512_load_ps(out[r]), y, res, p * kRows, f);
  }
}

// Where the scales of the 16 rows from row i0 sit side by side: after the
// rows, up to a multiple of 16, nb × 16 floats per 16 rows.
float* side_by_side(uint8_t* data, size_t stride, int64_t R, int64_t nb, int64_t i0) {
  const int64_t padded = (R + kTileRows - 1) / kTileRows * kTileRows;
  return reinterpret_cast<float*>(data + size_t(padded) * stride) + (i0 / kTileRows) * nb * kTileRows;
}

// The activations quantized as for the 512-bit kernel, the rows past the
// last up to a whole tile A set to zero (the tiles read 16 rows at a time),
// and each row's scales copied to their place side by side with those of
// its 15 neighbours, by the thread that quantized it.
TARGET_AMX void quantize(ggml_tensor* dst, int ith, int nth, void* userdata) {
  quantize_avx512(dst, ith, nth, userdata);
  const ggml_tensor* x = dst->src[0];
  const int64_t R = x->ne[1] * x->ne[2] * x->ne[3];
  QuantizedRows xa;
  xa.place(static_cast<uint8_t*>(dst->data), x->ne[0] / kBlock);
  for (int64_t r = R * ith / nth; r < R * (ith + 1) / nth; ++r) {
    float* side = side_by_side(xa.base, xa.stride, R, xa.nb, r) + r % kTileRows;
    const float* d = xa.scales(r);
    for (int64_t b = 0; b < xa.nb; ++b) side[b * kTileRows] = d[b];
  }
  if (ith != nth - 1) return;
  const int64_t padded = (R + kTileRows - 1) / kTileRows * kTileRows;
  if (padded > R) {
    std::memset(xa.values(R), 0, size_t(padded - R) * xa.stride);
    for (int64_t r = R; r < padded; ++r) {
      float* side = side_by_side(xa.base, xa.stride, R, xa.nb, r) + r % kTileRows;
      for (int64_t b = 0; b < xa.nb; ++b) side[b * kTileRows] = 0.0f;
    }
  }
}

// Second node: the products, in units of a block of activation rows × two
// panels.
TARGET_AMX void compute(ggml_tensor* dst, int /*ith*/, int nth, void* userdata) {
  auto& e = *static_cast<ProductState*>(userdata);
  const ProductUnits n(dst, e, kPanels, kTileRows, kRowBlockBytes);
  static const TileConfig tiles = config();
  _tile_loadconfig(&tiles);
  for (int64_t rb, rb_end, p0; n.take(e, rb, rb_end, p0);) {
    const int64_t p1 = std::min<int64_t>(n.w.panels, p0 + kPanels);
    for (int64_t p = p0; p < p1; ++p)
      for (int64_t r = rb; r < rb_end; r += kTileRows)
        tile(n.xa, side_by_side(n.xa.base, n.xa.stride, n.R, n.w.nb, r), r,
             int(std::min<int64_t>(kTileRows, rb_end - r)), n.w, p, n.y0, n.y_row, n.residual, n.f);
  }
  _tile_release();
  finish(e, nth);
}

// The tile operation alone, for the benchmarks' peak: two independent sums
// of the kernel's shapes, 16 × 16 × 32 multiply-adds each.
TARGET_AMX uint64_t peak(uint64_t rounds) {
  static const TileConfig tiles = config();
  alignas(64) static const int8_t zeros[kTileRows * 64] = {};
  _tile_loadconfig(&tiles);
  _tile_loadd(0, zeros, 64);
  _tile_loadd(1, zeros, 64);
  _tile_loadd(2, zeros, 64);
  _tile_loadd(3, zeros, 64);
  _tile_zero(4);
  _tile_zero(5);
  for (uint64_t t = 0; t < rounds; ++t) {
    _tile_dpbssd(4, 0, 2);
    _tile_dpbssd(5, 1, 3);
  }
  alignas(64) int32_t out[kTileRows][16];
  _tile_stored(4, out, 64);
  _tile_release();
  return uint64_t(uint32_t(out[0][0]));
}

}  // namespace

int64_t amx_activation_rows(int64_t R, int64_t nb) {
  const int64_t padded = (R + kTileRows - 1) / kTileRows * kTileRows;
  const int64_t side = padded * nb * int64_t(sizeof(float));
  const auto row = int64_t(QuantizedRows::row_bytes(nb));
  return padded + (side + row - 1) / row;
}

const KernelParts kAmxParts = {kRows, arrange_panel, quantize, compute, peak, 2 * kTileRows * 16 * kBlock};

}  // namespace transcribe::q8
