/*
 * Builds small ggml graphs for one predictor step and one joint step, then reruns them for each
 * decoding step with new inputs. build_decode_context() has to succeed before predictor_step(),
 * and build_joint_graph() before joint_step(); release_decode_context() takes everything down
 * again. The predictor and joint graphs share one tensor, ctx.pred_proj, which carries the
 * projected predictor output from step to step. Steps run on ctx.step when it is set and on
 * ctx.backend otherwise. project_encoder() stands apart, with a graph of its own that lives for
 * one call.
 */
#include "models/parakeet/step_graphs.h"

#include <ggml-cpu.h>

#include <algorithm>

#include "models/parakeet/confidence.h"
#include "dump.h"
#include "logging.h"
#include "kernels/q8_product.h"
#include "safe_free.h"

namespace transcribe::parakeet {

namespace {

ggml_context* no_alloc_context(size_t n_tensors, size_t graphs) {
  ggml_init_params p{};
  // With no_alloc the context holds only tensor and graph descriptions; the data gets a back-end
  // buffer later. n_tensors must therefore cover every tensor made in the context, views and
  // intermediate results included.
  p.mem_size = ggml_tensor_overhead() * n_tensors + graphs * ggml_graph_overhead();
  p.mem_buffer = nullptr;
  p.no_alloc = true;
  return ggml_init(p);
}

}  // namespace

void resize_predictor_state(PredictorState& s, int L, int H) {
  // Negative sizes count as 0, and the zero fill is the state a decoder starts from.
  s.h.assign(size_t(std::max(L, 0)), std::vector<float>(size_t(std::max(H, 0)), 0.0f));
  s.c.assign(size_t(std::max(L, 0)), std::vector<float>(size_t(std::max(H, 0)), 0.0f));
}

void swap_predictor_state(PredictorState& committed, PredictorState& candidate) {
  // Accepts a step by exchanging the vectors without copying values. The former committed state
  // becomes the storage the next step overwrites.
  std::swap(committed.h, candidate.h);
  std::swap(committed.c, candidate.c);
}

void build_decode_context(DecodeContext& ctx, const ParakeetDecoder& dec, int n_threads) {
  // ready turns true only on the last line, so each early return leaves a context marked unusable.
  // A back-end or thread pool made by then stays in ctx for release_decode_context().
  ctx.ready = false;
  const int H = dec.pred_hidden;
  const int L = int(dec.layers.size());
  if (!dec.pred_ready || H == 0 || L == 0) return;
  ctx.backend = ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr);
  if (!ctx.backend) return;

  const int m = n_threads >= 2 ? n_threads : 1;
  ggml_backend_dev_t dev = ggml_backend_get_device(ctx.backend);
  ggml_backend_reg_t reg = dev ? ggml_backend_dev_backend_reg(dev) : nullptr;
  if (reg) {
    // The thread functions are looked up by name in the back-end's registry; if one is not found,
    // that setting is skipped and the build goes on.
    auto set_n = reinterpret_cast<ggml_backend_set_n_threads_t>(
        ggml_backend_reg_get_proc_address(reg, "ggml_backend_set_n_threads"));
    if (set_n) set_n(ctx.backend, m);
    using PoolNew = ggml_threadpool_t (*)(ggml_threadpool_params*);
    using SetPool = void (*)(ggml_backend_t, ggml_threadpool_t);
    auto pool_new = reinterpret_cast<PoolNew>(ggml_backend_reg_get_proc_address(reg, "ggml_threadpool_new"));
    auto set_pool = reinterpret_cast<SetPool>(
        ggml_backend_reg_get_proc_address(reg, "ggml_backend_cpu_set_threadpool"));
    if (pool_new && set_pool) {
      // A lasting pool spares ggml from setting up a temporary one for every graph, which matters
      // when each step is a tiny graph.
      ggml_threadpool_params tp = ggml_threadpool_params_default(m);
      ctx.threadpool = pool_new(&tp);
      if (ctx.threadpool) set_pool(ctx.backend, ctx.threadpool);
    }
  }

