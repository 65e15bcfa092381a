// The subsampling stage and one conformer block against plain
// double-precision references on random weights.
#include "models/parakeet/encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "models/parakeet/tests/reference.h"
#include "kernels/q8_kernel.h"

namespace tp = transcribe::parakeet;
using reference::Random;
using reference::Graph;

namespace {

// Feature maps [channel][time][frequency].
using FeatureMap = std::vector<std::vector<std::vector<double>>>;

// 3×3 stride-2 convolution with padding p; `full` mixes every input channel
// (kernel [KW=3 freq, KH=3 time, IC, OC]), otherwise one kernel per channel.
FeatureMap conv3x3(const FeatureMap& in, const std::vector<float>& w, const std::vector<float>& b, int oc, bool full,
                   int p) {
  const int ic = int(in.size()), T = int(in[0].size()), F = int(in[0][0].size());
  // Each axis yields (n + 2p - 3) / 2 + 1 values. With p = 1, 19 frames give 10. With p = 2, 17
  // give 10 as well, one more than the n/2 + 1 = 9 that causal mode keeps, which is why
  // zero_beyond follows.
  const int To = (T + 2 * p - 3) / 2 + 1, Fo = (F + 2 * p - 3) / 2 + 1;
  FeatureMap out(static_cast<size_t>(oc), std::vector<std::vector<double>>(
                                              static_cast<size_t>(To), std::vector<double>(static_cast<size_t>(Fo))));
  for (int c = 0; c < oc; ++c)
    for (int t = 0; t < To; ++t)
      for (int f = 0; f < Fo; ++f) {
        double s = b[size_t(c)];
        for (int i = 0; i < (full ? ic : 1); ++i) {
          // A depthwise output reads the input channel of its own number, so `oc` must not exceed
          // the input's channels when `full` is false.
          const int src = full ? i : c;
          for (int kt = 0; kt < 3; ++kt)
            for (int kf = 0; kf < 3; ++kf) {
              // Output t covers input frames 2t - p to 2t - p + 2: with p = 2 it ends at frame 2t
              // and sees nothing later, with p = 1 it reaches 2t + 1.
              const int tt = 2 * t - p + kt, ff = 2 * f - p + kf;
              // Skipping a tap outside the map amounts to padding with zeros.
              if (tt < 0 || tt >= T || ff < 0 || ff >= F) continue;
              // Frequency runs fastest, then time, input channel and output channel, as in ggml's
              // dimension order. Depthwise kernels have a single input channel, so channel 2, time
              // 1, frequency 0 is at 0 + 3 * (1 + 3 * 2) = 21.
              const size_t k = size_t(kf + 3 * (kt + 3 * ((full ? i : 0) + (full ? ic : 1) * c)));
              s += double(w[k]) * in[size_t(src)][size_t(tt)][size_t(ff)];
            }
        }
        out[size_t(c)][size_t(t)][size_t(f)] = s;
      }
  return out;
}

// 1×1 convolution with as many channels out as in: a weighted sum over the channels at one time
// and frequency, plus the bias.
FeatureMap point(const FeatureMap& in, const std::vector<float>& w, const std::vector<float>& b) {
  const size_t C = in.size();
  // The copy only supplies the shape. The sums read `in`, so a channel already written does not
  // leak into the next ones.
  FeatureMap out = in;
  for (size_t o = 0; o < C; ++o)
    for (size_t t = 0; t < in[0].size(); ++t)
      for (size_t f = 0; f < in[0][0].size(); ++f) {
        double s = b[o];
        for (size_t i = 0; i < C; ++i) s += double(w[i + C * o]) * in[i][t][f];
        out[o][t][f] = s;
      }
  return out;
}

void relu(FeatureMap& c) {
  for (auto& a : c)
    for (auto& r : a)
      for (auto& v : r) v = std::max(v, 0.0);
}

// Causal mode: what lies beyond n/2 + 1 along either axis is zero.
void zero_beyond(FeatureMap& c, int want_t, int want_f) {
  // The map keeps its size, so the next convolution reads the cleared rows as it would read
  // padding.
  for (auto& a : c)
    for (size_t t = 0; t < a.size(); ++t)
      for (size_t f = 0; f < a[t].size(); ++f)
        if (int(t) >= want_t || int(f) >= want_f) a[t][f] = 0.0;
}

// Plain copies of the weights, kept beside the tensors so that the reference multiplies by the
// same numbers as the graph.
struct PreWeights {
  std::vector<float> w0, b0, w2, b2, w3, b3, w5, b5, w6, b6, wo, bo;
};

// dw_direct, causal and f32_pw become switches 3, 4 and 6 of the graph; causal also changes the
// reference's padding and stage sizes.
struct PreCase {
  const char* name;
  int F, T;
  bool dw_direct, f32_pw, causal;
  ggml_type kernels = GGML_TYPE_F32;  // type of the five convolution kernels
  int C = 4;                          // channels: 8 and more take the fused nodes, 4 the separate ones
};

// The kernel values as a kernel of that type holds them.
void round_to(std::vector<float>& v, ggml_type type) {
  // F32 values pass through unchanged. For F16 the reference must use the rounded weights too, or
  // the loss from rounding would count as an error of the graph.
  if (type != GGML_TYPE_F16) return;
  for (float& x : v) x = ggml_fp16_to_fp32(ggml_fp32_to_fp16(x));
}

// The subsampling's tensors for a case, with random weights.
struct Pre {
  // `p` and `mel` feed the reference, `t` and `in` the graph. The tensors belong to the context
  // given to prepare_pre and are usable only while it lives.
  PreWeights p;
  tp::ParakeetTensors t;
  std::vector<float> mel;
  ggml_tensor* in = nullptr;
  int F3 = 0, T3 = 0, d = 8;
};

Pre prepare_pre(ggml_context* ctx, const PreCase& c) {
  const int C = c.C, d = 8;
  Pre r;
  // The seed comes from the sizes alone, so a second call for the same case draws the same weights
  // and mel. The comparison of fused and separate nodes relies on this, since it prepares each
  // pass anew.
  Random rnd(uint32_t(c.F * 100 + c.T));
  PreWeights& p = r.p;
  p.w0 = rnd.values(9 * C, 0.5f);
  p.b0 = rnd.values(C, 0.2f);
  p.w2 = rnd.values(9 * C, 0.5f);
  p.b2 = rnd.values(C, 0.2f);
  p.w3 = rnd.values(C * C, 0.5f);
  p.b3 = rnd.values(C, 0.2f);
  p.w5 = rnd.values(9 * C, 0.5f);
  p.b5 = rnd.values(C, 0.2f);
  p.w6 = rnd.values(C * C, 0.5f);
  p.b6 = rnd.values(C, 0.2f);
  // Rounding comes before the tensors are made, so both sides start from equal values. Biases and
  // the output matrix are left as drawn.
  for (auto* w : {&p.w0, &p.w2, &p.w3, &p.w5, &p.w6}) round_to(*w, c.kernels);
  // One halving, applied three times per axis: 16 bands become 8, 4, 2 and 19 frames 10, 5, 3. In
  // causal mode 17 bands become 9, 5, 3 and 21 frames 11, 6, 4.
  auto s = [&](int n) { return c.causal ? n / 2 + 1 : (n - 1) / 2 + 1; };
  r.F3 = s(s(s(c.F)));
  r.T3 = s(s(s(c.T)));
  // The output layer takes one vector per frame holding F3 bands for each channel: 4 channels of 2
  // bands make 8 inputs.
  p.wo = rnd.values(size_t(C * r.F3 * d), 0.3f);
  p.bo = rnd.values(d, 0.2f);
  r.mel = rnd.values(size_t(c.F * c.T), 2.0f);  // F rows of T frames
  tp::ParakeetTensors& t = r.t;
  t.pre_conv0_w = reference::tensor(ctx, p.w0, 3, 3, 1, C, c.kernels);
  t.pre_conv0_b = reference::tensor(ctx, p.b0, C);
  t.pre_conv2_w = reference::tensor(ctx, p.w2, 3, 3, 1, C, c.kernels);
  t.pre_conv2_b = reference::tensor(ctx, p.b2, C);
  // With both kernel sides equal to 1, the flat order is input channel first, then output channel,
  // which is how point() indexes the same vector.
  t.pre_conv3_w = reference::tensor(ctx, p.w3, 1, 1, C, C, c.kernels);
  t.pre_conv3_b = reference::tensor(ctx, p.b3, C);
  t.pre_conv5_w = reference::tensor(ctx, p.w5, 3, 3, 1, C, c.kernels);
  t.pre_conv5_b = reference::tensor(ctx, p.b5, C);
  t.pre_conv6_w = reference::tensor(ctx, p.w6, 1, 1, C, C, c.kernels);
  t.pre_conv6_b = reference::tensor(ctx, p.b6, C);
  t.pre_out_w = reference::tensor(ctx, p.wo, C * r.F3, d);
  t.pre_out_b = reference::tensor(ctx, p.bo, d);
  r.in = reference::tensor(ctx, r.mel, c.T, c.F, 1, 1);
  return r;
}

tp::ConvSwitches pre_switches(const PreCase& c, bool extent) {
  // Braces zero the entries that are not set below. Index 2 stays zero, the one the
  // ConvolutionSwitches test compares with dw_blocks.
  tp::ConvSwitches sw{};
  sw[0] = 1;
  sw[1] = 1;
  sw[3] = c.dw_direct;
  sw[4] = c.causal;
  sw[5] = extent;
  sw[6] = c.f32_pw;
  return sw;
}

// Returns the largest absolute difference between graph and reference. A failed build or
// computation gives INFINITY, so the caller's bound fails; gtest's ASSERT macros cannot be used in
// a function that returns a value.
double pre_encode_deviation(const PreCase& c) {
  const int C = c.C, d = 8;
  Graph g(32u << 20);
  const Pre pre = prepare_pre(g.ctx, c);
  const PreWeights& p = pre.p;
  const auto& mel = pre.mel;
  const int F3 = pre.F3, T3 = pre.T3;
  auto s = [&](int n) { return c.causal ? n / 2 + 1 : (n - 1) / 2 + 1; };
  ggml_tensor* y = tp::build_pre_encode(g.ctx, pre.t, pre.in, pre_switches(c, false), "pre", "test", nullptr);
  if (!y) return INFINITY;
  EXPECT_EQ(y->ne[0], d);
  EXPECT_EQ(y->ne[1], T3);
  if (!g.compute(y)) return INFINITY;
  const auto out = reference::read_back(y);

  const int pad = c.causal ? 2 : 1;
  FeatureMap x(1, std::vector<std::vector<double>>(size_t(c.T), std::vector<double>(size_t(c.F))));
  // The mel buffer has a row of frames per band, the reference a row of bands per frame, hence the
  // swapped indices.
  for (int f = 0; f < c.F; ++f)
    for (int tt = 0; tt < c.T; ++tt) x[0][size_t(tt)][size_t(f)] = mel[size_t(f * c.T + tt)];
  int wt = c.T, wf = c.F;
  x = conv3x3(x, p.w0, p.b0, C, true, pad);
  relu(x);
  wt = s(wt);
  wf = s(wf);
  // For 17 bands the convolution returns 10, and band 9 still saw input band 16. The causal size
  // is 9, so that value must be cleared before the next stage reads it.
  if (c.causal) zero_beyond(x, wt, wf);
  x = conv3x3(x, p.w2, p.b2, C, false, pad);
  // No ReLU stands between the depthwise and pointwise halves; it follows the pair.
  x = point(x, p.w3, p.b3);
  relu(x);
  wt = s(wt);
  wf = s(wf);
  if (c.causal) zero_beyond(x, wt, wf);
  x = conv3x3(x, p.w5, p.b5, C, false, pad);
  x = point(x, p.w6, p.b6);
  relu(x);
  double worst = 0;
  // Only T3 frames and F3 bands are read here, so the surplus of the third stage in causal mode
  // needs no clearing.
  for (int tt = 0; tt < T3; ++tt) {
    // Channels are outermost and bands innermost, so band 0 of channel 1 sits at index F3. The
    // output matrix expects its inputs in this order.
    std::vector<double> feat(size_t(C * F3));
    for (int ch = 0; ch < C; ++ch)
      for (int f = 0; f < F3; ++f) feat[size_t(ch * F3 + f)] = x[size_t(ch)][size_t(tt)][size_t(f)];
    const auto r = reference::linear(p.wo, &p.bo, feat, C * F3, d);
    for (int i = 0; i < d; ++i) worst = std::max(worst, std::fabs(double(out[size_t(tt * d + i)]) - r[size_t(i)]));
  }
  return worst;
}

}  // namespace

