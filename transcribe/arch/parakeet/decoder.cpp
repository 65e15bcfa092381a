#include "arch/parakeet/decoder.h"

#include <ggml-cpu.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "arch/parakeet/boosting.h"
#include "arch/parakeet/decoder_weights.h"
#include "backend.h"
#include "dump.h"
#include "logging.h"
#include "row_product.h"
#include "row_team.h"
#include "q8_product.h"

namespace transcribe::parakeet {

namespace {

constexpr int kStepThreadsMax = 4;

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Lowest index among equal maxima.
int argmax(const float* v, int n) {
  int best = 0;
  for (int i = 1; i < n; ++i)
    if (v[i] > v[best]) best = i;
  return best;
}

void log_softmax(float* v, int n) {
  if (n < 1) return;
  const float m = *std::max_element(v, v + n);
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += std::exp(double(v[i] - m));
  const float shift = m + float(std::log(s));
  for (int i = 0; i < n; ++i) v[i] -= shift;
}

// The confidence's two passes over the V logits, in blocks (a decoder's
// team shares them; each block's sums are in index order and the blocks'
// in block order, so the result is the same on any number of threads): the
// exponentials e_i = exp(l_i − m) with their double sum, then the entropy's
// terms −p_i·ln(p_i + 1e-10) for p_i = e_i·inv.
constexpr int kConfidenceBlock = 1024;

int confidence_blocks(int V) { return (V + kConfidenceBlock - 1) / kConfidenceBlock; }

double block_exp(const float* logits, float m, int V, int u, float* e) {
  double s = 0.0;
  for (int i = u * kConfidenceBlock, end = std::min(V, i + kConfidenceBlock); i < end; ++i) {
    e[i] = std::exp(logits[i] - m);
    s += double(e[i]);
  }
  return s;
}

double block_entropy(const float* e, float inv, int V, int u) {
  double S = 0.0;
  for (int i = u * kConfidenceBlock, end = std::min(V, i + kConfidenceBlock); i < end; ++i) {
    const float p = e[i] * inv;
    S -= double(p) * std::log(double(p) + 1e-10);
  }
  return S;
}

float confidence_of(double S, int V) {
  const double lnV = std::log(double(V));
  if (lnV <= 0.0) return 1.0f;
  return float(1.0 - S / lnV);
}

ggml_context* no_alloc_context(size_t n_tensors, size_t graphs) {
  ggml_init_params p{};
  p.mem_size = ggml_tensor_overhead() * n_tensors + graphs * ggml_graph_overhead();
  p.mem_buffer = nullptr;
  p.no_alloc = true;
  return ggml_init(p);
}

void dump_vec(const char* name, const float* data, int64_t n, const char* stage) {
  const int64_t shape[1] = {n};
  dump_host_f32(name, data, n, shape, 1, stage);
}

// The token chosen at one step: the unboosted best class, or, when the
// boosting graph is active and that class is a token, the best token of the
// boosted copy (the blank forced out).
int choose_token(const float* logits, int V, int blank, const BoostingGraph* boost, int32_t state,
                 std::vector<float>& copy) {
  int k = argmax(logits, V);
  if (boost && boost->nodes.size() >= 2 && k != blank) {
    copy.assign(logits, logits + V);
    boost->apply(state, copy.data(), V, blank);
    if (blank >= 0 && blank < V) copy[size_t(blank)] = -std::numeric_limits<float>::infinity();
    k = argmax(copy.data(), V);
  }
  return k;
}

// Threads for the step graphs: the run's count, but no more than 4 (the
// steps are products over 20 to 50 MB of weights, bound by memory rather
// than arithmetic) and no more than the cores free when the loop starts,
// even when the caller asked for more: one worker without a core stalls
// every barrier of every step.
int step_thread_count(int n_threads) {
  return std::max(1, std::min({n_threads, kStepThreadsMax, int(default_thread_count())}));
}

// Chooses, by measuring the joint rows it times, between the calling thread
// alone and a small pool for the step graphs. Every joint row costs the same
// (one product over the output weights), so the two are compared on it:
// the rows of a probe window alternate between them, the faster one serves
// the next rows (200, or up to 1,600 while the single thread keeps winning),
// then the next probe starts. On a quiet machine the
// pool pulls the weights several times faster; on a busy one a pool worker
// that loses its core stalls every barrier of every step, and the probe
// falls back to the single thread within a few steps.
template <class Choice>
class StepPacer {
 public:
  StepPacer() = default;
  void set(Choice one, Choice many) {
    one_ = one;
    many_ = many;
    chosen_ = one;
  }
  Choice current() const {
    if (!many_) return one_;
    if (probe_ < kProbe) return (probe_ % 2) ? many_ : one_;
    return chosen_;
  }
  // The time of the joint row just computed on current().
  void record(int64_t us) {
    if (!many_) return;
    if (probe_ < kProbe) {
      // The first pair warms both up and is not counted.
      if (probe_ >= 2) ((probe_ % 2) ? many_us_ : one_us_) += us;
      if (++probe_ == kProbe) {
        chosen_ = many_us_ < one_us_ ? many_ : one_;
        // Each time the single thread wins, the pool is tried half as often.
        period_ = chosen_ == many_ ? kSteady : std::min(2 * period_, 8 * kSteady);
        steady_ = 0;
      }
    } else if (++steady_ >= period_) {
      probe_ = 0;
      one_us_ = many_us_ = 0;
    }
  }

