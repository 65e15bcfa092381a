/*
 * Turns the head tensors of a loaded model into the weights the greedy decoders read. A CTC head
 * ends in two host arrays; a transducer head goes through F32 host copies, whose sizes are
 * checked, into tensors on two CPU back-ends, one for the predictor and one for the joint network.
 * The copies must be filled and the Q8_0 choices made before a block is built, since building
 * fixes the tensor types and empties the copies. The one-row layouts come last because they read
 * the finished tensors of both blocks. The release functions undo the builds and also run from the
 * decoder's destructor.
 */
#include "models/parakeet/decoder_weights.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "models/parakeet/hparams.h"
#include "safe_free.h"
#include "ggml-cpu.h"
#include "logging.h"
#include "kernels/q8_kernel.h"

namespace transcribe::parakeet {
namespace {

// Swapping with an empty temporary gives the memory back at once; clear() would keep the capacity,
// tens of megabytes for a large matrix.
void release_host(std::vector<float>& v) { std::vector<float>().swap(v); }

ggml_backend_t new_cpu_backend() { return ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr); }

// With no_alloc the context holds only tensor descriptions, and the data comes later from
// ggml_backend_alloc_ctx_tensors. The pool fits n_tensors descriptions, so a builder that adds a
// tensor must raise the count it passes.
ggml_context* new_description_context(size_t n_tensors) {
  ggml_init_params params{};
  params.mem_size = n_tensors * ggml_tensor_overhead();
  params.mem_buffer = nullptr;
  params.no_alloc = true;
  return ggml_init(params);
}

// Whether a matrix stored as `stored` stays Q8_0 on the decoder's back-end,
// where it holds the stored blocks themselves (upload_matrix).
bool keep_q8(const ggml_tensor* stored) {
  // A Q8_0 block covers 32 values, so a row of 640 is 20 whole blocks, while a row of 650 would
  // end inside one and goes to F32 instead. A null tensor also answers false.
  return stored != nullptr && stored->type == GGML_TYPE_Q8_0 && q8_product_active() && stored->ne[0] % 32 == 0;
}

ggml_type matrix_type(bool q8) { return q8 ? GGML_TYPE_Q8_0 : GGML_TYPE_F32; }

// Consumes the host copy: after the call the vector is empty, so its size must be checked
// beforehand.
void upload(ggml_tensor* t, std::vector<float>& host) {
  ggml_backend_tensor_set(t, host.data(), 0, host.size() * sizeof(float));
  release_host(host);
}

// A matrix kept as Q8_0 gets the file's blocks as they are: quantizing its
// F32 copy again gives them back only where each block reaches ±127 (ggml's
// quantizer), and another quantizer's blocks may stop short of it. Values
// run in the same order in both tensors (rows of whole blocks), so the bytes
// carry over whatever the stored tensor's row length. Any other matrix gets
// its F32 copy.
bool upload_matrix(ggml_tensor* t, const ggml_tensor* stored, std::vector<float>& host) {
  if (t->type != GGML_TYPE_Q8_0) {
    upload(t, host);
    return true;
  }
  // The F32 copy has served only the size checks by now, and the blocks come from the stored
  // tensor.
  release_host(host);
  // Equal byte counts mean equal value counts here, at 34 bytes per block of 32 values: a 640 by
  // 640 matrix has 12,800 blocks, or 435,200 bytes, on both sides.
  if (stored->type != GGML_TYPE_Q8_0 || ggml_nbytes(stored) != ggml_nbytes(t)) return false;
  std::vector<uint8_t> blocks(ggml_nbytes(t));
  ggml_backend_tensor_get(stored, blocks.data(), 0, blocks.size());
  ggml_backend_tensor_set(t, blocks.data(), 0, blocks.size());
  return true;
}

// Needs no back-end: weight and bias stay in the decoder's host vectors. The class count includes
// the blank, which is the last class, so 1025 classes put it at 1024.
transcribe_status prepare_ctc(const ParakeetHparams& hp, const ParakeetTensors& t, ParakeetDecoder& dec) {
  dec.kind = static_cast<int32_t>(HeadKind::ctc);
  dec.ctc_classes = hp.ctc_vocab;
  dec.ctc_blank = hp.ctc_vocab - 1;
  dec.ctc_width = static_cast<int32_t>(hp.d_model);
  if (!read_tensor_to_f32(t.ctc_w, dec.ctc_weight)) return TRANSCRIBE_ERR_GGUF;
  if (!read_tensor_to_f32(t.ctc_b, dec.ctc_bias)) return TRANSCRIBE_ERR_GGUF;
  const size_t expected = static_cast<size_t>(dec.ctc_classes) * static_cast<size_t>(dec.ctc_width);
  if (dec.ctc_weight.size() != expected) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: head.ctc.weight size %zu != n_classes*d_enc %zu",
                   dec.ctc_weight.size(), expected);
    return TRANSCRIBE_ERR_GGUF;
  }
  if (dec.ctc_bias.size() != static_cast<size_t>(dec.ctc_classes)) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: head.ctc.bias size %zu != n_classes %d",
                   dec.ctc_bias.size(), dec.ctc_classes);
    return TRANSCRIBE_ERR_GGUF;
  }
  // A CTC head has neither durations nor a cap on symbols per frame; the general blank field gets
  // the same index as ctc_blank.
  dec.durations.clear();
  dec.max_symbols = 0;
  dec.blank = dec.ctc_classes - 1;
  return TRANSCRIBE_OK;
}

