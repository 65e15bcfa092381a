// The middle of the convolution module in one pass, where the products run
// in a kernel of ours (AVX2 and up; 512-bit registers at the avx512 level):
// from the first pointwise convolution's output z [2d, T] (bias added), the
// gate a · sigmoid(b), the frames' mask, the depthwise convolution along
// time (K taps, `left` of them before the frame, zeros past the ends) with
// its bias, the folded batch norm (scale, shift) and SiLU, giving [d, T]
// with channels adjacent, ready for the second pointwise convolution.
//
// The separate graph nodes for the same (two copies of the halves, sigmoid,
// product, a transpose and its copy, mask, depthwise convolution over
// transposed rows, bias, scale, shift, SiLU, a transpose back) were a dozen
// passes over [d, T] and as many barriers per layer.
#pragma once

#include <ggml.h>

namespace transcribe::parakeet {

// Null when the fused node does not apply (no kernel of ours, a batch, types
// or shapes it does not take): the caller builds
// the separate nodes.
ggml_tensor* fused_convolution_module(ggml_context* ctx, ggml_tensor* z, ggml_tensor* mask, ggml_tensor* kernel,
                                      ggml_tensor* bias, ggml_tensor* scale, ggml_tensor* shift, int K, int left);

}  // namespace transcribe::parakeet
