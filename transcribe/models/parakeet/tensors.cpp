/*
 * Binds the tensors of a loaded ggml context to the slots of a ParakeetTensors, with shapes
 * derived from the hyperparameters, so these must be filled in first. The entry point passes one
 * Finder through a function per part of the model: subsampling, encoder blocks, one of two heads,
 * then the optional parts. The first failed lookup turns the later ones into no-ops, and the flag
 * becomes the returned status at the end. Data flows from hyperparameters to tensors except in the
 * CTC head, whose class count is read from the weight and written back.
 */
#include "models/parakeet/tensors.h"

#include <cstdio>
#include <initializer_list>
#include <iterator>

#include "models/parakeet/hparams.h"
#include "weights.h"
#include "logging.h"

namespace transcribe::parakeet {
namespace {

constexpr const char* kTag = "parakeet";

// Weights of matrix products.
constexpr ggml_type kMatrix[] = {GGML_TYPE_F32,  GGML_TYPE_F16,  GGML_TYPE_BF16, GGML_TYPE_Q4_0,
                                 GGML_TYPE_Q4_1, GGML_TYPE_Q5_0, GGML_TYPE_Q5_1, GGML_TYPE_Q8_0,
                                 GGML_TYPE_Q4_K, GGML_TYPE_Q5_K, GGML_TYPE_Q6_K};
// Convolution kernels.
constexpr ggml_type kKernel[] = {GGML_TYPE_F32, GGML_TYPE_F16};
// Vectors.
constexpr ggml_type kVector[] = {GGML_TYPE_F32};

// Selects the list of accepted types in Finder::get. Kernels stop at F32 and F16 while matrices
// may also be quantised, so moving a tensor from one kind to another changes which model files
// load.
enum class Kind { matrix, kernel, vector };

// Looks tensors up one after the other; after the first failure every
// further call does nothing, so a caller can list a whole group and test
// ok() once.
class Finder {
 public:
  explicit Finder(ggml_context* ctx) : ctx_(ctx) {}

  // The shape is in ggml order, innermost dimension first, so a matrix {d, ff} turns d values into
  // ff. A failed lookup leaves null in its slot; calls after it leave their slots untouched, so a
  // slot is meaningful only once ok() has been checked.
  void get(ggml_tensor*& slot, const char* name, Kind kind, std::initializer_list<int64_t> ne) {
    if (!ok_) return;
    const ggml_type* types = kVector;
    size_t n_types = std::size(kVector);
    if (kind == Kind::matrix) {
      types = kMatrix;
      n_types = std::size(kMatrix);
    } else if (kind == Kind::kernel) {
      types = kKernel;
      n_types = std::size(kKernel);
    }
    slot = lookup_tensor(ctx_, name, types, n_types, ne.begin(), ne.size(), kTag);
    if (slot == nullptr) ok_ = false;
  }

  // The name formatted into 128 bytes, as the file's names never exceed it.
  template <typename... A>
  void getf(ggml_tensor*& slot, Kind kind, std::initializer_list<int64_t> ne, const char* fmt, A... args) {
    char name[128];
    // snprintf cuts a longer name to 127 characters, and the lookup would then search for the cut
    // name; a new format string has to stay below that with its number filled in.
    std::snprintf(name, sizeof name, fmt, args...);
    get(slot, name, kind, ne);
  }

  bool ok() const { return ok_; }
  // For checks made outside get(), which must stop the later lookups in the same way.
  void fail() { ok_ = false; }
  ggml_context* ctx() const { return ctx_; }