  // Each layer creates 17 tensors here besides its two products, so 32 a layer leaves room; adding
  // operations to the loop uses up that margin.
  ctx.lstm_ctx = no_alloc_context(size_t(32 * L + 16), 1);
  if (!ctx.lstm_ctx) return;
  ggml_context* c = ctx.lstm_ctx;
  ctx.x = ggml_new_tensor_1d(c, GGML_TYPE_F32, H);
  ggml_set_input(ctx.x);
  ctx.h_in.assign(size_t(L), nullptr);
  ctx.c_in.assign(size_t(L), nullptr);
  ctx.h_out.assign(size_t(L), nullptr);
  ctx.c_out.assign(size_t(L), nullptr);
  ggml_tensor* u = ctx.x;
  const size_t es = sizeof(float);
  for (int l = 0; l < L; ++l) {
    const PredictorLayer& pl = dec.layers[size_t(l)];
    ggml_tensor* h_in = ggml_new_tensor_1d(c, GGML_TYPE_F32, H);
    ggml_tensor* c_in = ggml_new_tensor_1d(c, GGML_TYPE_F32, H);
    ggml_set_input(h_in);
    ggml_set_input(c_in);
    ggml_tensor* gates = ggml_add(c, ggml_add(c, product(c, pl.wx, u), product(c, pl.wh, h_in)), pl.bias);
    // The product holds the four gates one after another, H values each, in the order input,
    // forget, candidate, output. For H = 640 the views start at bytes 0, 2560, 5120 and 7680.
    ggml_tensor* ig = ggml_sigmoid(c, ggml_view_1d(c, gates, H, 0));
    ggml_tensor* fg = ggml_sigmoid(c, ggml_view_1d(c, gates, H, size_t(H) * es));
    ggml_tensor* gg = ggml_tanh(c, ggml_view_1d(c, gates, H, size_t(2 * H) * es));
    ggml_tensor* og = ggml_sigmoid(c, ggml_view_1d(c, gates, H, size_t(3 * H) * es));
    ggml_tensor* c_out = ggml_add(c, ggml_mul(c, fg, c_in), ggml_mul(c, ig, gg));
    ggml_tensor* h_out = ggml_mul(c, og, ggml_tanh(c, c_out));
    ggml_set_output(c_out);
    ggml_set_output(h_out);
    ctx.h_in[size_t(l)] = h_in;
    ctx.c_in[size_t(l)] = c_in;
    ctx.h_out[size_t(l)] = h_out;
    ctx.c_out[size_t(l)] = c_out;
    // The next layer takes this layer's output as its input.
    u = h_out;
  }
  // Gives memory to the tensors that exist in the context at this moment, so it has to follow the
  // last one created.
  ctx.lstm_buffer = ggml_backend_alloc_ctx_tensors(c, ctx.backend);
  if (!ctx.lstm_buffer) {
    ggml_free(ctx.lstm_ctx);
    ctx.lstm_ctx = nullptr;
    return;
  }
  ctx.lstm_graph = ggml_new_graph(c);
  for (int l = 0; l < L; ++l) {
    ggml_build_forward_expand(ctx.lstm_graph, ctx.h_out[size_t(l)]);
    ggml_build_forward_expand(ctx.lstm_graph, ctx.c_out[size_t(l)]);
  }
  ctx.ready = true;
}

