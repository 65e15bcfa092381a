// Greedy decoders on constructed heads: constant joint outputs force one
// token and one duration at every step, so the loop rules (durations,
// symbol caps, budgets, ties, blanks) show in the emissions; random heads
// are compared step by step with a plain double-precision decoder.
#include "models/parakeet/decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "models/parakeet/boosting.h"
#include "models/parakeet/confidence.h"
#include "models/parakeet/step_graphs.h"
#include "cpu_threads.h"
#include "models/parakeet/tests/reference.h"

namespace tp = transcribe::parakeet;
using reference::Random;

namespace {

// The host weights of a transducer head.
struct Head {
  // d is the encoder width, H the predictor width, L the number of LSTM layers, V the token
  // classes with the blank as the last one, J the joint width. The sizes all differ except by
  // chance of a test's own choice, and fill() copies them into the decoder.
  int d = 2, H = 4, L = 1, V = 5, J = 3;
  std::vector<int32_t> durations = {0, 1, 2};
  std::string activation = "relu";
  std::vector<float> embed;                   // V × H
  // The 4H rows hold four blocks of H in the order input gate, forget gate, cell input, output
  // gate; lstm() below relies on that order.
  std::vector<std::vector<float>> wx, wh, b;  // per layer: 4H × H, 4H × H, 4H
  std::vector<float> enc_w, enc_b, pred_w, pred_b, out_w, out_b;
  // Width of a TDT output row: the V token logits come first, then one logit per duration, 5 + 3 =
  // 8 by default. It follows durations, so a test that changes them must also resize out_w and
  // out_b.
  int N() const { return V + int(durations.size()); }
};

// All weights are drawn from one generator, so a seed names one exact head. Adding, removing or
// reordering a draw changes every weight drawn after it, and with them the sequences the random
// tests run on.
Head random_head(uint32_t seed, int L = 2) {
  Random a(seed);
  Head t;
  t.L = L;
  t.embed = a.values(size_t(t.V * t.H), 1.0f);
  for (int l = 0; l < t.L; ++l) {
    t.wx.push_back(a.values(size_t(4 * t.H * t.H), 0.6f));
    t.wh.push_back(a.values(size_t(4 * t.H * t.H), 0.6f));
    t.b.push_back(a.values(size_t(4 * t.H), 0.3f));
  }
  t.enc_w = a.values(size_t(t.d * t.J), 1.0f);
  t.enc_b = a.values(size_t(t.J), 0.3f);
  t.pred_w = a.values(size_t(t.H * t.J), 1.0f);
  t.pred_b = a.values(size_t(t.J), 0.3f);
  t.out_w = a.values(size_t(t.J * t.N()), 2.0f);
  t.out_b = a.values(size_t(t.N()), 0.5f);
  return t;
}

// A head whose joint output is out_b whatever the inputs.
Head constant_head(const std::vector<float>& outputs, std::vector<int32_t> durations) {
  Head t = random_head(7, 1);
  // The durations must be in place before N() is read below: with the single duration {1}, N() is
  // 6 and out_w needs 3 * 6 = 18 zeros.
  t.durations = std::move(durations);
  t.out_w.assign(size_t(t.J * t.N()), 0.0f);
  t.out_b = outputs;
  // Cuts or pads the given logits to the exact output width; logits left out become 0.
  t.out_b.resize(size_t(t.N()), 0.0f);
  return t;
}

// n0 is the dimension that is contiguous in memory, so callers pass inputs first and outputs
// second. A weight matrix stored as one row of inputs per output can then be copied in as it
// stands.
ggml_tensor* place_tensor(ggml_context* ctx, int64_t n0, int64_t n1 = 1) {
  return n1 == 1 ? ggml_new_tensor_1d(ctx, GGML_TYPE_F32, n0) : ggml_new_tensor_2d(ctx, GGML_TYPE_F32, n0, n1);
}

// Fills the decoder as the model load does: F32 tensors on two CPU back-ends.
void fill(tp::ParakeetDecoder& dec, const Head& t, int kind, int max_symbols, bool global) {
  dec.kind = kind;
  dec.pred_hidden = t.H;
  dec.vocab = t.V;
  dec.embedding = t.embed;
  // Only kind 0, the TDT decoder, has durations. The tests use kind 1 for RNN-T, whose joint
  // output stops after the V token logits.
  dec.durations = kind == 0 ? t.durations : std::vector<int32_t>{};
  dec.max_symbols = max_symbols;
  dec.symbol_budget_global = global;
  // The blank is the last token class here, and the reference decoders below assume the same
  // index, V - 1.
  dec.blank = t.V - 1;
  dec.pred_backend = ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr);
  // The last field is no_alloc: the context holds only tensor descriptions, three per layer with
  // room for one more, and no weight data.
  ggml_init_params p{ggml_tensor_overhead() * size_t(3 * t.L + 1), nullptr, true};
  dec.pred_ctx = ggml_init(p);
  dec.layers.resize(size_t(t.L));
  for (int l = 0; l < t.L; ++l) {
    dec.layers[size_t(l)].wx = place_tensor(dec.pred_ctx, t.H, 4 * t.H);
    dec.layers[size_t(l)].wh = place_tensor(dec.pred_ctx, t.H, 4 * t.H);
    dec.layers[size_t(l)].bias = place_tensor(dec.pred_ctx, 4 * t.H);
  }
  // Gives memory to the tensors created so far in the context. It has to come after the last
  // place_tensor and before the first ggml_backend_tensor_set, which writes into that memory.
  dec.pred_buffer = ggml_backend_alloc_ctx_tensors(dec.pred_ctx, dec.pred_backend);
  for (int l = 0; l < t.L; ++l) {
    auto& pl = dec.layers[size_t(l)];
    // The byte count comes from the tensor, not from the vector, so the vector must hold at least
    // as many floats as the tensor or the copy reads past its end.
    ggml_backend_tensor_set(pl.wx, t.wx[size_t(l)].data(), 0, ggml_nbytes(pl.wx));
    ggml_backend_tensor_set(pl.wh, t.wh[size_t(l)].data(), 0, ggml_nbytes(pl.wh));
    ggml_backend_tensor_set(pl.bias, t.b[size_t(l)].data(), 0, ggml_nbytes(pl.bias));
  }
  dec.pred_ready = true;

