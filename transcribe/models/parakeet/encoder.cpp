/*
 * Describes the Conformer encoder as a ggml graph; nothing is computed here, and the caller fills
 * the input tensors recorded in EncoderGraph before running it. The mel spectrogram passes through
 * three stride-2 convolution stages, optional scaling and speaker kernels, the Conformer blocks
 * and, for some models, a prompt network. Activations travel between these parts as [d, T', B],
 * and the convolutions turn them time-first and back. Fused nodes are tried first in several
 * places, and plain ggml operations build the same step when a fused one returns null.
 * ConvSwitches and BlockOptions carry the choices made once per graph.
 */
#include "models/parakeet/encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "models/parakeet/fused_convolution.h"
#include "models/parakeet/layer_norm.h"
#include "models/parakeet/subsampling.h"
#include "environment.h"
#include "logging.h"
#include "kernels/q8_product.h"

namespace transcribe::parakeet {

namespace {

// Only the first character counts: unset, empty, "0" and "01" are off, while any other text, even
// "false", is on.
bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] != '\0' && v[0] != '0';
}

// Ignores null tensors, so callers can name optional results without a test; without a prefix the
// bare name is used.
void name_tensor(ggml_tensor* t, const char* prefix, const char* name) {
  if (!t) return;
  if (prefix) {
    ggml_format_name(t, "%s.%s", prefix, name);
  } else {
    ggml_set_name(t, name);
  }
}

ggml_tensor* add_opt(ggml_context* ctx, ggml_tensor* x, ggml_tensor* b) { return b ? ggml_add(ctx, x, b) : x; }

ggml_tensor* as_f32(ggml_context* ctx, ggml_tensor* k) {
  return k->type == GGML_TYPE_F32 ? k : ggml_cast(ctx, k, GGML_TYPE_F32);
}

// Per-channel bias of a [W, H, C, N] tensor.
ggml_tensor* channel_bias(ggml_context* ctx, ggml_tensor* x, ggml_tensor* b) {
  // The bias becomes [1, 1, C, 1], which ggml_add repeats over width, height and batch.
  if (!b) return x;
  return ggml_add(ctx, x, ggml_reshape_4d(ctx, b, 1, 1, ggml_nelements(b), 1));
}

// Depthwise convolution of x [W, H, C, N] with the kernel [KW, KH, 1, C],
// through F32 columns and one product per channel.
ggml_tensor* depthwise_im2col(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* x, int s0, int s1, int p0, int p1) {
  const int64_t W = x->ne[0], H = x->ne[1], C = x->ne[2], N = x->ne[3];
  const int64_t KW = kernel->ne[0], KH = kernel->ne[1];
  // Folding the channels into the batch makes each channel an image of its own, so im2col collects
  // windows of a single channel. The copy is there because a reshape needs contiguous data.
  ggml_tensor* xb = ggml_reshape_4d(ctx, ggml_cont(ctx, x), W, H, 1, C * N);
  ggml_tensor* ka = ggml_reshape_4d(ctx, kernel, KW, KH, 1, C);
  ggml_tensor* cols = ggml_im2col(ctx, ka, xb, s0, s1, p0, p1, 1, 1, true, GGML_TYPE_F32);
  const int64_t OW = cols->ne[1], OH = cols->ne[2];
  // Each column is one window: a 3 by 3 kernel gives 9 values for each of the OW·OH positions.
  // Channels and batch are separated again so that the product below pairs channel c with kernel c
  // and repeats the kernels over N.
  cols = ggml_reshape_4d(ctx, cols, KW * KH, OW * OH, C, N);
  ggml_tensor* kb = ggml_reshape_4d(ctx, as_f32(ctx, kernel), KW * KH, 1, C, 1);
  ggml_tensor* y = ggml_mul_mat(ctx, kb, cols);  // [1, OW·OH, C, N]
  return ggml_reshape_4d(ctx, y, OW, OH, C, N);
}

ggml_tensor* depthwise(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* x, int s0, int s1, int p0, int p1,
                       bool direct) {
  if (direct) return ggml_conv_2d_dw_direct(ctx, as_f32(ctx, kernel), x, s0, s1, p0, p1, 1, 1);
  return depthwise_im2col(ctx, kernel, x, s0, s1, p0, p1);
}