 private:
  ggml_context* ctx_;
  bool ok_ = true;
};

// Stage one is convolution 0, stage two the pair 2 and 3, stage three the pair 5 and 6: a
// depthwise 3×3 with one input channel per filter, then a 1×1 that mixes the c channels.
// Convolution 0 has the same shape as the depthwise ones because the log-mel is a single channel.
void find_pre_encode(Finder& f, const ParakeetHparams& hp, ParakeetTensors& t) {
  const int64_t c = hp.subsampling_channels;
  const int64_t d = hp.d_model;
  f.get(t.pre_conv0_w, "enc.pre_encode.conv.0.weight", Kind::kernel, {3, 3, 1, c});
  f.get(t.pre_conv0_b, "enc.pre_encode.conv.0.bias", Kind::vector, {c});
  f.get(t.pre_conv2_w, "enc.pre_encode.conv.2.weight", Kind::kernel, {3, 3, 1, c});
  f.get(t.pre_conv2_b, "enc.pre_encode.conv.2.bias", Kind::vector, {c});
  f.get(t.pre_conv3_w, "enc.pre_encode.conv.3.weight", Kind::kernel, {1, 1, c, c});
  f.get(t.pre_conv3_b, "enc.pre_encode.conv.3.bias", Kind::vector, {c});
  f.get(t.pre_conv5_w, "enc.pre_encode.conv.5.weight", Kind::kernel, {3, 3, 1, c});
  f.get(t.pre_conv5_b, "enc.pre_encode.conv.5.bias", Kind::vector, {c});
  f.get(t.pre_conv6_w, "enc.pre_encode.conv.6.weight", Kind::kernel, {1, 1, c, c});
  f.get(t.pre_conv6_b, "enc.pre_encode.conv.6.bias", Kind::vector, {c});
  // Each frame reaches the projection flattened, channels times remaining mel bands: 256 channels
  // and 10 bands would need an input width of 2560.
  f.get(t.pre_out_w, "enc.pre_encode.out.weight", Kind::matrix, {c * parakeet_subsampled_mels(hp), d});
  f.get(t.pre_out_b, "enc.pre_encode.out.bias", Kind::vector, {d});
}

void find_block(Finder& f, const ParakeetHparams& hp, int i, ConformerBlockTensors& b) {
  const int64_t d = hp.d_model;
  const int64_t ff = hp.d_ff;
  const int64_t heads = hp.n_heads;
  // Needs a nonzero head count. The two position biases hold one row of h values per head, so with
  // d = 1024 and 8 heads they are {128, 8}.
  const int64_t h = d / heads;
  const int64_t k = hp.conv_kernel;
  const Kind M = Kind::matrix, K = Kind::kernel, V = Kind::vector;

  f.getf(b.norm_ff1_w, V, {d}, "enc.blocks.%d.norm_ff1.weight", i);
  f.getf(b.norm_ff1_b, V, {d}, "enc.blocks.%d.norm_ff1.bias", i);
  f.getf(b.ff1_linear1_w, M, {d, ff}, "enc.blocks.%d.ff1.linear1.weight", i);
  f.getf(b.ff1_linear2_w, M, {ff, d}, "enc.blocks.%d.ff1.linear2.weight", i);
  f.getf(b.norm_attn_w, V, {d}, "enc.blocks.%d.norm_attn.weight", i);
  f.getf(b.norm_attn_b, V, {d}, "enc.blocks.%d.norm_attn.bias", i);
  f.getf(b.linear_q_w, M, {d, d}, "enc.blocks.%d.attn.linear_q.weight", i);
  f.getf(b.linear_k_w, M, {d, d}, "enc.blocks.%d.attn.linear_k.weight", i);
  f.getf(b.linear_v_w, M, {d, d}, "enc.blocks.%d.attn.linear_v.weight", i);
  f.getf(b.linear_out_w, M, {d, d}, "enc.blocks.%d.attn.linear_out.weight", i);
  f.getf(b.linear_pos_w, M, {d, d}, "enc.blocks.%d.attn.linear_pos.weight", i);
  f.getf(b.pos_bias_u, V, {h, heads}, "enc.blocks.%d.attn.pos_bias_u", i);
  f.getf(b.pos_bias_v, V, {h, heads}, "enc.blocks.%d.attn.pos_bias_v", i);
  f.getf(b.norm_conv_w, V, {d}, "enc.blocks.%d.norm_conv.weight", i);
  f.getf(b.norm_conv_b, V, {d}, "enc.blocks.%d.norm_conv.bias", i);
  // Twice d channels come out here, while the depthwise and second pointwise kernels are sized for
  // d, so the encoder has to halve them in between.
  f.getf(b.pointwise1_w, K, {1, d, 2 * d}, "enc.blocks.%d.conv.pointwise1.weight", i);
  f.getf(b.depthwise_w, K, {k, 1, d}, "enc.blocks.%d.conv.depthwise.weight", i);
  f.getf(b.pointwise2_w, K, {1, d, d}, "enc.blocks.%d.conv.pointwise2.weight", i);
  f.getf(b.bn_w, V, {d}, "enc.blocks.%d.conv.bn.weight", i);
  f.getf(b.bn_b, V, {d}, "enc.blocks.%d.conv.bn.bias", i);
  // The scale and bias above are required with either norm; running statistics exist only for
  // batch norm, and otherwise their slots keep the value the block was initialised with.
  if (hp.conv_norm_type == ConvNormType::batch_norm) {
    f.getf(b.bn_mean, V, {d}, "enc.blocks.%d.conv.bn.running_mean", i);
    f.getf(b.bn_var, V, {d}, "enc.blocks.%d.conv.bn.running_var", i);
  }
  f.getf(b.norm_ff2_w, V, {d}, "enc.blocks.%d.norm_ff2.weight", i);
  f.getf(b.norm_ff2_b, V, {d}, "enc.blocks.%d.norm_ff2.bias", i);
  f.getf(b.ff2_linear1_w, M, {d, ff}, "enc.blocks.%d.ff2.linear1.weight", i);
  f.getf(b.ff2_linear2_w, M, {ff, d}, "enc.blocks.%d.ff2.linear2.weight", i);
  f.getf(b.norm_out_w, V, {d}, "enc.blocks.%d.norm_out.weight", i);
  f.getf(b.norm_out_b, V, {d}, "enc.blocks.%d.norm_out.bias", i);
  // Everything below is optional as a group, so a tensor needed by every model belongs above this
  // return. The norm biases are required regardless, and linear_pos has no bias in either case.
  if (!hp.use_bias) return;
  f.getf(b.ff1_linear1_b, V, {ff}, "enc.blocks.%d.ff1.linear1.bias", i);
  f.getf(b.ff1_linear2_b, V, {d}, "enc.blocks.%d.ff1.linear2.bias", i);
  f.getf(b.linear_q_b, V, {d}, "enc.blocks.%d.attn.linear_q.bias", i);
  f.getf(b.linear_k_b, V, {d}, "enc.blocks.%d.attn.linear_k.bias", i);
  f.getf(b.linear_v_b, V, {d}, "enc.blocks.%d.attn.linear_v.bias", i);
  f.getf(b.linear_out_b, V, {d}, "enc.blocks.%d.attn.linear_out.bias", i);
  f.getf(b.pointwise1_b, V, {2 * d}, "enc.blocks.%d.conv.pointwise1.bias", i);
  f.getf(b.depthwise_b, V, {d}, "enc.blocks.%d.conv.depthwise.bias", i);
  f.getf(b.pointwise2_b, V, {d}, "enc.blocks.%d.conv.pointwise2.bias", i);
  f.getf(b.ff2_linear1_b, V, {ff}, "enc.blocks.%d.ff2.linear1.bias", i);
  f.getf(b.ff2_linear2_b, V, {d}, "enc.blocks.%d.ff2.linear2.bias", i);
}

void find_ctc_head(Finder& f, ParakeetHparams& hp, ParakeetTensors& t) {
  // The direct ggml lookup below bypasses the Finder's flag, so without this test an earlier
  // failure could be followed by a second, misleading error.
  if (!f.ok()) return;
  const ggml_tensor* raw = ggml_get_tensor(f.ctx(), "head.ctc.weight");
  if (raw == nullptr) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet: missing tensor \"head.ctc.weight\"");
    f.fail();
    return;
  }
  // The weight is laid out as a convolution of width 1, {1, d_model, classes}, which puts the
  // class count in the third dimension. It is read before the checked lookup because that lookup
  // needs it as part of the expected shape.
  const int64_t classes = raw->ne[2];
  if (classes <= 1) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet: head.ctc.weight vocab+1 (=%lld) must be > 1",
                   static_cast<long long>(classes));
    f.fail();
    return;
  }
  f.get(t.ctc_w, "head.ctc.weight", Kind::matrix, {1, static_cast<int64_t>(hp.d_model), classes});
  f.get(t.ctc_b, "head.ctc.bias", Kind::vector, {classes});
  // Stored only once weight and bias both match, so a failed load leaves the old value. The count
  // includes the extra class: a weight with 1025 classes gives 1025, not 1024.
  if (f.ok()) hp.ctc_vocab = static_cast<int32_t>(classes);
}