 private:
  static constexpr int kProbe = 2 + 6;  // warm-up pair, then 3 rows on each
  static constexpr int kSteady = 200;
  Choice one_{}, many_{}, chosen_{};
  int probe_ = 0, steady_ = 0, period_ = kSteady;
  int64_t one_us_ = 0, many_us_ = 0;
};

struct Chrono {
  int64_t proj = 0, pred = 0, joint = 0, conf = 0;
};

// The steps computed directly over the one-row layouts, without step graphs:
// each product's groups of 32 rows are the units a small team takes as they
// come (RowTeam). An LSTM layer's unit is a group of 8 hidden units: its
// four gates' rows of Wx and Wh, then those units' cell and output, so a
// layer is one pass; the second layer's Wh·h, which does not wait for the
// first layer, is computed in the first layer's pass. The predictor's share
// of the joint network, its activation and its quantization are one pass
// (one unit per block of 32), the output layer another. The float operations
// after the products are ggml's (the same functions, in the same order).
class RowSteps {
 public:
  RowSteps(const ParakeetDecoder& dec, const DecoderRowWeights& w) : w_(w) {
    H_ = dec.pred_hidden;
    L_ = int(dec.layers.size());
    J_ = dec.joint.hidden;
    N_ = dec.joint.n_out;
    xq_.resize(H_);
    uq_.resize(H_);
    aq_.resize(J_);
    hq_.resize(size_t(L_));
    for (Q8Row& h : hq_) h.resize(H_);
    gx_.assign(size_t(L_), std::vector<float>(size_t(4 * H_)));
    gh_ = gx_;
    pred_proj_.assign(size_t(J_), 0.0f);
    a_.assign(size_t(J_), 0.0f);
    output_.assign(size_t(w.out_w.outputs()), 0.0f);
    activation_ = dec.joint.activation == "relu" ? 1 : dec.joint.activation == "sigmoid" ? 2 : 0;
  }

  void start(int threads) { team_ = std::make_unique<RowTeam>(threads); }
  int team_size() const { return team_ ? team_->size() : 1; }

  // The LSTM step from the committed state fed with `input` (H floats)
  // into the candidate, then the predictor's share of the joint network.
  void predictor(const float* input, const PredictorState& committed, PredictorState& candidate, bool alone) {
    alone_ = alone;
    committed_ = &committed;
    candidate_ = &candidate;
    xq_.quantize(input);
    for (int l = 0; l < L_; ++l) hq_[size_t(l)].quantize(committed.h[size_t(l)].data());
    const int64_t G = H_ / 8;
    team_->run(&RowSteps::first_layer, this, G * L_, alone_);
    for (layer_ = 1; layer_ < L_; ++layer_) {
      uq_.quantize(candidate.h[size_t(layer_ - 1)].data());
      team_->run(&RowSteps::next_layer, this, G, alone_);
    }
    uq_.quantize(candidate.h[size_t(L_ - 1)].data());
    with_predictor_ = true;
  }

