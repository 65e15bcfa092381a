// Preparation of the decoder's weights at model load: every head weight is
// converted to F32 once, so decoding never converts. The predictor and the
// joint network get their own CPU back-ends; the embedding table and the CTC
// weights stay on the host.
#pragma once

#include <cstdint>
#include <vector>

#include "arch/parakeet/tenseurs.h"

namespace transcribe::parakeet {

struct ParakeetHparams;

// Fills the decoder from the model's settings and tensors. Gives 0, 4 (a
// tensor unreadable or of the wrong size) or 8 (a CPU back-end or its
// weights could not be built); messages at level 3.
int32_t init_parakeet_decoder(const ParakeetHparams& hp, const ParakeetTensors& t, ParakeetDecoder& dec);

// Resizes out to the tensor's element count and fills it with F32 values,
// converting through the type's to-float routine when needed.
bool read_tensor_to_f32(const ggml_tensor* tensor, std::vector<float>& out);

// Builds the joint block's F32 tensors on its own CPU back-end from its host
// copies and the joint output weight; releases the host copies.
bool build_joint_weights(JointBlock& joint, const ggml_tensor* out_w);

// Buffer, then context, then back-end, then the host arrays.
void release_predictor_weights(ParakeetDecoder& dec);
void release_joint_weights(JointBlock& joint);

}  // namespace transcribe::parakeet
