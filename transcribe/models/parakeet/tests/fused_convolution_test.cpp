// The convolution module's middle in one node against the same computed
// plainly: gate, frame mask, depthwise taps with zeros past the ends
// (centred, causal, or with the frame first), bias, folded batch norm and
// SiLU; clips shorter than the kernel; the same values on any thread count;
// and through its quantized twin, the quantizer's bytes for those values.
#include "models/parakeet/fused_convolution.h"

#include <ggml-cpu.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernels/q8_kernel.h"
#include "kernels/q8_layout.h"
#include "kernels/q8_product.h"

namespace {

using transcribe::parakeet::fused_convolution_module;

std::vector<float> compute(ggml_context* ctx, ggml_tensor* y, int threads) {
  ggml_cgraph* g = ggml_new_graph(ctx);
  ggml_build_forward_expand(g, y);
  EXPECT_EQ(ggml_graph_compute_with_ctx(ctx, g, threads), GGML_STATUS_SUCCESS);
  const auto* p = static_cast<const float*>(y->data);
  return std::vector<float>(p, p + ggml_nelements(y));
}

TEST(FusedConvolution, SameAsTheSeparateSteps) {
  if (!transcribe::q8_product_active()) GTEST_SKIP() << "no AVX2 on this CPU";
  struct Case {
    int64_t d, T;
    int K, left;
    bool f16, bias, mask;
  };
  const Case cases[] = {
      {32, 25, 9, 4, true, true, true},     // centred taps, F16 kernel, a masked tail
      {64, 40, 9, 8, false, false, false},  // causal: the taps end at the frame
      {16, 7, 5, 0, true, true, false},     // the frame first
      {48, 3, 9, 4, false, true, true},     // a clip shorter than the kernel
  };
  // The 256-bit node, and the 512-bit one where the processor has it.
  for (transcribe::Q8Kernel n : {transcribe::Q8Kernel::avx2, transcribe::Q8Kernel::avx512})
    for (const Case& c : cases) {
      if (!transcribe::q8_kernel_runnable(n)) continue;
      const transcribe::ForcedQ8Kernel impose(n);
      SCOPED_TRACE(std::string(transcribe::q8_kernel_name(n)) + " d=" + std::to_string(c.d) +
                   " T=" + std::to_string(c.T) + " K=" + std::to_string(c.K) + " gauche=" + std::to_string(c.left));
      ggml_init_params ip{size_t(16) << 20, nullptr, false};
      ggml_context* ctx = ggml_init(ip);
      uint32_t s = 5u;
      auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
      };
      const int64_t d = c.d, T = c.T;
      ggml_tensor* z = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 2 * d, T);
      for (int64_t i = 0; i < 2 * d * T; ++i) ggml_set_f32_1d(z, int(i), 6.0f * next());
      ggml_tensor* kernel = ggml_new_tensor_3d(ctx, c.f16 ? GGML_TYPE_F16 : GGML_TYPE_F32, c.K, 1, d);
      std::vector<float> w(size_t(c.K * d));
      for (size_t i = 0; i < w.size(); ++i) {
        w[i] = next();
        if (c.f16) w[i] = ggml_fp16_to_fp32(ggml_fp32_to_fp16(w[i]));
        ggml_set_f32_1d(kernel, int(i), w[i]);
      }
      auto is_vector = [&](float scale, float base) {
        ggml_tensor* v = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, d);
        for (int64_t i = 0; i < d; ++i) ggml_set_f32_1d(v, int(i), base + scale * next());
        return v;
      };
      ggml_tensor* bias = c.bias ? is_vector(1.0f, 0.0f) : nullptr;
      ggml_tensor* scale = is_vector(1.0f, 1.0f);
      ggml_tensor* shift = is_vector(1.0f, 0.0f);
      ggml_tensor* mask = nullptr;
      if (c.mask) {
        mask = ggml_new_tensor_4d(ctx, GGML_TYPE_F32, T, 1, 1, 1);
        for (int64_t t = 0; t < T; ++t) ggml_set_f32_1d(mask, int(t), t < T - 2 ? 1.0f : 0.0f);
      }
      ggml_tensor* y = fused_convolution_module(ctx, z, mask, kernel, bias, scale, shift, c.K, c.left);
      ASSERT_NE(y, nullptr);
      ASSERT_EQ(y->ne[0], d);
      ASSERT_EQ(y->ne[1], T);
      const std::vector<float> one = compute(ctx, y, 1);
      EXPECT_EQ(compute(ctx, y, 3), one);
      // The module's second pointwise product reads the node's quantized
      // twin where the frames are whole blocks: the quantizer's bytes for
      // the frames above (through a node of ggml's, × 1 being exact).
      if (d % 32 == 0) {
        ggml_tensor* pw = ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, d, 32);
        std::vector<float> pwf(size_t(d * 32));
        for (float& v : pwf) v = next() * 0.3f;
        ggml_quantize_chunk(GGML_TYPE_Q8_0, pwf.data(), pw->data, 0, 32, d, nullptr);
        transcribe::WeightLayouts layouts;
        ASSERT_TRUE(layouts.lay_out(pw, false));
        ggml_tensor* straight = transcribe::product(ctx, pw, y);
        EXPECT_EQ(compute(ctx, straight, 3), compute(ctx, transcribe::product(ctx, pw, ggml_scale(ctx, y, 1.0f)), 2));
        ggml_tensor* twin = transcribe::q8_activations(ctx, y);
        ASSERT_NE(twin, nullptr);
        EXPECT_NE(twin->src[0], y);
      }

      auto zf = [&](int64_t t, int64_t i) { return double(ggml_get_f32_1d(z, int(t * 2 * d + i))); };
      for (int64_t t = 0; t < T; ++t) {
        for (int64_t ch = 0; ch < d; ++ch) {
          double acc = bias ? ggml_get_f32_1d(bias, int(ch)) : 0.0;
          for (int k = 0; k < c.K; ++k) {
            const int64_t u = t + k - c.left;
            if (u < 0 || u >= T) continue;
            const double m = mask ? ggml_get_f32_1d(mask, int(u)) : 1.0;
            const double g = zf(u, ch) / (1.0 + std::exp(-zf(u, d + ch))) * m;
            acc += double(w[size_t(ch * c.K + k)]) * g;
          }
          const double v = acc * ggml_get_f32_1d(scale, int(ch)) + ggml_get_f32_1d(shift, int(ch));
          const double expected = v / (1.0 + std::exp(-v));
          ASSERT_NEAR(one[size_t(t * d + ch)], expected, 1e-5 * (1.0 + std::fabs(expected)))
              << "t " << t << " c " << ch;
        }
      }
      ggml_free(ctx);
    }
}

