// Relative-position self-attention of the conformer blocks, and the two
// inputs it reads (the sinusoidal table of relative distances and the
// additive attention mask).
//
// Every score is s × ((q + u)·k + (q + v)·P(i − j)) with s = 1/√dh, P the
// projected sinusoidal row of the distance between query i and key j, u and v
// the learnt per-head biases. The attention geometry, chosen once per graph
// from the context settings and the frame count, decides whether the scores
// are computed densely ([T, T] per head) or block by block over a window of
// keys, which bounds memory on long inputs.
//
// Dimensions are in ggml order, fastest first.
#pragma once

#include <ggml.h>

#include <cstdint>
#include <vector>

namespace transcribe::parakeet {

// Values of the attention context style, as stored in the model settings.
inline constexpr int kStyleRegular = 0;
inline constexpr int kStyleChunkedLimited = 1;
inline constexpr int kStyleChunkedLimitedWithRc = 2;

// Flash value meaning "choose from the key weight's type".
inline constexpr int kFlashAuto = 44;

struct AttentionGeometry {
  bool covers_whole = false;  // the window reaches every frame
  bool local_window = false;
  bool chunked = false;     // style chunked_limited
  int block = 0;            // o: queries per block (0: no blocks)
  int left_extent = 0;      // m: keys before a block's first query
  int window = 0;           // w: keys seen by a block
  int n_pos = 0;            // rows of the positional table
  int ctx_left = -1;        // contexts handed to the blocks (-1, -1 when
  int ctx_right = -1;       // the window covers the whole sequence)
  bool mask_input = false;  // "attn.chunked_mask.in" is needed
  int mask_ne[4] = {0, 0, 0, 0};
};

// Geometry for T encoder frames with the contexts (left, right) of the model
// (after the load's local-attention rule) and batch B.
AttentionGeometry attention_geometry(int style, int left, int right, int T, int B = 1);

// Settings every conformer block reads; built once per graph.
struct BlockOptions {
  int d_model = 0;
  int n_heads = 0;
  int conv_kernel = 0;
  int flash = 0;               // 0 off (F32 keys), 1 F16 keys, kFlashAuto
  bool flash_allowed = false;  // use ggml_flash_attn_ext at all
  bool direct_pointwise = true;
  bool direct_depthwise = true;
  int att_left = -1;
  int att_right = -1;
  bool chunked = false;
  int block = 0;
  int left_extent = 0;
  int window = 0;
  ggml_tensor* attn_mask = nullptr;      // "attn.chunked_mask.in"
  ggml_tensor* attn_pad_mask = nullptr;  // "attn.pad_mask.in"
  int conv_context_left = -1;
  int conv_context_right = -1;
  ggml_tensor* conv_pad_mask = nullptr;  // "conv.pad_mask.batch.in"
  bool layer_norm = false;               // convolution module uses layer norm
  // The positional input quantized once for every block's position
  // projection (null: each product quantizes it).
  ggml_tensor* pos_emb_q8 = nullptr;
};

// The attention weights of one block. Biases may be null (no use_bias).
struct AttentionWeights {
  ggml_tensor* q_w = nullptr;
  ggml_tensor* q_b = nullptr;
  ggml_tensor* k_w = nullptr;
  ggml_tensor* k_b = nullptr;
  ggml_tensor* v_w = nullptr;
  ggml_tensor* v_b = nullptr;
  ggml_tensor* out_w = nullptr;
  ggml_tensor* out_b = nullptr;
  ggml_tensor* pos_w = nullptr;       // [d, d], no bias
  ggml_tensor* pos_bias_u = nullptr;  // [dh, H]
  ggml_tensor* pos_bias_v = nullptr;  // [dh, H]
};

// Attention over the normalised x [d, T, B] with the positional input
// [d, n_pos]; the result [d, T, B] comes before the block's residual
// addition, or includes it when `residual` is given (added by the output
// projection). Null when the blocked geometry is inconsistent.
ggml_tensor* build_rel_pos_mhsa(ggml_context* ctx, ggml_tensor* x, ggml_tensor* pos_emb, const AttentionWeights& w,
                                const BlockOptions& opt, ggml_tensor* residual = nullptr);

// Centre row of the positional table: the row holding distance 0.
int positional_centre(const AttentionGeometry& g, int style, int left, int right, int n_pos);

// Fills `table` with n_pos rows of d values: row r holds the distance
// p = centre − r, element 2k sin(p·ω_k) and 2k + 1 cos(p·ω_k). `inv_freq`
// receives the d/2 frequencies ω_k.
void fill_positional_table(std::vector<float>& table, std::vector<float>& inv_freq, int d, int n_pos, int centre);

// Attention masks: 0.0 lets a key through, −∞ blocks it. Each returns the
// buffer sized to the mask input.
// Blocks of `chunk` queries that see `chunks_left` earlier chunks and their own.
void fill_chunk_mask(std::vector<float>& buf, int T, int chunk, int chunks_left);
// Blocks of `block` queries where query q sees keys q − left … q + right.
void fill_local_window_mask(std::vector<float>& buf, int T, int block, int left, int right);
// Dense [T, T] chunked mask (no blocks).
void fill_dense_chunk_mask(std::vector<float>& buf, int T, int left, int right);

// Fills the mask the geometry asks for (empty when none).
void fill_attention_mask(std::vector<float>& buf, const AttentionGeometry& g, int T, int left, int right);

}  // namespace transcribe::parakeet