// 1×1 convolution of x [W, H, C, N] with the kernel [1, 1, C, OC].
ggml_tensor* pointwise(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* x, bool f32_cols) {
  // ggml_conv_2d makes its columns in the kernel's type, so an F16 kernel would round the
  // activations to half precision; the path below keeps them in F32.
  if (!f32_cols) return ggml_conv_2d(ctx, kernel, x, 1, 1, 0, 0, 1, 1);
  ggml_tensor* cols = ggml_im2col(ctx, kernel, x, 1, 1, 0, 0, 1, 1, true, GGML_TYPE_F32);
  // cols: [C, W, H, N]
  ggml_tensor* y = ggml_mul_mat(
      ctx, ggml_reshape_2d(ctx, cols, cols->ne[0], cols->ne[1] * cols->ne[2] * cols->ne[3]),
      // The columns come first in the product, so the kernel must be F32 too.
      ggml_reshape_2d(ctx, as_f32(ctx, kernel), kernel->ne[0] * kernel->ne[1] * kernel->ne[2], kernel->ne[3]));
  // y: [W·H·N, OC]
  y = ggml_reshape_4d(ctx, y, cols->ne[1], cols->ne[2], cols->ne[3], kernel->ne[3]);
  // The product leaves [W, H, N, OC]; swapping the last two axes restores the [W, H, C, N] order
  // the next stage expects.
  return ggml_cont(ctx, ggml_permute(ctx, y, 0, 1, 3, 2));
}

// In causal mode the padding of 2 gives one extra frequency or frame for odd
// sizes; it is zeroed (not removed) so the later stages see the same extent.
ggml_tensor* stage_mask(ggml_context* ctx, ggml_tensor* x, int64_t want0, int64_t want1) {
  // The wanted sizes must not exceed those of x, since the difference becomes padding. With 65
  // bins and want0 = 64, a row of 64 ones gets one zero, which clears the last bin.
  if (x->ne[0] == want0 && x->ne[1] == want1) return x;
  ggml_tensor* ones = ggml_fill(ctx, ggml_new_tensor_2d(ctx, GGML_TYPE_F32, want0, want1), 1.0f);
  ggml_tensor* m = ggml_pad(ctx, ones, int(x->ne[0] - want0), int(x->ne[1] - want1), 0, 0);
  // Overwrites the memory of x, so no other node may need its unmasked values.
  return ggml_mul_inplace(ctx, x, m);
}

// The fused node and the fallback use the same epsilon, and either accepts input of any batch size
// that x brings.
ggml_tensor* layer_norm(ggml_context* ctx, ggml_tensor* x, ggml_tensor* w, ggml_tensor* b) {
  if (ggml_tensor* y = fused_layer_norm(ctx, x, w, b, 1e-5f)) return y;
  ggml_tensor* y = ggml_norm(ctx, x, 1e-5f);
  if (w) y = ggml_mul(ctx, y, w);
  return add_opt(ctx, y, b);
}

// For F16 weights this asks the back-end to compute the product in F32, so that large sums do not
// overflow or lose precision in half floats.
ggml_tensor* mul_mat_f32_prec(ggml_context* ctx, ggml_tensor* w, ggml_tensor* x) {
  ggml_tensor* y = ggml_mul_mat(ctx, w, x);
  if (w->type == GGML_TYPE_F16) ggml_mul_mat_set_prec(y, GGML_PREC_F32);
  return y;
}

// The input flag makes the graph allocator give the tensor memory before the run, so the caller
// can write its data.
ggml_tensor* input(ggml_context* ctx, const char* name, int64_t n0, int64_t n1, int64_t n2, int64_t n3) {
  ggml_tensor* t = ggml_new_tensor_4d(ctx, GGML_TYPE_F32, n0, n1, n2, n3);
  if (!t) return nullptr;
  ggml_set_name(t, name);
  ggml_set_input(t);
  return t;
}

}  // namespace

// The forcing variable wins when both are set; the fallback applies only when neither is on.
bool env_switch(const char* force, const char* disable, bool fallback) {
  if (env_on(force)) return true;
  if (env_on(disable)) return false;
  return fallback;
}

// The slots are read by index: 0 and 2 choose the direct pointwise and depthwise forms in the
// blocks, 3 the direct depthwise form in the subsampling, 4 its causal padding, 5 the extent masks
// and 6 the F32 columns. A new order here must be carried into build_pre_encode and
// build_encoder_graph.
ConvSwitches conv_switches(const ParakeetHparams& hp, const char* backend_name, bool vad) {
  const std::string name = backend_name ? backend_name : "";
  const bool vulkan = name.find("Vulkan") != std::string::npos;
  const bool metal = name.find("Metal") != std::string::npos || name.find("metal") != std::string::npos;
  ConvSwitches sw{};
  sw[0] = env_switch("TRANSCRIBE_CONV_DIRECT_PW", "TRANSCRIBE_CONV_NO_DIRECT_PW", !vulkan);
  sw[1] = 1;
  // The same two variables govern slots 2 and 3, which differ only in their default: on Metal the
  // subsampling goes through im2col while the blocks stay direct.
  sw[2] = env_switch("TRANSCRIBE_CONV_DIRECT_DW", "TRANSCRIBE_CONV_NO_DIRECT_DW", true);
  sw[3] = env_switch("TRANSCRIBE_CONV_DIRECT_DW", "TRANSCRIBE_CONV_NO_DIRECT_DW", !metal);
  sw[4] = !vad && hp.att_context_style == AttContextStyle::chunked_limited;
  sw[5] = hp.masking_on && !hp.masking_transformers;
  sw[6] = hp.masking_on;
  return sw;
}

