#include "models/parakeet/parakeet_model.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <utility>

#include "models/parakeet/decoder_weights.h"
#include "models/parakeet/segmentation.h"
#include "cpu_threads.h"
#include "logging.h"
#include "safe_free.h"

namespace transcribe::parakeet {
namespace {

constexpr const char* kTag = "parakeet";
constexpr const char* kDefaultVariant = "tdt-0.6b-v2";

struct GgufFree {
  void operator()(gguf_context* g) const { gguf_free(g); }
};

void free_buffer_and_ctx(ggml_backend_buffer_t& buffer, ggml_context*& ctx) {
  safe_buffer_free(buffer);
  buffer = nullptr;
  if (ctx != nullptr) ggml_free(ctx);
  ctx = nullptr;
}

bool streaming_capable(const ParakeetHparams& hp) {
  switch (hp.att_context_style) {
    case AttContextStyle::chunked_limited_with_rc:
      return !hp.att_chunk_left_choices.empty() && !hp.att_chunk_chunk_choices.empty() &&
             !hp.att_chunk_right_choices.empty();
    case AttContextStyle::chunked_limited: return hp.att_context_left >= 0 && hp.att_context_right >= 0;
    default: return false;
  }
}

std::atomic<int> g_pointwise_as_stored{0};

// Lays out the Q8_0 matrices the weight products read with many rows (the
// encoder's, the joint network's encoder side) for the kernel, tensor by
// tensor: each mapped tensor's pages go back to the system once it is laid
// out, so the layout replaces the mapping instead of doubling it. In a model
// whose matrices are Q8_0, the convolution modules' pointwise kernels are
// quantized to Q8_0 and laid out the same way, rows of d values: they run
// in the same kernel as the other matrices instead of ggml's F16 product.
void lay_out_weights(ParakeetModel& m) {
  if (!q8_product_active()) return;
  const auto start = std::chrono::steady_clock::now();
  ParakeetTensors& t = m.tensors;
  std::vector<ggml_tensor*> list = {t.pre_out_w, t.prompt_mlp0_w, t.prompt_mlp2_w, m.decoder.joint.enc_w};
  std::vector<ggml_tensor*> kernels;
  const bool pointwise = g_pointwise_as_stored.load() == 0;
  for (ConformerBlockTensors& b : t.blocks) {
    list.insert(list.end(), {b.ff1_linear1_w, b.ff1_linear2_w, b.linear_q_w, b.linear_k_w, b.linear_v_w, b.linear_out_w,
                             b.linear_pos_w, b.ff2_linear1_w, b.ff2_linear2_w});
    if (pointwise && b.ff1_linear1_w != nullptr && b.ff1_linear1_w->type == GGML_TYPE_Q8_0)
      kernels.insert(kernels.end(), {b.pointwise1_w, b.pointwise2_w});
  }
  for (SpeakerKernelTensors& k : t.spk_kernels) list.insert(list.end(), {k.w0, k.w3, k.bg_w3});
  const size_t matrices = list.size();
  list.insert(list.end(), kernels.begin(), kernels.end());
  const int64_t d = m.hparams.d_model;
  // A few threads, each taking whole tensors: at most that many tensors'
  // pages are resident at once besides the layouts made.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < list.size(); i = next++) {
      ggml_tensor* w = list[i];
      if (w == nullptr) continue;
      const bool mapped = m.storage.mapped_buffer != nullptr && w->buffer == m.storage.mapped_buffer;
      if (i < matrices) {
        m.laid_out_weights.lay_out(w, mapped);
      } else {
        m.laid_out_weights.lay_out_as_q8(w, d, mapped);
      }
    }
  };
  const int n = std::max(1, std::min(allowed_cores(), 4));
  std::vector<std::thread> threads;
  for (int i = 1; i < n; ++i) threads.emplace_back(work);
  work();
  for (std::thread& f : threads) f.join();
  m.layout_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  if (m.laid_out_weights.count() > 0)
    transcribe_log(TRANSCRIBE_LOG_INFO, "%s: %zu Q8_0 matrices (%.1f MiB) laid out for the %s kernel in %.0f ms", kTag,
                   m.laid_out_weights.count(), m.laid_out_weights.bytes() / 1048576.0, q8_kernel_name(q8_kernel()),
                   m.layout_us / 1000.0);
}