  auto& j = dec.joint;
  j.d_enc = t.d;
  j.d_pred = t.H;
  j.hidden = t.J;
  // For kind 1 the output tensors take just V rows, so J * V weights and V biases are copied from
  // the head.
  j.n_out = kind == 0 ? t.N() : t.V;
  j.activation = t.activation;
  j.backend = ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr);
  ggml_init_params q{ggml_tensor_overhead() * 8, nullptr, true};
  j.ctx = ggml_init(q);
  j.enc_w = place_tensor(j.ctx, t.d, t.J);
  j.enc_b = place_tensor(j.ctx, t.J);
  j.pred_w = place_tensor(j.ctx, t.H, t.J);
  j.pred_b = place_tensor(j.ctx, t.J);
  j.out_w = place_tensor(j.ctx, t.J, j.n_out);
  j.out_b = place_tensor(j.ctx, j.n_out);
  j.buffer = ggml_backend_alloc_ctx_tensors(j.ctx, j.backend);
  ggml_backend_tensor_set(j.enc_w, t.enc_w.data(), 0, ggml_nbytes(j.enc_w));
  ggml_backend_tensor_set(j.enc_b, t.enc_b.data(), 0, ggml_nbytes(j.enc_b));
  ggml_backend_tensor_set(j.pred_w, t.pred_w.data(), 0, ggml_nbytes(j.pred_w));
  ggml_backend_tensor_set(j.pred_b, t.pred_b.data(), 0, ggml_nbytes(j.pred_b));
  ggml_backend_tensor_set(j.out_w, t.out_w.data(), 0, ggml_nbytes(j.out_w));
  ggml_backend_tensor_set(j.out_b, t.out_b.data(), 0, ggml_nbytes(j.out_b));
  j.ready = true;
}

// ---- plain reference of the predictor and the joint network --------------

struct RefState {
  // One vector of H values per layer, for the hidden state h and the cell state c.
  std::vector<std::vector<double>> h, c;
};

// Runs one predictor step through all layers and returns the top layer's output. The new state
// goes to out while in stays as it was, so a caller can drop the step by not copying out back. A
// negative last means no token has been emitted yet and feeds a zero vector instead of an
// embedding row.
std::vector<double> lstm(const Head& t, int last, const RefState& in, RefState& out) {
  std::vector<double> u(size_t(t.H), 0.0);
  if (last >= 0)
    for (int i = 0; i < t.H; ++i) u[size_t(i)] = t.embed[size_t(last * t.H + i)];
  // Gives out the right shape; the loop then overwrites each value.
  out = in;
  for (int l = 0; l < t.L; ++l) {
    // The bias is added once, with the input product; the recurrent product below has none.
    const auto gx = reference::linear(t.wx[size_t(l)], &t.b[size_t(l)], u, t.H, 4 * t.H);
    const auto gh = reference::linear(t.wh[size_t(l)], nullptr, in.h[size_t(l)], t.H, 4 * t.H);
    for (int i = 0; i < t.H; ++i) {
      // Picks unit i of gate block k from the sum of both products.
      auto g = [&](int k) { return gx[size_t(k * t.H + i)] + gh[size_t(k * t.H + i)]; };
      const double ig = reference::sigmoid(g(0)), fg = reference::sigmoid(g(1)), cg = std::tanh(g(2)),
                   og = reference::sigmoid(g(3));
      out.c[size_t(l)][size_t(i)] = fg * in.c[size_t(l)][size_t(i)] + ig * cg;
      out.h[size_t(l)][size_t(i)] = og * std::tanh(out.c[size_t(l)][size_t(i)]);
    }
    // The next layer takes this layer's new hidden state as its input.
    u = out.h[size_t(l)];
  }
  return out.h.back();
}