// Uploads the layers' host copies to F32 tensors on the predictor back-end,
// or their stored blocks to kept Q8_0 ones.
bool build_predictor_weights(ParakeetDecoder& dec, const ParakeetTensors& t) {
  // On failure this returns with whatever it has created still in dec; prepare_transducer then
  // calls release_predictor_weights.
  const int64_t h = dec.pred_hidden;
  const size_t n_layers = dec.layers.size();
  if (n_layers == 0 || h < 1) return false;
  dec.pred_backend = new_cpu_backend();
  if (dec.pred_backend == nullptr) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: ggml CPU backend init failed (pred)");
    return false;
  }
  // Three tensors per layer, with room for one more.
  dec.pred_ctx = new_description_context(3 * n_layers + 1);
  if (dec.pred_ctx == nullptr) return false;
  for (PredictorLayer& layer : dec.layers) {
    // Rows are h long and there are 4h of them, one per gate and unit. One flag types both
    // matrices, so a layer is either wholly Q8_0 or wholly F32, apart from its bias.
    layer.wx = ggml_new_tensor_2d(dec.pred_ctx, matrix_type(layer.keep_q8), h, 4 * h);
    layer.wh = ggml_new_tensor_2d(dec.pred_ctx, matrix_type(layer.keep_q8), h, 4 * h);
    layer.bias = ggml_new_tensor_1d(dec.pred_ctx, GGML_TYPE_F32, 4 * h);
    if (layer.wx == nullptr || layer.wh == nullptr || layer.bias == nullptr) return false;
  }
  // Allocates all tensors described so far in one buffer, so it has to follow the last
  // ggml_new_tensor call and precede the first upload.
  dec.pred_buffer = ggml_backend_alloc_ctx_tensors(dec.pred_ctx, dec.pred_backend);
  if (dec.pred_buffer == nullptr) return false;
  for (size_t l = 0; l < n_layers; ++l) {
    PredictorLayer& layer = dec.layers[l];
    // Indexing t.lstm by l relies on prepare_transducer, which has already refused a model with
    // fewer LSTM tensors than layers.
    if (!upload_matrix(layer.wx, t.lstm[l].wx, layer.wx_host) || !upload_matrix(layer.wh, t.lstm[l].wh, layer.wh_host))
      return false;
    upload(layer.bias, layer.bias_host);
  }
  dec.pred_ready = true;
  return true;
}

// The F32 values of a CPU back-end tensor.
const float* f32_values(const ggml_tensor* t) {
  // Reading through data directly is possible because these tensors live in host memory; another
  // type or a null tensor gives null, which the caller takes as not qualifying.
  return t != nullptr && t->type == GGML_TYPE_F32 ? static_cast<const float*>(t->data) : nullptr;
}

