// Our Q8_0 weight products, over weights laid out as at load, against ggml's
// own product of the same operands: both quantize the activations in blocks
// of 32, so they agree to float rounding; the result must not depend on the
// thread count, on odd block counts, partial tiles, batched or strided
// activations. Operands whose every sum is exact in floats show that each
// block's integer dot product is the stored Q8_0 one. Every kernel this
// processor can run is checked, the 256-bit VNNI one at least through its
// step computed with AVX2 instructions.
#include "kernels/q8_product.h"
#include "kernels/q8_quantize.h"
#include "kernels/q8_reference.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <ggml-cpu.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using transcribe::Q8Kernel;

// The kernels this processor runs (ggml's product aside).
std::vector<Q8Kernel> kernels() {
  std::vector<Q8Kernel> v;
  for (Q8Kernel n : {Q8Kernel::avx2, Q8Kernel::vnni256_emulated, Q8Kernel::vnni256_vex, Q8Kernel::vnni256_evex,
                     Q8Kernel::avx512, Q8Kernel::amx})
    if (transcribe::q8_kernel_runnable(n)) v.push_back(n);
  return v;
}

int64_t count_ops(ggml_context* ctx, ggml_tensor* y, ggml_op op) {
  ggml_cgraph* g = ggml_new_graph(ctx);
  ggml_build_forward_expand(g, y);
  int64_t n = 0;
  for (int i = 0; i < ggml_graph_n_nodes(g); ++i) n += ggml_graph_node(g, i)->op == op;
  return n;
}

struct Case {
  int64_t K, N, M, B2;
  bool strided, bias, epilogue;  // epilogue: SiLU, factor ½ and a residual after the bias
};

struct Operands {
  ggml_context* ctx = nullptr;
  ggml_tensor* w = nullptr;
  ggml_tensor* x = nullptr;
  ggml_tensor* b = nullptr;
  ggml_tensor* r = nullptr;
  std::vector<float> wf, xf;
  ~Operands() { ggml_free(ctx); }
};

void fill(Operands& o, const Case& c) {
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
  const int64_t wide = c.strided ? c.K + 48 : c.K;
  ggml_tensor* full = ggml_new_tensor_3d(o.ctx, GGML_TYPE_F32, wide, c.M, c.B2);
  o.xf.resize(size_t(wide * c.M * c.B2));
  // Rows of very different sizes, a row of zeros and a lone outlier.
  for (size_t i = 0; i < o.xf.size(); ++i) {
    const size_t r = i / size_t(wide);
    o.xf[i] = next() * (r % 3 == 0 ? 40.0f : 1.0f);
    if (r == 1) o.xf[i] = 0.0f;
  }
  if (o.xf.size() > 5) o.xf[5] = 300.0f;
  if (c.bias) {
    o.b = ggml_new_tensor_1d(o.ctx, GGML_TYPE_F32, c.N);
    for (int64_t n = 0; n < c.N; ++n) ggml_set_f32_1d(o.b, int(n), next() * 3.0f);
  }
  if (c.epilogue) {
    o.r = ggml_new_tensor_3d(o.ctx, GGML_TYPE_F32, c.N, c.M, c.B2);
    for (int64_t i = 0; i < ggml_nelements(o.r); ++i) ggml_set_f32_1d(o.r, int(i), next() * 5.0f);
  }
  std::memcpy(full->data, o.xf.data(), o.xf.size() * sizeof(float));
  o.x = c.strided ? ggml_view_3d(o.ctx, full, c.K, c.M, c.B2, full->nb[1], full->nb[2], 0) : full;
}

std::vector<float> compute(ggml_context* ctx, ggml_tensor* y, int threads) {
  ggml_cgraph* g = ggml_new_graph(ctx);
  ggml_build_forward_expand(g, y);
  EXPECT_EQ(ggml_graph_compute_with_ctx(ctx, g, threads), GGML_STATUS_SUCCESS);
  const auto* p = static_cast<const float*>(y->data);
  return std::vector<float>(p, p + ggml_nelements(y));
}

// What follows a case's product: its bias, its residual, and with
// `c.epilogue` the factor (and the SiLU when `silu`).
transcribe::Epilogue epilogue_of(const Operands& o, const Case& c, bool silu) {
  transcribe::Epilogue epilogue;
  epilogue.bias = o.b;
  epilogue.silu = silu && c.epilogue;
  epilogue.residual = o.r;
  epilogue.scale = c.epilogue ? 0.5f : 1.0f;
  return epilogue;
}