// Projects the encoder frame x and the predictor output g to J values each, adds them, applies the
// activation and maps the sum to n logits: N() for TDT, V for RNN-T.
std::vector<double> joint(const Head& t, const std::vector<double>& x, const std::vector<double>& g, int n) {
  const auto e = reference::linear(t.enc_w, &t.enc_b, x, t.d, t.J);
  const auto p = reference::linear(t.pred_w, &t.pred_b, g, t.H, t.J);
  std::vector<double> z(size_t(t.J));
  for (int i = 0; i < t.J; ++i) {
    const double v = e[size_t(i)] + p[size_t(i)];
    // Any name other than relu or sigmoid is treated as tanh.
    z[size_t(i)] = t.activation == "relu"      ? std::max(v, 0.0)
                   : t.activation == "sigmoid" ? reference::sigmoid(v)
                                               : std::tanh(v);
  }
  return reference::linear(t.out_w, &t.out_b, z, t.J, n);
}

// Returns an index relative to first, not into v. The strict comparison keeps the smallest index
// on a tie. With duration logits {0, 0, 5} after V = 5 token logits, first_max(v, 5, 3) gives 2,
// which indexes durations directly.
int first_max(const std::vector<double>& v, int first, int n) {
  int b = 0;
  for (int i = 1; i < n; ++i)
    if (v[size_t(first + i)] > v[size_t(first + b)]) b = i;
  return b;
}

// Greedy TDT with the per-frame rule, one computed step per iteration.
std::vector<tp::TokenEmission> tdt_ref(const Head& t, const std::vector<float>& x, int T, int max_symbols) {
  // The braces fill h with zeros and leave c empty; the next line gives c the same zero shape.
  RefState com{std::vector<std::vector<double>>(size_t(t.L), std::vector<double>(size_t(t.H), 0.0)), {}};
  com.c = com.h;
  RefState cand = com;
  std::vector<tp::TokenEmission> out;
  int f = 0, s = 0, last = -1;
  bool run = true;
  std::vector<double> g;
  const int blank = t.V - 1, Q = int(t.durations.size());
  // The step bound only guards against an endless loop. The symbol rule below already moves on: 12
  // frames with max_symbols 3 take at most 36 steps, far under 16 * 12 + 1024 = 1216.
  for (int it = 0; it < 16 * T + 1024 && f < T; ++it) {
    // After a blank neither the last token nor the committed state has changed, so the previous g
    // still holds and the LSTM step is skipped.
    if (run) g = lstm(t, last, com, cand);
    std::vector<double> xf(x.begin() + f * t.d, x.begin() + (f + 1) * t.d);
    const auto lg = joint(t, xf, g, t.N());
    const int k = first_max(lg, 0, t.V);
    // With a single duration there is nothing to choose, so its logit is not looked at.
    const int dur = t.durations[size_t(Q >= 2 ? first_max(lg, t.V, Q) : 0)];
    if (k != blank) {
      // Records the frame before the advance. The confidence stays 0 because text() leaves it out
      // of the comparison.
      out.push_back({k, 0.0f, f, dur});
      // Only a token commits the candidate state; after a blank the predictor stays where it was.
      com = cand;
      last = k;
    }
    run = k != blank;
    f += dur;
    // A positive duration starts a fresh count on the new frame. Otherwise s counts the steps
    // spent on this frame, blanks included: with max_symbols 3 and duration 0, s goes 0, 1, 2, and
    // the third step forces the advance by one frame.
    if (dur > 0) {
      s = 0;
    } else if (s + 1 >= max_symbols) {
      s = 0;
      f += 1;
    } else {
      s += 1;
    }
  }
  return out;
}