void find_transducer_head(Finder& f, const ParakeetHparams& hp, ParakeetTensors& t) {
  const int64_t p = hp.pred_hidden;
  const int64_t j = hp.joint_hidden;
  const int64_t d = hp.d_model;
  // The joint network scores the extra outputs after the vocabulary, but the embedding below has
  // rows for the vocabulary alone. With 1025 entries and 5 extra outputs, n is 1030 and the
  // embedding keeps 1025 rows.
  const int64_t n = static_cast<int64_t>(hp.pred_vocab) + hp.num_extra_outputs;
  f.get(t.pred_embed, "pred.embed.weight", Kind::matrix, {p, static_cast<int64_t>(hp.pred_vocab)});
  t.lstm.assign(hp.pred_n_layers, {});
  for (uint32_t l = 0; l < hp.pred_n_layers && f.ok(); ++l) {
    const int li = static_cast<int>(l);
    // The four gates of the LSTM are stacked in one product, hence 4·p outputs; p = 640 gives
    // 2560. Every layer takes p inputs, since the embedding and each layer's output are both p
    // wide, and one bias serves the sum of the two products.
    f.getf(t.lstm[l].wx, Kind::matrix, {p, 4 * p}, "pred.lstm.%d.Wx", li);
    f.getf(t.lstm[l].wh, Kind::matrix, {p, 4 * p}, "pred.lstm.%d.Wh", li);
    f.getf(t.lstm[l].bias, Kind::vector, {4 * p}, "pred.lstm.%d.bias", li);
  }
  // Encoder and predictor are both projected to j values so that the two can be combined before
  // the output product.
  f.get(t.joint_enc_w, "joint.enc.weight", Kind::matrix, {d, j});
  f.get(t.joint_enc_b, "joint.enc.bias", Kind::vector, {j});
  f.get(t.joint_pred_w, "joint.pred.weight", Kind::matrix, {p, j});
  f.get(t.joint_pred_b, "joint.pred.bias", Kind::vector, {j});
  f.get(t.joint_out_w, "joint.out.weight", Kind::matrix, {j, n});
  f.get(t.joint_out_b, "joint.out.bias", Kind::vector, {n});
}

