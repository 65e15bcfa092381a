// The conformer's layer norm, (x − mean) / √(var + ε) × w + b over each
// frame, in one node where the products run in a kernel of ours (AVX2 and
// up), in place of ggml's norm, multiply and add: one pass over the frames
// instead of three, one barrier instead of three.
//
// The values are those of the three nodes bit for bit: the mean from a sum
// in double taken in order and rounded to float, the variance from ggml's
// 8-lane squares summed in double, the same float operations after (not
// fused). Frames are taken eight at a time so the eight sums in double run
// side by side rather than one after the other.
#pragma once

#include <ggml.h>

namespace transcribe::parakeet {

// x [d, ...] F32, d a multiple of 8; w, b F32 [d] or null. Null when the
// node does not apply: the caller builds ggml's nodes. Where d is whole
// blocks of 32, the node has a quantized twin (q8_product.h) that writes
// the normalized frames straight as the products' activations: a layer
// norm read only by products is then one node, not a norm and a quantizer.
ggml_tensor* fused_layer_norm(ggml_context* ctx, ggml_tensor* x, ggml_tensor* w, ggml_tensor* b, float eps);

}  // namespace transcribe::parakeet
