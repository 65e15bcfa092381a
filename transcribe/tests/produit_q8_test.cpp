// Our Q8_0 weight product against ggml's own product of the same operands:
// both quantize the activations in blocks of 32, so they agree to float
// rounding; the result must not depend on the thread count, on odd block
// counts, partial tiles, batched or strided activations.
#include "produit_q8.h"

#include <ggml-cpu.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Cas {
  int64_t K, N, M, B2;
  bool strided, biais, suite;  // suite: SiLU, factor ½ and a residual after the bias
};

struct Operandes {
  ggml_context* ctx = nullptr;
  ggml_tensor* w = nullptr;
  ggml_tensor* x = nullptr;
  ggml_tensor* b = nullptr;
  ggml_tensor* r = nullptr;
  std::vector<float> wf, xf;
  ~Operandes() { ggml_free(ctx); }
};

void remplir(Operandes& o, const Cas& c) {
  ggml_init_params ip{size_t(64) << 20, nullptr, false};
  o.ctx = ggml_init(ip);
  uint32_t s = 7u;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
  };
  o.w = ggml_new_tensor_2d(o.ctx, GGML_TYPE_Q8_0, c.K, c.N);
  o.wf.resize(size_t(c.K * c.N));
  for (float& v : o.wf) v = next() * 0.2f;
  ggml_quantize_chunk(GGML_TYPE_Q8_0, o.wf.data(), o.w->data, 0, c.N, c.K, nullptr);
  // Strided rows: the activations are a view of a wider tensor.
  const int64_t large = c.strided ? c.K + 48 : c.K;
  ggml_tensor* plein = ggml_new_tensor_3d(o.ctx, GGML_TYPE_F32, large, c.M, c.B2);
  o.xf.resize(size_t(large * c.M * c.B2));
  // Rows of very different sizes, a row of zeros and a lone outlier.
  for (size_t i = 0; i < o.xf.size(); ++i) {
    const size_t r = i / size_t(large);
    o.xf[i] = next() * (r % 3 == 0 ? 40.0f : 1.0f);
    if (r == 1) o.xf[i] = 0.0f;
  }
  if (o.xf.size() > 5) o.xf[5] = 300.0f;
  if (c.biais) {
    o.b = ggml_new_tensor_1d(o.ctx, GGML_TYPE_F32, c.N);
    for (int64_t n = 0; n < c.N; ++n) ggml_set_f32_1d(o.b, int(n), next() * 3.0f);
  }
  if (c.suite) {
    o.r = ggml_new_tensor_3d(o.ctx, GGML_TYPE_F32, c.N, c.M, c.B2);
    for (int64_t i = 0; i < ggml_nelements(o.r); ++i) ggml_set_f32_1d(o.r, int(i), next() * 5.0f);
  }
  std::memcpy(plein->data, o.xf.data(), o.xf.size() * sizeof(float));
  o.x = c.strided ? ggml_view_3d(o.ctx, plein, c.K, c.M, c.B2, plein->nb[1], plein->nb[2], 0) : plein;
}

std::vector<float> calculer(ggml_context* ctx, ggml_tensor* y, int threads) {
  ggml_cgraph* g = ggml_new_graph(ctx);
  ggml_build_forward_expand(g, y);
  EXPECT_EQ(ggml_graph_compute_with_ctx(ctx, g, threads), GGML_STATUS_SUCCESS);
  const auto* p = static_cast<const float*>(y->data);
  return std::vector<float>(p, p + ggml_nelements(y));
}