// The load steps after the model record exists; the caller destroys the
// model on any status but TRANSCRIBE_OK.
transcribe_status load_into(ParakeetModel& m, const LoadContext& ctx, const transcribe_model_load_params& lp) {
  m.variant = ctx.variant.empty() ? kDefaultVariant : ctx.variant;
  m.backend_name.clear();

  m.capabilities.sample_rate = 16000;
  m.capabilities.translate = 0;
  m.capabilities.timestamp_kind = TRANSCRIBE_TIMESTAMPS_TOKEN;
  m.capabilities.n_languages = 0;
  m.capabilities.languages = nullptr;
  m.features |= TRANSCRIBE_FEATURE_BIT3;

  transcribe_status st = read_capabilities(ctx.gguf, m.capabilities);
  if (st != TRANSCRIBE_OK) return st;
  st = read_language_lists(ctx.gguf, m);
  if (st != TRANSCRIBE_OK) return st;
  st = m.vocab.load(ctx.gguf);
  if (st != TRANSCRIBE_OK) return st;
  st = read_parakeet_hparams(ctx.gguf, m.hparams);
  if (st != TRANSCRIBE_OK) return st;

  const ParakeetHparams& hp = m.hparams;
  if (hp.has_vad_head) m.features |= TRANSCRIBE_FEATURE_LONG_FORM;
  if (streaming_capable(hp)) m.capabilities.streaming = 1;

  gguf_init_params gp{};
  gp.no_alloc = true;
  gp.ctx = &m.weights_ctx;
  std::unique_ptr<gguf_context, GgufFree> weights_gguf(gguf_init_from_file(ctx.path.c_str(), gp));
  if (!weights_gguf) return TRANSCRIBE_ERR_GGUF;

  st = load_parakeet_tensors(m.weights_ctx, m.hparams, m.tensors);
  if (st != TRANSCRIBE_OK) return st;

  // Made once the tensors agree with the settings, so that a file refused
  // for its tensors never has a filterbank sized from its keys.
  m.frontend = std::make_unique<MelFrontend>();
  m.frontend->init(parakeet_frontend_config(hp));

  st = select_backends(lp.backend, static_cast<ggml_backend_dev_t>(lp.device), kTag, m.backends);
  if (st != TRANSCRIBE_OK) return st;
  m.backend = m.backends.primary;
  if (m.backend != nullptr) m.backend_name = ggml_backend_name(m.backend);

  st = load_weights(ctx, weights_gguf.get(), m.weights_ctx, m.backends, &lp, kTag, m.storage);
  if (st != TRANSCRIBE_OK) return st;
  // An embedded diarizer (stt.parakeet.diarizer.*) is not loaded: no run
  // of this library attributes speakers.
  weights_gguf.reset();

  if (hp.conv_norm_type == ConvNormType::batch_norm) {
    st = fold_batch_norm(m);
    if (st != TRANSCRIBE_OK) return st;
  }
  // Pointwise weights are not promoted to F32 copies: in a Q8_0 model they
  // are held in Q8_0 (below), else they stay as stored, mapped from the file.
  st = init_parakeet_decoder(m.hparams, m.tensors, m.decoder);
  if (st != TRANSCRIBE_OK) return st;
  lay_out_weights(m);

  if (hp.head_kind != HeadKind::ctc) m.features |= TRANSCRIBE_FEATURE_VOCABULARY;
  return TRANSCRIBE_OK;
}

}  // namespace

PointwiseAsStored::PointwiseAsStored() { g_pointwise_as_stored.fetch_add(1); }
PointwiseAsStored::~PointwiseAsStored() { g_pointwise_as_stored.fetch_sub(1); }

ParakeetModel::ParakeetModel() { ops = &kParakeetOps; }

ParakeetModel::~ParakeetModel() {
  free_buffer_and_ctx(bn_buffer, bn_ctx);
  if (weights_ctx != nullptr) ggml_free(weights_ctx);
  weights_ctx = nullptr;
  safe_buffer_free(storage.mapped_buffer);
  storage.mapped_buffer = nullptr;
  safe_buffer_free(storage.copy_buffer);
  storage.copy_buffer = nullptr;
  for (auto it = backends.backends.rbegin(); it != backends.backends.rend(); ++it) safe_backend_free(*it);
  backends.backends.clear();
  backends.primary = nullptr;
  backend = nullptr;
  release_joint_weights(decoder.joint);
  release_predictor_weights(decoder);
  frontend.reset();
  storage.unmap();
}

void StreamingCache::clear() {
  key_frame = -1;
  key_offset = -1;
  valid = false;
  primed = false;
  pre_encode.clear();
  attention_keys.clear();
  attention_values.clear();
  convolution.clear();
}

ParakeetSession::~ParakeetSession() = default;

void ParakeetSession::reset() {
  encoder_out = nullptr;
  streaming.clear();
}

