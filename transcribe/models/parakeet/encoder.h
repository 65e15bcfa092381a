// The conformer encoder graph of one pass: log-mel features [T, F, 1, B] in,
// encoder frames [d, T', B] out.
//
// An 8× subsampling stage ("pre-encode": a full 3×3 stride-2 convolution,
// then twice a depthwise 3×3 stride-2 and a pointwise convolution, each
// followed by ReLU, then a linear projection of channels × frequencies),
// optional scaling by √d, the conformer blocks (half-step feed-forward,
// relative-position self-attention, convolution module, half-step
// feed-forward, layer norm) and an optional prompt projection.
//
// The builders only describe tensors in a no-allocation context; the pass
// allocates the graph on its scheduler, fills the named inputs and computes.
#pragma once

#include <ggml.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "models/parakeet/attention.h"
#include "models/parakeet/hparams.h"
#include "models/parakeet/tensors.h"

namespace transcribe::parakeet {

// Convolution switches of one graph:
// [0] direct pointwise (blocks), [1] direct first convolution (always),
// [2] direct depthwise in the blocks, [3] direct depthwise in the pre-encode,
// [4] causal pre-encode, [5] extent masks, [6] F32 pointwise columns.
using ConvSwitches = std::array<uint8_t, 7>;

// `backend_name` may be null (all defaults on). `vad` builds the switches of
// the voice-activity graph (never causal).
ConvSwitches conv_switches(const ParakeetHparams& hp, const char* backend_name, bool vad = false);

// An environment switch: the force variable on gives true; otherwise the
// default unless the disable variable is on.
bool env_switch(const char* force, const char* disable, bool fallback);

// Length masks of the pre-encode stages, each F32 [1, stage frames, 1, B].
struct PreEncodeMasks {
  ggml_tensor* valid_s1 = nullptr;   // "pre_encode.valid_mask.s1"
  ggml_tensor* valid_s2 = nullptr;   // "pre_encode.valid_mask.s2"
  ggml_tensor* valid_s3 = nullptr;   // "pre_encode.valid_mask.s3"
  ggml_tensor* extent_s2 = nullptr;  // "pre_encode.extent_mask.s2"
  ggml_tensor* extent_s3 = nullptr;  // "pre_encode.extent_mask.s3"
};

struct EncoderGraph {
  ggml_tensor* mel_in = nullptr;        // "mel.in" F32 [T, F, 1, B]
  ggml_tensor* pos_emb_in = nullptr;    // "pos_emb.in" F32 [d, n_pos]
  ggml_tensor* attn_mask_in = nullptr;  // "attn.chunked_mask.in"
  int block = 0;
  int left_extent = 0;
  int window = 0;
  bool covers_whole = false;
  AttentionGeometry geometry;
  ggml_tensor* conv_pad_mask_in = nullptr;  // "conv.pad_mask.batch.in" F32 [T', 1, B, 1]
  ggml_tensor* attn_pad_mask_in = nullptr;  // "attn.pad_mask.in" F32 [T', 1, 1, B]
  ggml_tensor* prompt_in = nullptr;         // "prompt.one_hot.in" F32 [P, T', B, 1]
  PreEncodeMasks pre_masks;
  ggml_tensor* output = nullptr;  // "enc.prompted" or "enc.final", [d, T', B]
  ggml_tensor* pre_encode_out = nullptr;
  // Block 0 after the first feed-forward, the attention, the convolution
  // module, the second feed-forward, and its output.
  std::array<ggml_tensor*, 5> block0{};
  ggml_tensor* mid_out = nullptr;
  ggml_tensor* last_out = nullptr;
  int mid_index = -1;
  int last_index = -1;
  ggml_tensor* enc_final = nullptr;
  std::vector<ggml_tensor*> block_outputs;
  ggml_tensor* prompted = nullptr;
  ggml_cgraph* graph = nullptr;
};

// Builds the graph of one pass over T mel frames. flash: 0 off, 1 on,
// kFlashAuto. A record without mel input, output or graph is a failure
// (the reason is logged).
EncoderGraph build_encoder_graph(ggml_context* ctx, const ParakeetTensors& t, const ParakeetHparams& hp, int T,
                                 int flash, const char* backend_name, int B, bool length_masks);

// The subsampling stage over mel [T, F, 1, B]. With a prefix every tensor is
// named "prefix.name". Null on a shape mismatch (logged with the tag).
ggml_tensor* build_pre_encode(ggml_context* ctx, const ParakeetTensors& t, ggml_tensor* mel, const ConvSwitches& sw,
                              const char* prefix, const char* tag, PreEncodeMasks* masks);

// Called with the names "after_ff1", "after_attn", "after_conv", "after_ff2", "out".
using BlockNaming = std::function<void(const char* name, ggml_tensor* t)>;

ggml_tensor* build_conformer_block(ggml_context* ctx, ggml_tensor* x, ggml_tensor* pos_emb,
                                   const ConformerBlockTensors& b, const BlockOptions& opt,
                                   const BlockNaming& naming = nullptr);

// x + 0.5 × W2·silu(W1·LN(x) + b1) + b2.
ggml_tensor* build_half_step_ff(ggml_context* ctx, ggml_tensor* x, ggml_tensor* norm_w, ggml_tensor* norm_b,
                                ggml_tensor* w1, ggml_tensor* b1, ggml_tensor* w2, ggml_tensor* b2);

// Convolution module on the normalised y [d, T', B] → [d, T', B], plus
// `residual` (same shape) when given.
ggml_tensor* build_conv_module(ggml_context* ctx, ggml_tensor* y, const ConformerBlockTensors& b,
                               const BlockOptions& opt, ggml_tensor* residual = nullptr);

ggml_tensor* apply_speaker_kernels(ggml_context* ctx, ggml_tensor* x, const std::vector<SpeakerKernelTensors>& kernels);

// The attention weights of a block.
AttentionWeights attention_weights(const ConformerBlockTensors& b);

// Frame count after one stride-2 stage of the subsampling.
inline int64_t stage_frames(int64_t n, bool causal) { return causal ? n / 2 + 1 : (n - 1) / 2 + 1; }

}  // namespace transcribe::parakeet