// Takes mel as [T, F, 1, B] and gives [d, T', B], with time reduced by three stride-2 stages. A
// null result means that the flattened width does not fit the output projection; the error is
// logged here.
ggml_tensor* build_pre_encode(ggml_context* ctx, const ParakeetTensors& t, ggml_tensor* mel, const ConvSwitches& sw,
                              const char* prefix, const char* tag, PreEncodeMasks* masks) {
  const bool causal = sw[4] != 0;
  const bool extent = sw[5] != 0;
  const bool dw_direct = sw[3] != 0;
  const bool f32_pw = sw[6] != 0;
  const int p = causal ? 2 : 1;

  // The fused node yields the already flattened [F'·C, T', B], so only the width check and the
  // projection remain.
  ggml_tensor* x = fused_subsampling(ctx, t, mel, causal, extent, f32_pw, masks);
  if (x) {
    if (x->ne[0] != t.pre_out_w->ne[0]) {
      transcribe_log(TRANSCRIBE_LOG_ERROR, "%s encoder: pre_encode_in mismatch: F'*C=%lld but out_w expects %lld",
                     tag ? tag : "conformer", (long long)x->ne[0], (long long)t.pre_out_w->ne[0]);
      return nullptr;
    }
    name_tensor(x, prefix, "flat");
    x = product(ctx, t.pre_out_w, x, t.pre_out_b);
    name_tensor(x, prefix, "out");
    return x;
  }

  // Frequency becomes the innermost axis, the layout of the convolution kernels and of the masks.
  x = ggml_cont(ctx, ggml_permute(ctx, mel, 1, 0, 2, 3));  // [F, T, 1, B]
  name_tensor(x, prefix, "mel_t");
  // Tracks the extents each stage should have, for comparison with what the causal padding really
  // produces.
  int64_t want0 = x->ne[0], want1 = x->ne[1];

  // First stride-2 stage: a full 2-D convolution over frequency and time.
  x = channel_bias(ctx, ggml_conv_2d_direct(ctx, t.pre_conv0_w, x, 2, 2, p, p, 1, 1), t.pre_conv0_b);
  name_tensor(x, prefix, "conv0");
  x = ggml_relu(ctx, x);
  name_tensor(x, prefix, "relu0");
  // The mask is [1, T1, 1, B] and so repeats over frequency and channels. Applying it now keeps
  // the frames it clears from reaching valid ones through the next convolution.
  if (masks && masks->valid_s1) x = ggml_mul(ctx, x, masks->valid_s1);
  want0 = stage_frames(want0, true);
  want1 = stage_frames(want1, true);
  if (causal) x = stage_mask(ctx, x, want0, want1);

  // Second and third stride-2 stages: each a depthwise then a pointwise convolution,
  // masked by that stage's valid (or extent) frames.
  struct Stage {
    ggml_tensor *dw_w, *dw_b, *pw_w, *pw_b;
    const char *n_dw, *n_pw, *n_relu;
    ggml_tensor* valid;
    ggml_tensor* ext;
  };
  const Stage stages[2] = {
      {t.pre_conv2_w, t.pre_conv2_b, t.pre_conv3_w, t.pre_conv3_b, "conv2", "conv3", "relu3",
       masks ? masks->valid_s2 : nullptr, masks ? masks->extent_s2 : nullptr},
      {t.pre_conv5_w, t.pre_conv5_b, t.pre_conv6_w, t.pre_conv6_b, "conv5", "conv6", "relu6",
       masks ? masks->valid_s3 : nullptr, masks ? masks->extent_s3 : nullptr},
  };
  for (int e = 0; e < 2; ++e) {
    const Stage& g = stages[e];
    x = channel_bias(ctx, depthwise(ctx, g.dw_w, x, 2, 2, p, p, dw_direct), g.dw_b);
    name_tensor(x, prefix, g.n_dw);
    // In extent mode the valid mask acts between the two convolutions and the extent mask after
    // the ReLU; otherwise the valid mask is applied once, after the ReLU.
    if (extent && g.valid) x = ggml_mul(ctx, x, g.valid);
    x = channel_bias(ctx, pointwise(ctx, g.pw_w, x, f32_pw), g.pw_b);
    name_tensor(x, prefix, g.n_pw);
    x = ggml_relu(ctx, x);
    name_tensor(x, prefix, g.n_relu);
    ggml_tensor* m = extent ? g.ext : g.valid;
    if (m) x = ggml_mul(ctx, x, m);
    want0 = stage_frames(want0, true);
    want1 = stage_frames(want1, true);
    // Only the middle stage is zeroed here. No convolution follows the last one, so its surplus is
    // cut off below instead.
    if (causal && e == 0) x = stage_mask(ctx, x, want0, want1);
  }
  if (causal && (x->ne[0] > want0 || x->ne[1] > want1)) {
    const int64_t n0 = std::min(x->ne[0], want0), n1 = std::min(x->ne[1], want1);
    // The view keeps the strides of the larger tensor and is therefore not contiguous; the
    // ggml_cont after the permutation packs it.
    x = ggml_view_4d(ctx, x, n0, n1, x->ne[2], x->ne[3], x->nb[1], x->nb[2], x->nb[3], 0);
  }

  const int64_t fp = x->ne[0], tp = x->ne[1], c = x->ne[2], b = x->ne[3];
  if (fp * c != t.pre_out_w->ne[0]) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s encoder: pre_encode_in mismatch: F'*C=%lld but out_w expects %lld",
                   tag ? tag : "conformer", (long long)(fp * c), (long long)t.pre_out_w->ne[0]);
    return nullptr;
  }
  // Puts the channels next to frequency, so that each frame flattens to one row with frequency
  // running fastest: 16 bins of 256 channels make 4096 values. The projection's weights depend on
  // this order.
  x = ggml_permute(ctx, x, 0, 2, 1, 3);  // [F', C, T', B]
  name_tensor(x, prefix, "permuted");
  x = ggml_cont(ctx, x);
  name_tensor(x, prefix, "flat_pre");
  x = ggml_reshape_3d(ctx, x, fp * c, tp, b);
  name_tensor(x, prefix, "flat");
  x = product(ctx, t.pre_out_w, x, t.pre_out_b);
  name_tensor(x, prefix, "out");
  return x;
}