TEST(ProduitQ8, SameResultAsGgmlAndAnyThreadCount) {
  if (!transcribe::produit_q8_cpu()) GTEST_SKIP() << "no AVX-512 VNNI on this CPU";
  const Cas cas[] = {
      {32, 1, 4, 1, false, false, false},      // one block, one output column
      {64, 5, 7, 1, false, true, false},       // partial tiles in both directions, a bias
      {96, 7, 3, 2, false, true, true},        // odd block count, batched activations, all that follows
      {1024, 130, 37, 1, true, false, true},   // several panels, strided rows
      {640, 2560, 4, 1, false, true, false},   // the decoder's widths, the fewest rows the kernel takes
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE("K=" + std::to_string(c.K) + " N=" + std::to_string(c.N) + " M=" + std::to_string(c.M));
    Operandes o;
    remplir(o, c);
    ASSERT_TRUE(transcribe::produit_q8_applicable(o.w, o.x));
    transcribe::Suite suite;
    suite.biais = o.b;
    suite.silu = c.suite;
    suite.residu = o.r;
    suite.facteur = c.suite ? 0.5f : 1.0f;
    ggml_tensor* nous = transcribe::produit(o.ctx, o.w, o.x, suite);
    ASSERT_EQ(nous->op, GGML_OP_CUSTOM);
    ASSERT_EQ(nous->ne[0], c.N);
    ASSERT_EQ(nous->ne[1], c.M);
    ASSERT_EQ(nous->ne[2], c.B2);
    const std::vector<float> un = calculer(o.ctx, nous, 1);
    const std::vector<float> trois = calculer(o.ctx, nous, 3);
    ggml_tensor* ggml_seul = ggml_mul_mat(o.ctx, o.w, ggml_cont(o.ctx, o.x));
    if (o.b) ggml_seul = ggml_add(o.ctx, ggml_seul, o.b);
    if (c.suite) ggml_seul = ggml_add(o.ctx, o.r, ggml_scale(o.ctx, ggml_silu(o.ctx, ggml_seul), 0.5f));
    const std::vector<float> ref = calculer(o.ctx, ggml_seul, 2);
    ASSERT_EQ(un, trois);
    // Activations quantized once for several products give the same values.
    ggml_tensor* xq = transcribe::activations_q8(o.ctx, o.x);
    ASSERT_NE(xq, nullptr);
    EXPECT_EQ(calculer(o.ctx, transcribe::produit(o.ctx, o.w, o.x, suite, xq), 2), un);
    ASSERT_EQ(un.size(), ref.size());
    // Tolerance per output: a few float roundings of the sum of |w·x|.
    const int64_t large = c.strided ? c.K + 48 : c.K;
    for (int64_t r = 0; r < c.M * c.B2; ++r) {
      for (int64_t n = 0; n < c.N; ++n) {
        double echelle = 0.0;
        for (int64_t k = 0; k < c.K; ++k)
          echelle += std::fabs(double(o.wf[size_t(n * c.K + k)]) * o.xf[size_t(r * large + k)]);
        const size_t i = size_t(r * c.N + n);
        ASSERT_NEAR(un[i], ref[i], 2e-3 * echelle + 1e-6) << "row " << r << " column " << n;
      }
    }
  }
}

TEST(ProduitQ8, OtherOperandsGoToGgml) {
  ggml_init_params ip{size_t(4) << 20, nullptr, false};
  ggml_context* ctx = ggml_init(ip);
  ggml_tensor* x = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 64, 3);
  ggml_tensor* f16 = ggml_new_tensor_2d(ctx, GGML_TYPE_F16, 64, 4);
  ggml_tensor* q8 = ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, 64, 4);
  ggml_tensor* colonnes = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 3, 64);
  EXPECT_EQ(transcribe::produit(ctx, f16, x)->op, GGML_OP_MUL_MAT);
  // One row at a time (a decoder step) is ggml's row-by-row product.
  EXPECT_EQ(transcribe::produit(ctx, q8, ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 64, 1))->op, GGML_OP_MUL_MAT);
  // Transposed activations: values of a row are not adjacent.
  EXPECT_FALSE(transcribe::produit_q8_applicable(q8, ggml_transpose(ctx, colonnes)));
  ggml_free(ctx);
}

}  // namespace