  // token_confidence of the logits, its blocks shared by the team.
  float confidence(const float* logits, int V, std::vector<float>& e, bool alone) {
    if (V <= 1) return 1.0f;
    logits_ = logits;
    V_ = V;
    m_ = *std::max_element(logits, logits + V);
    e.resize(size_t(V));
    e_ = e.data();
    const int n = confidence_blocks(V);
    sums_.assign(size_t(n), 0.0);
    team_->run(&RowSteps::exponentials, this, n, alone);
    double s = 0.0;
    for (double v : sums_) s += v;
    inv_ = float(1.0 / s);
    team_->run(&RowSteps::entropies, this, n, alone);
    double S = 0.0;
    for (double v : sums_) S += v;
    return confidence_of(S, V);
  }

  // The N joint outputs for an encoder projection row, with the predictor's
  // share last computed; the microseconds of the output layer's pass, which
  // costs the same at every step.
  int64_t joint(const float* enc_row, std::vector<float>& logits, bool alone) {
    alone_ = alone;
    enc_row_ = enc_row;
    team_->run(with_predictor_ ? &RowSteps::predictor_part : &RowSteps::activation, this, J_ / 32, alone_);
    with_predictor_ = false;
    const int64_t pairs = (w_.out_w.groups() + 1) / 2;
    const int64_t t0 = now_us();
    team_->run(&RowSteps::output, this, pairs, alone_);
    const int64_t us = now_us() - t0;
    if (logits.size() < size_t(N_)) logits.resize(size_t(N_));
    std::copy(output_.begin(), output_.begin() + N_, logits.begin());
    return us;
  }

 private:
  static float sigmoid(float v) { return 1.f / (1.f + expf(-v)); }

  // The four gates of units 8g to 8g+7 of layer l, then their cell and output.
  void cell(int l, int64_t g) {
    const float* bx = gx_[size_t(l)].data() + 32 * g;
    const float* bh = gh_[size_t(l)].data() + 32 * g;
    const float* b = w_.layers[size_t(l)].bias.data() + 32 * g;
    const float* c_in = committed_->c[size_t(l)].data();
    float* c_out = candidate_->c[size_t(l)].data();
    float* h_out = candidate_->h[size_t(l)].data();
    for (int u = 0; u < 8; ++u) {
      float v[4];
      for (int q = 0; q < 4; ++q) v[q] = (bx[8 * q + u] + bh[8 * q + u]) + b[8 * q + u];
      const float ig = sigmoid(v[0]), fg = sigmoid(v[1]), gg = tanhf(v[2]), og = sigmoid(v[3]);
      const int64_t i = 8 * g + u;
      const float ci = fg * c_in[i];
      const float cg = ig * gg;
      c_out[i] = ci + cg;
      h_out[i] = og * tanhf(c_out[i]);
    }
  }

  static void first_layer(void* p, int64_t u) {
    auto& s = *static_cast<RowSteps*>(p);
    const int64_t G = s.H_ / 8;
    const int l = int(u / G);
    const int64_t g = u % G;
    const DecoderRowWeights::Layer& c = s.w_.layers[size_t(l)];
    row_product(c.wh, s.hq_[size_t(l)], g, g + 1, s.gh_[size_t(l)].data());
    if (l == 0) {
      row_product(c.wx, s.xq_, g, g + 1, s.gx_[0].data());
      s.cell(0, g);
    }
  }

  static void next_layer(void* p, int64_t g) {
    auto& s = *static_cast<RowSteps*>(p);
    row_product(s.w_.layers[size_t(s.layer_)].wx, s.uq_, g, g + 1, s.gx_[size_t(s.layer_)].data());
    s.cell(s.layer_, g);
  }

  // Block k of the joint's hidden row: act(enc + pred), quantized.
  void activate(int64_t k) {
    float* a = a_.data() + 32 * k;
    const float* e = enc_row_ + 32 * k;
    const float* p = pred_proj_.data() + 32 * k;
    for (int i = 0; i < 32; ++i) {
      const float z = e[i] + p[i];
      a[i] = activation_ == 1 ? (z > 0.f ? z : 0.f) : activation_ == 2 ? sigmoid(z) : tanhf(z);
    }
    aq_.quantize_block(a, k);
  }

  static void predictor_part(void* p, int64_t k) {
    auto& s = *static_cast<RowSteps*>(p);
    row_product(s.w_.pred_w, s.uq_, k, k + 1, s.pred_proj_.data());
    for (int64_t i = 32 * k; i < 32 * k + 32; ++i) s.pred_proj_[size_t(i)] += s.w_.pred_b[size_t(i)];
    s.activate(k);
  }