// Greedy RNN-T: each frame yields tokens until a blank or until max_symbols of them, and the
// predictor state carries over from frame to frame. The LSTM is run again even after a blank,
// which costs time but gives the same output.
std::vector<tp::TokenEmission> rnnt_ref(const Head& t, const std::vector<float>& x, int T, int max_symbols) {
  RefState com{std::vector<std::vector<double>>(size_t(t.L), std::vector<double>(size_t(t.H), 0.0)), {}};
  com.c = com.h;
  RefState cand = com;
  std::vector<tp::TokenEmission> out;
  int last = -1;
  for (int f = 0; f < T; ++f) {
    for (int n = 0; n < max_symbols; ++n) {
      const auto g = lstm(t, last, com, cand);
      std::vector<double> xf(x.begin() + f * t.d, x.begin() + (f + 1) * t.d);
      const int k = first_max(joint(t, xf, g, t.V), 0, t.V);
      // The blank ends the frame without committing cand.
      if (k == t.V - 1) break;
      out.push_back({k, 0.0f, f, 1});
      com = cand;
      last = k;
    }
  }
  return out;
}

// Writes each emission as {token@frame+duration}, so token 1 at frame 0 lasting 2 frames reads
// {1@0+2}. A failed comparison then shows the whole sequence; confidences are not part of it.
std::string text(const std::vector<tp::TokenEmission>& e) {
  std::string s;
  for (const auto& x : e) {
    s += '{';
    s += std::to_string(x.token);
    s += '@';
    s += std::to_string(x.frame);
    s += '+';
    s += std::to_string(x.duration);
    s += '}';
  }
  return s;
}

}  // namespace

// On the decode back-end's own thread, then on a step pool of two threads;
// a joint row without a predictor output reuses the last projection.
// The best class of a step: the first of equal maxima, a value that is not
// a number never chosen but at index 0 (no comparison with it holds), −0
// and +0 equal; wherever the maximum lies against the 8-value lanes.
TEST(Logits, ArgmaxIsTheFirstLargestAndSkipsNaN) {
  const float nan = std::nanf(""), inf = INFINITY;
  struct Case {
    const char* name;
    int n;
    std::vector<std::pair<int, float>> set;  // index, value over a ramp −n … −1
    int best;
  };
  // The lengths place the interesting values: 8193 is 1024 lanes of 8 plus one, so index 8192 lies
  // past the last full lane; 19 leaves a tail of three values at 16 to 18; 16 and 40 leave no
  // tail.
  const Case cases[] = {
      {"shorter than a lane", 5, {{3, 2.0f}}, 3},
      {"ramp", 8193, {}, 8192},
      {"first of two maxima", 8193, {{100, 5.0f}, {7000, 5.0f}}, 100},
      {"maximum in the tail", 8193, {{8192, 9.0f}, {8191, 8.0f}}, 8192},
      {"not a number at 0", 8193, {{0, nan}, {10, 5.0f}}, 0},
      {"not a number elsewhere", 8193, {{10, nan}, {11, 5.0f}, {4000, nan}}, 11},
      {"not a number in the tail", 19, {{17, nan}, {18, nan}, {2, 3.0f}}, 2},
      {"not a number in the last lanes", 16, {{8, nan}, {2, 3.0f}}, 2},
      {"zeros of both signs", 16, {{3, -0.0f}, {9, 0.0f}}, 3},
      {"infinities", 40, {{0, -inf}, {1, -inf}, {33, inf}, {39, inf}}, 33},
  };
  for (const Case& c : cases) {
    std::vector<float> v(size_t(c.n));
    // The ramp is negative and rising, so any zero or positive value set over it wins, and without
    // one the last index does.
    for (int i = 0; i < c.n; ++i) v[size_t(i)] = float(i - c.n);
    for (const auto& [i, x] : c.set) v[size_t(i)] = x;
    EXPECT_EQ(tp::argmax(v.data(), c.n), c.best) << c.name;
  }
  // Everything at −∞ but a last value that is not a number: index 0.
  std::vector<float> low(24, -inf);
  // 24 values are three full lanes, so the NaN sits in the last lane. No −∞ is greater than the −∞
  // at index 0, and the NaN must not displace it.
  low[23] = nan;
  EXPECT_EQ(tp::argmax(low.data(), 24), 0);
}