void find_prompt(Finder& f, const ParakeetHparams& hp, ParakeetTensors& t) {
  if (!hp.has_prompt) return;
  const int64_t d = hp.d_model;
  const int64_t hidden = hp.prompt_hidden;
  // The input is a frame of d features with num_prompts further values joined to it; the second
  // layer returns to width d, so the result can take the place of the encoder's output.
  f.get(t.prompt_mlp0_w, "prompt.mlp.0.weight", Kind::matrix, {d + static_cast<int64_t>(hp.num_prompts), hidden});
  f.get(t.prompt_mlp0_b, "prompt.mlp.0.bias", Kind::vector, {hidden});
  f.get(t.prompt_mlp2_w, "prompt.mlp.2.weight", Kind::matrix, {hidden, d});
  f.get(t.prompt_mlp2_b, "prompt.mlp.2.bias", Kind::vector, {d});
}

void find_speaker_kernels(Finder& f, const ParakeetHparams& hp, ParakeetTensors& t) {
  // Entries are appended below, so a reused structure would otherwise keep those of the previous
  // load, even for a model without speaker kernels.
  t.spk_kernels.clear();
  if (!hp.has_spk_kernel) return;
  const int64_t d = hp.d_model;
  for (const int32_t layer : hp.spk_kernel_layers) {
    if (!f.ok()) return;
    // The reference holds only until the next emplace_back, which may move the entries. After a
    // failed lookup the last entry stays in the list partly filled.
    SpeakerKernelTensors& s = t.spk_kernels.emplace_back();
    s.layer = layer;
    s.background = hp.add_bg_spk_kernel;
    f.getf(s.w0, Kind::matrix, {d, d}, "enc.spk_kernel.%d.0.weight", layer);
    f.getf(s.w3, Kind::matrix, {d, d}, "enc.spk_kernel.%d.3.weight", layer);
    if (s.background) {
      f.getf(s.bg_w0, Kind::matrix, {d, d}, "enc.bg_spk_kernel.%d.0.weight", layer);
      f.getf(s.bg_w3, Kind::matrix, {d, d}, "enc.bg_spk_kernel.%d.3.weight", layer);
    }
    f.getf(s.b0, Kind::vector, {d}, "enc.spk_kernel.%d.0.bias", layer);
    f.getf(s.b3, Kind::vector, {d}, "enc.spk_kernel.%d.3.bias", layer);
    if (s.background) {
      f.getf(s.bg_b0, Kind::vector, {d}, "enc.bg_spk_kernel.%d.0.bias", layer);
      f.getf(s.bg_b3, Kind::vector, {d}, "enc.bg_spk_kernel.%d.3.bias", layer);
    }
  }
}

