// Weight tensors of a Parakeet model by role, and the decoder's own copies
// of the head weights.
//
// ParakeetTensors points into the model's weights context (ggml tensors
// whose data lives in the model's weight storage); a slot the file does not
// carry for this configuration stays null. Dimensions in the comments are in
// ggml order, fastest first: d = d_model, C = subsampling_channels,
// h = d_model / n_heads, P = pred_hidden, J = joint_hidden.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ggml-backend.h"
#include "ggml.h"
#include "transcribe.h"

struct gguf_context;

namespace transcribe::parakeet {

struct ParakeetHparams;
struct DecoderRowWeights;

// One conformer block: 41 slots in this order. Bias slots stay null without
// use_bias; the running statistics and the folded pair stay null with
// layer normalisation.
struct ConformerBlockTensors {
  ggml_tensor* norm_ff1_w = nullptr;     // [d]
  ggml_tensor* norm_ff1_b = nullptr;     // [d]
  ggml_tensor* ff1_linear1_w = nullptr;  // [d, d_ff]
  ggml_tensor* ff1_linear1_b = nullptr;  // [d_ff]
  ggml_tensor* ff1_linear2_w = nullptr;  // [d_ff, d]
  ggml_tensor* ff1_linear2_b = nullptr;  // [d]
  ggml_tensor* norm_attn_w = nullptr;    // [d]
  ggml_tensor* norm_attn_b = nullptr;    // [d]
  ggml_tensor* linear_q_w = nullptr;     // [d, d]
  ggml_tensor* linear_q_b = nullptr;     // [d]
  ggml_tensor* linear_k_w = nullptr;     // [d, d]
  ggml_tensor* linear_k_b = nullptr;     // [d]
  ggml_tensor* linear_v_w = nullptr;     // [d, d]
  ggml_tensor* linear_v_b = nullptr;     // [d]
  ggml_tensor* linear_out_w = nullptr;   // [d, d]
  ggml_tensor* linear_out_b = nullptr;   // [d]
  ggml_tensor* linear_pos_w = nullptr;   // [d, d]
  ggml_tensor* pos_bias_u = nullptr;     // [h, n_heads]
  ggml_tensor* pos_bias_v = nullptr;     // [h, n_heads]
  ggml_tensor* norm_conv_w = nullptr;    // [d]
  ggml_tensor* norm_conv_b = nullptr;    // [d]
  ggml_tensor* pointwise1_w = nullptr;   // [1, d, 2d]; F32 copy on a CPU primary when stored F16
  ggml_tensor* pointwise1_b = nullptr;   // [2d]
  ggml_tensor* depthwise_w = nullptr;    // [conv_kernel, 1, d]
  ggml_tensor* depthwise_b = nullptr;    // [d]
  ggml_tensor* pointwise2_w = nullptr;   // [1, d, d]; F32 copy on a CPU primary when stored F16
  ggml_tensor* pointwise2_b = nullptr;   // [d]
  ggml_tensor* bn_w = nullptr;           // [d] conv.bn.weight (also present with layer_norm)
  ggml_tensor* bn_b = nullptr;           // [d] conv.bn.bias
  ggml_tensor* bn_mean = nullptr;        // [d] batch_norm only
  ggml_tensor* bn_var = nullptr;         // [d] batch_norm only
  ggml_tensor* bn_scale = nullptr;       // [d] F32, w / sqrt(var + 1e-5), batch_norm only
  ggml_tensor* bn_shift = nullptr;       // [d] F32, b - mean * scale, batch_norm only
  ggml_tensor* norm_ff2_w = nullptr;     // [d]
  ggml_tensor* norm_ff2_b = nullptr;     // [d]
  ggml_tensor* ff2_linear1_w = nullptr;  // [d, d_ff]
  ggml_tensor* ff2_linear1_b = nullptr;  // [d_ff]
  ggml_tensor* ff2_linear2_w = nullptr;  // [d_ff, d]
  ggml_tensor* ff2_linear2_b = nullptr;  // [d]
  ggml_tensor* norm_out_w = nullptr;     // [d]
  ggml_tensor* norm_out_b = nullptr;     // [d]
};

// One LSTM layer of the predictor, gates in the order input, forget, cell, output.
struct LstmLayerTensors {
  ggml_tensor* wx = nullptr;    // [P, 4P]
  ggml_tensor* wh = nullptr;    // [P, 4P]
  ggml_tensor* bias = nullptr;  // [4P]
};

// A speaker-kernel entry (two-layer feed-forward injected at `layer`).
struct SpeakerKernelTensors {
  int32_t layer = 0;
  ggml_tensor* w0 = nullptr;  // [d, d]
  ggml_tensor* b0 = nullptr;  // [d]
  ggml_tensor* w3 = nullptr;  // [d, d]
  ggml_tensor* b3 = nullptr;  // [d]
  bool background = false;    // add_bg_spk_kernel
  ggml_tensor* bg_w0 = nullptr;
  ggml_tensor* bg_b0 = nullptr;
  ggml_tensor* bg_w3 = nullptr;
  ggml_tensor* bg_b3 = nullptr;
};

struct ParakeetTensors {
  // Pre-encode: three 3x3 stride-2 stages (conv.0 full, conv.2 and conv.5
  // depthwise [3, 3, 1, C]), pointwise conv.3 and conv.6 [1, 1, C, C],
  // then the projection out [C * F', d].
  ggml_tensor* pre_conv0_w = nullptr;
  ggml_tensor* pre_conv0_b = nullptr;
  ggml_tensor* pre_conv2_w = nullptr;
  ggml_tensor* pre_conv2_b = nullptr;
  ggml_tensor* pre_conv3_w = nullptr;
  ggml_tensor* pre_conv3_b = nullptr;
  ggml_tensor* pre_conv5_w = nullptr;
  ggml_tensor* pre_conv5_b = nullptr;
  ggml_tensor* pre_conv6_w = nullptr;
  ggml_tensor* pre_conv6_b = nullptr;
  ggml_tensor* pre_out_w = nullptr;
  ggml_tensor* pre_out_b = nullptr;