// The one-row layouts of the predictor's and the joint network's matrices,
// from the Q8_0 blocks the back-ends hold; null when one of them does not
// qualify.
std::unique_ptr<DecoderRowWeights> lay_out_for_one_row(const ParakeetDecoder& dec) {
  // A null result is no error: the decoder keeps its back-end tensors, and the step graphs run on
  // those. H must be a multiple of 32 for rows of whole blocks, which also meets gate_order's need
  // for a multiple of 8.
  const int32_t H = dec.pred_hidden;
  const JointBlock& joint = dec.joint;
  if (!q8_product_active() || H < 32 || H % 32 != 0 || joint.hidden % 32 != 0 || joint.d_pred != H) return nullptr;
  auto q8 = [](const ggml_tensor* t) { return t != nullptr && t->type == GGML_TYPE_Q8_0 && t->data != nullptr; };
  for (const PredictorLayer& layer : dec.layers)
    if (!q8(layer.wx) || !q8(layer.wh) || f32_values(layer.bias) == nullptr) return nullptr;
  if (!q8(joint.pred_w) || !q8(joint.out_w) || f32_values(joint.pred_b) == nullptr ||
      f32_values(joint.out_b) == nullptr)
    return nullptr;

  auto p = std::make_unique<DecoderRowWeights>();
  const std::vector<int32_t> order = gate_order(H);
  p->layers.resize(dec.layers.size());
  for (size_t l = 0; l < dec.layers.size(); ++l) {
    const PredictorLayer& layer = dec.layers[l];
    DecoderRowWeights::Layer& c = p->layers[l];
    // Both matrices and the bias below take the same permutation, so that laid-out row r means the
    // same gate and unit in all three; reordering only one would add up unrelated gates.
    if (!c.wx.lay_out(layer.wx->data, H, 4 * H, &order) || !c.wh.lay_out(layer.wh->data, H, 4 * H, &order))
      return nullptr;
    const float* b = f32_values(layer.bias);
    c.bias.resize(order.size());
    for (size_t r = 0; r < order.size(); ++r) c.bias[r] = b[order[r]];
  }
  if (!p->pred_w.lay_out(joint.pred_w->data, H, joint.hidden) ||
      !p->out_w.lay_out(joint.out_w->data, joint.hidden, joint.n_out))
    return nullptr;
  const float* pb = f32_values(joint.pred_b);
  p->pred_b.assign(pb, pb + joint.hidden);
  const float* ob = f32_values(joint.out_b);
  // The layout may have more outputs than n_out, and the bias is zero-filled to that length so
  // that it can be added over whole groups. The copy below needs outputs() to be at least n_out.
  p->out_b.assign(size_t(p->out_w.outputs()), 0.0f);
  std::copy(ob, ob + joint.n_out, p->out_b.begin());
  return p;
}

