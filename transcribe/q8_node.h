// The product's graph node as its kernels see it: the node's state, the end
// of a thread's share, what a tile writes after the product, and the rows of
// the node's tensors. For the product's own files.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "ggml.h"
#include "q8_product.h"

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
};

// A thread of the node's `nth` is done with its share.
void finish(ProductState& e, int nth);

// What a tile writes: its output rows and what follows the product.
struct TileEnd {
  const float* bias = nullptr;
  bool silu = false;
  float scale = 1.0f;
  int64_t N = 0;
};

// The end of every tile of the product node `dst` (its bias, activation and
// scale) over N outputs.
inline TileEnd tile_end(const ggml_tensor* dst, const ProductState& e, int64_t N) {
  TileEnd f;
  f.bias = dst->src[3] ? static_cast<const float*>(dst->src[3]->data) : nullptr;
  f.silu = e.silu;
  f.scale = e.scale;
  f.N = N;
  return f;
}

// Row r of a [K, M, B2, B3] tensor flattened over its last three dimensions.
inline const char* tensor_row(const ggml_tensor* t, int64_t r) {
  const int64_t m = t->ne[1], b2 = t->ne[2];
  const int64_t i1 = r % m, i23 = r / m;
  return static_cast<const char*>(t->data) + i1 * t->nb[1] + (i23 % b2) * t->nb[2] + (i23 / b2) * t->nb[3];
}

}  // namespace transcribe::q8
