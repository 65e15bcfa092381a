// The relative-position attention in every geometry (dense, local window,
// blocks, chunked; with and without flash attention) against a plain
// double-precision attention that sees only the keys each query may see.
#include "arch/parakeet/attention.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "arch/parakeet/tests/reference.h"

namespace tp = transcribe::parakeet;
using reference::Alea;
using reference::Graphe;

TEST(GeometrieAttention, ChoisitLaFormeSelonLesContextesEtLaLongueur) {
  // Inputs first, then the expected fields of the geometry; ctx_g and ctx_d are the left and right
  // contexts, −1 where the expected geometry sets no limit.
  struct Cas {
    int style, left, droite, T;
    bool entier, fenetre;
    int bloc, etendue, largeur, n_pos, ctx_g, ctx_d;
    bool mask;
  };
  // The table length follows from the form. A dense run needs every distance, 2T − 1 (T = 100
  // gives 199); a window needs L + R + 1 (10 and 2 give 13). Blocks need window + block − 1: L =
  // 10, R = 2 and blocks of 16 give a window of 10 + 16 + 2 = 28 and 28 + 16 − 1 = 43 rows. In the
  // limited chunked style, 3 and 1 make chunks of 2 that see one chunk back, so the window is 4
  // and the table 5.
  const Cas cas[] = {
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
  for (const Cas& c : cas) {
    // The expectations do not stop the loop, so the trace names the row that failed.
    SCOPED_TRACE("style " + std::to_string(c.style) + " L " + std::to_string(c.left) + " R " +
                 std::to_string(c.droite) + " T " + std::to_string(c.T));
    const auto g = tp::attention_geometry(c.style, c.left, c.droite, c.T);
    EXPECT_EQ(g.covers_whole, c.entier);
    EXPECT_EQ(g.local_window, c.fenetre);
    EXPECT_EQ(g.block, c.bloc);
    EXPECT_EQ(g.left_extent, c.etendue);
    EXPECT_EQ(g.window, c.largeur);
    EXPECT_EQ(g.n_pos, c.n_pos);
    EXPECT_EQ(g.ctx_left, c.ctx_g);
    EXPECT_EQ(g.ctx_right, c.ctx_d);
    EXPECT_EQ(g.mask_input, c.mask);
  }
  // Centre of the table: the distance-0 row.
  const auto blocs = tp::attention_geometry(tp::kStyleRegular, 10, 2, 100);
  // The last query of a block, 15, and the first key of its window, −10, are 25 apart. That
  // greatest distance is row 0, which puts distance 0 at row 25.
  EXPECT_EQ(tp::positional_centre(blocs, tp::kStyleRegular, 10, 2, blocs.n_pos), 25);
  const auto fen = tp::attention_geometry(tp::kStyleRegular, 10, 2, 20);
  // With a plain window the table starts at the left context, so the centre is L.
  EXPECT_EQ(tp::positional_centre(fen, tp::kStyleRegular, 10, 2, fen.n_pos), 10);
  const auto tout = tp::attention_geometry(tp::kStyleRegular, 256, 256, 100);
  // The dense table starts at distance T − 1 = 99.
  EXPECT_EQ(tp::positional_centre(tout, tp::kStyleRegular, 256, 256, tout.n_pos), 99);
}

TEST(MasqueAttention, FenetreLocaleEtBlocsDeMorceaux) {
  // Blocks of 2 queries, left 1, right 1: query q sees q−1 … q+1.
  std::vector<float> m;
  // Three frames in blocks of 2 make two blocks, the second with one padding row; each row has 1 +
  // 2 + 1 = 4 columns.
  tp::fill_local_window_mask(m, 3, 2, 1, 1);
  // Has to be an assertion, since the lambda below indexes without a bounds check.
  ASSERT_EQ(m.size(), 2u * 2u * 4u);
  // Zero means open, as the mask is added to the scores. Rows count on across blocks, so row 2 is
  // the first query of block 1. The capture is by reference: after each refill the lambda reads
  // the new mask.
  auto ouvert = [&](int row, int col, int largeur) { return m[size_t(row * largeur + col)] == 0.0f; };
  // Block 0: columns stand for keys −1 … 2.
  EXPECT_FALSE(ouvert(0, 0, 4));  // key −1
  EXPECT_TRUE(ouvert(0, 1, 4));
  EXPECT_TRUE(ouvert(0, 2, 4));
  EXPECT_FALSE(ouvert(0, 3, 4));  // key 2 is beyond q + 1
  EXPECT_TRUE(ouvert(1, 1, 4) && ouvert(1, 2, 4) && ouvert(1, 3, 4));
  // Block 1: columns stand for keys 1 … 4; query 2 sees 1 and 2, key 3 is
  // past the end; row 3 is padding.
  EXPECT_TRUE(ouvert(2, 0, 4) && ouvert(2, 1, 4));
  EXPECT_FALSE(ouvert(2, 2, 4));
  // A row closed everywhere would leave the softmax nothing to normalise over, so even a padding
  // row keeps one key open.
  EXPECT_TRUE(ouvert(3, 0, 4));
  EXPECT_FALSE(ouvert(3, 1, 4));

  // Chunks of 2 seeing one chunk to the left.
  tp::fill_chunk_mask(m, 5, 2, 1);
  // Five frames make three chunks of 2, the last one padded; the columns cover the chunk to the
  // left and the query's own.
  ASSERT_EQ(m.size(), 3u * 2u * 4u);
  EXPECT_FALSE(ouvert(0, 0, 4));  // chunk −1
  // Columns 2 and 3 are keys 0 and 1: within its own chunk a query also sees the frames after it.
  EXPECT_TRUE(ouvert(0, 2, 4) && ouvert(0, 3, 4));
  // Row 4 is query 4 in the third chunk, whose columns stand for keys 2 to 5.
  EXPECT_TRUE(ouvert(4, 0, 4) && ouvert(4, 1, 4) && ouvert(4, 2, 4));
  EXPECT_FALSE(ouvert(4, 3, 4));  // key 5 is past the end
  EXPECT_TRUE(ouvert(5, 0, 4));   // padding row keeps its first column

  // The dense form of the same rule.
  tp::fill_dense_chunk_mask(m, 5, 3, 1);
  // The context counts whole chunks, not frames: with 3 and 1, frame 4 sees 2 and 3 but not frame
  // 1, though that is only 3 frames away.
  const int attendu[5][5] = {{1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 1, 1, 1, 0}, {1, 1, 1, 1, 0}, {0, 0, 1, 1, 1}};
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) EXPECT_EQ(ouvert(i, j, 5), attendu[i][j] == 1) << i << "," << j;
}

