// The length masks.
#include <gtest/gtest.h>

#include <vector>

#include "ggml-alloc.h"
#include "ggml-backend.h"
#include "length_mask.h"

using namespace transcribe;

// Fills two masks of three rows by four columns, one row per length, and reads them back. The
// context holds only tensor headers, so the backend buffer must be allocated before anything is
// written.
TEST(Backend, LengthMasks) {
  ggml_init_params ip{4 * ggml_tensor_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(ip);
  ggml_tensor* add = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 4, 3);
  ggml_tensor* mul = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 4, 3);
  ggml_backend_buffer_t buf = ggml_backend_alloc_ctx_tensors_from_buft(ctx, ggml_backend_cpu_buffer_type());
  build_additive_length_mask(add, {4, 1, 0}, 4, 3);
  // A length of 9 exceeds the width and simply fills its row with ones.
  build_length_mask(mul, {2, 9, 3}, 4, 3);
  // A null tensor is accepted and ignored.
  build_length_mask(nullptr, {1}, 4, 1);
  std::vector<float> a(12), m(12);
  ggml_backend_tensor_get(add, a.data(), 0, 48);
  ggml_backend_tensor_get(mul, m.data(), 0, 48);
  EXPECT_EQ(a, (std::vector<float>{0, 0, 0, 0, 0, -1e30f, -1e30f, -1e30f, -1e30f, -1e30f, -1e30f, -1e30f}));
  EXPECT_EQ(m, (std::vector<float>{1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0}));
  ggml_backend_buffer_free(buf);
  ggml_free(ctx);
}