  static void activation(void* p, int64_t k) { static_cast<RowSteps*>(p)->activate(k); }

  static void exponentials(void* p, int64_t u) {
    auto& s = *static_cast<RowSteps*>(p);
    s.sums_[size_t(u)] = block_exp(s.logits_, s.m_, s.V_, int(u), s.e_);
  }

  static void entropies(void* p, int64_t u) {
    auto& s = *static_cast<RowSteps*>(p);
    s.sums_[size_t(u)] = block_entropy(s.e_, s.inv_, s.V_, int(u));
  }

  static void output(void* p, int64_t u) {
    auto& s = *static_cast<RowSteps*>(p);
    const int64_t g0 = 2 * u, g1 = std::min(g0 + 2, s.w_.out_w.groups());
    row_product(s.w_.out_w, s.aq_, g0, g1, s.output_.data());
    for (int64_t i = 32 * g0; i < 32 * g1; ++i) s.output_[size_t(i)] += s.w_.out_b[size_t(i)];
  }

  const DecoderRowWeights& w_;
  int H_ = 0, L_ = 0, J_ = 0, N_ = 0, layer_ = 0, activation_ = 0;
  bool alone_ = true, with_predictor_ = false;
  Q8Row xq_, uq_, aq_;
  std::vector<Q8Row> hq_;
  std::vector<std::vector<float>> gx_, gh_;
  std::vector<float> pred_proj_, a_, output_;
  const PredictorState* committed_ = nullptr;
  PredictorState* candidate_ = nullptr;
  const float* enc_row_ = nullptr;
  const float* logits_ = nullptr;
  float* e_ = nullptr;
  float m_ = 0.0f, inv_ = 0.0f;
  int V_ = 0;
  std::vector<double> sums_;
  std::unique_ptr<RowTeam> team_;
};

}  // namespace

void resize_predictor_state(PredictorState& s, int L, int H) {
  s.h.assign(size_t(std::max(L, 0)), std::vector<float>(size_t(std::max(H, 0)), 0.0f));
  s.c.assign(size_t(std::max(L, 0)), std::vector<float>(size_t(std::max(H, 0)), 0.0f));
}

void swap_predictor_state(PredictorState& committed, PredictorState& candidate) {
  std::swap(committed.h, candidate.h);
  std::swap(committed.c, candidate.c);
}

void build_decode_context(DecodeContext& ctx, const ParakeetDecoder& dec, int n_threads) {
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
    auto set_n = reinterpret_cast<ggml_backend_set_n_threads_t>(
        ggml_backend_reg_get_proc_address(reg, "ggml_backend_set_n_threads"));
    if (set_n) set_n(ctx.backend, m);
    using PoolNew = ggml_threadpool_t (*)(ggml_threadpool_params*);
    using SetPool = void (*)(ggml_backend_t, ggml_threadpool_t);
    auto pool_new = reinterpret_cast<PoolNew>(ggml_backend_reg_get_proc_address(reg, "ggml_threadpool_new"));
    auto set_pool = reinterpret_cast<SetPool>(
        ggml_backend_reg_get_proc_address(reg, "ggml_backend_cpu_set_threadpool"));
    if (pool_new && set_pool) {
      ggml_threadpool_params tp = ggml_threadpool_params_default(m);
      ctx.threadpool = pool_new(&tp);
      if (ctx.threadpool) set_pool(ctx.backend, ctx.threadpool);
    }
  }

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
    u = h_out;
  }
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
  ggml_tensor* z = ggml_add(c, ctx.enc_in, ctx.pred_proj);
  ggml_tensor* a;
  if (joint.activation == "relu") {
    a = ggml_relu(c, z);
  } else if (joint.activation == "sigmoid") {
    a = ggml_sigmoid(c, z);
  } else {
    a = ggml_tanh(c, z);
  }
  ctx.logits = product(c, joint.out_w, a, joint.out_b);
  ggml_set_output(ctx.logits);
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
    ggml_backend_tensor_set(x, frames, 0, ggml_nbytes(x));
    if (ggml_backend_graph_compute(backend, g) == GGML_STATUS_SUCCESS) {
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
  scratch.assign(size_t(H), 0.0f);
  if (last >= 0 && last < dec.vocab) {
    const float* row = dec.embedding.data() + size_t(last) * size_t(H);
    std::copy(row, row + H, scratch.begin());
  }
  const size_t bytes = size_t(H) * sizeof(float);
  ggml_backend_tensor_set(ctx.x, scratch.data(), 0, bytes);
  for (size_t l = 0; l < L; ++l) {
    ggml_backend_tensor_set(ctx.h_in[l], committed.h[l].data(), 0, bytes);
    ggml_backend_tensor_set(ctx.c_in[l], committed.c[l].data(), 0, bytes);
  }
  const int code = ggml_backend_graph_compute(ctx.step ? ctx.step : ctx.backend, ctx.lstm_graph);
  if (code != GGML_STATUS_SUCCESS) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: predictor compute failed (%d)", code);
    return nullptr;
  }
  for (size_t l = 0; l < L; ++l) {
    ggml_backend_tensor_get(ctx.h_out[l], candidate.h[l].data(), 0, bytes);
    ggml_backend_tensor_get(ctx.c_out[l], candidate.c[l].data(), 0, bytes);
  }
  return candidate.h[L - 1].data();
}