namespace {

struct CasAttention {
  const char* nom;
  int style, left, droite, T;
  reference::Visibilite vis;
  // Number of leading frames that are real; −1 leaves the padding mask out.
  int valides = -1;  // with an attention padding mask
};

enum class Mode { sans_flash, flash_f32, flash_f16 };

const char* nom_mode(Mode m) {
  return m == Mode::sans_flash ? "sans flash" : m == Mode::flash_f32 ? "flash f32" : "flash f16";
}

// Runs the graph attention for one case and returns its greatest deviation
// from the reference.
double ecart_attention(const CasAttention& c, Mode mode, bool bias) {
  constexpr int d = 16, H = 2, dh = d / H;
  // The seed depends on the case alone, so for a given bias setting the three modes run on
  // identical weights and input and differ only in the path taken.
  Alea alea(uint32_t(c.T * 31 + c.left * 7 + c.droite));
  const float e = 1.0f / std::sqrt(float(d));
  reference::PoidsAttention p;
  p.wq = alea.valeurs(d * d, e);
  p.wk = alea.valeurs(d * d, e);
  p.wv = alea.valeurs(d * d, e);
  p.wo = alea.valeurs(d * d, e);
  p.wpos = alea.valeurs(d * d, e);
  p.u = alea.valeurs(d, 0.3f);
  p.v = alea.valeurs(d, 0.3f);
  if (bias) {
    p.bq = alea.valeurs(d, 0.2f);
    p.bk = alea.valeurs(d, 0.2f);
    p.bv = alea.valeurs(d, 0.2f);
    p.bo = alea.valeurs(d, 0.2f);
  }
  const auto xs = alea.valeurs(size_t(d) * size_t(c.T), 1.5f);

  Graphe g;
  ggml_context* ctx = g.ctx;
  tp::AttentionWeights w;
  w.q_w = reference::tenseur(ctx, p.wq, d, d);
  w.k_w = reference::tenseur(ctx, p.wk, d, d);
  w.v_w = reference::tenseur(ctx, p.wv, d, d);
  w.out_w = reference::tenseur(ctx, p.wo, d, d);
  w.pos_w = reference::tenseur(ctx, p.wpos, d, d);
  w.pos_bias_u = reference::tenseur(ctx, p.u, dh, H);
  w.pos_bias_v = reference::tenseur(ctx, p.v, dh, H);
  if (bias) {
    w.q_b = reference::tenseur(ctx, p.bq, d);
    w.k_b = reference::tenseur(ctx, p.bk, d);
    w.v_b = reference::tenseur(ctx, p.bv, d);
    w.out_b = reference::tenseur(ctx, p.bo, d);
  }
  ggml_tensor* x = reference::tenseur(ctx, xs, d, c.T, 1);

  // The graph gets the contexts as the geometry returns them, while the reference keeps the raw
  // ones. A context of 1000000 on 9 frames therefore checks that cutting it changes no output.
  const auto geo = tp::attention_geometry(c.style, c.left, c.droite, c.T);
  std::vector<float> table, freq;
  // The centre must come from the same geometry as the length, or each distance would pick up the
  // row of another.
  tp::fill_positional_table(table, freq, d, geo.n_pos,
                            tp::positional_centre(geo, c.style, c.left, c.droite, geo.n_pos));
  ggml_tensor* pos = reference::tenseur(ctx, table, d, geo.n_pos);

  tp::BlockOptions o;
  o.d_model = d;
  o.n_heads = H;
  // Without flash the second option stays 0; with it, 0 selects the F32 path and 1 the F16 one.
  o.flash_allowed = mode != Mode::sans_flash;
  o.flash = mode == Mode::flash_f16 ? 1 : 0;
  o.att_left = geo.ctx_left;
  o.att_right = geo.ctx_right;
  o.chunked = geo.chunked;
  o.block = geo.block;
  o.left_extent = geo.left_extent;
  o.window = geo.window;
  // Where the geometry asks for no mask, none is passed and the graph itself has to keep queries
  // to their window.
  if (geo.mask_input) {
    std::vector<float> m;
    tp::fill_attention_mask(m, geo, c.T, c.left, c.droite);
    // The tensor is shaped from mask_ne, so the filled vector must hold exactly that many values.
    EXPECT_EQ(int64_t(m.size()), int64_t(geo.mask_ne[0]) * geo.mask_ne[1] * geo.mask_ne[2] * geo.mask_ne[3]);
    o.attn_mask = reference::tenseur(ctx, m, geo.mask_ne[0], geo.mask_ne[1], geo.mask_ne[2], geo.mask_ne[3]);
  }
  if (c.valides >= 0) {
    std::vector<float> pm(size_t(c.T), 0.0f);
    // Added to a score, −1e30 brings the key's softmax weight to zero. With 5 valid frames out of
    // 7, keys 5 and 6 are closed to every query.
    for (int t = c.valides; t < c.T; ++t) pm[size_t(t)] = -1e30f;
    o.attn_pad_mask = reference::tenseur(ctx, pm, c.T, 1, 1, 1);
  }

  ggml_tensor* y = tp::build_rel_pos_mhsa(ctx, x, pos, w, o);
  // An infinite deviation exceeds any tolerance, so a graph that cannot be built or run fails the
  // case without reading an output.
  if (!y) return INFINITY;
  EXPECT_EQ(y->ne[0], d);
  EXPECT_EQ(y->ne[1], c.T);
  if (!g.compute(y)) return INFINITY;
  const auto output = reference::lire(y);

  // Widened to double so that the reference's sums do not carry single-precision rounding of their
  // own.
  std::vector<std::vector<double>> xr(size_t(c.T), std::vector<double>(size_t(d)));
  for (int t = 0; t < c.T; ++t)
    for (int i = 0; i < d; ++i) xr[size_t(t)][size_t(i)] = xs[size_t(t * d + i)];
  auto vis = c.vis;
  // The padding limit lives in the case, not in its visibility rule, so it is put into a copy for
  // the reference to close the same keys.
  vis.valides = c.valides;
  const auto ref = reference::attention(xr, p, d, H, vis);
  double pire = 0;
  for (int t = 0; t < c.T; ++t)
    for (int i = 0; i < d; ++i)
      pire = std::max(pire, std::fabs(double(output[size_t(t * d + i)]) - ref[size_t(t)][size_t(i)]));
  return pire;
}

}  // namespace

