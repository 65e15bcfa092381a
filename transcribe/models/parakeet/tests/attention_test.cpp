// The relative-position attention in every geometry (dense, local window,
// blocks, chunked; with and without flash attention) against a plain
// double-precision attention that sees only the keys each query may see.
#include "models/parakeet/attention.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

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