void build_joint_graph(DecodeContext& ctx, const JointBlock& joint, ggml_backend_t backend) {
  // Returning here creates nothing, and ctx.joint_graph is left as it was.
  if (!backend || !joint.ready || !joint.enc_w || !joint.pred_w || !joint.out_w) return;
  ctx.joint_ctx = no_alloc_context(24, 2);
  if (!ctx.joint_ctx) return;
  ggml_context* c = ctx.joint_ctx;
  ctx.pred_in = ggml_new_tensor_1d(c, GGML_TYPE_F32, joint.d_pred);
  ctx.pred_proj = ggml_new_tensor_1d(c, GGML_TYPE_F32, joint.hidden);
  ctx.enc_in = ggml_new_tensor_1d(c, GGML_TYPE_F32, joint.hidden);
  ggml_set_input(ctx.pred_in);
  ggml_set_input(ctx.pred_proj);
  ggml_set_input(ctx.enc_in);
  // The predictor's share changes only when the predictor runs: its own
  // graph writes it into pred_proj, which the joint row reads at every step.
  ggml_tensor* keep = ggml_cpy(c, product(c, joint.pred_w, ctx.pred_in, joint.pred_b), ctx.pred_proj);
  // Reads pred_proj itself and not `keep`, so the joint graph does not pull in the projection;
  // pred_graph must have run before the first joint step.
  ggml_tensor* z = ggml_add(c, ctx.enc_in, ctx.pred_proj);
  ggml_tensor* a;
  if (joint.activation == "relu") {
    a = ggml_relu(c, z);
  } else if (joint.activation == "sigmoid") {
    a = ggml_sigmoid(c, z);
  } else {
    // Any other activation name is taken as tanh.
    a = ggml_tanh(c, z);
  }
  ctx.logits = product(c, joint.out_w, a, joint.out_b);
  ggml_set_output(ctx.logits);
  // The buffer belongs to the back-end passed in, while the steps compute on ctx.step or
  // ctx.backend, so those must be able to use its memory.
  ctx.joint_buffer = ggml_backend_alloc_ctx_tensors(c, backend);
  if (!ctx.joint_buffer) {
    ggml_free(ctx.joint_ctx);
    ctx.joint_ctx = nullptr;
    return;
  }
  ctx.joint_graph = ggml_new_graph(c);
  ggml_build_forward_expand(ctx.joint_graph, ctx.logits);
  ctx.pred_graph = ggml_new_graph(c);
  ggml_build_forward_expand(ctx.pred_graph, keep);
}

bool project_encoder(const JointBlock& joint, ggml_backend_t backend, const float* frames, int T, int d,
                     std::vector<float>& out) {
  if (!backend || !joint.enc_w || !frames || T < 1 || d < 1) return false;
  ggml_context* c = no_alloc_context(6, 1);
  if (!c) return false;
  ggml_tensor* x = ggml_new_tensor_2d(c, GGML_TYPE_F32, d, T);
  ggml_set_input(x);
  ggml_tensor* y = product(c, joint.enc_w, x, joint.enc_b);
  ggml_set_output(y);
  ggml_backend_buffer_t buf = ggml_backend_alloc_ctx_tensors(c, backend);
  bool ok = false;
  if (buf) {
    ggml_cgraph* g = ggml_new_graph(c);
    ggml_build_forward_expand(g, y);
    // Reads T x d floats from `frames`, one frame after another.
    ggml_backend_tensor_set(x, frames, 0, ggml_nbytes(x));
    if (ggml_backend_graph_compute(backend, g) == GGML_STATUS_SUCCESS) {
      // The result has `hidden` values a frame, with frame t starting at t x hidden. On failure
      // `out` is not touched.
      out.resize(size_t(T) * size_t(joint.hidden));
      ggml_backend_tensor_get(y, out.data(), 0, ggml_nbytes(y));
      ok = true;
    }
    safe_buffer_free(buf);
  }
  ggml_free(c);
  return ok;
}

const float* predictor_step(const ParakeetDecoder& dec, DecodeContext& ctx, int32_t last,
                            const PredictorState& committed, PredictorState& candidate, std::vector<float>& scratch) {
  const int H = dec.pred_hidden;
  const size_t L = ctx.h_in.size();
  // A token id outside the vocabulary, such as -1, feeds a zero vector; this is how a step without
  // a previous token is made.
  scratch.assign(size_t(H), 0.0f);
  if (last >= 0 && last < dec.vocab) {
    const float* row = dec.embedding.data() + size_t(last) * size_t(H);
    std::copy(row, row + H, scratch.begin());
  }
  const size_t bytes = size_t(H) * sizeof(float);
  ggml_backend_tensor_set(ctx.x, scratch.data(), 0, bytes);
  for (size_t l = 0; l < L; ++l) {
    // The graph keeps no state of its own between steps: it is loaded from `committed` each time,
    // so a step can be repeated or discarded freely.
    ggml_backend_tensor_set(ctx.h_in[l], committed.h[l].data(), 0, bytes);
    ggml_backend_tensor_set(ctx.c_in[l], committed.c[l].data(), 0, bytes);
  }
  const int code = ggml_backend_graph_compute(ctx.step ? ctx.step : ctx.backend, ctx.lstm_graph);
  if (code != GGML_STATUS_SUCCESS) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: predictor compute failed (%d)", code);
    return nullptr;
  }
  // Results go to the candidate alone. The committed state changes only when the caller swaps the
  // two.
  for (size_t l = 0; l < L; ++l) {
    ggml_backend_tensor_get(ctx.h_out[l], candidate.h[l].data(), 0, bytes);
    ggml_backend_tensor_get(ctx.c_out[l], candidate.c[l].data(), 0, bytes);
  }
  // Points into the candidate's storage. As swap_predictor_state() moves no values, the pointer
  // stays valid after a swap and then refers to the committed state.
  return candidate.h[L - 1].data();
}