TEST(FusedConvolution, WhatItDoesNotTakeGoesToTheSeparateNodes) {
  ggml_init_params ip{size_t(4) << 20, nullptr, true};
  ggml_context* ctx = ggml_init(ip);
  ggml_tensor* z = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 64, 10);
  ggml_tensor* kernel = ggml_new_tensor_3d(ctx, GGML_TYPE_F16, 9, 1, 32);
  ggml_tensor* v = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, 32);
  // Channels not a multiple of 16, a batch, taps starting past the frame.
  ggml_tensor* z24 = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 48, 10);
  ggml_tensor* n24 = ggml_new_tensor_3d(ctx, GGML_TYPE_F16, 9, 1, 24);
  ggml_tensor* v24 = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, 24);
  EXPECT_EQ(fused_convolution_module(ctx, z24, nullptr, n24, nullptr, v24, v24, 9, 4), nullptr);
  EXPECT_EQ(fused_convolution_module(ctx, ggml_new_tensor_3d(ctx, GGML_TYPE_F32, 64, 10, 2), nullptr, kernel, nullptr,
                                     v, v, 9, 4),
            nullptr);
  EXPECT_EQ(fused_convolution_module(ctx, z, nullptr, kernel, nullptr, v, v, 9, 9), nullptr);
  // Without a kernel of ours (a processor without AVX2), the separate steps.
  {
    const transcribe::ForcedQ8Kernel without(transcribe::Q8Kernel::ggml);
    EXPECT_EQ(fused_convolution_module(ctx, z, nullptr, kernel, nullptr, v, v, 9, 4), nullptr);
  }
  if (transcribe::q8_product_active()) {
    EXPECT_NE(fused_convolution_module(ctx, z, nullptr, kernel, nullptr, v, v, 9, 4), nullptr);
  }
  ggml_free(ctx);
}

}  // namespace