TEST(Q8Product, SameResultAsGgmlAndAnyThreadCount) {
  if (kernels().empty()) GTEST_SKIP() << "no AVX2 on this CPU";
  const Case cases[] = {
      {32, 1, 4, 1, false, false, false},     // one block, one output column
      {64, 5, 7, 1, false, true, false},      // partial tiles in both directions, a bias
      {96, 7, 3, 2, false, true, true},       // odd block count, batched activations, all that follows
      {1024, 130, 37, 1, true, false, true},  // several panels, strided rows
      {640, 2560, 4, 1, false, true, false},  // the decoder's widths
      {160, 48, 1, 1, false, true, false},    // one row (a frame), odd block count
      {4096, 40, 9, 1, false, false, true},   // the feed-forward's long rows, a partial panel pair
  };
  for (Q8Kernel kernel : kernels())
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(transcribe::q8_kernel_name(kernel)) + " K=" + std::to_string(c.K) +
                   " N=" + std::to_string(c.N) + " M=" + std::to_string(c.M));
      const transcribe::ForcedQ8Kernel forced(kernel);
      Operands o;
      fill(o, c);
      EXPECT_FALSE(transcribe::q8_product_applies(o.w, o.x));  // not laid out yet
      transcribe::WeightLayouts layouts;
      ASSERT_TRUE(layouts.lay_out(o.w, false));
      ASSERT_TRUE(transcribe::q8_product_applies(o.w, o.x));
      const transcribe::Epilogue epilogue = epilogue_of(o, c, true);
      ggml_tensor* ours = transcribe::product(o.ctx, o.w, o.x, epilogue);
      ASSERT_EQ(ours->op, GGML_OP_CUSTOM);
      ASSERT_EQ(ours->ne[0], c.N);
      ASSERT_EQ(ours->ne[1], c.M);
      ASSERT_EQ(ours->ne[2], c.B2);
      const std::vector<float> one = compute(o.ctx, ours, 1);
      const std::vector<float> three = compute(o.ctx, ours, 3);
      ggml_tensor* ggml_only = ggml_mul_mat(o.ctx, o.w, ggml_cont(o.ctx, o.x));
      if (o.b) ggml_only = ggml_add(o.ctx, ggml_only, o.b);
      if (c.epilogue) ggml_only = ggml_add(o.ctx, o.r, ggml_scale(o.ctx, ggml_silu(o.ctx, ggml_only), 0.5f));
      const std::vector<float> ref = compute(o.ctx, ggml_only, 2);
      ASSERT_EQ(one, three);
      // Activations quantized once for several products give the same values.
      ggml_tensor* xq = transcribe::q8_activations(o.ctx, o.x);
      ASSERT_NE(xq, nullptr);
      EXPECT_EQ(compute(o.ctx, transcribe::product(o.ctx, o.w, o.x, epilogue, xq), 2), one);
      ASSERT_EQ(one.size(), ref.size());
      // Tolerance per output: a few float roundings of the sum of |w·x|.
      const int64_t wide = c.strided ? c.K + 48 : c.K;
      for (int64_t r = 0; r < c.M * c.B2; ++r) {
        for (int64_t n = 0; n < c.N; ++n) {
          double scale = 0.0;
          for (int64_t k = 0; k < c.K; ++k)
            scale += std::fabs(double(o.wf[size_t(n * c.K + k)]) * o.xf[size_t(r * wide + k)]);
          const size_t i = size_t(r * c.N + n);
          ASSERT_NEAR(one[i], ref[i], 2e-3 * scale + 1e-6) << "row " << r << " column " << n;
        }
      }
    }
}

