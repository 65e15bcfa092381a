// The product's graph node as its kernels see it: the node's state, the end
// of a thread's share, what a tile writes after the product, and the rows of
// the node's tensors. For the product's own files.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "ggml.h"
#include "kernels/q8_layout.h"
#include "kernels/q8_panels.h"
#include "kernels/q8_product.h"
#include "kernels/q8_quantize.h"

namespace transcribe::q8 {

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
  // The node writes its output as the next product's quantized activations
  // (a quantized twin, q8_product.h), not as floats.
  bool quantized = false;
};

// A thread of the node's `nth` is done with its share.
void finish(ProductState& e, int nth);

// What a tile writes: its output rows and what follows the product.
struct TileEnd {
  const float* bias = nullptr;
  bool silu = false;
  float scale = 1.0f;
  int64_t N = 0;
  // Where the output goes as quantized activations (out.base null: floats).
  QuantizedRows out;
};

// The end of every tile of the product node `dst` (its bias, activation and
// scale) over N outputs.
inline TileEnd tile_end(const ggml_tensor* dst, const ProductState& e, int64_t N) {
  TileEnd f;
  f.bias = dst->src[3] ? static_cast<const float*>(dst->src[3]->data) : nullptr;
  f.silu = e.silu;
  f.scale = e.scale;
  f.N = N;
  if (e.quantized) f.out.place(static_cast<uint8_t*>(dst->data), N / kBlock);
  return f;
}

// Row r of a [K, M, B2, B3] tensor flattened over its last three dimensions.
inline const char* tensor_row(const ggml_tensor* t, int64_t r) {
  const int64_t m = t->ne[1], b2 = t->ne[2];
  const int64_t i1 = r % m, i23 = r / m;
  return static_cast<const char*>(t->data) + i1 * t->nb[1] + (i23 % b2) * t->nb[2] + (i23 / b2) * t->nb[3];
}

// The source rows of panel p of a Q8_0 matrix of N rows of `stride` bytes
// each: none for the rows past the last.
inline void panel_rows(const uint8_t* source, size_t stride, int64_t N, int64_t p, const BlockQ8* (&row)[kRows]) {
  const int64_t first = p * kRows;
  const int rows = int(std::min<int64_t>(kRows, N - first));
  for (int l = 0; l < kRows; ++l)
    row[l] = l < rows ? reinterpret_cast<const BlockQ8*>(source + size_t(first + l) * stride) : nullptr;
}

// A product node's operands as its kernels read them, and its work cut into
// units: a block of activation rows (whole tiles of `tile_rows`, up to
// `unit_bytes` of quantized rows, so they stay in cache while the unit's
// panels go through them) × `panels` panels, handed out to the threads as
// they come. Every output value is computed by one tile in a fixed order,
// so the result depends neither on the thread count nor on who took what.
struct ProductUnits {
  const Q8Layout& w;
  const ggml_tensor* residual;
  TileEnd f;
  int64_t R;  // activation rows
  QuantizedRows xa;
  char* y0;
  size_t y_row;
  int64_t panels, groups, row_block, units;

  ProductUnits(ggml_tensor* dst, const ProductState& e, int64_t panels_a_unit, int64_t tile_rows, size_t unit_bytes)
      : w(*layout_of(dst->src[0])),
        residual(dst->src[4]),
        f(tile_end(dst, e, w.N)),
        R(dst->ne[1] * dst->ne[2] * dst->ne[3]),
        y0(static_cast<char*>(dst->data)),
        y_row(size_t(w.N) * sizeof(float)),
        panels(panels_a_unit),
        groups((w.panels + panels_a_unit - 1) / panels_a_unit) {
    xa.place(static_cast<uint8_t*>(dst->src[1]->data), w.nb);
    row_block = std::max<int64_t>(tile_rows, int64_t(unit_bytes / xa.stride) / tile_rows * tile_rows);
    units = groups * ((R + row_block - 1) / row_block);
  }

  // The next unit nobody took: activation rows [rb, rb_end) of the panels
  // from p0; false once every unit is taken.
  bool take(ProductState& e, int64_t& rb, int64_t& rb_end, int64_t& p0) const {
    const int64_t u = e.next.fetch_add(1, std::memory_order_relaxed);
    if (u >= units) return false;
    rb = (u / groups) * row_block;
    rb_end = std::min(R, rb + row_block);
    p0 = (u % groups) * panels;
    return true;
  }

  // The output rows and the residual's rows (none without a residual) of
  // the `mr` activation rows from r.
  void rows(int64_t r, int mr, float** y, const float** res) const {
    for (int i = 0; i < mr; ++i) {
      y[i] = reinterpret_cast<float*>(y0 + size_t(r + i) * y_row);
      res[i] = residual ? reinterpret_cast<const float*>(tensor_row(residual, r + i)) : nullptr;
    }
  }
};

}  // namespace transcribe::q8
