// The layer norm's node gives ggml's nodes' frames bit for bit, and its
// quantized twin: a product that reads the normalized frames takes them
// from the twin, already quantized, and must get the very bytes the norm's
// F32 output then the quantizer would give; the F32 output is computed only
// where something else reads it.
#include "models/parakeet/layer_norm.h"

#include <ggml-cpu.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/q8_layout.h"
#include "kernels/q8_product.h"

namespace {

using transcribe::Q8Kernel;

std::vector<float> compute(ggml_context* ctx, ggml_tensor* y, int threads) {
  ggml_cgraph* g = ggml_new_graph(ctx);
  ggml_build_forward_expand(g, y);
  EXPECT_EQ(ggml_graph_compute_with_ctx(ctx, g, threads), GGML_STATUS_SUCCESS);
  const auto* p = static_cast<const float*>(y->data);
  return std::vector<float>(p, p + ggml_nelements(y));
}

bool in_graph(ggml_context* ctx, ggml_tensor* y, const ggml_tensor* t) {
  ggml_cgraph* g = ggml_new_graph(ctx);
  ggml_build_forward_expand(g, y);
  for (int i = 0; i < ggml_graph_n_nodes(g); ++i)
    if (ggml_graph_node(g, i) == t) return true;
  return false;
}

TEST(LayerNorm, GgmlsFramesAndThroughItsTwinTheQuantizersBytes) {
  struct Case {
    int64_t d, frames, N;
    bool affine;
  };
  // One block; a frame count that is not a multiple of the node's groups
  // of 8; the encoder's width with few frames (threads without a group).
  const Case cases[] = {{32, 1, 16, true}, {96, 13, 40, false}, {1024, 21, 64, true}};
  bool ran = false;
  for (Q8Kernel kernel : {Q8Kernel::avx2, Q8Kernel::vnni256_emulated, Q8Kernel::avx512}) {
    if (!transcribe::q8_kernel_runnable(kernel)) continue;
    const transcribe::ForcedQ8Kernel forced(kernel);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(transcribe::q8_kernel_name(kernel)) + " d=" + std::to_string(c.d) +
                   " frames=" + std::to_string(c.frames));
      ggml_init_params ip{size_t(64) << 20, nullptr, false};
      ggml_context* ctx = ggml_init(ip);
      uint32_t s = 11u;
      auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
      };
      ggml_tensor* x = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, c.d, c.frames);
      // Frames of very different sizes and offsets, so the norm matters.
      for (int64_t i = 0; i < ggml_nelements(x); ++i)
        ggml_set_f32_1d(x, int(i), next() * float(1 + (i / c.d) % 5) * 7.0f + float((i / c.d) % 3));
      ggml_tensor *nw = nullptr, *nb = nullptr;
      if (c.affine) {
        nw = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, c.d);
        nb = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, c.d);
        for (int64_t i = 0; i < c.d; ++i) {
          ggml_set_f32_1d(nw, int(i), 1.0f + next());
          ggml_set_f32_1d(nb, int(i), next());
        }
      }
      std::vector<float> wf(size_t(c.d * c.N));
      for (float& v : wf) v = next() * 0.2f;
      ggml_tensor* w = ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, c.d, c.N);
      ggml_quantize_chunk(GGML_TYPE_Q8_0, wf.data(), w->data, 0, c.N, c.d, nullptr);
      transcribe::WeightLayouts layouts;
      ASSERT_TRUE(layouts.lay_out(w, false));

      ggml_tensor* y = transcribe::parakeet::fused_layer_norm(ctx, x, nw, nb, 1e-5f);
      ASSERT_NE(y, nullptr);
      // The node's frames are ggml's norm, multiply and add bit for bit.
      ggml_tensor* separate = ggml_norm(ctx, x, 1e-5f);
      if (nw) separate = ggml_add(ctx, ggml_mul(ctx, separate, nw), nb);
      const std::vector<float> normalized = compute(ctx, y, 3);
      const std::vector<float> ggml_frames = compute(ctx, separate, 2);
      ASSERT_EQ(normalized.size(), ggml_frames.size());
      EXPECT_EQ(std::memcmp(normalized.data(), ggml_frames.data(), normalized.size() * sizeof(float)), 0);
      ggml_tensor* twin = transcribe::q8_activations(ctx, y);
      ASSERT_NE(twin, nullptr);
      EXPECT_NE(twin->src[0], y);  // made from x, not from y's rows
      ggml_tensor* through_twin = transcribe::product(ctx, w, y);
      EXPECT_FALSE(in_graph(ctx, through_twin, y));
      // The same floats through a node of ggml's (× 1 is exact): the norm's
      // F32 output, then the quantizer.
      ggml_tensor* apart = transcribe::product(ctx, w, ggml_scale(ctx, y, 1.0f));
      EXPECT_TRUE(in_graph(ctx, apart, y));
      const std::vector<float> expected = compute(ctx, apart, 2);
      for (int threads : {1, 3}) {
        const std::vector<float> got = compute(ctx, through_twin, threads);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0) << threads << " threads";
      }
      ggml_free(ctx);
      ran = true;
    }
  }
  if (!ran) GTEST_SKIP() << "no kernel of ours on this CPU";
}

}  // namespace