// A product read by another product: where the kernel writes its output
// straight as the next product's activations (the 512-bit kernel's tiles
// are whole blocks of 32 outputs), those must be the quantizer's bytes for
// the floats it would have stored, whatever follows the product and
// whatever the rows' tiles; the floats themselves are then not computed.
TEST(Q8Product, AProductReadByAProductGivesItTheQuantizersBytes) {
  if (kernels().empty()) GTEST_SKIP() << "no AVX2 on this CPU";
  const Case cases[] = {
      {32, 32, 1, 1, false, false, false},    // one block in, one out, one row
      {64, 96, 13, 1, false, true, true},     // partial row tiles, all that follows
      {1024, 4096, 9, 1, true, true, false},  // the feed-forward's widths, strided rows
  };
  for (Q8Kernel kernel : kernels())
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(transcribe::q8_kernel_name(kernel)) + " K=" + std::to_string(c.K) +
                   " N=" + std::to_string(c.N) + " M=" + std::to_string(c.M));
      const transcribe::ForcedQ8Kernel forced(kernel);
      Operands o;
      fill(o, c);
      ggml_tensor* w2 = ggml_new_tensor_2d(o.ctx, GGML_TYPE_Q8_0, c.N, 24);
      std::vector<float> w2f(size_t(c.N * 24));
      for (size_t i = 0; i < w2f.size(); ++i) w2f[i] = float(int(i * 7919 % 255) - 127) / 500.0f;
      ggml_quantize_chunk(GGML_TYPE_Q8_0, w2f.data(), w2->data, 0, 24, c.N, nullptr);
      transcribe::WeightLayouts layouts;
      ASSERT_TRUE(layouts.lay_out(o.w, false));
      ASSERT_TRUE(layouts.lay_out(w2, false));
      ggml_tensor* h = transcribe::product(o.ctx, o.w, o.x, epilogue_of(o, c, true));
      ggml_tensor* straight = transcribe::product(o.ctx, w2, h);
      // The same floats through a node of ggml's (× 1 is exact), then the quantizer.
      ggml_tensor* apart = transcribe::product(o.ctx, w2, ggml_scale(o.ctx, h, 1.0f));
      const std::vector<float> expected = compute(o.ctx, apart, 2);
      for (int threads : {1, 3}) EXPECT_EQ(compute(o.ctx, straight, threads), expected) << threads << " threads";
      ggml_cgraph* g = ggml_new_graph(o.ctx);
      ggml_build_forward_expand(g, straight);
      bool h_computed = false;
      for (int i = 0; i < ggml_graph_n_nodes(g); ++i) h_computed |= ggml_graph_node(g, i) == h;
      EXPECT_EQ(h_computed, kernel != Q8Kernel::avx512);
    }
}

