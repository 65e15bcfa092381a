// The Q8_0 product written out in scalars: what every kernel must give bit
// for bit. The tests and the start-up's kernel check hold the kernels to it.
// The activations are quantized to 8 bits in blocks of 32 (|q| ≤ 127, as
// ggml quantizes them), the weights are the stored Q8_0 blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace transcribe::q8 {

// Quantizes 32 finite floats x as the kernels' quantizers do: the scale
// d = max|x| / 127, q = x · (127 / max|x|) rounded to nearest, ties to even
// (zeros for a block of zeros).
void reference_quantize_block(const float* x, int8_t* q, float* d);

// What follows a reference product, in this order: y = residual + scale · (w·x + bias).
struct ReferenceEnd {
  const float* bias = nullptr;  // [N]
  float scale = 1.0f;
  const float* residual = nullptr;  // [M, N], rows of N
};

// y [M, N] (rows of N) = the product of the Q8_0 matrix w (N rows of K
// values, K a multiple of 32, rows adjacent) with the M rows of K finite
// floats x (`x_stride` floats apart), the activations quantized by
// reference_quantize_block: per output, from zero, block after block in
// order, the block's integer sum times (weight scale × activation scale)
// added in one fused multiply-add; then what `end` names.
void reference_product(const void* w, int64_t K, int64_t N, const float* x, size_t x_stride, int64_t M,
                       const ReferenceEnd& end, float* y);

}  // namespace transcribe::q8