  std::vector<ConformerBlockTensors> blocks;  // one per encoder layer

  // Predictor (TDT, RNNT).
  ggml_tensor* pred_embed = nullptr;   // [P, pred_vocab]
  std::vector<LstmLayerTensors> lstm;  // one per predictor layer

  // Joint network (TDT, RNNT).
  ggml_tensor* joint_enc_w = nullptr;   // [d, J]
  ggml_tensor* joint_enc_b = nullptr;   // [J]
  ggml_tensor* joint_pred_w = nullptr;  // [P, J]
  ggml_tensor* joint_pred_b = nullptr;  // [J]
  ggml_tensor* joint_out_w = nullptr;   // [J, pred_vocab + num_extra_outputs]
  ggml_tensor* joint_out_b = nullptr;   // [pred_vocab + num_extra_outputs]

  // CTC head.
  ggml_tensor* ctc_w = nullptr;  // [1, d, ctc_vocab]
  ggml_tensor* ctc_b = nullptr;  // [ctc_vocab]

  // Prompt MLP.
  ggml_tensor* prompt_mlp0_w = nullptr;  // [d + num_prompts, prompt_hidden]
  ggml_tensor* prompt_mlp0_b = nullptr;  // [prompt_hidden]
  ggml_tensor* prompt_mlp2_w = nullptr;  // [prompt_hidden, d]
  ggml_tensor* prompt_mlp2_b = nullptr;  // [d]

  std::vector<SpeakerKernelTensors> spk_kernels;