// The AMX kernel's sums come from tiles, its scaling from its own loop: the
// result must be the 512-bit kernel's bit for bit, whatever the row count
// (a tile holds 16 rows: 1, 15, 16, 17, 33, the 125 frames of a 10 s clip),
// the panel count (odd: one panel alone in a unit; a partial last panel),
// the thread count and what follows the product.
TEST(Q8Product, AmxGivesTheBitsOfThe512BitKernel) {
  if (!transcribe::q8_kernel_runnable(Q8Kernel::amx))
    GTEST_SKIP() << "this processor has no AMX-INT8, or the system did not grant the tiles' state";
  const Case cases[] = {
      {32, 16, 1, 1, false, false, false},      // one block, one panel, one row
      {64, 48, 15, 1, false, true, false},      // three panels, a partial tile of rows
      {96, 40, 16, 1, false, true, true},       // odd block count, a partial last panel
      {1024, 130, 17, 1, true, false, true},    // strided rows, 17 = a tile and one row
      {160, 64, 33, 2, false, true, false},     // batched activations
      {1024, 1024, 125, 1, false, true, true},  // the encoder's frames of a 10 s clip
      {4096, 40, 9, 1, false, false, true},     // the feed-forward's long rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("K=" + std::to_string(c.K) + " N=" + std::to_string(c.N) + " M=" + std::to_string(c.M));
    std::vector<float> results[2];
    const Q8Kernel compared[2] = {Q8Kernel::avx512, Q8Kernel::amx};
    for (int k = 0; k < 2; ++k) {
      const transcribe::ForcedQ8Kernel forced(compared[k]);
      Operands o;
      fill(o, c);
      transcribe::WeightLayouts layouts;
      ASSERT_TRUE(layouts.lay_out(o.w, false));
      const transcribe::Epilogue epilogue = epilogue_of(o, c, true);
      ggml_tensor* y = transcribe::product(o.ctx, o.w, o.x, epilogue);
      ASSERT_EQ(y->op, GGML_OP_CUSTOM);
      results[k] = compute(o.ctx, y, 1);
      if (k == 1) {
        EXPECT_EQ(compute(o.ctx, y, 4), results[k]);
      }
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    for (size_t i = 0; i < results[0].size(); ++i)
      ASSERT_EQ(std::memcmp(&results[0][i], &results[1][i], sizeof(float)), 0)
          << "value " << i << ": " << results[0][i] << " against " << results[1][i];
  }
}

// Every kernel's output, bit for bit, against the product written out in
// scalars (q8_reference.h): per output, from zero, block after block in
// order, the block's integer sum times (weight scale × activation scale)
// added in one fused multiply-add, then the bias, the factor and the
// residual; and the quantized activations are the reference's bytes. The
// shapes take the kernels' units across their edges: rows of 4,096 values
// whose 259 rows make several units of rows and partial tiles of rows, a
// partial panel pair (40 outputs), an odd block count, the encoder's 125
// frames; on 1 and 3 threads.
TEST(Q8Product, EachKernelGivesTheBitsOfOnePassOverK) {
  if (kernels().empty()) GTEST_SKIP() << "no AVX2 on this CPU";
  const Case cases[] = {
      {4096, 40, 259, 1, false, true, true},   // several units of rows, partial tiles both ways
      {1024, 48, 125, 1, false, true, false},  // a panel pair and a lone panel, the frames of 10 s
      {96, 7, 37, 1, false, false, true},      // odd block count, one partial panel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("K=" + std::to_string(c.K) + " N=" + std::to_string(c.N) + " M=" + std::to_string(c.M));
    for (Q8Kernel kernel : kernels()) {
      SCOPED_TRACE(transcribe::q8_kernel_name(kernel));
      const transcribe::ForcedQ8Kernel forced(kernel);
      Operands o;
      fill(o, c);
      transcribe::WeightLayouts layouts;
      ASSERT_TRUE(layouts.lay_out(o.w, false));
      const transcribe::Epilogue epilogue = epilogue_of(o, c, false);
      ggml_tensor* xq = transcribe::q8_activations(o.ctx, o.x);
      ASSERT_NE(xq, nullptr);
      ggml_tensor* y = transcribe::product(o.ctx, o.w, o.x, epilogue, xq);
      ASSERT_EQ(y->op, GGML_OP_CUSTOM);
      const std::vector<float> one = compute(o.ctx, y, 1);
      EXPECT_EQ(compute(o.ctx, y, 3), one);
      if (kernel != Q8Kernel::amx) {  // AMX keeps its rows' scales apart
        transcribe::q8::QuantizedRows rows;
        rows.place(static_cast<uint8_t*>(xq->data), c.K / 32);
        for (int64_t m = 0; m < c.M; ++m)
          for (int64_t b = 0; b < c.K / 32; ++b) {
            int8_t q[32];
            float d;
            transcribe::q8::reference_quantize_block(o.xf.data() + m * c.K + b * 32, q, &d);
            ASSERT_EQ(std::memcmp(q, rows.values(m) + b * 32, 32), 0) << "row " << m << " block " << b;
            ASSERT_EQ(d, rows.scales(m)[b]) << "row " << m << " block " << b;
          }
      }
      transcribe::q8::ReferenceEnd end;
      end.bias = o.b ? static_cast<const float*>(o.b->data) : nullptr;
      end.scale = epilogue.scale;
      end.residual = o.r ? static_cast<const float*>(o.r->data) : nullptr;
      std::vector<float> expected(size_t(c.N * c.M));
      transcribe::q8::reference_product(o.w->data, c.K, c.N, o.xf.data(), size_t(c.K), c.M, end, expected.data());
      ASSERT_EQ(one.size(), expected.size());
      for (size_t i = 0; i < one.size(); ++i)
        ASSERT_EQ(std::memcmp(&one[i], &expected[i], sizeof(float)), 0)
            << "value " << i << ": " << one[i] << " against " << expected[i];
    }
  }
}

// Activations that are not finite (a damaged model's products) quantize to
// defined bytes: the block's correction is −128 times the sum of the bytes
// stored, whatever the floats were (a NaN converts to INT_MIN, and −128
// times the sum of such values overflowed), and both quantizers store the
// same bytes.
TEST(Q8Product, ActivationsThatAreNotFiniteQuantizeToBoundedCorrections) {
  if (kernels().empty()) GTEST_SKIP() << "no AVX2 on this CPU";
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  constexpr int64_t K = 96, M = 4;
  std::vector<float> xf(size_t(K * M));
  for (size_t i = 0; i < xf.size(); ++i) xf[i] = float(int(i % 19) - 9) * 0.25f;
  for (int64_t k = 0; k < 32; ++k) xf[size_t(k)] = nan;  // a block of NaN
  xf[size_t(K + 40)] = nan;                              // one NaN among finite values
  xf[size_t(2 * K + 3)] = inf;
  xf[size_t(2 * K + 70)] = -inf;
  xf[size_t(3 * K + 5)] = 3e38f;  // finite, the largest floats
  xf[size_t(3 * K + 6)] = -3e38f;
  std::vector<std::vector<int8_t>> bytes;
  for (Q8Kernel kernel : kernels()) {
    SCOPED_TRACE(transcribe::q8_kernel_name(kernel));
    const transcribe::ForcedQ8Kernel forced(kernel);
    ggml_init_params ip{size_t(8) << 20, nullptr, false};
    ggml_context* ctx = ggml_init(ip);
    ggml_tensor* x = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, K, M);
    std::memcpy(x->data, xf.data(), xf.size() * sizeof(float));
    ggml_tensor* xq = transcribe::q8_activations(ctx, x);
    ASSERT_NE(xq, nullptr);
    ggml_cgraph* g = ggml_new_graph(ctx);
    ggml_build_forward_expand(g, xq);
    ASSERT_EQ(ggml_graph_compute_with_ctx(ctx, g, 2), GGML_STATUS_SUCCESS);
    transcribe::q8::QuantizedRows rows;
    rows.place(static_cast<uint8_t*>(xq->data), K / 32);
    std::vector<int8_t> all;
    for (int64_t r = 0; r < M; ++r)
      for (int64_t b = 0; b < K / 32; ++b) {
        int32_t sum = 0;
        for (int64_t k = 0; k < 32; ++k) sum += rows.values(r)[b * 32 + k];
        EXPECT_EQ(rows.corrections(r)[b], -128 * sum) << "row " << r << " block " << b;
        all.insert(all.end(), rows.values(r) + b * 32, rows.values(r) + b * 32 + 32);
      }
    bytes.push_back(all);
    ggml_free(ctx);
  }
  for (size_t i = 1; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], bytes[0]) << transcribe::q8_kernel_name(kernels()[i]);
}