// Serves TDT and RNNT alike. A failure after the predictor has been built leaves that part in dec,
// where the destructor releases it.
transcribe_status prepare_transducer(const ParakeetHparams& hp, const ParakeetTensors& t, ParakeetDecoder& dec) {
  dec.kind = static_cast<int32_t>(hp.head_kind);
  dec.pred_hidden = static_cast<int32_t>(hp.pred_hidden);
  dec.vocab = static_cast<int32_t>(hp.pred_vocab);
  const size_t h = hp.pred_hidden;

  // The embedding stays on the host as pred_vocab rows of h floats, so feeding a token to the
  // predictor is a row lookup and needs no graph.
  if (!read_tensor_to_f32(t.pred_embed, dec.embedding)) return TRANSCRIBE_ERR_GGUF;
  if (dec.embedding.size() != static_cast<size_t>(hp.pred_vocab) * h) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: pred.embed.weight size %zu != pred_vocab*pred_hidden %zu",
                   dec.embedding.size(), static_cast<size_t>(hp.pred_vocab) * h);
    return TRANSCRIBE_ERR_GGUF;
  }

  // Clearing first gives every layer default fields instead of keeping those of an earlier fill.
  dec.layers.clear();
  dec.layers.resize(hp.pred_n_layers);
  for (size_t l = 0; l < dec.layers.size(); ++l) {
    PredictorLayer& layer = dec.layers[l];
    const LstmLayerTensors* src = l < t.lstm.size() ? &t.lstm[l] : nullptr;
    if (src == nullptr || !read_tensor_to_f32(src->wx, layer.wx_host) || !read_tensor_to_f32(src->wh, layer.wh_host) ||
        !read_tensor_to_f32(src->bias, layer.bias_host)) {
      return TRANSCRIBE_ERR_GGUF;
    }
    // Four gates of h rows with h values each: h = 640 asks for 1,638,400 values.
    if (layer.wx_host.size() != 4 * h * h || layer.wh_host.size() != 4 * h * h) {
      transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: pred.lstm.%d Wx/Wh wrong size", static_cast<int>(l));
      return TRANSCRIBE_ERR_GGUF;
    }
    // Decided before the build, which creates the tensors in this type. Both matrices must
    // qualify, or the layer goes to F32.
    layer.keep_q8 = keep_q8(src->wx) && keep_q8(src->wh);
    if (layer.bias_host.size() != 4 * h) {
      transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: pred.lstm.%d bias wrong size", static_cast<int>(l));
      return TRANSCRIBE_ERR_GGUF;
    }
  }

  if (!build_predictor_weights(dec, t)) {
    release_predictor_weights(dec);
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: predictor ggml weight build failed");
    return TRANSCRIBE_ERR_BACKEND;
  }

  JointBlock& joint = dec.joint;
  joint.d_enc = static_cast<int32_t>(hp.d_model);
  joint.d_pred = dec.pred_hidden;
  joint.hidden = static_cast<int32_t>(hp.joint_hidden);
  // The output rows are the token classes, blank included, followed by the extra ones: a
  // vocabulary of 1025 with 5 durations gives 1030 rows, and without extras the rows equal the
  // vocabulary.
  joint.n_out = static_cast<int32_t>(hp.pred_vocab + hp.num_extra_outputs);
  joint.activation = hp.joint_activation;
  if (!read_tensor_to_f32(t.joint_enc_w, joint.enc_w_host) || !read_tensor_to_f32(t.joint_enc_b, joint.enc_b_host) ||
      !read_tensor_to_f32(t.joint_pred_w, joint.pred_w_host) ||
      !read_tensor_to_f32(t.joint_pred_b, joint.pred_b_host) || !read_tensor_to_f32(t.joint_out_b, joint.out_b_host)) {
    return TRANSCRIBE_ERR_GGUF;
  }
  // These flags must be set before build_joint_weights, which takes the tensor types from them.
  joint.enc_w_q8 = keep_q8(t.joint_enc_w);
  joint.pred_w_q8 = keep_q8(t.joint_pred_w);
  const ggml_tensor* out_w = t.joint_out_w;
  if (out_w == nullptr) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: joint out_w missing");
    return TRANSCRIBE_ERR_GGUF;
  }
  // Compares the exact shape, not just the element count, so a transposed matrix of the same size
  // is refused. The values themselves are read later, in build_joint_weights.
  if (out_w->ne[0] != joint.hidden || out_w->ne[1] != joint.n_out || out_w->ne[2] != 1 || out_w->ne[3] != 1) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: out_w ne [%d,%d] != [joint_h=%d, joint_n=%d]",
                   static_cast<int>(out_w->ne[0]), static_cast<int>(out_w->ne[1]), joint.hidden, joint.n_out);
    return TRANSCRIBE_ERR_GGUF;
  }
  if (!build_joint_weights(joint, t)) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: joint ggml weight build failed");
    return TRANSCRIBE_ERR_BACKEND;
  }

  // Runs after both builds because it reads the blocks from the back-end tensors; the result may
  // be null.
  dec.row_weights = lay_out_for_one_row(dec);

  dec.durations = hp.durations;
  dec.max_symbols = hp.max_symbols;
  dec.symbol_budget_global = hp.symbol_budget_global;
  dec.blank = dec.vocab - 1;
  return TRANSCRIBE_OK;
}

}  // namespace