// F32 paths agree with the reference to rounding; the F16 paths (keys,
// values and position term stored in half precision) to 2e-2.
TEST(AttentionRelative, EgaleLaReferenceDansChaqueGeometrie) {
  using V = reference::Visibilite;
  // Each row pairs a style and its contexts with the rule the reference applies. Contexts of 8 on
  // 7 frames reach everything, so the rule there is the unrestricted one. Chunked runs of 10 and
  // 51 frames fall on either side of the change from the dense mask to blocks, which comes between
  // 48 and 49 for 3 and 1; 51 is odd, so its last block of 2 has a padding row.
  const CasAttention cas[] = {
      {"dense sans fenetre", tp::kStyleRegular, -1, -1, 7, {V::tout, 0, 0}},
      {"une seule trame", tp::kStyleRegular, -1, -1, 1, {V::tout, 0, 0}},
      {"fenetre couvrant tout", tp::kStyleRegular, 8, 8, 7, {V::tout, 0, 0}},
      {"fenetre locale", tp::kStyleRegular, 3, 1, 9, {V::fenetre, 3, 1}},
      {"fenetre plus longue que la suite", tp::kStyleRegular, 10, 2, 8, {V::fenetre, 10, 2}},
      {"fenetre tournee vers l'avant", tp::kStyleRegular, 1, 3, 12, {V::fenetre, 1, 3}},
      {"contexte droit bien plus long que la suite", tp::kStyleRegular, 2, 1000000, 9, {V::fenetre, 2, 1000000}},
      {"contexte gauche bien plus long que la suite", tp::kStyleRegular, 1000000, 1, 9, {V::fenetre, 1000000, 1}},
      {"blocs de fenetre", tp::kStyleRegular, 3, 1, 37, {V::fenetre, 3, 1}},
      {"blocs sans remplissage", tp::kStyleRegular, 3, 1, 32, {V::fenetre, 3, 1}},
      {"morceaux denses", tp::kStyleChunkedLimited, 3, 1, 10, {V::blocs, 3, 1}},
      {"blocs de morceaux", tp::kStyleChunkedLimited, 3, 1, 51, {V::blocs, 3, 1}},
      {"masque de longueur", tp::kStyleRegular, -1, -1, 7, {V::tout, 0, 0}, 5},
  };
  for (const auto& c : cas) {
    // Every case runs in all three modes, with and without biases, since each combination can
    // build a different graph.
    for (Mode m : {Mode::sans_flash, Mode::flash_f32, Mode::flash_f16}) {
      for (bool bias : {false, true}) {
        SCOPED_TRACE(std::string(c.nom) + ", " + nom_mode(m) + (bias ? ", biais" : ""));
        const double tol = m == Mode::flash_f16 ? 2e-2 : 2e-4;
        EXPECT_LT(ecart_attention(c, m, bias), tol);
      }
    }
  }
}
