// Preparation of the decoder's weights at model load: every head weight is
// converted to F32 once, so decoding never converts, but for the Q8_0
// matrices kept for our kernels, which hold the file's blocks. The predictor and the
// joint network get their own CPU back-ends; the embedding table and the CTC
// weights stay on the host.
#pragma once

#include <cstdint>
#include <vector>

#include "models/parakeet/tensors.h"
#include "kernels/row_product.h"

namespace transcribe::parakeet {

struct ParakeetHparams;

// The predictor's and the joint network's matrices laid out for one-row
// products (made at load when every one of them is Q8_0 with rows of whole
// blocks and a kernel of ours is in use; the step graphs' tensors stay
// beside them for any other case).
//
// An LSTM layer's two matrices have their 4H gate rows regrouped: group g
// (32 rows) holds the input, forget, cell and output gates, in this order,
// of the units 8g to 8g+7, so the thread that computes a group has all four
// gates of its units and updates their states at once. Its bias is in the
// same order.
struct DecoderRowWeights {
  struct Layer {
    RowMatrix wx, wh;
    std::vector<float> bias;  // 4H, grouped as the rows
  };
  std::vector<Layer> layers;
  RowMatrix pred_w, out_w;
  std::vector<float> pred_b;  // J
  std::vector<float> out_b;   // N, then zeros up to out_w.outputs()
  // Every layout is the one of the kernel in use.
  bool usable() const;
};

// Laid-out row r of an LSTM layer of H units (H a multiple of 8): its source
// row among the 4H gate rows.
std::vector<int32_t> gate_order(int32_t H);

// Fills the decoder from the model's settings and tensors. Gives
// TRANSCRIBE_OK, TRANSCRIBE_ERR_GGUF (a tensor unreadable or of the wrong
// size) or TRANSCRIBE_ERR_BACKEND (a CPU back-end or its weights could not
// be built), with an error message.
transcribe_status init_parakeet_decoder(const ParakeetHparams& hp, const ParakeetTensors& t, ParakeetDecoder& dec);

// Resizes out to the tensor's element count and fills it with F32 values,
// converting through the type's to-float routine when needed.
bool read_tensor_to_f32(const ggml_tensor* tensor, std::vector<float>& out);

// Builds the joint block's tensors on its own CPU back-end: F32 ones from its
// host copies, kept Q8_0 ones from the model's stored blocks (t); releases
// the host copies.
bool build_joint_weights(JointBlock& joint, const ParakeetTensors& t);

// Buffer, then context, then back-end, then the host arrays.
void release_predictor_weights(ParakeetDecoder& dec);
void release_joint_weights(JointBlock& joint);

}  // namespace transcribe::parakeet
