// The relative-position attention in every geometry (dense, local window,
// blocks, chunked; with and without flash attention) against a plain
// double-precision attention that sees only the keys each query may see.
#include "models/parakeet/attention.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernels/q8_kernel.h"
#include "models/parakeet/fused_attention.h"
#include "models/parakeet/tests/reference.h"

namespace tp = transcribe::parakeet;
using reference::Random;
using reference::Graph;

TEST(AttentionGeometryChoice, ShapeFollowsTheContextsAndTheLength) {
  struct Case {
    int style, left, right, T;
    bool whole, window;
    int block, extent, width, n_pos, ctx_g, ctx_d;
    bool mask;
  };
  const Case cases[] = {
      // L = R = 256: covered whole up to 257 frames, a window to 640, blocks beyond.
      {tp::kStyleRegular, 256, 256, 100, true, false, 0, 0, 0, 199, -1, -1, false},
      {tp::kStyleRegular, 256, 256, 257, true, false, 0, 0, 0, 513, -1, -1, false},
      {tp::kStyleRegular, 256, 256, 258, false, true, 0, 0, 0, 513, 256, 256, false},
      {tp::kStyleRegular, 256, 256, 640, false, true, 0, 0, 0, 513, 256, 256, false},
      {tp::kStyleRegular, 256, 256, 641, false, true, 128, 256, 640, 767, 256, 256, true},
      {tp::kStyleRegular, 10, 2, 100, false, true, 16, 10, 28, 43, 10, 2, true},
      {tp::kStyleRegular, 10, 2, 20, false, true, 0, 0, 0, 13, 10, 2, false},
      {tp::kStyleRegular, 2, 10, 1000, false, true, 0, 0, 0, 13, 2, 10, false},
      // A context past the clip's ends is cut to T - 1: the table follows the clip.
      {tp::kStyleRegular, 1000000, 2, 20, false, true, 0, 0, 0, 22, 19, 2, false},
      {tp::kStyleRegular, 2, 1677722, 20, false, true, 0, 0, 0, 22, 2, 19, false},
      {tp::kStyleRegular, -1, -1, 30, false, false, 0, 0, 0, 59, -1, -1, false},
      {tp::kStyleChunkedLimitedWithRc, 10, 2, 100, false, true, 16, 10, 28, 43, 10, 2, true},
      {tp::kStyleChunkedLimited, 3, 1, 48, false, false, 0, 0, 0, 95, 3, 1, true},
      {tp::kStyleChunkedLimited, 3, 1, 49, false, false, 2, 2, 4, 5, 3, 1, true},
      {tp::kStyleChunkedLimited, -1, 1, 100, false, false, 0, 0, 0, 199, -1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("style " + std::to_string(c.style) + " L " + std::to_string(c.left) + " R " + std::to_string(c.right) +
                 " T " + std::to_string(c.T));
    const auto g = tp::attention_geometry(c.style, c.left, c.right, c.T);
    EXPECT_EQ(g.covers_whole, c.whole);
    EXPECT_EQ(g.local_window, c.window);
    EXPECT_EQ(g.block, c.block);
    EXPECT_EQ(g.left_extent, c.extent);
    EXPECT_EQ(g.window, c.width);
    EXPECT_EQ(g.n_pos, c.n_pos);
    EXPECT_EQ(g.ctx_left, c.ctx_g);
    EXPECT_EQ(g.ctx_right, c.ctx_d);
    EXPECT_EQ(g.mask_input, c.mask);
  }
  // Centre of the table: the distance-0 row.
  const auto blocks = tp::attention_geometry(tp::kStyleRegular, 10, 2, 100);
  EXPECT_EQ(tp::positional_centre(blocks, tp::kStyleRegular, 10, 2, blocks.n_pos), 25);
  const auto win = tp::attention_geometry(tp::kStyleRegular, 10, 2, 20);
  EXPECT_EQ(tp::positional_centre(win, tp::kStyleRegular, 10, 2, win.n_pos), 10);
  const auto all = tp::attention_geometry(tp::kStyleRegular, 256, 256, 100);
  EXPECT_EQ(tp::positional_centre(all, tp::kStyleRegular, 256, 256, all.n_pos), 99);
}

TEST(AttentionMask, LocalWindowAndChunkBlocks) {
  // Blocks of 2 queries, left 1, right 1: query q sees q−1 … q+1.
  std::vector<float> m;
  tp::fill_local_window_mask(m, 3, 2, 1, 1);
  ASSERT_EQ(m.size(), 2u * 2u * 4u);
  auto open = [&](int row, int col, int width) { return m[size_t(row * width + col)] == 0.0f; };
  // Block 0: columns stand for keys −1 … 2.
  EXPECT_FALSE(open(0, 0, 4));  // key −1
  EXPECT_TRUE(open(0, 1, 4));
  EXPECT_TRUE(open(0, 2, 4));
  EXPECT_FALSE(open(0, 3, 4));  // key 2 is beyond q + 1
  EXPECT_TRUE(open(1, 1, 4) && open(1, 2, 4) && open(1, 3, 4));
  // Block 1: columns stand for keys 1 … 4; query 2 sees 1 and 2, key 3 is
  // past the end; row 3 is padding.
  EXPECT_TRUE(open(2, 0, 4) && open(2, 1, 4));
  EXPECT_FALSE(open(2, 2, 4));
  EXPECT_TRUE(open(3, 0, 4));
  EXPECT_FALSE(open(3, 1, 4));

  // Chunks of 2 seeing one chunk to the left.
  tp::fill_chunk_mask(m, 5, 2, 1);
  ASSERT_EQ(m.size(), 3u * 2u * 4u);
  EXPECT_FALSE(open(0, 0, 4));  // chunk −1
  EXPECT_TRUE(open(0, 2, 4) && open(0, 3, 4));
  EXPECT_TRUE(open(4, 0, 4) && open(4, 1, 4) && open(4, 2, 4));
  EXPECT_FALSE(open(4, 3, 4));  // key 5 is past the end
  EXPECT_TRUE(open(5, 0, 4));   // padding row keeps its first column

  // The dense form of the same rule.
  tp::fill_dense_chunk_mask(m, 5, 3, 1);
  const int expected[5][5] = {{1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 1, 1, 1, 0}, {1, 1, 1, 1, 0}, {0, 0, 1, 1, 1}};
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) EXPECT_EQ(open(i, j, 5), expected[i][j] == 1) << i << "," << j;
}