bool project_predictor(const JointBlock& joint, DecodeContext& ctx, const float* g) {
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
  if (g && !project_predictor(joint, ctx, g)) return false;
  ggml_backend_t on = ctx.step ? ctx.step : ctx.backend;
  ggml_backend_tensor_set(ctx.enc_in, enc_row, 0, size_t(joint.hidden) * sizeof(float));
  const int code = ggml_backend_graph_compute(on, ctx.joint_graph);
  if (code != GGML_STATUS_SUCCESS) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: joint compute failed (%d)", code);
    return false;
  }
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
  ctx.joint_graph = nullptr;
  ctx.pred_graph = nullptr;
  ctx.step = nullptr;
  safe_buffer_free(ctx.lstm_buffer);
  ctx.lstm_buffer = nullptr;
  if (ctx.lstm_ctx) ggml_free(ctx.lstm_ctx);
  ctx.lstm_ctx = nullptr;
  ctx.lstm_graph = nullptr;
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
  safe_backend_free(ctx.backend);
  ctx.backend = nullptr;
  ctx.ready = false;
}

float token_confidence(const float* logits, int V, std::vector<float>& scratch) {
  if (V <= 1) return 1.0f;
  const float m = *std::max_element(logits, logits + V);
  scratch.resize(size_t(V));
  const int n = confidence_blocks(V);
  double s = 0.0;
  for (int u = 0; u < n; ++u) s += block_exp(logits, m, V, u, scratch.data());
  const float inv = float(1.0 / s);
  double S = 0.0;
  for (int u = 0; u < n; ++u) S += block_entropy(scratch.data(), inv, V, u);
  return confidence_of(S, V);
}

namespace {

// What the two transducer decoders share: the decode context, the states,
// the encoder projection, and the per-step helpers.
struct Transducer {
  const ParakeetDecoder& dec;
  DecodeContext ctx;
  PredictorState committed, candidate;
  std::vector<float> enc_proj, logits, scratch, boosted, conf_scratch;
  Chrono chrono;
  int64_t steps = 0, updates = 0;
  const float* g = nullptr;
  StepPacer<ggml_backend_t> pacer;
  // The steps over the one-row layouts, when the decoder has them for the
  // kernel in use; the team's size or the calling thread alone, as measured.
  std::unique_ptr<RowSteps> direct;
  StepPacer<int> pacer_direct;

  explicit Transducer(const ParakeetDecoder& d) : dec(d) {}
  ~Transducer() { release_decode_context(ctx); }
  Transducer(const Transducer&) = delete;
  Transducer& operator=(const Transducer&) = delete;