// Example with H = 640 and r = 45: group 1, remainder 13, so gate 1 and unit 5, which is source
// row 640 + 8 + 5 = 653. For H a multiple of 8 every source row appears exactly once.
std::vector<int32_t> gate_order(int32_t H) {
  std::vector<int32_t> order(size_t(4 * H));
  for (int32_t r = 0; r < 4 * H; ++r) {
    const int32_t group = r / 32, gate = (r % 32) / 8, unit = r % 8;
    order[size_t(r)] = gate * H + 8 * group + unit;
  }
  return order;
}

// One layout that fails makes the whole set unusable; the biases are plain floats and need no
// check.
bool DecoderRowWeights::usable() const {
  for (const Layer& c : layers)
    if (!c.wx.usable() || !c.wh.usable()) return false;
  return pred_w.usable() && out_w.usable();
}

// Goes through ggml_backend_tensor_get, so the tensor may sit in device memory. Every failure
// returns before out is resized, which leaves the caller's vector as it was.
bool read_tensor_to_f32(const ggml_tensor* tensor, std::vector<float>& out) {
  if (tensor == nullptr) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: read_tensor_to_f32: null tensor");
    return false;
  }
  const size_t bytes = ggml_nbytes(tensor);
  if (bytes == 0) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: tensor \"%s\" has 0 bytes", tensor->name);
    return false;
  }
  const int64_t n = ggml_nelements(tensor);
  if (n < 1) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: tensor \"%s\" has nelem=%lld", tensor->name,
                   static_cast<long long>(n));
    return false;
  }
  // A tensor of the weights context always lives in a back-end buffer once
  // the weights are placed; one that does not has nothing to read.
  if (tensor->buffer == nullptr) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: tensor \"%s\" has no buffer", tensor->name);
    return false;
  }
  if (tensor->type == GGML_TYPE_F32) {
    // A mismatch means the tensor is not densely packed, and a flat copy would then not give its
    // values in order.
    if (bytes != static_cast<size_t>(n) * sizeof(float)) {
      transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: tensor \"%s\" f32 nbytes %zu != nelem*sizeof(float) %zu",
                     tensor->name, bytes, static_cast<size_t>(n) * sizeof(float));
      return false;
    }
    out.resize(static_cast<size_t>(n));
    ggml_backend_tensor_get(tensor, out.data(), 0, bytes);
    return true;
  }
  const ggml_type_traits* traits = ggml_get_type_traits(tensor->type);
  if (traits == nullptr || traits->to_float == nullptr) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: tensor \"%s\" type %s has no to_float", tensor->name,
                   ggml_type_name(tensor->type));
    return false;
  }
  // Other types are fetched raw and converted in one call over all n values, so the raw and the
  // F32 copy exist side by side for a moment.
  std::vector<uint8_t> raw(bytes);
  ggml_backend_tensor_get(tensor, raw.data(), 0, bytes);
  out.resize(static_cast<size_t>(n));
  traits->to_float(raw.data(), out.data(), n);
  return true;
}