// Only kernels marked for layer 0 are applied, ahead of the first block. They run in list order,
// each adding its correction to the output of the one before.
ggml_tensor* apply_speaker_kernels(ggml_context* ctx, ggml_tensor* x,
                                   const std::vector<SpeakerKernelTensors>& kernels) {
  for (const auto& k : kernels) {
    if (k.layer != 0) continue;
    ggml_tensor* h = ggml_relu(ctx, product(ctx, k.w0, x, k.b0));
    x = ggml_add(ctx, x, product(ctx, k.w3, h, k.b3));
    if (k.background && k.bg_w3 && k.bg_b0) {
      // The background kernel evaluated on a zero input: W3·relu(b0) + b3.
      ggml_tensor* hb = ggml_relu(ctx, k.bg_b0);
      // The background term does not depend on x: it is one vector of width d, repeated over all
      // frames and the batch.
      x = ggml_add(ctx, x, product(ctx, k.bg_w3, hb, k.bg_b3));
    }
  }
  return x;
}

AttentionWeights attention_weights(const ConformerBlockTensors& b) {
  AttentionWeights w;
  w.q_w = b.linear_q_w;
  w.q_b = b.linear_q_b;
  w.k_w = b.linear_k_w;
  w.k_b = b.linear_k_b;
  w.v_w = b.linear_v_w;
  w.v_b = b.linear_v_b;
  w.out_w = b.linear_out_w;
  w.out_b = b.linear_out_b;
  w.pos_w = b.linear_pos_w;
  w.pos_bias_u = b.pos_bias_u;
  w.pos_bias_v = b.pos_bias_v;
  return w;
}

// The input is normalized only on its way into the first product; the residual is the unnormalized
// x. Where x is 2 and the second product plus bias is 3, the result is 2 + 0.5 · 3 = 3.5.
ggml_tensor* build_half_step_ff(ggml_context* ctx, ggml_tensor* x, ggml_tensor* norm_w, ggml_tensor* norm_b,
                                ggml_tensor* w1, ggml_tensor* b1, ggml_tensor* w2, ggml_tensor* b2) {
  Epilogue in_epilogue;
  in_epilogue.bias = b1;
  in_epilogue.silu = true;
  ggml_tensor* h = product(ctx, w1, layer_norm(ctx, x, norm_w, norm_b), in_epilogue);
  Epilogue out_epilogue;  // x + ½ · (w2 · h + b2)
  out_epilogue.bias = b2;
  out_epilogue.residual = x;
  out_epilogue.scale = 0.5f;
  return product(ctx, w2, h, out_epilogue);
}