  // Readies a decode: the step graphs on their own back-end, empty predictor states
  // (committed and candidate), and the joint network's encoder projection of every frame
  // computed once. TRANSCRIBE_OK, or the status that ends the decode
  // (TRANSCRIBE_ERR_BACKEND: a graph failed).
  transcribe_status prepare(const float* frames, int T, int d, CpuWorkers* workers, int n_threads) {
    build_decode_context(ctx, dec, 1);
    if (ctx.ready) build_joint_graph(ctx, dec.joint, ctx.backend);
    if (!ctx.ready || !ctx.joint_graph) {
      transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: ggml decode graph build failed");
      return TRANSCRIBE_ERR_BACKEND;
    }
    const int L = int(dec.layers.size());
    resize_predictor_state(committed, L, dec.pred_hidden);
    resize_predictor_state(candidate, L, dec.pred_hidden);
    const int64_t t0 = now_us();
    ggml_backend_t all = workers && workers->backend ? workers->backend : ctx.backend;
    const bool ok = project_encoder(dec.joint, all, frames, T, d, enc_proj);
    chrono.proj = now_us() - t0;
    if (!ok) {
      transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: enc_proj graph failed");
      return TRANSCRIBE_ERR_BACKEND;
    }
    if (dec.row_weights && dec.row_weights->usable()) {
      direct = std::make_unique<RowSteps>(dec, *dec.row_weights);
      const int n = std::max(1, std::min(n_threads, int(default_thread_count())));
      direct->start(n);
      pacer_direct.set(1, n >= 2 ? n : 0);
    } else {
      pacer.set(ctx.backend, workers ? workers->steps(step_thread_count(n_threads)) : nullptr);
    }
    return TRANSCRIBE_OK;
  }

  bool step_direct(int t, bool run_predictor, int32_t last) {
    const bool alone = pacer_direct.current() == 1;
    const int H = dec.pred_hidden;
    if (run_predictor) {
      const int64_t t0 = now_us();
      scratch.assign(size_t(H), 0.0f);
      if (last >= 0 && last < dec.vocab) {
        const float* row = dec.embedding.data() + size_t(last) * size_t(H);
        std::copy(row, row + H, scratch.begin());
      }
      direct->predictor(scratch.data(), committed, candidate, alone);
      chrono.pred += now_us() - t0;
    }
    const int64_t t0 = now_us();
    const int64_t output_us = direct->joint(enc_proj.data() + size_t(t) * size_t(dec.joint.hidden), logits, alone);
    if (dump_enabled()) log_softmax(logits.data(), dec.joint.n_out);
    chrono.joint += now_us() - t0;
    pacer_direct.record(output_us);
    return true;
  }

  // One step at frame t: the predictor when asked, then the joint network.
  bool step(int t, bool run_predictor, int32_t last) {
    ++steps;
    if (run_predictor) ++updates;
    if (direct) return step_direct(t, run_predictor, last);
    ctx.step = pacer.current();
    if (run_predictor) {
      const int64_t t0 = now_us();
      g = predictor_step(dec, ctx, last, committed, candidate, scratch);
      const bool ok = g && project_predictor(dec.joint, ctx, g);
      chrono.pred += now_us() - t0;
      if (!ok) return false;
    } else {
      g = candidate.h.back().data();
    }
    const int64_t t0 = now_us();
    const bool ok = joint_step(dec.joint, ctx, enc_proj.data() + size_t(t) * size_t(dec.joint.hidden), nullptr, logits);
    const int64_t t1 = now_us();
    chrono.joint += t1 - t0;
    pacer.record(t1 - t0);
    return ok;
  }

  float confidence() {
    const int64_t t0 = now_us();
    const float c = direct ? direct->confidence(logits.data(), dec.vocab, conf_scratch, pacer_direct.current() == 1)
                           : token_confidence(logits.data(), dec.vocab, conf_scratch);
    chrono.conf += now_us() - t0;
    return c;
  }

  void dump_first_step() {
    if (!dump_enabled()) return;
    const int H = dec.pred_hidden;
    dump_vec("dec.embed.0", scratch.data(), H, "decoder.embed");
    char name[64];
    for (size_t l = 0; l < candidate.h.size(); ++l) {
      std::snprintf(name, sizeof name, "dec.lstm.%d.h.0", int(l));
      dump_vec(name, candidate.h[l].data(), H, "decoder.lstm");
      std::snprintf(name, sizeof name, "dec.lstm.%d.c.0", int(l));
      dump_vec(name, candidate.c[l].data(), H, "decoder.lstm");
    }
    dump_vec("dec.joint.0", logits.data(), dec.joint.n_out, "decoder.joint");
  }

  double ms(int64_t us) const { return double(us) / 1000.0; }

  void count(DecodeCounts* counts, size_t emitted) const {
    if (!counts) return;
    counts->steps = steps;
    counts->emitted = int64_t(emitted);
    counts->predictor_updates = updates;
    counts->predictor_us = chrono.pred;
    counts->joint_us = chrono.joint;
    counts->confidence_us = chrono.conf;
    counts->projection_us = chrono.proj;
  }
};

}  // namespace