// Unlike the predictor's build, each failure here releases the block itself. The host copies,
// except that of out_w, and the two Q8_0 flags must be ready on entry.
bool build_joint_weights(JointBlock& joint, const ParakeetTensors& t) {
  const ggml_tensor* out_w = t.joint_out_w;
  joint.backend = new_cpu_backend();
  if (joint.backend == nullptr) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: ggml CPU backend init failed");
    release_joint_weights(joint);
    return false;
  }
  joint.ctx = new_description_context(8);
  if (joint.ctx == nullptr) {
    release_joint_weights(joint);
    return false;
  }
  joint.enc_w = ggml_new_tensor_2d(joint.ctx, matrix_type(joint.enc_w_q8), joint.d_enc, joint.hidden);
  joint.enc_b = ggml_new_tensor_1d(joint.ctx, GGML_TYPE_F32, joint.hidden);
  joint.pred_w = ggml_new_tensor_2d(joint.ctx, matrix_type(joint.pred_w_q8), joint.d_pred, joint.hidden);
  joint.pred_b = ggml_new_tensor_1d(joint.ctx, GGML_TYPE_F32, joint.hidden);
  joint.out_w = ggml_new_tensor_2d(joint.ctx, matrix_type(keep_q8(out_w)), joint.hidden, joint.n_out);
  joint.out_b = ggml_new_tensor_1d(joint.ctx, GGML_TYPE_F32, joint.n_out);
  joint.buffer = ggml_backend_alloc_ctx_tensors(joint.ctx, joint.backend);
  if (joint.buffer == nullptr) {
    release_joint_weights(joint);
    return false;
  }
  // The output matrix gets its F32 copy only here. If it stays Q8_0 the copy serves just the size
  // check, and upload_matrix drops it.
  std::vector<float> out_w_host;
  if (!read_tensor_to_f32(out_w, out_w_host) ||
      out_w_host.size() != static_cast<size_t>(joint.hidden) * static_cast<size_t>(joint.n_out)) {
    release_joint_weights(joint);
    return false;
  }
  const size_t j = static_cast<size_t>(joint.hidden);
  // Must come before the uploads: upload writes as many floats as the vector holds, and a longer
  // one would run past its tensor.
  if (joint.enc_w_host.size() != static_cast<size_t>(joint.d_enc) * j || joint.enc_b_host.size() != j ||
      joint.pred_w_host.size() != static_cast<size_t>(joint.d_pred) * j || joint.pred_b_host.size() != j ||
      joint.out_b_host.size() != static_cast<size_t>(joint.n_out)) {
    release_joint_weights(joint);
    return false;
  }
  if (!upload_matrix(joint.out_w, out_w, out_w_host) || !upload_matrix(joint.enc_w, t.joint_enc_w, joint.enc_w_host) ||
      !upload_matrix(joint.pred_w, t.joint_pred_w, joint.pred_w_host)) {
    release_joint_weights(joint);
    return false;
  }
  upload(joint.enc_b, joint.enc_b_host);
  upload(joint.pred_b, joint.pred_b_host);
  upload(joint.out_b, joint.out_b_host);
  joint.ready = true;
  return true;
}

// Pointers are nulled after their release, so a second call, such as the destructor's after a
// failed build, does not free anything twice. The embedding and the one-row layouts are left
// alone.
void release_predictor_weights(ParakeetDecoder& dec) {
  safe_buffer_free(dec.pred_buffer);
  dec.pred_buffer = nullptr;
  if (dec.pred_ctx != nullptr) ggml_free(dec.pred_ctx);
  dec.pred_ctx = nullptr;
  safe_backend_free(dec.pred_backend);
  dec.pred_backend = nullptr;
  for (PredictorLayer& layer : dec.layers) {
    // The tensors lived in the context just freed, so these pointers would dangle.
    layer.wx = layer.wh = layer.bias = nullptr;
    release_host(layer.wx_host);
    release_host(layer.wh_host);
    release_host(layer.bias_host);
  }
  dec.pred_ready = false;
}

// Also the cleanup for every failure in build_joint_weights, so it has to cope with a block that
// is only partly built.
void release_joint_weights(JointBlock& joint) {
  safe_buffer_free(joint.buffer);
  joint.buffer = nullptr;
  if (joint.ctx != nullptr) ggml_free(joint.ctx);
  joint.ctx = nullptr;
  safe_backend_free(joint.backend);
  joint.backend = nullptr;
  joint.enc_w = joint.enc_b = joint.pred_w = joint.pred_b = joint.out_w = joint.out_b = nullptr;
  release_host(joint.enc_w_host);
  release_host(joint.enc_b_host);
  release_host(joint.pred_w_host);
  release_host(joint.pred_b_host);
  release_host(joint.out_b_host);
  joint.ready = false;
}

// Defined where DecoderRowWeights is a complete type, which a unique_ptr to it needs for its
// destruction.
ParakeetDecoder::ParakeetDecoder() = default;

ParakeetDecoder::~ParakeetDecoder() {
  release_joint_weights(joint);
  release_predictor_weights(*this);
}

// Expects a decoder that holds no back-ends yet, since the builders overwrite those pointers
// without releasing them. Every head kind but CTC takes the transducer path.
transcribe_status init_parakeet_decoder(const ParakeetHparams& hp, const ParakeetTensors& t, ParakeetDecoder& dec) {
  if (hp.head_kind == HeadKind::ctc) return prepare_ctc(hp, t, dec);
  return prepare_transducer(hp, t, dec);
}

}  // namespace transcribe::parakeet