namespace {

struct AttentionCase {
  const char* name;
  int style, left, right, T;
  reference::Visibility visibility;
  int valid = -1;  // with an attention padding mask
};

enum class Mode { without_flash, flash_f32, flash_f16 };

const char* mode_name(Mode m) {
  return m == Mode::without_flash ? "sans flash" : m == Mode::flash_f32 ? "flash f32" : "flash f16";
}

// Runs the graph attention for one case and returns its greatest deviation
// from the reference.
double attention_deviation(const AttentionCase& c, Mode mode, bool bias) {
  constexpr int d = 16, H = 2, dh = d / H;
  Random rnd(uint32_t(c.T * 31 + c.left * 7 + c.right));
  const float e = 1.0f / std::sqrt(float(d));
  reference::RefAttentionWeights p;
  p.wq = rnd.values(d * d, e);
  p.wk = rnd.values(d * d, e);
  p.wv = rnd.values(d * d, e);
  p.wo = rnd.values(d * d, e);
  p.wpos = rnd.values(d * d, e);
  p.u = rnd.values(d, 0.3f);
  p.v = rnd.values(d, 0.3f);
  if (bias) {
    p.bq = rnd.values(d, 0.2f);
    p.bk = rnd.values(d, 0.2f);
    p.bv = rnd.values(d, 0.2f);
    p.bo = rnd.values(d, 0.2f);
  }
  const auto xs = rnd.values(size_t(d) * size_t(c.T), 1.5f);

  Graph g;
  ggml_context* ctx = g.ctx;
  tp::AttentionWeights w;
  w.q_w = reference::tensor(ctx, p.wq, d, d);
  w.k_w = reference::tensor(ctx, p.wk, d, d);
  w.v_w = reference::tensor(ctx, p.wv, d, d);
  w.out_w = reference::tensor(ctx, p.wo, d, d);
  w.pos_w = reference::tensor(ctx, p.wpos, d, d);
  w.pos_bias_u = reference::tensor(ctx, p.u, dh, H);
  w.pos_bias_v = reference::tensor(ctx, p.v, dh, H);
  if (bias) {
    w.q_b = reference::tensor(ctx, p.bq, d);
    w.k_b = reference::tensor(ctx, p.bk, d);
    w.v_b = reference::tensor(ctx, p.bv, d);
    w.out_b = reference::tensor(ctx, p.bo, d);
  }
  ggml_tensor* x = reference::tensor(ctx, xs, d, c.T, 1);

  const auto geo = tp::attention_geometry(c.style, c.left, c.right, c.T);
  std::vector<float> table, freq;
  tp::fill_positional_table(table, freq, d, geo.n_pos, tp::positional_centre(geo, c.style, c.left, c.right, geo.n_pos));
  ggml_tensor* pos = reference::tensor(ctx, table, d, geo.n_pos);

  tp::BlockOptions o;
  o.d_model = d;
  o.n_heads = H;
  o.flash_allowed = mode != Mode::without_flash;
  o.flash = mode == Mode::flash_f16 ? 1 : 0;
  o.att_left = geo.ctx_left;
  o.att_right = geo.ctx_right;
  o.chunked = geo.chunked;
  o.block = geo.block;
  o.left_extent = geo.left_extent;
  o.window = geo.window;
  if (geo.mask_input) {
    std::vector<float> m;
    tp::fill_attention_mask(m, geo, c.T, c.left, c.right);
    EXPECT_EQ(int64_t(m.size()), int64_t(geo.mask_ne[0]) * geo.mask_ne[1] * geo.mask_ne[2] * geo.mask_ne[3]);
    o.attn_mask = reference::tensor(ctx, m, geo.mask_ne[0], geo.mask_ne[1], geo.mask_ne[2], geo.mask_ne[3]);
  }
  if (c.valid >= 0) {
    std::vector<float> pm(size_t(c.T), 0.0f);
    for (int t = c.valid; t < c.T; ++t) pm[size_t(t)] = -1e30f;
    o.attn_pad_mask = reference::tensor(ctx, pm, c.T, 1, 1, 1);
  }

  ggml_tensor* y = tp::build_rel_pos_mhsa(ctx, x, pos, w, o);
  if (!y) return INFINITY;
  EXPECT_EQ(y->ne[0], d);
  EXPECT_EQ(y->ne[1], c.T);
  if (!g.compute(y)) return INFINITY;
  const auto output = reference::read_back(y);

  std::vector<std::vector<double>> xr(size_t(c.T), std::vector<double>(size_t(d)));
  for (int t = 0; t < c.T; ++t)
    for (int i = 0; i < d; ++i) xr[size_t(t)][size_t(i)] = xs[size_t(t * d + i)];
  auto visibility = c.visibility;
  visibility.valid = c.valid;
  const auto ref = reference::attention(xr, p, d, H, visibility);
  double worst = 0;
  for (int t = 0; t < c.T; ++t)
    for (int i = 0; i < d; ++i)
      worst = std::max(worst, std::fabs(double(output[size_t(t * d + i)]) - ref[size_t(t)][size_t(i)]));
  return worst;
}

}  // namespace