// Weights and activations chosen so that every product and every sum of
// the result is exact in floats (scales powers of two, small integers): any
// order of the float sums then gives the exact value, and the kernel must
// give it bit for bit. A block whose integer dot product differed from the
// stored Q8_0 values' by one unit would show.
TEST(Q8Product, BlockIntegerSumsAreTheStoredOnes) {
  if (kernels().empty()) GTEST_SKIP() << "no AVX2 on this CPU";
  struct Shape {
    int64_t K, N, M;
  };
  for (Q8Kernel kernel : kernels())
    for (const Shape& f :
         {Shape{32, 16, 4}, Shape{96, 17, 5}, Shape{224, 33, 1}, Shape{1024, 64, 13}, Shape{4096, 31, 6}}) {
      SCOPED_TRACE(std::string(transcribe::q8_kernel_name(kernel)) + " K=" + std::to_string(f.K) +
                   " N=" + std::to_string(f.N) + " M=" + std::to_string(f.M));
      const transcribe::ForcedQ8Kernel forced(kernel);
      ggml_init_params ip{size_t(64) << 20, nullptr, false};
      ggml_context* ctx = ggml_init(ip);
      const int64_t nb = f.K / 32;
      ggml_tensor* w = ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, f.K, f.N);
      ggml_tensor* x = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, f.K, f.M);
      uint32_t s = 11u;
      auto next = [&s](int n) {  // 0 .. n-1
        s = s * 1664525u + 1013904223u;
        return int((s >> 8) % uint32_t(n));
      };
      // Weight blocks: values −15 to 15 (one at ±127 somewhere), scales 2^−6 or 2^−5.
      std::vector<int> wq(size_t(f.K * f.N));
      std::vector<double> wd(size_t(nb * f.N));
      auto* blocks = static_cast<uint8_t*>(w->data);
      for (int64_t n = 0; n < f.N; ++n) {
        for (int64_t b = 0; b < nb; ++b) {
          const double d = std::ldexp(1.0, -6 + next(2));
          wd[size_t(n * nb + b)] = d;
          uint8_t* block = blocks + (n * nb + b) * 34;
          const uint16_t h = ggml_fp32_to_fp16(float(d));
          std::memcpy(block, &h, 2);
          for (int k = 0; k < 32; ++k) {
            int v = next(31) - 15;
            if (k == int(n % 32) && b % 3 == 0) v = (n % 2) ? 127 : -127;
            // The first block of two rows at the extremes of the stored
            // values (−128 can be stored, though the quantizer never gives it):
            // with the first activation row's all at 127 below, byte pair sums
            // reach 2 × 128 × 127, where a step that saturates would show.
            if (b == 0 && n < 2 && f.K <= 1024) v = n == 0 ? -128 : 127;
            wq[size_t(n * f.K + b * 32 + k)] = v;
            block[2 + k] = uint8_t(int8_t(v));
          }
        }
      }
      // Activation blocks: one value at ±127·2^e fixes the scale 2^e, the
      // others small multiples of it, so the quantized values are exact.
      std::vector<int> xq(size_t(f.K * f.M));
      std::vector<double> xd(size_t(nb * f.M));
      auto* xv = static_cast<float*>(x->data);
      for (int64_t m = 0; m < f.M; ++m) {
        for (int64_t b = 0; b < nb; ++b) {
          const double d = std::ldexp(1.0, -2 + next(2));
          xd[size_t(m * nb + b)] = d;
          const int strong = next(32);
          for (int k = 0; k < 32; ++k) {
            int v = k == strong ? (next(2) ? 127 : -127) : next(15) - 7;
            if (b == 0 && m == 0 && f.K <= 1024) v = 127;
            xq[size_t(m * f.K + b * 32 + k)] = v;
            xv[m * f.K + b * 32 + k] = float(v * d);
          }
        }
      }
      transcribe::WeightLayouts layouts;
      ASSERT_TRUE(layouts.lay_out(w, false));
      ggml_tensor* y = transcribe::product(ctx, w, x);
      ASSERT_EQ(y->op, GGML_OP_CUSTOM);
      for (int threads : {1, 4}) {
        const std::vector<float> got = compute(ctx, y, threads);
        for (int64_t m = 0; m < f.M; ++m) {
          for (int64_t n = 0; n < f.N; ++n) {
            double exact = 0.0;
            for (int64_t b = 0; b < nb; ++b) {
              int64_t sum = 0;
              for (int k = 0; k < 32; ++k)
                sum += int64_t(wq[size_t(n * f.K + b * 32 + k)]) * xq[size_t(m * f.K + b * 32 + k)];
              exact += double(sum) * wd[size_t(n * nb + b)] * xd[size_t(m * nb + b)];
            }
            ASSERT_EQ(double(got[size_t(m * f.N + n)]), exact) << "row " << m << " column " << n;
          }
        }
      }
      ggml_free(ctx);
    }
}