// A pointwise convolution over x [d, T, B] as a product, its bias and the
// residual in the product's store: our kernel over the Q8_0 layout made at
// load, else ggml's product (F32 precision for F16 weights).
ggml_tensor* pointwise_direct(ggml_context* ctx, ggml_tensor* w, ggml_tensor* x, ggml_tensor* bias,
                              ggml_tensor* residual) {
  // Drops the kernel's width axis of 1. With d = 1024, the 2 · 1024 · 1024 weights of the gated
  // convolution become 2048 rows. The kernel test below needs this two-dimensional form.
  w = ggml_reshape_2d(ctx, w, x->ne[0], ggml_nelements(w) / x->ne[0]);
  if (q8_product_applies(w, x)) {
    Epilogue s;
    s.bias = bias;
    s.residual = residual;
    return product(ctx, w, x, s);
  }
  ggml_tensor* y = add_opt(ctx, mul_mat_f32_prec(ctx, w, x), bias);
  return residual ? ggml_add(ctx, residual, y) : y;
}

// Here y is the normalized input and residual the unnormalized one, added after the second
// pointwise convolution. Input and output are [d, T, B], and the frame count is kept.
ggml_tensor* build_conv_module(ggml_context* ctx, ggml_tensor* y, const ConformerBlockTensors& b,
                               const BlockOptions& opt, ggml_tensor* residual) {
  const int64_t d = y->ne[0], T = y->ne[1], B = y->ne[2];
  const int K = opt.conv_kernel;

  // Pointwise 1 and the gate: first half × sigmoid(second half).
  ggml_tensor* z;
  // A batch always takes the direct product; the im2col form is left for a single clip with the
  // switch off.
  if (opt.direct_pointwise || B > 1) {
    z = pointwise_direct(ctx, b.pointwise1_w, y, b.pointwise1_b, nullptr);  // [2d, T, B]
  } else {
    ggml_tensor* yt = ggml_cont(ctx, ggml_transpose(ctx, y));  // [T, d, B]
    // Columns follow the kernel's type except for F16, where F32 columns avoid rounding the
    // activations.
    ggml_tensor* cols = ggml_im2col(ctx, b.pointwise1_w, yt, 1, 0, 0, 0, 1, 0, false,
                                    b.pointwise1_w->type == GGML_TYPE_F16 ? GGML_TYPE_F32 : b.pointwise1_w->type);
    z = mul_mat_f32_prec(ctx, ggml_reshape_2d(ctx, b.pointwise1_w, d, 2 * d), cols);
    z = add_opt(ctx, z, b.pointwise1_b);
  }

  int l, r;
  // Explicit contexts count only when both are given; otherwise the kernel is centred, so K = 9
  // sees 4 frames on each side.
  if (opt.conv_context_left >= 0 && opt.conv_context_right >= 0) {
    l = opt.conv_context_left;
    r = opt.conv_context_right;
  } else {
    l = r = (K - 1) / 2;
  }
  // The fused node covers a single clip with batch norm in scale-and-shift form and a context that
  // keeps the length. If it returns null, z is still unchanged and the separate nodes below take
  // over.
  if (B == 1 && !opt.layer_norm && b.bn_scale && b.bn_shift && l + r == K - 1) {
    // Gate, mask, depthwise convolution, batch norm and SiLU in one node.
    if (ggml_tensor* c = fused_convolution_module(ctx, z, opt.conv_pad_mask, b.depthwise_w, b.depthwise_b, b.bn_scale,
                                                  b.bn_shift, K, l)) {
      return pointwise_direct(ctx, b.pointwise2_w, c, b.pointwise2_b, residual);  // [d, T]
    }
  }

  ggml_tensor* a = ggml_view_3d(ctx, z, d, T, B, z->nb[1], z->nb[2], 0);
  // The gate starts d elements into each row of 2d, which is 4096 bytes for d = 1024 in F32. Both
  // halves keep the stride of the full row, hence the copies before the product.
  ggml_tensor* gate = ggml_view_3d(ctx, z, d, T, B, z->nb[1], z->nb[2], size_t(d) * ggml_element_size(z));
  ggml_tensor* g = ggml_mul(ctx, ggml_cont(ctx, a), ggml_sigmoid(ctx, ggml_cont(ctx, gate)));
  g = ggml_cont(ctx, ggml_transpose(ctx, g));  // [T, d, B]

  // Masking before the depthwise convolution matters: afterwards, padded frames would already have
  // spread into valid neighbours within the kernel's reach.
  if (opt.conv_pad_mask) g = ggml_mul(ctx, g, opt.conv_pad_mask);

  // Equal contexts use the convolution's own padding, which is the same on both sides. Unequal
  // ones get explicit zeros: l = 8 and r = 0 with K = 9 give T + 8 frames, and the convolution
  // returns T.
  int pad = l;
  if (l != r) {
    if (l > 0) g = ggml_concat(ctx, ggml_fill(ctx, ggml_new_tensor_3d(ctx, GGML_TYPE_F32, l, d, B), 0.0f), g, 0);
    if (r > 0) g = ggml_concat(ctx, g, ggml_fill(ctx, ggml_new_tensor_3d(ctx, GGML_TYPE_F32, r, d, B), 0.0f), 0);
    pad = 0;
  }
  const int64_t Tp = g->ne[0];
  // The sequence is treated as an image of height 1 with d channels, so the two-dimensional
  // depthwise operations serve here as well.
  ggml_tensor* g4 = ggml_reshape_4d(ctx, g, Tp, 1, d, B);
  ggml_tensor* kern = ggml_reshape_4d(ctx, b.depthwise_w, K, 1, 1, d);
  ggml_tensor* c;
  if (opt.direct_depthwise || B >= 2) {
    c = ggml_conv_2d_dw_direct(ctx, as_f32(ctx, kern), g4, 1, 1, pad, 0, 1, 1);
  } else {
    c = depthwise_im2col(ctx, kern, g4, 1, 1, pad, 0);
  }
  c = channel_bias(ctx, c, b.depthwise_b);  // [T, 1, d, B]
  // This reshape holds only if l + r = K - 1; any other context would change the number of frames.
  c = ggml_reshape_3d(ctx, ggml_cont(ctx, c), T, d, B);

  if (opt.layer_norm) {
    // ggml normalizes along the innermost axis, so the channels must come first for the norm and
    // time again for what follows. In this mode bn_w and bn_b serve as the layer norm's weight and
    // bias.
    ggml_tensor* ct = ggml_cont(ctx, ggml_transpose(ctx, c));  // [d, T, B]
    ct = layer_norm(ctx, ct, b.bn_w, b.bn_b);
    c = ggml_cont(ctx, ggml_transpose(ctx, ct));
  } else {
    // At inference batch norm is a fixed scale and shift per channel, repeated here over time and
    // batch.
    c = ggml_mul(ctx, c, ggml_reshape_2d(ctx, b.bn_scale, 1, d));
    c = ggml_add(ctx, c, ggml_reshape_2d(ctx, b.bn_shift, 1, d));
  }
  c = ggml_silu(ctx, c);

  if (opt.direct_pointwise || B > 1) {
    ggml_tensor* ct = ggml_cont(ctx, ggml_transpose(ctx, c));  // [d, T, B]
    return pointwise_direct(ctx, b.pointwise2_w, ct, b.pointwise2_b, residual);
  }
  // im2col reads the time-first layout that c already has, so this branch needs no transpose.
  ggml_tensor* cols = ggml_im2col(ctx, b.pointwise2_w, c, 1, 0, 0, 0, 1, 0, false,
                                  b.pointwise2_w->type == GGML_TYPE_F16 ? GGML_TYPE_F32 : b.pointwise2_w->type);
  ggml_tensor* out = mul_mat_f32_prec(ctx, ggml_reshape_2d(ctx, b.pointwise2_w, d, d), cols);  // [d, T, B]
  out = add_opt(ctx, out, b.pointwise2_b);
  return residual ? ggml_add(ctx, residual, out) : out;
}