// The cases combine direct and im2col depthwise, F32 pointwise, causal padding, F16 kernels and 8
// channels for the fused nodes. Odd and even sizes both appear because the causal surplus arises
// only for odd ones at the first stage. No masks are passed.
TEST(PreEncode, MatchesTheReferenceOfTheThreeStages) {
  const PreCase cases[] = {
      {"convolutions directes", 16, 19, true, false, false},
      {"colonnes im2col", 16, 19, false, false, false},
      {"ponctuelles en f32", 16, 20, true, true, false},
      {"causal, bandes impaires", 17, 21, true, false, true},
      {"causal, tailles paires", 16, 24, false, true, true},
      {"noyaux f16, ponctuelles en f32", 16, 20, true, true, false, GGML_TYPE_F16},
      {"noyaux f16, colonnes im2col", 16, 20, false, true, false, GGML_TYPE_F16},
      {"noeuds fusionnes", 16, 19, true, false, false, GGML_TYPE_F32, 8},
      {"noeuds fusionnes, noyaux f16", 16, 21, true, true, false, GGML_TYPE_F16, 8},
      {"noeuds fusionnes, ponctuelles en f32", 24, 20, true, true, false, GGML_TYPE_F16, 8},
      {"noeuds fusionnes, causal, bandes impaires", 17, 21, true, true, true, GGML_TYPE_F32, 8},
      {"noeuds fusionnes, causal, tailles paires", 16, 24, false, true, true, GGML_TYPE_F16, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(pre_encode_deviation(c), 1e-4);
  }
}

// With the frames' masks (each stage's valid frames, or the extents of the
// transformers' masking) the fused nodes give the separate nodes' values.
TEST(PreEncode, FusedNodesMaskAsTheSeparateNodes) {
  struct Case {
    PreCase pre;
    bool extent;
    int valid;  // valid mel frames
  };
  // With 33 valid frames of 40, the stages hold 20, 10 and 5 frames, of which 17, 9 and 5 are
  // valid. In the last case all 33 are valid, so the masks are all ones.
  const Case cases[] = {
      {{"masques de trames", 16, 40, true, true, false, GGML_TYPE_F16, 8}, false, 33},
      {{"etendues, noyaux f32", 24, 37, true, false, false, GGML_TYPE_F32, 16}, true, 20},
      {{"tout valide", 16, 33, true, true, false, GGML_TYPE_F16, 8}, false, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pre.name);
    std::vector<float> outputs[2];
    // Pass 0 builds the separate nodes and pass 1 the fused ones, unless q8_product_active() is
    // false, when both passes build separate nodes.
    for (int fused = 0; fused < 2; ++fused) {
      // Forcing the ggml kernel keeps the fused nodes out. The optional is declared ahead of the
      // graph and lives to the end of the pass, so the choice holds for building and computing
      // alike.
      std::optional<transcribe::ForcedQ8Kernel> without;
      if (!fused) without.emplace(transcribe::Q8Kernel::ggml);
      Graph g(32u << 20);
      const Pre pre = prepare_pre(g.ctx, c.pre);
      auto s = [](int n) { return (n - 1) / 2 + 1; };
      const int T1 = s(c.pre.T), T2 = s(T1), T3 = s(T2);
      auto mask = [&](int n, int valid) {
        std::vector<float> v(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) v[size_t(i)] = i < valid ? 1.0f : 0.0f;
        return reference::tensor(g.ctx, v, 1, n, 1, 1);
      };
      tp::PreEncodeMasks m;
      m.valid_s1 = mask(T1, s(c.valid));
      m.valid_s2 = mask(T2, s(s(c.valid)));
      m.valid_s3 = mask(T3, s(s(s(c.valid))));
      if (c.extent) {
        // 20 valid mel frames give extents of 19 / 4 + 2 = 6 and 19 / 8 + 2 = 4, each one frame
        // longer than the 5 and 3 of the valid masks.
        m.extent_s2 = mask(T2, (c.valid - 1) / 4 + 2);
        m.extent_s3 = mask(T3, (c.valid - 1) / 8 + 2);
      }
      ggml_tensor* y = tp::build_pre_encode(g.ctx, pre.t, pre.in, pre_switches(c.pre, c.extent), "pre", "test", &m);
      ASSERT_NE(y, nullptr);
      // The fused path has no node named after the first convolution.
      EXPECT_EQ(ggml_get_tensor(g.ctx, "pre.conv0") == nullptr, fused == 1 && transcribe::q8_product_active());
      ASSERT_TRUE(g.compute(y));
      outputs[fused] = reference::read_back(y);
    }
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    double extent = 0;
    for (size_t i = 0; i < outputs[0].size(); ++i) {
      // The tolerance grows with the value: 1e-5 at 0, 1.1e-4 at 10.
      ASSERT_NEAR(outputs[1][i], outputs[0][i], 1e-5 * (1.0 + std::fabs(outputs[0][i]))) << i;
      extent = std::max(extent, double(std::fabs(outputs[0][i])));
    }
    // Two outputs full of zeros would also agree, so the largest magnitude has to show that a
    // signal came through.
    EXPECT_GT(extent, 0.1);
  }
}

namespace {

// style, left and right shape the graph's attention, `visibility` the reference's, and both must
// describe the same frames. Negative ctx_g and ctx_d ask for a centred convolution.
struct BlockCase {
  const char* name;
  int T, style, left, right;
  reference::Visibility visibility;
  int K, ctx_g, ctx_d;  // convolution kernel and contexts
  bool layer_norm, direct, flash;
};

// Runs one block through the graph and through the reference: half-weight feed-forward, attention,
// convolution, half-weight feed-forward, final norm. Returns the largest absolute difference, or
// INFINITY when the graph gives no result.
double block_deviation(const BlockCase& c) {
  constexpr int d = 16, H = 2, dh = d / H, dff = 24;
  Random rnd(uint32_t(c.T * 13 + c.K));
  const float e = 1.0f / std::sqrt(float(d));
  auto vec = [&](int n, float s) { return rnd.values(size_t(n), s); };
  // Normalisation gains are drawn around 1 instead of 0, so that a normalised signal keeps its
  // scale.
  auto gamma = [&](int n) {
    auto v = rnd.values(size_t(n), 0.3f);
    for (auto& x : v) x += 1.0f;
    return v;
  };
  // Weights.
  auto nf1w = gamma(d), nf1b = vec(d, 0.1f), f1w1 = vec(d * dff, e), f1b1 = vec(dff, 0.1f), f1w2 = vec(dff * d, 0.2f),
       f1b2 = vec(d, 0.1f);
  auto naw = gamma(d), nab = vec(d, 0.1f);
  reference::RefAttentionWeights pa;
  pa.wq = vec(d * d, e);
  pa.bq = vec(d, 0.1f);
  pa.wk = vec(d * d, e);
  pa.bk = vec(d, 0.1f);
  pa.wv = vec(d * d, e);
  pa.bv = vec(d, 0.1f);
  pa.wo = vec(d * d, e);
  pa.bo = vec(d, 0.1f);
  pa.wpos = vec(d * d, e);
  pa.u = vec(d, 0.3f);
  pa.v = vec(d, 0.3f);
  auto ncw = gamma(d), ncb = vec(d, 0.1f), pw1 = vec(d * 2 * d, e), pb1 = vec(2 * d, 0.1f), dww = vec(c.K * d, 0.4f),
       dwb = vec(d, 0.1f), pw2 = vec(d * d, e), pb2 = vec(d, 0.1f);
  auto bnw = gamma(d), bnb = vec(d, 0.1f), bnm = vec(d, 0.3f), bnv = vec(d, 0.3f);
  // Variances need this lift because their square root divides below.
  for (auto& v : bnv) v += 0.6f;
  auto nf2w = gamma(d), nf2b = vec(d, 0.1f), f2w1 = vec(d * dff, e), f2b1 = vec(dff, 0.1f), f2w2 = vec(dff * d, 0.2f),
       f2b2 = vec(d, 0.1f);
  auto now = gamma(d), nob = vec(d, 0.1f);
  std::vector<float> scale(static_cast<size_t>(d)), shift(static_cast<size_t>(d));
  for (int i = 0; i < d; ++i) {
    // Batch norm folded into one product and one sum. Leaving out the epsilon, gain 1, variance
    // 0.25, mean 0.3 and bias 0.1 give scale 2 and shift 0.1 - 0.6 = -0.5, so 1 maps to 1.5, as
    // does (1 - 0.3) / 0.5 + 0.1. The epsilon must equal the reference's.
    scale[size_t(i)] = bnw[size_t(i)] / std::sqrt(bnv[size_t(i)] + 1e-5f);
    shift[size_t(i)] = bnb[size_t(i)] - bnm[size_t(i)] * scale[size_t(i)];
  }
  const auto xs = vec(d * c.T, 1.0f);

  Graph g(32u << 20);
  ggml_context* ctx = g.ctx;
  auto T1 = [&](const std::vector<float>& v) { return reference::tensor(ctx, v, int64_t(v.size())); };
  tp::ConformerBlockTensors b;
  b.norm_ff1_w = T1(nf1w);
  b.norm_ff1_b = T1(nf1b);
  b.ff1_linear1_w = reference::tensor(ctx, f1w1, d, dff);
  b.ff1_linear1_b = T1(f1b1);
  b.ff1_linear2_w = reference::tensor(ctx, f1w2, dff, d);
  b.ff1_linear2_b = T1(f1b2);
  b.norm_attn_w = T1(naw);
  b.norm_attn_b = T1(nab);
  b.linear_q_w = reference::tensor(ctx, pa.wq, d, d);
  b.linear_q_b = T1(pa.bq);
  b.linear_k_w = reference::tensor(ctx, pa.wk, d, d);
  b.linear_k_b = T1(pa.bk);
  b.linear_v_w = reference::tensor(ctx, pa.wv, d, d);
  b.linear_v_b = T1(pa.bv);
  b.linear_out_w = reference::tensor(ctx, pa.wo, d, d);
  b.linear_out_b = T1(pa.bo);
  b.linear_pos_w = reference::tensor(ctx, pa.wpos, d, d);
  // The graph takes the 16 position biases as 8 values for each of 2 heads; the reference gets the
  // same vector flat.
  b.pos_bias_u = reference::tensor(ctx, pa.u, dh, H);
  b.pos_bias_v = reference::tensor(ctx, pa.v, dh, H);
  b.norm_conv_w = T1(ncw);
  b.norm_conv_b = T1(ncb);
  // A kernel one frame wide is laid out like a matrix of d inputs and 2d outputs, so the reference
  // can apply the same vector with linear().
  b.pointwise1_w = reference::tensor(ctx, pw1, 1, d, 2 * d);
  b.pointwise1_b = T1(pb1);
  b.depthwise_w = reference::tensor(ctx, dww, c.K, 1, d);
  b.depthwise_b = T1(dwb);
  b.pointwise2_w = reference::tensor(ctx, pw2, 1, d, d);
  b.pointwise2_b = T1(pb2);
  b.bn_w = T1(bnw);
  b.bn_b = T1(bnb);
  // The folded pair is set only for batch norm. With layer norm, bn_w and bn_b act as the gain and
  // bias of an ordinary norm, as in the reference.
  if (!c.layer_norm) {
    b.bn_scale = T1(scale);
    b.bn_shift = T1(shift);
  }
  b.norm_ff2_w = T1(nf2w);
  b.norm_ff2_b = T1(nf2b);
  b.ff2_linear1_w = reference::tensor(ctx, f2w1, d, dff);
  b.ff2_linear1_b = T1(f2b1);
  b.ff2_linear2_w = reference::tensor(ctx, f2w2, dff, d);
  b.ff2_linear2_b = T1(f2b2);
  b.norm_out_w = T1(now);
  b.norm_out_b = T1(nob);

  // The positional table, the block options and the mask are all derived from this one geometry;
  // taking any of them from elsewhere could make their shapes disagree.
  const auto geo = tp::attention_geometry(c.style, c.left, c.right, c.T);
  std::vector<float> table, freq;
  tp::fill_positional_table(table, freq, d, geo.n_pos, tp::positional_centre(geo, c.style, c.left, c.right, geo.n_pos));
  tp::BlockOptions o;
  o.d_model = d;
  o.n_heads = H;
  o.conv_kernel = c.K;
  o.flash_allowed = c.flash;
  o.direct_pointwise = c.direct;
  o.direct_depthwise = c.direct;
  o.att_left = geo.ctx_left;
  o.att_right = geo.ctx_right;
  o.chunked = geo.chunked;
  o.block = geo.block;
  o.left_extent = geo.left_extent;
  o.window = geo.window;
  // A mask tensor is made only when the geometry asks for one; otherwise the options alone carry
  // the limits on attention.
  if (geo.mask_input) {
    std::vector<float> m;
    tp::fill_attention_mask(m, geo, c.T, c.left, c.right);
    o.attn_mask = reference::tensor(ctx, m, geo.mask_ne[0], geo.mask_ne[1], geo.mask_ne[2], geo.mask_ne[3]);
  }
  o.conv_context_left = c.ctx_g;
  o.conv_context_right = c.ctx_d;
  o.layer_norm = c.layer_norm;
  ggml_tensor* x = reference::tensor(ctx, xs, d, c.T, 1);
  ggml_tensor* pos = reference::tensor(ctx, table, d, geo.n_pos);
  int named = 0;
  // The callback ignores the names and counts its calls: the block must report five tensors.
  ggml_tensor* y = tp::build_conformer_block(ctx, x, pos, b, o, [&](const char*, ggml_tensor*) { ++named; });
  EXPECT_EQ(named, 5);
  if (!y || !g.compute(y)) return INFINITY;
  const auto out = reference::read_back(y);

  // Reference.
  using V = std::vector<double>;
  std::vector<V> xr(size_t(c.T), V(size_t(d)));
  for (int t = 0; t < c.T; ++t)
    for (int i = 0; i < d; ++i) xr[size_t(t)][size_t(i)] = xs[size_t(t * d + i)];
  // Computes row + 0.5 * linear2(silu(linear1(norm(row)))). Frames do not interact here, so each
  // row can be updated in place.
  auto ff = [&](std::vector<V>& v, const std::vector<float>& nw, const std::vector<float>& nb,
                const std::vector<float>& w1, const std::vector<float>& b1, const std::vector<float>& w2,
                const std::vector<float>& b2) {
    for (auto& row : v) {
      auto h = reference::linear(w1, &b1, reference::norm(row, nw, nb), d, dff);
      for (auto& e2 : h) e2 = reference::silu(e2);
      const auto o2 = reference::linear(w2, &b2, h, dff, d);
      for (int i = 0; i < d; ++i) row[size_t(i)] += 0.5 * o2[size_t(i)];
    }
  };
  ff(xr, nf1w, nf1b, f1w1, f1b1, f1w2, f1b2);
  {
    // Attention mixes frames, so every row is normalised and the whole result computed before the
    // first residual is added.
    std::vector<V> n(xr.size());
    for (size_t t = 0; t < xr.size(); ++t) n[t] = reference::norm(xr[t], naw, nab);
    const auto a = reference::attention(n, pa, d, H, c.visibility);
    for (size_t t = 0; t < xr.size(); ++t)
      for (int i = 0; i < d; ++i) xr[t][size_t(i)] += a[t][size_t(i)];
  }
  {
    // The first d of the 2d values are multiplied by the sigmoid of the last d. All frames are
    // gated before the next loop, which changes xr while its taps still need the neighbours' old
    // values.
    std::vector<V> gl(xr.size(), V(size_t(d)));
    for (size_t t = 0; t < xr.size(); ++t) {
      const auto z = reference::linear(pw1, &pb1, reference::norm(xr[t], ncw, ncb), d, 2 * d);
      for (int i = 0; i < d; ++i) gl[t][size_t(i)] = z[size_t(i)] * reference::sigmoid(z[size_t(i + d)]);
    }
    // Left reach of the kernel: K = 5 without contexts gives 2, contexts 2 and 0 with K = 3 cover
    // t - 2 to t, contexts 3 and 1 with K = 5 cover t - 3 to t + 1. The right context must be K -
    // 1 - l, since the reference checks only its sign.
    const int l = c.ctx_g >= 0 && c.ctx_d >= 0 ? c.ctx_g : (c.K - 1) / 2;
    for (int t = 0; t < c.T; ++t) {
      V cv(static_cast<size_t>(d));
      for (int ch = 0; ch < d; ++ch) {
        double s = dwb[size_t(ch)];
        for (int k = 0; k < c.K; ++k) {
          const int tt = t - l + k;
          // Taps outside the clip add nothing: at t = 0, a kernel of 5 with l = 2 uses only taps 2
          // to 4.
          if (tt >= 0 && tt < c.T) s += double(dww[size_t(ch * c.K + k)]) * gl[size_t(tt)][size_t(ch)];
        }
        cv[size_t(ch)] = s;
      }
      if (c.layer_norm) {
        cv = reference::norm(cv, bnw, bnb);
      } else {
        // Mean and variance are applied unfolded here, which puts the scale and shift given to the
        // graph to the test.
        for (int ch = 0; ch < d; ++ch)
          cv[size_t(ch)] = (cv[size_t(ch)] - bnm[size_t(ch)]) / std::sqrt(double(bnv[size_t(ch)]) + 1e-5) *
                               bnw[size_t(ch)] +
                           bnb[size_t(ch)];
      }
      for (auto& e2 : cv) e2 = reference::silu(e2);
      const auto o2 = reference::linear(pw2, &pb2, cv, d, d);
      for (int i = 0; i < d; ++i) xr[size_t(t)][size_t(i)] += o2[size_t(i)];
    }
  }
  ff(xr, nf2w, nf2b, f2w1, f2b1, f2w2, f2b2);
  double worst = 0;
  for (int t = 0; t < c.T; ++t) {
    // The final norm has no residual around it.
    const auto r = reference::norm(xr[size_t(t)], now, nob);
    for (int i = 0; i < d; ++i) worst = std::max(worst, std::fabs(double(out[size_t(t * d + i)]) - r[size_t(i)]));
  }
  return worst;
}

}  // namespace

// Between them the cases cover both norms, direct and im2col convolutions, flash attention allowed
// or not, and full, windowed and blockwise visibility. The numbers in each visibility repeat the
// case's left and right when attention is limited.
TEST(ConformerBlock, MatchesTheReferenceOfTheWholeBlock) {
  using V = reference::Visibility;
  const BlockCase cases[] = {
      {"attention entiere, norme de lot", 9, tp::kStyleRegular, -1, -1, {V::all, 0, 0}, 5, -1, -1, false, true, false},
      {"fenetre par blocs, norme de couche, im2col",
       37,
       tp::kStyleRegular,
       3,
       1,
       {V::window, 3, 1},
       5,
       -1,
       -1,
       true,
       false,
       true},
      {"contextes de convolution inegaux", 11, tp::kStyleRegular, -1, -1, {V::all, 0, 0}, 3, 2, 0, false, true, true},
      {"contextes inegaux, im2col",
       11,
       tp::kStyleChunkedLimited,
       3,
       1,
       {V::blocks, 3, 1},
       5,
       3,
       1,
       false,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(block_deviation(c), 2e-4);
  }
}

TEST(EncoderGraphBuild, RefusesSettingsItCannotBuild) {
  // The last field is no_alloc: the context holds tensor descriptions without data, enough for a
  // test that computes nothing.
  ggml_init_params p{16u << 20, nullptr, true};
  ggml_context* ctx = ggml_init(p);
  tp::ParakeetTensors t;
  tp::ParakeetHparams hp;
  hp.subsampling_factor = 4;
  hp.num_mels = 80;
  EXPECT_EQ(tp::build_encoder_graph(ctx, t, hp, 100, 0, nullptr, 1, false).graph, nullptr);
  // Each refused value is put right before the next is tried, so that a refusal is not owed to the
  // previous one.
  hp.subsampling_factor = 8;
  hp.num_mels = 20;  // not a multiple of 8
  EXPECT_EQ(tp::build_encoder_graph(ctx, t, hp, 100, 0, nullptr, 1, false).mel_in, nullptr);
  hp.num_mels = 80;
  EXPECT_EQ(tp::build_encoder_graph(ctx, t, hp, 0, 0, nullptr, 1, false).mel_in, nullptr);
  EXPECT_EQ(tp::build_encoder_graph(nullptr, t, hp, 10, 0, nullptr, 1, false).mel_in, nullptr);
  ggml_free(ctx);
}

// A forcing variable wins over a cutting one, and over the engine's own default, as Vulkan0 with
// forced pointwise shows. The depthwise cut turns off both the blocks' and the subsampling's
// switch.
TEST(EncoderGraphBuild, ConvolutionSwitches) {
  struct Case {
    const char* engine;
    const char* force;
    const char* cut;
    uint8_t pw, dw_blocks, dw_pre;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 1, 1, 1},
      {"Vulkan0", nullptr, nullptr, 0, 1, 1},
      {"Metal", nullptr, nullptr, 1, 1, 0},
      {"CPU", nullptr, "TRANSCRIBE_CONV_NO_DIRECT_DW", 1, 0, 0},
      {"CPU", "TRANSCRIBE_CONV_DIRECT_DW", "TRANSCRIBE_CONV_NO_DIRECT_DW", 1, 1, 1},
      {"Vulkan0", "TRANSCRIBE_CONV_DIRECT_PW", nullptr, 1, 1, 1},
      {"CPU", nullptr, "TRANSCRIBE_CONV_NO_DIRECT_PW", 0, 1, 1},
  };
  tp::ParakeetHparams hp;
  for (const auto& c : cases) {
    // A std::string cannot be built from a null pointer, so absent names are replaced before
    // joining.
    SCOPED_TRACE(std::string(c.engine ? c.engine : "-") + " " + (c.force ? c.force : "") + " " + (c.cut ? c.cut : ""));
    // The environment is shared by the whole process, so the variables are removed right after the
    // call. conv_switches has to read them anew each time for these cases to differ.
    if (c.force) ::setenv(c.force, "1", 1);
    if (c.cut) ::setenv(c.cut, "yes", 1);
    const auto sw = tp::conv_switches(hp, c.engine);
    if (c.force) ::unsetenv(c.force);
    if (c.cut) ::unsetenv(c.cut);
    EXPECT_EQ(sw[0], c.pw);
    EXPECT_EQ(sw[2], c.dw_blocks);
    EXPECT_EQ(sw[3], c.dw_pre);
    EXPECT_EQ(sw[1], 1);
  }
  // A value beginning with "0" is off.
  ::setenv("TRANSCRIBE_CONV_NO_DIRECT_DW", "0", 1);
  EXPECT_EQ(tp::conv_switches(hp, nullptr)[2], 1);
  ::unsetenv("TRANSCRIBE_CONV_NO_DIRECT_DW");
  // From here on `hp` keeps its changes, so the order of the checks matters: index 4 needs the
  // chunked style with masking on, and index 5 is checked before and after masking_transformers is
  // set.
  hp.att_context_style = tp::AttContextStyle::chunked_limited;
  hp.masking_on = true;
  EXPECT_EQ(tp::conv_switches(hp, nullptr)[4], 1);
  EXPECT_EQ(tp::conv_switches(hp, nullptr, true)[4], 0);  // never causal for the voice-activity graph
  EXPECT_EQ(tp::conv_switches(hp, nullptr)[5], 1);
  EXPECT_EQ(tp::conv_switches(hp, nullptr)[6], 1);
  hp.masking_transformers = true;
  EXPECT_EQ(tp::conv_switches(hp, nullptr)[5], 0);
}