// F32 paths agree with the reference to rounding; the F16 paths (keys,
// values and position term stored in half precision) to 2e-2.
TEST(RelativeAttention, MatchesTheReferenceInEveryGeometry) {
  using V = reference::Visibility;
  const AttentionCase cases[] = {
      {"dense sans fenetre", tp::kStyleRegular, -1, -1, 7, {V::all, 0, 0}},
      {"une seule trame", tp::kStyleRegular, -1, -1, 1, {V::all, 0, 0}},
      {"fenetre couvrant tout", tp::kStyleRegular, 8, 8, 7, {V::all, 0, 0}},
      {"fenetre locale", tp::kStyleRegular, 3, 1, 9, {V::window, 3, 1}},
      {"fenetre plus longue que la suite", tp::kStyleRegular, 10, 2, 8, {V::window, 10, 2}},
      {"fenetre tournee vers l'avant", tp::kStyleRegular, 1, 3, 12, {V::window, 1, 3}},
      {"contexte droit bien plus long que la suite", tp::kStyleRegular, 2, 1000000, 9, {V::window, 2, 1000000}},
      {"contexte gauche bien plus long que la suite", tp::kStyleRegular, 1000000, 1, 9, {V::window, 1000000, 1}},
      {"blocs de fenetre", tp::kStyleRegular, 3, 1, 37, {V::window, 3, 1}},
      {"blocs sans remplissage", tp::kStyleRegular, 3, 1, 32, {V::window, 3, 1}},
      {"morceaux denses", tp::kStyleChunkedLimited, 3, 1, 10, {V::blocks, 3, 1}},
      {"blocs de morceaux", tp::kStyleChunkedLimited, 3, 1, 51, {V::blocks, 3, 1}},
      {"masque de longueur", tp::kStyleRegular, -1, -1, 7, {V::all, 0, 0}, 5},
  };
  for (const auto& c : cases) {
    for (Mode m : {Mode::without_flash, Mode::flash_f32, Mode::flash_f16}) {
      for (bool bias : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", " + mode_name(m) + (bias ? ", biais" : ""));
        const double tol = m == Mode::flash_f16 ? 2e-2 : 2e-4;
        EXPECT_LT(attention_deviation(c, m, bias), tol);
      }
    }
  }
}