// The sublayers run as half feed-forward, attention, convolution and half feed-forward. Each gets
// a normalized input together with the plain x as residual and adds the latter itself, so no
// addition appears here.
ggml_tensor* build_conformer_block(ggml_context* ctx, ggml_tensor* x, ggml_tensor* pos_emb,
                                   const ConformerBlockTensors& b, const BlockOptions& opt, const BlockNaming& naming) {
  auto note = [&](const char* n, ggml_tensor* t) {
    if (naming) naming(n, t);
  };
  x = build_half_step_ff(ctx, x, b.norm_ff1_w, b.norm_ff1_b, b.ff1_linear1_w, b.ff1_linear1_b, b.ff1_linear2_w,
                         b.ff1_linear2_b);
  note("after_ff1", x);
  x = build_rel_pos_mhsa(ctx, layer_norm(ctx, x, b.norm_attn_w, b.norm_attn_b), pos_emb, attention_weights(b), opt, x);
  // Attention can fail to build; the null goes up to build_encoder_graph, which then returns
  // without a graph.
  if (!x) return nullptr;
  note("after_attn", x);
  x = build_conv_module(ctx, layer_norm(ctx, x, b.norm_conv_w, b.norm_conv_b), b, opt, x);
  note("after_conv", x);
  x = build_half_step_ff(ctx, x, b.norm_ff2_w, b.norm_ff2_b, b.ff2_linear1_w, b.ff2_linear1_b, b.ff2_linear2_w,
                         b.ff2_linear2_b);
  note("after_ff2", x);
  // The closing norm acts on the sum itself and has no residual around it.
  x = layer_norm(ctx, x, b.norm_out_w, b.norm_out_b);
  note("out", x);
  return x;
}