transcribe_status decode_tdt(const ParakeetDecoder& dec, const float* frames, int T, int d, int n_threads,
                             std::vector<TokenEmission>& out, const BoostingGraph* boost, CpuWorkers* workers,
                             DecodeCounts* counts) {
  if (!frames || T < 1 || d < 1) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (d != dec.joint.d_enc) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: enc d_model mismatch (got %d, expected %d)", d,
                   dec.joint.d_enc);
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  Transducer td(dec);
  if (const transcribe_status s = td.prepare(frames, T, d, workers, n_threads); s != TRANSCRIBE_OK) return s;

  const int V = dec.vocab;
  const int blank = dec.blank;
  const int Q = int(dec.durations.size());
  const int max_symbols = dec.max_symbols;
  const bool global = dec.symbol_budget_global;
  const int64_t cap = 16 * int64_t(T) + 1024;
  int64_t budget = int64_t(max_symbols) * T;
  int64_t it = 0;
  // 64 bits: a frame plus a duration from the file never wraps below zero.
  int64_t t = 0;
  int s = 0;
  int32_t last = -1, state = 0;
  bool run_predictor = true;
  const size_t emitted_before = out.size();

  while (true) {
    if (it >= cap) break;
    if (global && budget < 1) break;
    if (!td.step(int(t), run_predictor, last)) return TRANSCRIBE_ERR_BACKEND;
    const float* lg = td.logits.data();
    const int k = choose_token(lg, V, blank, boost, state, td.boosted);
    const int j = Q >= 2 ? argmax(lg + V, Q) : 0;
    const int dur = Q >= 1 ? dec.durations[size_t(j)] : 1;
    if (it == 0) td.dump_first_step();
    if (k != blank) {
      out.push_back({k, td.confidence(), int32_t(t), dur});
      swap_predictor_state(td.committed, td.candidate);
      if (boost) state = boost->next_state(state, k);
      last = k;
    }
    ++it;
    run_predictor = k != blank;
    if (global) {
      --budget;
      t += (k == blank && dur == 0) ? 1 : dur;
    } else {
      t += dur;
      if (dur > 0) {
        s = 0;
      } else if (max_symbols >= 1 && s + 1 >= max_symbols) {
        s = 0;
        t += 1;
      } else if (k == blank && max_symbols >= 1 && (it - 1) + (max_symbols - s) < cap) {
        // The identical blank steps that would follow are counted, not computed.
        it = (it - 1) + (max_symbols - s);
        s = 0;
        t += 1;
      } else {
        s += 1;
      }
    }
    if (t >= T) break;
  }

  td.count(counts, out.size() - emitted_before);
  const Chrono& c = td.chrono;
  transcribe_log(TRANSCRIBE_LOG_DEBUG,
                 "decoder: %d iters, %d tokens, T_enc=%d  enc_proj=%.1f ms  pred=%.1f ms  joint=%.1f ms  "
                 "conf=%.1f ms  total=%.1f ms  per_iter=%.0f us",
                 int(it), int(out.size() - emitted_before), T, td.ms(c.proj), td.ms(c.pred), td.ms(c.joint),
                 td.ms(c.conf), td.ms(c.proj + c.pred + c.joint + c.conf),
                 double(c.pred + c.joint) / double(std::max<int64_t>(it, 1)));
  if (it >= cap && !global) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: hit iteration cap (%d) — pathological logits or loop bug",
                   int(cap));
    return TRANSCRIBE_ERR_BACKEND;
  }
  return TRANSCRIBE_OK;
}