// Weights mapped from a file keep their values after their pages are handed
// back: ggml's product of the same tensor (the switch turned on after the
// layout) reads them back from the file and agrees with the kernel.
TEST(Q8Product, MappedWeightsReadBackAfterTheirPagesAreReturned) {
  if (kernels().empty()) GTEST_SKIP() << "no AVX2 on this CPU";
  const transcribe::ForcedQ8Kernel forced(kernels().front());
  const Case c{1024, 96, 6, 1, false, true, false};
  Operands o;
  fill(o, c);
  char path[] = "/tmp/q8_product_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const size_t bytes = ggml_nbytes(o.w);
  ASSERT_EQ(write(fd, o.w->data, bytes), ssize_t(bytes));
  void* map = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  std::remove(path);
  ASSERT_NE(map, MAP_FAILED);
  ggml_tensor* w = ggml_new_tensor_2d(o.ctx, GGML_TYPE_Q8_0, c.K, c.N);
  w->data = map;
  transcribe::WeightLayouts layouts;
  ASSERT_TRUE(layouts.lay_out(w, true));
  const std::vector<float> ours = compute(o.ctx, transcribe::product(o.ctx, w, o.x, o.b), 2);
  std::vector<float> ref, in_memory;
  bool ggml_chosen = false;
  {
    const transcribe::ForcedQ8Kernel none(Q8Kernel::ggml);
    ggml_tensor* alone = transcribe::product(o.ctx, w, o.x, o.b);
    ggml_chosen = count_ops(o.ctx, alone, GGML_OP_MUL_MAT) == 1;
    ref = compute(o.ctx, alone, 2);
    // The same product of the copy in memory, never handed back.
    in_memory = compute(o.ctx, transcribe::product(o.ctx, o.w, o.x, o.b), 2);
  }
  munmap(map, bytes);
  EXPECT_TRUE(ggml_chosen);
  EXPECT_EQ(ref, in_memory);
  ASSERT_EQ(ours.size(), ref.size());
  double gap = 0.0, extent = 0.0;
  for (size_t i = 0; i < ref.size(); ++i) {
    gap = std::max(gap, std::fabs(double(ours[i]) - ref[i]));
    extent = std::max(extent, std::fabs(double(ref[i])));
  }
  EXPECT_GT(extent, 1.0);
  // ggml rounds the activations' scales to F16: a few 1e-4 of the range.
  EXPECT_LT(gap, 2e-3 * extent);
}