// Callers must test the graph field: on failure the struct comes back early, possibly with inputs
// already set but graph still unset.
EncoderGraph build_encoder_graph(ggml_context* ctx, const ParakeetTensors& t, const ParakeetHparams& hp, int T,
                                 int flash, const char* backend_name, int B, bool length_masks) {
  EncoderGraph eg;
  if (!ctx || T < 1) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet encoder: invalid arg (ctx=%p, n_mel_frames=%d)", (void*)ctx, T);
    return eg;
  }
  if (hp.subsampling_factor != 8) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet encoder: unsupported subsampling_factor=%d (only 8 implemented)",
                   int(hp.subsampling_factor));
    return eg;
  }
  const int F = int(hp.num_mels);
  // Three halvings must leave whole bins: 128 mel bins become 16.
  if (F < 1 || F % 8 != 0) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet encoder: n_mels=%d not divisible by subsampling_factor=%d", F, 8);
    return eg;
  }
  // Zero and negative batch sizes count as one clip. A single clip gets length masks only if the
  // model itself was set up with masking.
  B = B < 2 ? 1 : B;
  const bool masks = length_masks && (B >= 2 || hp.masking_on);
  const ConvSwitches sw = conv_switches(hp, backend_name);
  const bool causal = sw[4] != 0;

  eg.mel_in = input(ctx, "mel.in", T, F, 1, B);
  if (!eg.mel_in) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet encoder: failed to allocate mel_in tensor");
    return eg;
  }

  if (masks) {
    const int64_t s1 = stage_frames(T, causal), s2 = stage_frames(s1, causal), s3 = stage_frames(s2, causal);
    eg.pre_masks.valid_s1 = input(ctx, "pre_encode.valid_mask.s1", 1, s1, 1, B);
    eg.pre_masks.valid_s2 = input(ctx, "pre_encode.valid_mask.s2", 1, s2, 1, B);
    eg.pre_masks.valid_s3 = input(ctx, "pre_encode.valid_mask.s3", 1, s3, 1, B);
    // build_pre_encode reads the extent masks in this mode only, so they are created under the
    // same switch.
    if (sw[5]) {
      eg.pre_masks.extent_s2 = input(ctx, "pre_encode.extent_mask.s2", 1, s2, 1, B);
      eg.pre_masks.extent_s3 = input(ctx, "pre_encode.extent_mask.s3", 1, s3, 1, B);
    }
  }
  ggml_tensor* x = build_pre_encode(ctx, t, eg.mel_in, sw, "enc.pre_encode", "parakeet",
                                    masks ? &eg.pre_masks : nullptr);
  if (!x) return eg;
  eg.pre_encode_out = x;
  const int d = int(hp.d_model);
  if (hp.xscaling) {
    // Multiplies the features by the square root of the width, for example by 32 for d = 1024.
    x = ggml_scale(ctx, x, std::sqrt(float(d)));
    ggml_set_name(x, "enc.pre_encode.xscaled");
  }
  if (hp.has_spk_kernel) {
    x = apply_speaker_kernels(ctx, x, t.spk_kernels);
    ggml_set_name(x, "enc.pre_encode.spk_injected");
  }
  // Taken from the tensor just built, so attention geometry and masks agree with the real frame
  // count after any cropping.
  const int Tp = int(x->ne[1]);

  if (!t.blocks.empty()) {
    const int style = int(hp.att_context_style);
    const AttentionGeometry g = attention_geometry(style, hp.att_context_left, hp.att_context_right, Tp, B);
    eg.geometry = g;
    eg.block = g.block;
    eg.left_extent = g.left_extent;
    eg.window = g.window;
    eg.covers_whole = g.covers_whole;
    eg.pos_emb_in = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, d, g.n_pos);
    ggml_set_name(eg.pos_emb_in, "pos_emb.in");
    ggml_set_input(eg.pos_emb_in);
    if (g.mask_input) {
      eg.attn_mask_in = input(ctx, "attn.chunked_mask.in", g.mask_ne[0], g.mask_ne[1], g.mask_ne[2], g.mask_ne[3]);
    }
    if (masks) {
      // The separate attention padding mask exists only when attention is not split into blocks.
      // The convolution mask is time-first, matching the gated activations it multiplies.
      if (g.block < 1) eg.attn_pad_mask_in = input(ctx, "attn.pad_mask.in", Tp, 1, 1, B);
      eg.conv_pad_mask_in = input(ctx, "conv.pad_mask.batch.in", Tp, 1, B, 1);
    }

    BlockOptions o;
    o.d_model = d;
    o.n_heads = int(hp.n_heads);
    o.conv_kernel = int(hp.conv_kernel);
    o.flash = flash;
    // apply_flash_env adjusts two flags, of which only the first matters here.
    bool allowed = true, unused = true;
    apply_flash_env(allowed, unused);
    o.flash_allowed = allowed;
    o.direct_pointwise = sw[0] != 0;
    o.direct_depthwise = sw[2] != 0;
    o.att_left = g.ctx_left;
    o.att_right = g.ctx_right;
    o.chunked = g.chunked;
    o.block = g.block;
    o.left_extent = g.left_extent;
    o.window = g.window;
    o.attn_mask = eg.attn_mask_in;
    o.attn_pad_mask = eg.attn_pad_mask_in;
    o.conv_context_left = hp.conv_context_left;
    o.conv_context_right = hp.conv_context_right;
    o.conv_pad_mask = eg.conv_pad_mask_in;
    o.layer_norm = hp.conv_norm_type == ConvNormType::layer_norm;
    // Prepared once and handed to every block through the options, since all of them use the same
    // position embedding.
    o.pos_emb_q8 = q8_activations(ctx, eg.pos_emb_in);

    const int n = int(t.blocks.size());
    // With 24 blocks the middle output is that of block 12 and the last that of block 23; with a
    // single block both are block 0.
    eg.mid_index = n / 2;
    eg.last_index = n - 1;
    // These strings must match the names noted in build_conformer_block; their position here is
    // the slot in eg.block0.
    static const char* const kNames[5] = {"after_ff1", "after_attn", "after_conv", "after_ff2", "out"};
    for (int i = 0; i < n; ++i) {
      BlockNaming naming;
      if (i == 0) {
        naming = [&eg](const char* name, ggml_tensor* v) {
          ggml_format_name(v, "enc.block.0.%s", name);
          for (int k = 0; k < 5; ++k)
            if (std::strcmp(name, kNames[k]) == 0) eg.block0[size_t(k)] = v;
        };
      }
      x = build_conformer_block(ctx, x, eg.pos_emb_in, t.blocks[size_t(i)], o, naming);
      if (!x) return eg;
      eg.block_outputs.push_back(x);
      if (i == eg.mid_index) eg.mid_out = x;
      if (i == eg.last_index) eg.last_out = x;
    }
  }
  eg.enc_final = x;
  ggml_set_name(x, "enc.final");
  ggml_tensor* out = x;

  if (hp.has_prompt) {
    // The prompt network still reads this tensor, and the output flag keeps the allocator from
    // reusing its memory afterwards, so it stays readable next to the prompted result.
    ggml_set_output(eg.enc_final);
    eg.prompt_in = input(ctx, "prompt.one_hot.in", hp.num_prompts, Tp, B, 1);
    if (!eg.prompt_in) {
      transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet encoder: failed to allocate prompt.one_hot.in tensor");
      return eg;
    }
    ggml_tensor* oh = ggml_reshape_3d(ctx, eg.prompt_in, hp.num_prompts, Tp, B);
    // Each frame's features are extended by its prompt vector: 1024 features and 128 prompts make
    // rows of 1152.
    ggml_tensor* z = ggml_concat(ctx, eg.enc_final, oh, 0);  // [d + P, T', B]
    ggml_tensor* h = ggml_relu(ctx, product(ctx, t.prompt_mlp0_w, z, t.prompt_mlp0_b));
    out = product(ctx, t.prompt_mlp2_w, h, t.prompt_mlp2_b);
    ggml_set_name(out, "enc.prompted");
    eg.prompted = out;
  }
  ggml_set_output(out);
  // Room for 8192 nodes, without gradients. A model with more blocks or more nodes per block must
  // stay within this.
  eg.graph = ggml_new_graph_custom(ctx, 8192, false);
  if (!eg.graph) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet encoder: ggml_new_graph_custom failed");
    return eg;
  }
  ggml_build_forward_expand(eg.graph, out);
  // enc_final is already in the graph as an input of the prompt network, and ggml skips visited
  // nodes, so nothing is computed twice.
  if (eg.prompted) ggml_build_forward_expand(eg.graph, eg.enc_final);
  // Without a prompt network this is the same tensor as enc_final.
  eg.output = out;
  return eg;
}

}  // namespace transcribe::parakeet