transcribe_status decode_rnnt(const ParakeetDecoder& dec, const float* frames, int T, int d, int n_threads,
                              std::vector<TokenEmission>& out, const BoostingGraph* boost, CpuWorkers* workers,
                              DecodeCounts* counts) {
  if (!frames || T < 1 || d < 1) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (d != dec.joint.d_enc) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder (rnnt): enc d_model mismatch (got %d, expected %d)", d,
                   dec.joint.d_enc);
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  Transducer td(dec);
  if (const transcribe_status s = td.prepare(frames, T, d, workers, n_threads); s != TRANSCRIBE_OK) return s;

  const int V = dec.vocab;
  const int blank = dec.blank;
  const int max_symbols = dec.max_symbols;
  const int64_t cap = 16 * int64_t(T) + 1024;
  int64_t it = 0;
  int j = 0, sym = 0;
  int32_t last = -1, state = 0;
  const size_t emitted_before = out.size();

  bool end = false;
  while (!end) {
    sym += 1;
    bool run_predictor = true;
    int k;
    while (true) {
      if (!td.step(j, run_predictor, last)) return TRANSCRIBE_ERR_BACKEND;
      k = choose_token(td.logits.data(), V, blank, boost, state, td.boosted);
      if (it == 0) td.dump_first_step();
      ++it;
      if (k != blank) break;
      j += 1;
      if (j >= T || it >= cap) {
        end = true;
        break;
      }
      run_predictor = false;
      sym = 1;
    }
    if (end) break;
    out.push_back({k, td.confidence(), j, 1});
    swap_predictor_state(td.committed, td.candidate);
    if (boost) state = boost->next_state(state, k);
    if (max_symbols >= 1 && sym >= max_symbols) {
      j += 1;
      sym = 0;
    }
    if (j >= T) break;
    last = k;
    if (it >= cap) break;
  }

  td.count(counts, out.size() - emitted_before);
  const Chrono& c = td.chrono;
  transcribe_log(TRANSCRIBE_LOG_DEBUG,
                 "decoder (rnnt): %d iters, %d tokens, T_enc=%d  enc_proj=%.1f ms  pred=%.1f ms  joint=%.1f ms  "
                 "conf=%.1f ms  total=%.1f ms",
                 int(it), int(out.size() - emitted_before), T, td.ms(c.proj), td.ms(c.pred), td.ms(c.joint),
                 td.ms(c.conf), td.ms(c.proj + c.pred + c.joint + c.conf));
  if (it >= cap) {
    transcribe_log(TRANSCRIBE_LOG_ERROR,
                   "parakeet decoder (rnnt): hit iteration cap (%d) — pathological logits or loop bug", int(cap));
    return TRANSCRIBE_ERR_BACKEND;
  }
  return TRANSCRIBE_OK;
}

transcribe_status decode_ctc(const ParakeetDecoder& dec, const float* frames, int T, int d, int /*n_threads*/,
                             std::vector<TokenEmission>& out) {
  if (!frames || T < 1 || d < 1) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (d != dec.ctc_width) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder (ctc): enc d_model mismatch (got %d, expected %d)", d,
                   dec.ctc_width);
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  const int C = dec.ctc_classes;
  const int64_t t0 = now_us();
  // One single-precision product over all frames: logits = frames · Wᵀ + b.
  std::vector<float> lp(size_t(T) * size_t(C));
  for (int f = 0; f < T; ++f) {
    const float* x = frames + size_t(f) * size_t(d);
    float* row = lp.data() + size_t(f) * size_t(C);
    for (int c = 0; c < C; ++c) {
      const float* w = dec.ctc_weight.data() + size_t(c) * size_t(d);
      float acc = 0.0f;
      for (int i = 0; i < d; ++i) acc += x[i] * w[i];
      row[c] = acc + dec.ctc_bias[size_t(c)];
    }
  }
  const double proj_ms = double(now_us() - t0) / 1000.0;
  for (int f = 0; f < T; ++f) log_softmax(lp.data() + size_t(f) * size_t(C), C);
  if (dump_enabled()) {
    dump_vec("dec.ctc.logprobs.0", lp.data(), C, "decoder.ctc.logprobs.0");
    const int64_t shape[2] = {T, C};
    dump_host_f32("dec.ctc.logprobs", lp.data(), int64_t(T) * C, shape, 2, "decoder.ctc.logprobs");
  }
  const size_t before = out.size();
  int prev = -1;
  for (int f = 0; f < T; ++f) {
    const float* row = lp.data() + size_t(f) * size_t(C);
    const int k = argmax(row, C);
    if (k != prev && k != dec.ctc_blank) out.push_back({k, std::exp(row[k]), f, 1});
    prev = k;
  }
  transcribe_log(TRANSCRIBE_LOG_DEBUG, "decoder (ctc): T_enc=%d  proj=%.1f ms  emitted=%d", T, proj_ms,
                 int(out.size() - before));
  return TRANSCRIBE_OK;
}

}  // namespace transcribe::parakeet
