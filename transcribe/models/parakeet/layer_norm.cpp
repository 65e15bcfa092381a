#include "models/parakeet/layer_norm.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernels/arch/x86/avx2/q8_quantize.h"
#include "kernels/q8_kernel.h"
#include "kernels/q8_product.h"
#include "kernels/q8_quantize.h"

namespace transcribe::parakeet {
namespace {

#define NORM_TARGET __attribute__((target("avx2,fma,f16c")))

constexpr int kRows = 8;

// Frames r0 … r0 + n − 1 (n ≤ 8) of x into the rows ys.
NORM_TARGET void normalize_rows(const ggml_tensor* x, const float* w, const float* b, float eps, int64_t r0, int n,
                                float* const* ys) {
  const int64_t d = x->ne[0];
  const float* xs[kRows];
  for (int i = 0; i < n; ++i)
    xs[i] = reinterpret_cast<const float*>(static_cast<const char*>(x->data) + (r0 + i) * x->nb[1]);
  double sum[kRows] = {};
  for (int64_t j = 0; j < d; ++j)
    for (int i = 0; i < n; ++i) sum[i] += double(xs[i][j]);
  float mean[kRows];
  for (int i = 0; i < n; ++i) mean[i] = float(sum[i]) / float(d);
  double squares[kRows] = {};
  for (int64_t j = 0; j < d; j += 8)
    for (int i = 0; i < n; ++i) {
      __m256 v = _mm256_sub_ps(_mm256_loadu_ps(xs[i] + j), _mm256_set1_ps(mean[i]));
      v = _mm256_mul_ps(v, v);
      __m128 s = _mm_add_ps(_mm256_extractf128_ps(v, 1), _mm256_castps256_ps128(v));
      s = _mm_add_ps(s, _mm_movehl_ps(s, s));
      s = _mm_add_ss(s, _mm_movehdup_ps(s));
      squares[i] += double(_mm_cvtss_f32(s));
    }
  for (int i = 0; i < n; ++i) {
    const float variance = float(squares[i] / double(d));
    const __m256 scale = _mm256_set1_ps(1.0f / std::sqrt(variance + eps));
    const __m256 m = _mm256_set1_ps(mean[i]);
    for (int64_t j = 0; j < d; j += 8) {
      __m256 v = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(xs[i] + j), m), scale);
      if (w) v = _mm256_mul_ps(v, _mm256_loadu_ps(w + j));
      if (b) v = _mm256_add_ps(v, _mm256_loadu_ps(b + j));
      _mm256_storeu_ps(ys[i] + j, v);
    }
  }
}

// Sources: x, w, b; the node's ε in its user pointer. Each thread's groups
// of frames go to dst's rows, or, for the quantized twin (`xa` given),
// through `rows` (kRows rows of the thread's own, which stay in cache) to
// xa, quantized in blocks of 32 as the products' quantizer does: the same
// bytes at every level.
NORM_TARGET void normalize_groups(ggml_tensor* dst, int ith, int nth, void* userdata, float* const* rows,
                                  const q8::QuantizedRows* xa) {
  float eps;
  std::memcpy(&eps, &userdata, sizeof eps);
  const ggml_tensor* x = dst->src[0];
  const float* w = dst->src[1] ? static_cast<const float*>(dst->src[1]->data) : nullptr;
  const float* b = dst->src[2] ? static_cast<const float*>(dst->src[2]->data) : nullptr;
  const int64_t R = ggml_nrows(x);
  const int64_t groups = (R + kRows - 1) / kRows;
  for (int64_t g = groups * ith / nth; g < groups * (ith + 1) / nth; ++g) {
    const int64_t r0 = g * kRows;
    const int n = int(std::min<int64_t>(kRows, R - r0));
    float* ys[kRows];
    for (int i = 0; i < n; ++i)
      ys[i] = xa ? rows[i] : reinterpret_cast<float*>(static_cast<char*>(dst->data) + (r0 + i) * dst->nb[1]);
    normalize_rows(x, w, b, eps, r0, n, ys);
    if (!xa) continue;
    for (int i = 0; i < n; ++i)
      for (int64_t k = 0; k < xa->nb; ++k)
        q8::quantize_block_avx2(ys[i] + k * q8::kBlock, xa->values(r0 + i) + k * q8::kBlock, xa->scales(r0 + i) + k,
                                xa->corrections(r0 + i) + k);
  }
}

NORM_TARGET void compute(ggml_tensor* dst, int ith, int nth, void* userdata) {
  normalize_groups(dst, ith, nth, userdata, nullptr, nullptr);
}

// The quantized twin: the same normalized frames written as the products'
// activations.
NORM_TARGET void compute_quantized(ggml_tensor* dst, int ith, int nth, void* userdata) {
  const int64_t d = dst->src[0]->ne[0];
  thread_local std::vector<float> buffer;
  buffer.resize(size_t(kRows * d));
  float* rows[kRows];
  for (int i = 0; i < kRows; ++i) rows[i] = buffer.data() + i * d;
  q8::QuantizedRows xa;
  xa.place(static_cast<uint8_t*>(dst->data), d / q8::kBlock);
  normalize_groups(dst, ith, nth, userdata, rows, &xa);
}

bool is_vector(const ggml_tensor* v, int64_t d) {
  return v == nullptr || (v->type == GGML_TYPE_F32 && ggml_is_contiguous(v) && ggml_nelements(v) == d);
}

}  // namespace

ggml_tensor* fused_layer_norm(ggml_context* ctx, ggml_tensor* x, ggml_tensor* w, ggml_tensor* b, float eps) {
  if (!q8_product_active() || x == nullptr || x->type != GGML_TYPE_F32 || x->ne[0] % 8 != 0 || x->ne[2] != 1 ||
      x->ne[3] != 1 || x->nb[0] != sizeof(float) || !is_vector(w, x->ne[0]) || !is_vector(b, x->ne[0]))
    return nullptr;
  ggml_tensor* args[3] = {x, w, b};
  void* code = nullptr;
  static_assert(sizeof eps <= sizeof code, "ε in the user pointer");
  std::memcpy(&code, &eps, sizeof eps);
  ggml_tensor* y = ggml_custom_4d(ctx, GGML_TYPE_F32, x->ne[0], x->ne[1], 1, 1, args, 3, compute, GGML_N_TASKS_MAX,
                                  code);
  if (y) q8_quantized_twin(ctx, y, args, 3, compute_quantized, code);
  return y;
}

}  // namespace transcribe::parakeet