// Checks single steps rather than whole decodes: the hidden and cell states, then the logits for
// three frames per token. A mismatch here points at the step graphs and not at the loop rules.
TEST(DecoderStep, PredictorAndJointMatchTheReference) {
  const Head t = random_head(3);
  tp::ParakeetDecoder dec;
  fill(dec, t, 0, 10, false);
  transcribe::CpuWorkers w;
  for (const bool pool : {false, true}) {
    SCOPED_TRACE(pool ? "pool" : "seul");
    tp::DecodeContext ctx;
    tp::build_decode_context(ctx, dec, 2);
    ASSERT_TRUE(ctx.ready);
    // Needs the back-end that build_decode_context has just put in ctx, hence the order.
    tp::build_joint_graph(ctx, dec.joint, ctx.backend);
    ASSERT_NE(ctx.joint_graph, nullptr);
    if (pool) {
      ctx.step = w.steps(2);
      ASSERT_NE(ctx.step, nullptr);
      // Asking again for the same thread count must hand back the same pool.
      EXPECT_EQ(w.steps(2), ctx.step);
      EXPECT_EQ(w.step_threads, 2);
    }

    // The reference starts from zeros, so the resized states must be zero too or the first token
    // already differs.
    tp::PredictorState com, cand;
    tp::resize_predictor_state(com, t.L, t.H);
    tp::resize_predictor_state(cand, t.L, t.H);
    RefState rcom{std::vector<std::vector<double>>(size_t(t.L), std::vector<double>(size_t(t.H), 0.0)), {}};
    rcom.c = rcom.h;
    RefState rcand = rcom;
    std::vector<float> scratch, logits, proj;
    Random a(11);
    const int T = 3;
    const auto x = a.values(size_t(T * t.d), 1.0f);
    // Projects all T frames once; row f of proj starts at f * J and replaces the raw frame in
    // joint_step.
    ASSERT_TRUE(tp::project_encoder(dec.joint, ctx.backend, x.data(), T, t.d, proj));
    // No token yet, then the tokens 2 and 0: the state carries over.
    for (int last : {-1, 2, 0}) {
      SCOPED_TRACE("dernier jeton " + std::to_string(last));
      // Reads the committed state com and writes the new one to cand, as lstm() does with rcom and
      // rcand.
      const float* g = tp::predictor_step(dec, ctx, last, com, cand, scratch);
      ASSERT_NE(g, nullptr);
      const auto gr = lstm(t, last, rcom, rcand);
      for (int l = 0; l < t.L; ++l)
        for (int i = 0; i < t.H; ++i) {
          EXPECT_NEAR(cand.h[size_t(l)][size_t(i)], rcand.h[size_t(l)][size_t(i)], 1e-5);
          EXPECT_NEAR(cand.c[size_t(l)][size_t(i)], rcand.c[size_t(l)][size_t(i)], 1e-5);
        }
      for (int f = 0; f < T; ++f) {
        // Frame 0 must come first after each predictor step. If the projection of an earlier token
        // were reused for frames 1 and 2, they would no longer match gr, which belongs to the
        // current token.
        ASSERT_TRUE(tp::joint_step(dec.joint, ctx, proj.data() + f * t.J, f == 0 ? g : nullptr, logits));
        std::vector<double> xf(x.begin() + f * t.d, x.begin() + (f + 1) * t.d);
        const auto ref = joint(t, xf, gr, t.N());
        for (int n = 0; n < t.N(); ++n) EXPECT_NEAR(logits[size_t(n)], ref[size_t(n)], 1e-4);
      }
      // Commits the step on both sides. It comes after the comparisons because these read cand and
      // rcand.
      tp::swap_predictor_state(com, cand);
      rcom = rcand;
    }
    tp::release_decode_context(ctx);
    EXPECT_EQ(ctx.backend, nullptr);
  }
}

TEST(TdtDecoder, FollowsTheReferenceOnRandomHeads) {
  for (uint32_t seed : {1u, 2u, 5u, 9u}) {
    SCOPED_TRACE("graine " + std::to_string(seed));
    Head t = random_head(seed);
    // Favour the blank a little so that both kinds of steps occur.
    t.out_b[size_t(t.V - 1)] += 0.5f;
    tp::ParakeetDecoder dec;
    // fill() copies the weights, so the blank's bias has to be raised before this call. The limit
    // of 3 symbols must equal the one given to tdt_ref.
    fill(dec, t, 0, 3, false);
    Random a(seed + 100);
    const int T = 12;
    const auto x = a.values(size_t(T * t.d), 2.0f);
    const std::string expected = text(tdt_ref(t, x, T, 3));
    std::vector<tp::TokenEmission> e;
    ASSERT_EQ(tp::decode_tdt(dec, x.data(), T, t.d, 1, e, nullptr), TRANSCRIBE_OK);
    EXPECT_EQ(text(e), expected);
    // The encoder projection on a session's workers, with several threads.
    transcribe::CpuWorkers w;
    // The workers are prepared for three threads before the decoder receives them, and the result
    // must be the same emissions as on one thread.
    ASSERT_TRUE(w.prepare(3));
    e.clear();
    ASSERT_EQ(tp::decode_tdt(dec, x.data(), T, t.d, 3, e, nullptr, &w), TRANSCRIBE_OK);
    EXPECT_EQ(text(e), expected);
  }
}