// F16 or F32 weights (a convolution's kernel [1, K, N] or a matrix [K, N])
// quantized at load give the very layout of the Q8_0 tensor ggml's
// quantizer makes from the same values: the product through a reshape of
// the whole kernel to [K, N] equals, bit for bit, the product over that
// Q8_0 tensor. A view of part of the kernel, or one whose rows are not the
// layout's, is ggml's product; refused shapes are not laid out.
TEST(Q8Product, WeightsQuantizedAtLoadAreTheirQ8_0Blocks) {
  if (kernels().empty()) GTEST_SKIP() << "no AVX2 on this CPU";
  struct Shape {
    ggml_type type;
    bool conv;  // stored [1, K, N]
    int64_t K, N, M;
  };
  for (Q8Kernel kernel : kernels())
    for (const Shape& f : {Shape{GGML_TYPE_F16, true, 64, 128, 7}, Shape{GGML_TYPE_F16, true, 96, 37, 5},
                           Shape{GGML_TYPE_F32, true, 1024, 40, 3}, Shape{GGML_TYPE_F16, false, 160, 17, 9}}) {
      SCOPED_TRACE(std::string(transcribe::q8_kernel_name(kernel)) + " " + ggml_type_name(f.type) +
                   " K=" + std::to_string(f.K) + " N=" + std::to_string(f.N));
      const transcribe::ForcedQ8Kernel forced(kernel);
      Operands o;
      fill(o, Case{f.K, f.N, f.M, 1, false, true, true});
      // The values as the file would hold them, and ggml's Q8_0 of them.
      std::vector<float> stored(o.wf.size());
      ggml_tensor* w = f.conv ? ggml_new_tensor_3d(o.ctx, f.type, 1, f.K, f.N)
                              : ggml_new_tensor_2d(o.ctx, f.type, f.K, f.N);
      for (size_t i = 0; i < o.wf.size(); ++i) {
        if (f.type == GGML_TYPE_F16) {
          static_cast<ggml_fp16_t*>(w->data)[i] = ggml_fp32_to_fp16(o.wf[i]);
          stored[i] = ggml_fp16_to_fp32(static_cast<ggml_fp16_t*>(w->data)[i]);
        } else {
          static_cast<float*>(w->data)[i] = stored[i] = o.wf[i];
        }
      }
      ggml_quantize_chunk(GGML_TYPE_Q8_0, stored.data(), o.w->data, 0, f.N, f.K, nullptr);
      transcribe::WeightLayouts layouts;
      ASSERT_TRUE(layouts.lay_out(o.w, false));
      ASSERT_TRUE(layouts.lay_out_as_q8(w, f.K, false));
      EXPECT_FALSE(layouts.lay_out_as_q8(w, f.K, false));  // once
      ggml_tensor* matrix = ggml_reshape_2d(o.ctx, w, f.K, f.N);
      ASSERT_TRUE(transcribe::q8_product_applies(matrix, o.x));
      transcribe::Epilogue epilogue;
      epilogue.bias = o.b;
      epilogue.residual = o.r;
      const std::vector<float> ref = compute(o.ctx, transcribe::product(o.ctx, o.w, o.x, epilogue), 2);
      ggml_tensor* y = transcribe::product(o.ctx, matrix, o.x, epilogue);
      ASSERT_EQ(y->op, GGML_OP_CUSTOM);
      EXPECT_EQ(compute(o.ctx, y, 3), ref);
      // Half of the rows, or rows twice as long: not the layout's.
      ggml_tensor* half = ggml_view_2d(o.ctx, w, f.K, f.N / 2, size_t(f.K) * ggml_type_size(f.type), 0);
      EXPECT_FALSE(transcribe::q8_product_applies(half, o.x));
      if (f.N % 2 == 0) {
        ggml_tensor* doubled = ggml_reshape_2d(o.ctx, w, 2 * f.K, f.N / 2);
        ggml_tensor* x2 = ggml_new_tensor_2d(o.ctx, GGML_TYPE_F32, 2 * f.K, f.M);
        EXPECT_FALSE(transcribe::q8_product_applies(doubled, x2));
      }
      if (f.conv) {
        EXPECT_FALSE(transcribe::q8_product_applies(w, o.x));  // the kernel's own shape
      }
    }
  ggml_init_params ip{size_t(4) << 20, nullptr, false};
  ggml_context* ctx = ggml_init(ip);
  transcribe::WeightLayouts layouts;
  struct Refused {
    ggml_type type;
    int64_t ne0, ne1, K;
  };
  for (const Refused& r : {Refused{GGML_TYPE_Q8_0, 64, 4, 64}, Refused{GGML_TYPE_F16, 48, 4, 48},
                           Refused{GGML_TYPE_F16, 64, 3, 128}, Refused{GGML_TYPE_F32, 64, 4, 0}}) {
    SCOPED_TRACE(std::string(ggml_type_name(r.type)) + " K=" + std::to_string(r.K));
    EXPECT_FALSE(layouts.lay_out_as_q8(ggml_new_tensor_2d(ctx, r.type, r.ne0, r.ne1), r.K, false));
  }
  {
    const transcribe::ForcedQ8Kernel none(Q8Kernel::ggml);
    EXPECT_FALSE(layouts.lay_out_as_q8(ggml_new_tensor_2d(ctx, GGML_TYPE_F16, 64, 4), 64, false));
  }
  EXPECT_EQ(layouts.count(), 0u);
  ggml_free(ctx);
}

