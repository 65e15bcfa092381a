// Weight products of the recognizer: y = w·x for a weight matrix w [K, N]
// and activations x [K, M, B2, B3] giving y [N, M, B2, B3], as ggml_mul_mat.
//
// For Q8_0 weights the product runs in a kernel of our own (q8_kernel.h)
// over weights laid out once, at load, for it (q8_layout.h). ggml's Q8_0
// kernel on x86 converts every 32-value block to floats apart.
//
// The activations are quantized to 8 bits in blocks of 32, as ggml does for
// the same product, and the weights are the stored Q8_0 values: both give
// the same integer dot product per block; only the order of the float sums
// across blocks differs. Everything else (weights not laid out, other types,
// other CPUs, strided rows) goes to ggml_mul_mat.
#pragma once

#include <atomic>
#include <cstdint>

#include "ggml.h"
#include "kernels/q8_kernel.h"
#include "kernels/q8_layout.h"

namespace transcribe {

// What follows the product in the same pass over its output, in this order:
// y = residual + scale · silu(w·x + bias). Each is what the separate graph
// nodes (ggml_add, ggml_silu, ggml_scale, ggml_add) would compute, without
// their passes over the output and their barriers.
struct Epilogue {
  ggml_tensor* bias = nullptr;  // [N]
  bool silu = false;
  ggml_tensor* residual = nullptr;  // the output's shape
  float scale = 1.0f;               // of the activated product, before the residual
};

// Barrier waits of the products: for each product node, how long its first
// thread to finish waited for the last one. A product hands its rows out to
// the threads as they come, so on a quiet machine they finish within a
// share of each other; a thread the system has taken its core from finishes
// late and holds the others up.
struct ProductWaits {
  std::atomic<int64_t> wait_ns{0};
  std::atomic<int64_t> nodes{0};
  void reset() {
    wait_ns.store(0);
    nodes.store(0);
  }
};

// The products built on this thread while an instance lives report their
// waits to `record` (which must outlive the graphs).
class ProductWaitScope {
 public:
  explicit ProductWaitScope(ProductWaits* record);
  ~ProductWaitScope();
  ProductWaitScope(const ProductWaitScope&) = delete;
  ProductWaitScope& operator=(const ProductWaitScope&) = delete;

 private:
  ProductWaits* previous_;
};

// The product, plus the bias b [N] when given.
ggml_tensor* product(ggml_context* ctx, ggml_tensor* w, ggml_tensor* x, ggml_tensor* b = nullptr);

// The product and what follows it. `xq`, from q8_activations(x), lets
// several products of the same activations quantize them once.
ggml_tensor* product(ggml_context* ctx, ggml_tensor* w, ggml_tensor* x, const Epilogue& epilogue,
                     ggml_tensor* xq = nullptr);

// The activations x quantized for the kernel (a graph node), or null when
// the kernel cannot take them. When x's own node has a quantized twin
// (below), the twin.
ggml_tensor* q8_activations(ggml_context* ctx, ggml_tensor* x);

// Gives x, the output of a node of ours, a twin: the node `op` over `args`
// (userdata as for ggml_custom_4d) that computes x's values and writes them
// straight as the quantized activations q8_activations(x) would give, with
// no F32 rows and no quantizer node in between. The products of x then read
// the twin alone, and x itself is computed only where something else reads
// it. The twin's rows: ggml_nrows(x), each q8::QuantizedRows::row_bytes(K/32)
// bytes. False, nothing made, where the kernel in use cannot take x or lays
// its activations out otherwise (AMX).
bool q8_quantized_twin(ggml_context* ctx, ggml_tensor* x, ggml_tensor** args, int n_args, ggml_custom_op_t op,
                       void* userdata);

// Whether product() would use our kernel for these operands: a kernel is in
// use, w is laid out for it and x is F32 rows of whole blocks, values adjacent.
bool q8_product_applies(const ggml_tensor* w, const ggml_tensor* x);

}  // namespace transcribe