TEST(RnntDecoder, FollowsTheReferenceOnRandomHeads) {
  for (uint32_t seed : {1u, 4u, 6u}) {
    SCOPED_TRACE("graine " + std::to_string(seed));
    Head t = random_head(seed);
    // Turns a TDT head into an RNN-T one: without durations N() is V, so the output weights shrink
    // from 3 * 8 = 24 to 15 values and the biases from 8 to 5.
    t.durations.clear();
    t.out_w.resize(size_t(t.J * t.V));
    t.out_b.resize(size_t(t.V));
    tp::ParakeetDecoder dec;
    fill(dec, t, 1, 2, false);
    Random a(seed + 200);
    const int T = 10;
    const auto x = a.values(size_t(T * t.d), 2.0f);
    std::vector<tp::TokenEmission> e;
    ASSERT_EQ(tp::decode_rnnt(dec, x.data(), T, t.d, 2, e, nullptr), TRANSCRIBE_OK);
    EXPECT_EQ(text(e), text(rnnt_ref(t, x, T, 2)));
  }
}

namespace {

// One run of decode_tdt on a constant head. With global false, max_symbols limits the steps on one
// frame; with global true it sets a budget for the whole input.
struct TdtCase {
  const char* name;
  std::vector<float> outputs;  // V token logits then the duration logits
  std::vector<int32_t> durations;
  int max_symbols;
  bool global;
  int T;
  transcribe_status status;
  std::string expected;
};

}  // namespace