TEST(Q8Product, OtherOperandsGoToGgml) {
  ggml_init_params ip{size_t(4) << 20, nullptr, false};
  ggml_context* ctx = ggml_init(ip);
  ggml_tensor* x = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 64, 3);
  ggml_tensor* f16 = ggml_new_tensor_2d(ctx, GGML_TYPE_F16, 64, 4);
  ggml_tensor* q8 = ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, 64, 4);
  ggml_tensor* columns = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 3, 64);
  transcribe::WeightLayouts layouts;
  EXPECT_FALSE(layouts.lay_out(f16, false));
  EXPECT_EQ(transcribe::product(ctx, f16, x)->op, GGML_OP_MUL_MAT);
  // A Q8_0 matrix not laid out (a decoder step's) is ggml's product.
  EXPECT_EQ(transcribe::product(ctx, q8, x)->op, GGML_OP_MUL_MAT);
  if (transcribe::q8_product_active()) {
    ASSERT_TRUE(layouts.lay_out(q8, false));
    EXPECT_EQ(transcribe::product(ctx, q8, x)->op, GGML_OP_CUSTOM);
    // Transposed activations: values of a row are not adjacent.
    EXPECT_FALSE(transcribe::q8_product_applies(q8, ggml_transpose(ctx, columns)));
    // A tensor whose `extra` a back-end already holds keeps it and stays
    // ggml's product.
    int foreign = 0;
    ggml_tensor* held = ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, 64, 4);
    held->extra = &foreign;
    EXPECT_FALSE(layouts.lay_out(held, false));
    EXPECT_EQ(held->extra, &foreign);
    EXPECT_EQ(transcribe::product(ctx, held, x)->op, GGML_OP_MUL_MAT);
  }
  // Without a kernel of ours (a processor without AVX2) nothing is laid out
  // and every product is ggml's, laid out or not; weights laid out for
  // another kernel than the one in use are ggml's product too.
  {
    const transcribe::ForcedQ8Kernel none(Q8Kernel::ggml);
    ggml_tensor* other = ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, 64, 4);
    EXPECT_FALSE(layouts.lay_out(other, false));
    EXPECT_EQ(transcribe::product(ctx, q8, x)->op, GGML_OP_MUL_MAT);
  }
  if (transcribe::q8_product_active() && transcribe::q8_kernel() != Q8Kernel::vnni256_emulated) {
    const transcribe::ForcedQ8Kernel other(Q8Kernel::vnni256_emulated);
    EXPECT_FALSE(transcribe::q8_product_applies(q8, x));
    EXPECT_EQ(transcribe::product(ctx, q8, x)->op, GGML_OP_MUL_MAT);
  }
  ggml_free(ctx);
}

}  // namespace