void find_vad_head(Finder& f, const ParakeetHparams& hp, ParakeetTensors& t) {
  if (!hp.has_vad_head) return;
  const int64_t d = hp.d_model;
  const int64_t h = hp.vad_hidden;
  const int64_t k = hp.vad_context_kernel;
  // Kernels are {width, inputs, outputs}: channels go from d to h, stay at h across k neighbouring
  // frames, then shrink to a single value per frame.
  f.get(t.vad_proj_w, "vad.proj.weight", Kind::kernel, {1, d, h});
  f.get(t.vad_proj_b, "vad.proj.bias", Kind::vector, {h});
  f.get(t.vad_ctx_w, "vad.ctx.weight", Kind::kernel, {k, h, h});
  f.get(t.vad_ctx_b, "vad.ctx.bias", Kind::vector, {h});
  f.get(t.vad_out_w, "vad.out.weight", Kind::kernel, {1, h, 1});
  f.get(t.vad_out_b, "vad.out.bias", Kind::vector, {1});
}

}  // namespace

transcribe_status load_parakeet_tensors(ggml_context* weights, ParakeetHparams& hp, ParakeetTensors& t) {
  if (weights == nullptr) return TRANSCRIBE_ERR_GGUF;
  Finder f(weights);
  find_pre_encode(f, hp, t);
  // Fresh blocks, so that optional tensors this model lacks do not keep pointers from an earlier
  // load.
  t.blocks.assign(hp.n_layers, {});
  for (uint32_t i = 0; i < hp.n_layers && f.ok(); ++i) find_block(f, hp, static_cast<int>(i), t.blocks[i]);
  if (hp.head_kind == HeadKind::ctc) {
    find_ctc_head(f, hp, t);
  } else {
    find_transducer_head(f, hp, t);
  }
  find_prompt(f, hp, t);
  find_speaker_kernels(f, hp, t);
  find_vad_head(f, hp, t);
  // On an error t is left partly bound and must not be used.
  return f.ok() ? TRANSCRIBE_OK : TRANSCRIBE_ERR_GGUF;
}

}  // namespace transcribe::parakeet
