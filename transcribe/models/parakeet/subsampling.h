// The subsampling's three stride-2 stages in a few nodes, where the products
// run in a kernel of ours (AVX2 and up): the feature maps are kept with the
// channels adjacent ([C, F, T]), so the pointwise convolutions are plain
// products over the channels and the 3×3 taps are vector operations over
// them.
//
//   first node   the full 3×3 convolution of the log-mel, its bias, ReLU and
//                mask, then the second stage's depthwise 3×3 with its bias
//                (and mask): the first stage's large map (64 × T/2 × C
//                values) only ever lives in a few rows per thread;
//   product      the second stage's pointwise convolution (ggml's product);
//   middle node  its bias, ReLU and mask, then the third stage's depthwise
//                3×3 with its bias (and mask);
//   product      the third stage's pointwise convolution;
//   last node    its bias, ReLU and mask, written [F', C, T'] for the
//                projection.
//
// The separate graph nodes did the same with a direct convolution through
// F16 columns, a cast of each depthwise kernel, per-channel depthwise passes,
// columns and a transposed copy around each pointwise product, and a pass
// for each bias, ReLU and mask over the large maps.
//
// Every value is computed with the same float operations in the same order
// as those nodes (the first convolution's nine taps summed in double over
// inputs rounded to the kernel's type, the depthwise taps in fused
// multiply-adds from zero then the bias), so the result is theirs bit for
// bit.
#pragma once

#include <ggml.h>

namespace transcribe::parakeet {

struct ParakeetTensors;
struct PreEncodeMasks;

// The subsampling before its projection: mel [T, F, 1, 1] in, [F'·C, T']
// out, flattened as the projection reads it. `p` is the padding of every
// stage (1, or 2 when causal, where what lies past each stage's causal
// extent is zeroed). Null when the nodes do not apply (no kernel of ours, a
// batch, channels not a multiple of 8, kernels of other types or shapes):
// the caller builds the separate nodes.
ggml_tensor* fused_subsampling(ggml_context* ctx, const ParakeetTensors& t, ggml_tensor* mel, bool causal, bool extent,
                               bool f32_pw, const PreEncodeMasks* masks);

}  // namespace transcribe::parakeet