bool project_predictor(const JointBlock& joint, DecodeContext& ctx, const float* g) {
  // The result stays in ctx.pred_proj, where later joint steps find it; `g` must hold d_pred
  // floats.
  ggml_backend_tensor_set(ctx.pred_in, g, 0, size_t(joint.d_pred) * sizeof(float));
  const int code = ggml_backend_graph_compute(ctx.step ? ctx.step : ctx.backend, ctx.pred_graph);
  if (code != GGML_STATUS_SUCCESS) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: joint predictor projection failed (%d)", code);
    return false;
  }
  return true;
}

bool joint_step(const JointBlock& joint, DecodeContext& ctx, const float* enc_row, const float* g,
                std::vector<float>& logits) {
  const int N = joint.n_out;
  if (logits.size() < size_t(N)) logits.resize(size_t(N));
  // A null `g` means the predictor has not moved, so the projection from an earlier call is used
  // again. The first call needs a real one.
  if (g && !project_predictor(joint, ctx, g)) return false;
  ggml_backend_t on = ctx.step ? ctx.step : ctx.backend;
  ggml_backend_tensor_set(ctx.enc_in, enc_row, 0, size_t(joint.hidden) * sizeof(float));
  const int code = ggml_backend_graph_compute(on, ctx.joint_graph);
  if (code != GGML_STATUS_SUCCESS) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: joint compute failed (%d)", code);
    return false;
  }
  // Only the first N entries are written; a longer vector keeps its size and its old tail.
  ggml_backend_tensor_get(ctx.logits, logits.data(), 0, size_t(N) * sizeof(float));
  // Shifts every value by one constant: choices and confidences stay.
  if (dump_enabled()) log_softmax(logits.data(), N);
  return true;
}

void release_decode_context(DecodeContext& ctx) {
  safe_buffer_free(ctx.joint_buffer);
  ctx.joint_buffer = nullptr;
  if (ctx.joint_ctx) ggml_free(ctx.joint_ctx);
  ctx.joint_ctx = nullptr;
  // The graphs live inside the context just freed, so their pointers are only cleared. ctx.step is
  // cleared without being freed, as it is not released here.
  ctx.joint_graph = nullptr;
  ctx.pred_graph = nullptr;
  ctx.step = nullptr;
  safe_buffer_free(ctx.lstm_buffer);
  ctx.lstm_buffer = nullptr;
  if (ctx.lstm_ctx) ggml_free(ctx.lstm_ctx);
  ctx.lstm_ctx = nullptr;
  ctx.lstm_graph = nullptr;
  // The pool has to go while the back-end still exists, because both the detaching call and the
  // lookup of the free function go through it.
  if (ctx.backend && ctx.threadpool) {
    ggml_backend_dev_t dev = ggml_backend_get_device(ctx.backend);
    ggml_backend_reg_t reg = dev ? ggml_backend_dev_backend_reg(dev) : nullptr;
    using PoolFree = void (*)(ggml_threadpool_t);
    auto pool_free = reg ? reinterpret_cast<PoolFree>(ggml_backend_reg_get_proc_address(reg, "ggml_threadpool_free"))
                         : nullptr;
    // The back-end must not keep a pointer to the freed pool.
    if (pool_free) {
      using SetPool = void (*)(ggml_backend_t, ggml_threadpool_t);
      auto set_pool = reinterpret_cast<SetPool>(
          ggml_backend_reg_get_proc_address(reg, "ggml_backend_cpu_set_threadpool"));
      if (set_pool) set_pool(ctx.backend, nullptr);
      pool_free(ctx.threadpool);
    }
  }
  ctx.threadpool = nullptr;
  // Comes last, after the buffers and the pool that depend on it.
  safe_backend_free(ctx.backend);
  ctx.backend = nullptr;
  ctx.ready = false;
}

}  // namespace transcribe::parakeet