transcribe_status fold_batch_norm(ParakeetModel& m) {
  const size_t n_blocks = m.tensors.blocks.size();
  if (n_blocks == 0) return TRANSCRIBE_OK;
  const int64_t d = m.hparams.d_model;

  ggml_init_params ip{};
  ip.mem_size = n_blocks * 2 * ggml_tensor_overhead() + 256;
  ip.no_alloc = true;
  m.bn_ctx = ggml_init(ip);
  if (m.bn_ctx == nullptr) return TRANSCRIBE_ERR_OOM;
  for (ConformerBlockTensors& b : m.tensors.blocks) {
    b.bn_scale = ggml_new_tensor_1d(m.bn_ctx, GGML_TYPE_F32, d);
    b.bn_shift = ggml_new_tensor_1d(m.bn_ctx, GGML_TYPE_F32, d);
  }
  m.bn_buffer = ggml_backend_alloc_ctx_tensors(m.bn_ctx, m.backends.primary);
  if (m.bn_buffer == nullptr) return TRANSCRIBE_ERR_OOM;

  std::vector<float> w(d), bias(d), mean(d), var(d), scale(d), shift(d);
  const size_t bytes = static_cast<size_t>(d) * sizeof(float);
  for (ConformerBlockTensors& b : m.tensors.blocks) {
    ggml_backend_tensor_get(b.bn_w, w.data(), 0, bytes);
    ggml_backend_tensor_get(b.bn_b, bias.data(), 0, bytes);
    ggml_backend_tensor_get(b.bn_mean, mean.data(), 0, bytes);
    ggml_backend_tensor_get(b.bn_var, var.data(), 0, bytes);
    for (int64_t c = 0; c < d; ++c) {
      scale[c] = w[c] / std::sqrt(var[c] + 1e-5f);
      shift[c] = bias[c] - mean[c] * scale[c];
    }
    ggml_backend_tensor_set(b.bn_scale, scale.data(), 0, bytes);
    ggml_backend_tensor_set(b.bn_shift, shift.data(), 0, bytes);
  }
  return TRANSCRIBE_OK;
}

transcribe_status parakeet_load(const LoadContext& ctx, const transcribe_model_load_params* params,
                                transcribe_model** out) {
  if (out == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  const auto start = std::chrono::steady_clock::now();
  transcribe_model_load_params lp{};
  if (params != nullptr) {
    lp = *params;
  } else {
    transcribe_model_load_params_init(&lp);
  }
  auto model = std::make_unique<ParakeetModel>();
  const transcribe_status st = load_into(*model, ctx, lp);
  if (st != TRANSCRIBE_OK) return st;
  model->load_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                       .count();
  *out = model.release();
  return TRANSCRIBE_OK;
}

transcribe_status parakeet_session_init(transcribe_model* model, const transcribe_session_params* params,
                                        transcribe_session** out) {
  if (out == nullptr || model == nullptr || model->ops != &kParakeetOps) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  auto session = std::make_unique<ParakeetSession>();
  session->model = model;
  if (params != nullptr) {
    session->n_threads = params->n_threads;
    session->flash_attn = params->flash_attn;
  }
  *out = session.release();
  return TRANSCRIBE_OK;
}

transcribe_status parakeet_run(transcribe_session* session, const float* samples, int32_t n,
                               const transcribe_run_params* params) {
  if (session == nullptr || samples == nullptr || n < 1) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  auto* model = dynamic_cast<ParakeetModel*>(session->model);
  if (model == nullptr || model->backends.backends.empty()) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  auto* ps = dynamic_cast<ParakeetSession*>(session);
  if (ps == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;

  transcribe_run_params rp{};
  if (params != nullptr) {
    rp = *params;
  } else {
    transcribe_run_params_init(&rp);
  }
  session->clear_results();
  if (model->hparams.has_vad_head && !needs_single_segment(n, make_segmenter_config(model->hparams))) {
    return run_longform(*ps, *model, samples, n, rp);
  }
  return run_single(*ps, *model, samples, n, rp);
}

bool parakeet_accepts_ext_kind(const transcribe_model* model, int32_t ext_point, uint32_t kind) {
  const auto* m = dynamic_cast<const ParakeetModel*>(model);
  if (m == nullptr || ext_point != 1) return false;
  const AttContextStyle style = m->hparams.att_context_style;
  return (style == AttContextStyle::chunked_limited_with_rc && kind == kExtBufferedStreaming) ||
         (style == AttContextStyle::chunked_limited && kind == kExtStreaming);
}

// Constant-initialised, so the registry can point at it from any static
// initialiser. The batch and streaming hooks serve runs this library does
// not make; they stay empty.
const ArchOps kParakeetOps = {
    .name = "parakeet",
    .load = parakeet_load,
    .session_init = parakeet_session_init,
    .run = parakeet_run,
    .accepts_ext_kind = parakeet_accepts_ext_kind,
};

}  // namespace transcribe::parakeet