namespace {

struct FusedCase {
  int dh, H, T;
  int left, right;  // the keys each query sees around it (−1: all)
};

// Our attention node and ggml's flash attention on the same F16 keys,
// values and mask (the prelude node's output, here random), the queries
// and u: both outputs [dh·H, T].
std::pair<std::vector<float>, std::vector<float>> both_attentions(const FusedCase& c) {
  const int dh = c.dh, H = c.H, T = c.T, d = dh * H;
  Random rnd(uint32_t(T * 131 + d * 7 + c.left));
  Graph g(size_t(64) << 20);
  ggml_context* ctx = g.ctx;
  const int64_t n = int64_t(d) * T;
  ggml_tensor* pre = ggml_new_tensor_1d(ctx, GGML_TYPE_F16, 2 * n + int64_t(T) * T * H);
  auto* half = static_cast<ggml_fp16_t*>(pre->data);
  const auto kv = rnd.values(size_t(2 * n), 1.0f);
  for (int64_t i = 0; i < 2 * n; ++i) half[i] = ggml_fp32_to_fp16(kv[size_t(i)]);
  const auto terms = rnd.values(size_t(T) * T * H, 2.0f);
  for (int h = 0; h < H; ++h)
    for (int j = 0; j < T; ++j)
      for (int k = 0; k < T; ++k) {
        const bool seen = (c.left < 0 || k >= j - c.left) && (c.right < 0 || k <= j + c.right);
        const size_t i = (size_t(h) * T + j) * T + k;
        half[2 * n + int64_t(i)] = ggml_fp32_to_fp16(seen ? terms[i] : -INFINITY);
      }
  ggml_tensor* q = reference::tensor(ctx, rnd.values(size_t(n), 1.5f), d, T);
  ggml_tensor* u = reference::tensor(ctx, rnd.values(size_t(d), 0.3f), dh, H);
  const float s = 1.0f / std::sqrt(float(dh));

  ggml_tensor* ours = tp::fused_attention(ctx, pre, q, u, dh, H, T, s);
  std::vector<float> a, b;
  if (ours == nullptr || !g.compute(ours, 3)) return {};
  a = reference::read_back(ours);
  const size_t es = ggml_element_size(pre);
  ggml_tensor* kk = ggml_view_4d(ctx, pre, dh, T, H, 1, dh * es, dh * T * es, n * es, 0);
  ggml_tensor* vv = ggml_view_4d(ctx, pre, dh, T, H, 1, dh * es, dh * T * es, n * es, n * es);
  ggml_tensor* mk = ggml_view_4d(ctx, pre, T, T, H, 1, T * es, int64_t(T) * T * es, int64_t(T) * T * H * es,
                                 2 * n * es);
  ggml_tensor* qu = ggml_add(ctx, ggml_reshape_4d(ctx, q, dh, H, T, 1), u);
  ggml_tensor* theirs = ggml_flash_attn_ext(ctx, ggml_permute(ctx, qu, 0, 2, 1, 3), kk, vv, mk, s, 0.0f, 0.0f);
  if (!g.compute(theirs, 3)) return {};
  b = reference::read_back(theirs);
  return {a, b};
}

}  // namespace