  // Voice-activity head (H = vad_hidden, K = vad_context_kernel).
  ggml_tensor* vad_proj_w = nullptr;  // [1, d, H]
  ggml_tensor* vad_proj_b = nullptr;  // [H]
  ggml_tensor* vad_ctx_w = nullptr;   // [K, H, H]
  ggml_tensor* vad_ctx_b = nullptr;   // [H]
  ggml_tensor* vad_out_w = nullptr;   // [1, H, 1]
  ggml_tensor* vad_out_b = nullptr;   // [1]
};

// Looks every tensor up in the weights context and checks its shape and
// element type. On the CTC head it also sets hp.ctc_vocab. Gives
// TRANSCRIBE_OK, or TRANSCRIBE_ERR_GGUF at the first missing or malformed
// tensor (an error message).
transcribe_status load_parakeet_tensors(ggml_context* weights, ParakeetHparams& hp, ParakeetTensors& t);

// ---------------------------------------------------------------------------
// Decoder weights. All decoding runs on the CPU: at load the head's weights
// are copied to F32, the predictor and joint tensors on two private CPU
// back-ends, the embedding table and the CTC weights on the host. A matrix
// stored as Q8_0 stays Q8_0 where the weight products have their own Q8_0
// kernel (`keep_q8`): the file's blocks as they are, a quarter of the bytes
// each decoder step reads.

// One predictor layer. The host copies exist only between reading and
// upload; the tensors live in the predictor buffer.
struct PredictorLayer {
  std::vector<float> wx_host;    // 4H rows of H floats
  std::vector<float> wh_host;    // 4H rows of H floats
  std::vector<float> bias_host;  // 4H floats
  bool keep_q8 = false;          // Wx and Wh stored and kept as Q8_0
  ggml_tensor* wx = nullptr;     // F32 or Q8_0 [H, 4H]
  ggml_tensor* wh = nullptr;     // F32 or Q8_0 [H, 4H]
  ggml_tensor* bias = nullptr;   // F32 [4H]
};

// The joint network: z = act(enc_w x + enc_b + pred_w g + pred_b),
// logits = out_w z + out_b (N = V + E outputs).
struct JointBlock {
  int32_t d_enc = 0;   // d
  int32_t d_pred = 0;  // H
  int32_t hidden = 0;  // J
  int32_t n_out = 0;   // N
  std::string activation;
  std::vector<float> enc_w_host, enc_b_host, pred_w_host, pred_b_host, out_b_host;
  bool enc_w_q8 = false, pred_w_q8 = false;  // stored and kept as Q8_0 (out_w: its own type decides)
  ggml_backend_t backend = nullptr;
  ggml_context* ctx = nullptr;
  ggml_backend_buffer_t buffer = nullptr;
  ggml_tensor* enc_w = nullptr;   // F32 or Q8_0 [d, J]
  ggml_tensor* enc_b = nullptr;   // F32 [J]
  ggml_tensor* pred_w = nullptr;  // F32 or Q8_0 [H, J]
  ggml_tensor* pred_b = nullptr;  // F32 [J]
  ggml_tensor* out_w = nullptr;   // F32 or Q8_0 [J, N]
  ggml_tensor* out_b = nullptr;   // F32 [N]
  bool ready = false;
};

// One per model, filled by init_parakeet_decoder and only read afterwards.
// The destructor releases the predictor and joint weights (buffer, then
// context, then back-end).
struct ParakeetDecoder {
  int32_t kind = 0;              // 0 TDT, 1 RNNT, 2 CTC
  int32_t pred_hidden = 0;       // H
  int32_t vocab = 0;             // V, the blank included
  std::vector<float> embedding;  // V rows of H floats, row v = input of token v

  std::vector<PredictorLayer> layers;  // L records
  ggml_context* pred_ctx = nullptr;
  ggml_backend_t pred_backend = nullptr;
  ggml_backend_buffer_t pred_buffer = nullptr;
  bool pred_ready = false;

  JointBlock joint;
  // The same matrices laid out for one-row products, when they can be.
  std::unique_ptr<DecoderRowWeights> row_weights;

  int32_t ctc_classes = 0;        // C
  int32_t ctc_blank = -1;         // C - 1
  int32_t ctc_width = 0;          // d
  std::vector<float> ctc_weight;  // C rows of d floats
  std::vector<float> ctc_bias;    // C floats

  std::vector<int32_t> durations;  // TDT only
  int32_t max_symbols = 0;
  bool symbol_budget_global = false;
  int32_t blank = -1;  // V - 1 (TDT, RNNT) or C - 1 (CTC)

  ParakeetDecoder();
  ParakeetDecoder(const ParakeetDecoder&) = delete;
  ParakeetDecoder& operator=(const ParakeetDecoder&) = delete;
  ~ParakeetDecoder();
};

// Predictor state: per layer an h and a c vector of H floats.
struct PredictorState {
  std::vector<std::vector<float>> h;
  std::vector<std::vector<float>> c;
};

// Step graphs of one TDT or RNNT decode: their tensors live on a private CPU
// back-end (with its own thread pool when asked for several threads); they
// are computed on `step` when set (the session's workers), else on that
// back-end. Built per decode and released with it.
struct DecodeContext {
  ggml_backend_t backend = nullptr;
  ggml_threadpool_t threadpool = nullptr;
  ggml_backend_t step = nullptr;  // not owned

  // LSTM step.
  ggml_context* lstm_ctx = nullptr;
  ggml_backend_buffer_t lstm_buffer = nullptr;
  ggml_cgraph* lstm_graph = nullptr;
  ggml_tensor* x = nullptr;                            // [H]
  std::vector<ggml_tensor*> h_in, c_in, h_out, c_out;  // per layer, [H]

  // Joint step.
  ggml_context* joint_ctx = nullptr;
  ggml_backend_buffer_t joint_buffer = nullptr;
  ggml_cgraph* joint_graph = nullptr;
  ggml_cgraph* pred_graph = nullptr;  // pred_w·pred_in + pred_b into pred_proj
  ggml_tensor* pred_in = nullptr;     // [H]
  ggml_tensor* pred_proj = nullptr;   // [J], kept between steps
  ggml_tensor* enc_in = nullptr;      // [J]
  ggml_tensor* logits = nullptr;      // [N]

  bool ready = false;
};

}  // namespace transcribe::parakeet