// V = 5, the blank is 4; the joint output is the same at every step.
TEST(TdtDecoder, LoopRules) {
  const float H = 5.0f;
  // In the first case token 1 wins and duration index 2 means 2 frames, so tokens fall on frames
  // 0, 2 and 4; the last one runs past T = 5 and still reports 2. Blanks of duration 0 reach the
  // end thanks to the limit of 10 per frame, while a limit of 0 ends in an error. A global limit
  // of 1 over 3 frames allows 3 tokens, all spent on frame 0.
  const TdtCase cases[] = {
      {"jeton de duree 2", {0, H, 0, 0, 0, 0, 0, H}, {0, 1, 2}, 10, false, 5, TRANSCRIBE_OK, "{1@0+2}{1@2+2}{1@4+2}"},
      {"duree qui depasse la fin", {0, H, 0, 0, 0, 0, 0, H}, {0, 1, 2}, 10, false, 4, TRANSCRIBE_OK, "{1@0+2}{1@2+2}"},
      {"blanc de duree 2", {0, 0, 0, 0, H, 0, 0, H}, {0, 1, 2}, 10, false, 5, TRANSCRIBE_OK, ""},
      {"blanc de duree 0", {0, 0, 0, 0, H, H, 0, 0}, {0, 1, 2}, 10, false, 3, TRANSCRIBE_OK, ""},
      {"blanc de duree 0 sans limite", {0, 0, 0, 0, H, H, 0, 0}, {0, 1, 2}, 0, false, 2, TRANSCRIBE_ERR_BACKEND, ""},
      {"jetons de duree 0, limite 3",
       {0, 0, H, 0, 0, H, 0, 0},
       {0, 1, 2},
       3,
       false,
       2,
       TRANSCRIBE_OK,
       "{2@0+0}{2@0+0}{2@0+0}{2@1+0}{2@1+0}{2@1+0}"},
      {"budget global nul", {0, H, 0, 0, 0, 0, 0, H}, {0, 1, 2}, 0, true, 5, TRANSCRIBE_OK, ""},
      {"budget global de jetons sur place",
       {0, 0, H, 0, 0, H, 0, 0},
       {0, 1, 2},
       1,
       true,
       3,
       TRANSCRIBE_OK,
       "{2@0+0}{2@0+0}{2@0+0}"},
      {"budget global, blanc sur place avance", {0, 0, 0, 0, H, H, 0, 0}, {0, 1, 2}, 1, true, 3, TRANSCRIBE_OK, ""},
      {"egalites: plus petit indice",
       {0, 0, 0, 0, 0, 0, 0, 0},
       {1, 2, 3},
       10,
       false,
       3,
       TRANSCRIBE_OK,
       "{0@0+1}{0@1+1}{0@2+1}"},
      {"une seule duree", {0, 0, 0, H, 0, 0}, {1}, 10, false, 2, TRANSCRIBE_OK, "{3@0+1}{3@1+1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Head t = constant_head(c.outputs, c.durations);
    tp::ParakeetDecoder dec;
    fill(dec, t, 0, c.max_symbols, c.global);
    // The values have no effect on a constant head, but the decoder still needs T * d floats.
    const std::vector<float> x(size_t(c.T * t.d), 0.5f);
    std::vector<tp::TokenEmission> e;
    EXPECT_EQ(tp::decode_tdt(dec, x.data(), c.T, t.d, 1, e, nullptr), c.status);
    EXPECT_EQ(text(e), c.expected);
  }
}

TEST(TdtDecoder, ConfidenceAndRefusedArguments) {
  std::vector<float> s;
  const float uniform[4] = {0.3f, 0.3f, 0.3f, 0.3f};
  EXPECT_NEAR(tp::token_confidence(uniform, 4, s), 0.0f, 1e-6);
  const float one[1] = {7.0f};
  // A single class has ln 1 = 0 as its largest entropy, so the ratio is undefined and the result
  // is set to 1.
  EXPECT_EQ(tp::token_confidence(one, 1, s), 1.0f);
  const float net[3] = {0.0f, 60.0f, 0.0f};
  EXPECT_NEAR(tp::token_confidence(net, 3, s), 1.0f, 1e-6);
  // Entropy of (0.5, 0.25, 0.25) over ln 3.
  const float mixed[3] = {std::log(2.0f), 0.0f, 0.0f};
  // The softmax of (ln 2, 0, 0) is (0.5, 0.25, 0.25), whose entropy is 1.5 ln 2 ≈ 1.040; divided
  // by ln 3 ≈ 1.099 this leaves a confidence of about 0.054.
  EXPECT_NEAR(tp::token_confidence(mixed, 3, s), 1.0 - (1.5 * std::log(2.0)) / std::log(3.0), 1e-5);

  const Head t = constant_head({0, 5, 0, 0, 0, 0, 5, 0}, {0, 1, 2});
  tp::ParakeetDecoder dec;
  fill(dec, t, 0, 10, false);
  // Six floats are three frames of width 2, and equally two of width 3, so the width check alone
  // refuses the first call.
  const std::vector<float> x(6, 0.0f);
  std::vector<tp::TokenEmission> e;
  EXPECT_EQ(tp::decode_tdt(dec, x.data(), 2, 3, 1, e, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);  // width 3, model 2
  EXPECT_EQ(tp::decode_tdt(dec, x.data(), 0, 2, 1, e, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(tp::decode_tdt(dec, nullptr, 2, 2, 1, e, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(tp::decode_rnnt(dec, x.data(), 2, 3, 1, e, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(e.empty());
  ASSERT_EQ(tp::decode_tdt(dec, x.data(), 3, 2, 1, e, nullptr), TRANSCRIBE_OK);
  ASSERT_EQ(e.size(), 3u);
  // Only the five token logits count; the duration logits behind them stay out of the confidence.
  std::vector<float> logits = {0, 5, 0, 0, 0};
  EXPECT_FLOAT_EQ(e[0].confidence, tp::token_confidence(logits.data(), 5, s));
}

TEST(RnntDecoder, BlanksAndSymbolLimit) {
  struct Case {
    const char* name;
    std::vector<float> outputs;
    int max_symbols, T;
    std::string expected;
  };
  // The first case never yields a blank, so the cap of 3 is what ends each frame. In the second
  // the blank wins at once on each of the 4 frames.
  const Case cases[] = {
      {"jeton toujours: max_symbols par trame", {0, 5, 0, 0, 0}, 3, 2, "{1@0+1}{1@0+1}{1@0+1}{1@1+1}{1@1+1}{1@1+1}"},
      {"blanc toujours", {0, 0, 0, 0, 5}, 10, 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Head t = constant_head(c.outputs, {});
    t.out_w.assign(size_t(t.J * t.V), 0.0f);
    tp::ParakeetDecoder dec;
    fill(dec, t, 1, c.max_symbols, false);
    const std::vector<float> x(size_t(c.T * t.d), 0.5f);
    std::vector<tp::TokenEmission> e;
    EXPECT_EQ(tp::decode_rnnt(dec, x.data(), c.T, t.d, 1, e, nullptr), TRANSCRIBE_OK);
    EXPECT_EQ(text(e), c.expected);
  }
}

namespace {

// A graph whose root gives token 2 a gain of 10 and moves to node 1, where
// token 3 gains 10.
tp::BoostingGraph test_graph() {
  tp::BoostingGraph g;
  g.nodes.resize(2);
  g.nodes[1].score = 0.0f;
  // One arc list per node: transitions is indexed by the state, so it must be as long as nodes.
  g.transitions.resize(2);
  g.transitions[0] = {{2, 1, 10.0f}};
  // This arc leads back to node 1, so token 3 keeps its gain for as long as it is chosen.
  g.transitions[1] = {{3, 1, 10.0f}};
  return g;
}

}  // namespace

TEST(TdtDecoder, BoostingChangesTheTokenNeverTheBlank) {
  const tp::BoostingGraph g = test_graph();
  {
    // Unboosted: token 1 for 2 frames each. Boosted: 2, then 3 from node 1.
    const Head t = constant_head({0, 5, 0, 0, 0, 0, 5, 0}, {0, 1, 2});
    tp::ParakeetDecoder dec;
    fill(dec, t, 0, 10, false);
    const std::vector<float> x(6, 0.0f);
    std::vector<tp::TokenEmission> e;
    // Token 2 reaches 0 + 10 against 5 for token 1 and moves the state to node 1; there token 3
    // gets the same 10 on frames 1 and 2.
    ASSERT_EQ(tp::decode_tdt(dec, x.data(), 3, 2, 1, e, &g), TRANSCRIBE_OK);
    EXPECT_EQ(text(e), "{2@0+1}{3@1+1}{3@2+1}");
    // The confidence comes from the unboosted logits.
    std::vector<float> s, logits = {0, 5, 0, 0, 0};
    EXPECT_FLOAT_EQ(e[0].confidence, tp::token_confidence(logits.data(), 5, s));
    // A graph of one node changes nothing.
    tp::BoostingGraph alone;
    alone.nodes.resize(1);
    alone.transitions.resize(1);
    e.clear();
    ASSERT_EQ(tp::decode_tdt(dec, x.data(), 3, 2, 1, e, &alone), TRANSCRIBE_OK);
    EXPECT_EQ(text(e), "{1@0+1}{1@1+1}{1@2+1}");
  }
  {
    // A blank stays a blank.
    const Head t = constant_head({0, 4, 0, 0, 5, 0, 5, 0}, {0, 1, 2});
    tp::ParakeetDecoder dec;
    fill(dec, t, 0, 10, false);
    const std::vector<float> x(6, 0.0f);
    std::vector<tp::TokenEmission> e;
    // The gain would lift token 2 to 10, above the blank's 5, so the empty result shows that the
    // blank is decided before the boost counts.
    ASSERT_EQ(tp::decode_tdt(dec, x.data(), 3, 2, 1, e, &g), TRANSCRIBE_OK);
    EXPECT_EQ(text(e), "");
  }
  {
    Head t = constant_head({0, 5, 0, 0, 0}, {});
    t.out_w.assign(size_t(t.J * t.V), 0.0f);
    tp::ParakeetDecoder dec;
    // A limit of one symbol per frame gives one token on each of the two frames, enough to see the
    // state move from the root to node 1 between frames.
    fill(dec, t, 1, 1, false);
    const std::vector<float> x(4, 0.0f);
    std::vector<tp::TokenEmission> e;
    ASSERT_EQ(tp::decode_rnnt(dec, x.data(), 2, 2, 1, e, &g), TRANSCRIBE_OK);
    EXPECT_EQ(text(e), "{2@0+1}{3@1+1}");
  }
}

TEST(CtcDecoder, MergesRepeatsAndDropsTheBlank) {
  // 3 classes (blank 2), d = 3: frame f picks the class of its one-hot.
  tp::ParakeetDecoder dec;
  // The CTC path is set up by hand because it uses neither predictor nor joint tensors, only a
  // linear layer from width 3 to 3 classes.
  dec.kind = 2;
  dec.ctc_classes = 3;
  dec.ctc_blank = 2;
  dec.ctc_width = 3;
  dec.blank = 2;
  // Four times the identity: a one-hot frame gives 4 to its class and 0 to the others, and the
  // bias adds 0.5 to the blank.
  dec.ctc_weight = {4, 0, 0, 0, 4, 0, 0, 0, 4};
  dec.ctc_bias = {0, 0, 0.5f};
  // Classes per frame: 0, 0, blank, 0, 1, 1, blank.
  const int seq[7] = {0, 0, 2, 0, 1, 1, 2};
  std::vector<float> x(21, 0.0f);
  for (int f = 0; f < 7; ++f) x[size_t(f * 3 + seq[f])] = 1.0f;
  std::vector<tp::TokenEmission> e;
  ASSERT_EQ(tp::decode_ctc(dec, x.data(), 7, 3, 1, e), TRANSCRIBE_OK);
  EXPECT_EQ(text(e), "{0@0+1}{0@3+1}{1@4+1}");
  // exp of the log-probability of class 0 at frame 0: e^4 / (e^4 + 1 + e^0.5).
  const double p = std::exp(4.0) / (std::exp(4.0) + 1.0 + std::exp(0.5));
  // In numbers, 54.60 / (54.60 + 1 + 1.65) ≈ 0.954.
  EXPECT_NEAR(e[0].confidence, p, 1e-5);
  for (const auto& x2 : e) EXPECT_LE(x2.confidence, 1.0f);
  EXPECT_EQ(tp::decode_ctc(dec, x.data(), 7, 4, 1, e), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(tp::decode_ctc(dec, x.data(), 0, 3, 1, e), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  // The two refused calls must leave the three earlier emissions in place.
  EXPECT_EQ(e.size(), 3u);
}