// Our attention node, at both register widths, gives ggml's flash attention
// on F16 keys bit for bit: one tile of 64 queries and keys, tiles cut
// short, three tiles with a tail of two, the shipped model's heads of 128
// values, heads of 8 (the 256-bit body at every level), and windows whose
// masks leave whole tiles and single rows of a tile with no key; with 8
// heads on the 3 threads each thread takes whole heads. Below 64
// frames ggml sums in another order and the node gives way to it.
TEST(RelativeAttention, OurAttentionNodeGivesGgmlsFlashAttentionBitForBit) {
  if (!transcribe::q8_product_active()) GTEST_SKIP() << "no kernel of ours on this CPU";
  const FusedCase cases[] = {
      {8, 2, 64, -1, -1},    {16, 4, 125, -1, -1},  {128, 2, 130, -1, -1},
      {32, 2, 150, 100, 60}, {16, 4, 200, 30, 300}, {16, 8, 100, -1, -1},
  };
  for (transcribe::Q8Kernel kernel : {transcribe::Q8Kernel::avx2, transcribe::Q8Kernel::avx512}) {
    if (!transcribe::q8_kernel_runnable(kernel)) continue;
    const transcribe::ForcedQ8Kernel impose(kernel);
    for (const FusedCase& c : cases) {
      SCOPED_TRACE(std::string(transcribe::q8_kernel_name(kernel)) + " dh=" + std::to_string(c.dh) +
                   " H=" + std::to_string(c.H) + " T=" + std::to_string(c.T) + " contexts " + std::to_string(c.left) +
                   "/" + std::to_string(c.right));
      const auto [ours, ggml] = both_attentions(c);
      ASSERT_FALSE(ours.empty());
      ASSERT_EQ(ours.size(), ggml.size());
      const auto [low, high] = std::minmax_element(ggml.begin(), ggml.end());
      EXPECT_GT(*high - *low, 0.5f);
      size_t differ = 0;
      for (size_t i = 0; i < ours.size(); ++i) differ += std::memcmp(&ours[i], &ggml[i], sizeof(float)) != 0;
      EXPECT_EQ(differ, 0u) << "of " << ours.size();
    }
  }
  Graph g;
  ggml_tensor* pre = ggml_new_tensor_1d(g.ctx, GGML_TYPE_F16, 2 * 16 * 63 + 63 * 63 * 2);
  ggml_tensor* q = ggml_new_tensor_2d(g.ctx, GGML_TYPE_F32, 16, 63);
  ggml_tensor* u = ggml_new_tensor_2d(g.ctx, GGML_TYPE_F32, 8, 2);
  EXPECT_EQ(tp::fused_attention(g.ctx, pre, q, u, 8, 2, 63, 1.0f), nullptr);
}
