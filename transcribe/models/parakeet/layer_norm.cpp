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

// The 8 × 8 floats r[i] (row i) turned so that r[k] holds value k of each row.
NORM_TARGET inline void transpose8(__m256 (&r)[8]) {
  __m256 t[8], u[8];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm256_unpacklo_ps(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm256_unpackhi_ps(r[2 * i], r[2 * i + 1]);
  }
  for (int h = 0; h < 2; ++h) {
    __m256* o = u + 4 * h;
    const __m256* a = t + 4 * h;
    o[0] = _mm256_shuffle_ps(a[0], a[2], _MM_SHUFFLE(1, 0, 1, 0));
    o[1] = _mm256_shuffle_ps(a[0], a[2], _MM_SHUFFLE(3, 2, 3, 2));
    o[2] = _mm256_shuffle_ps(a[1], a[3], _MM_SHUFFLE(1, 0, 1, 0));
    o[3] = _mm256_shuffle_ps(a[1], a[3], _MM_SHUFFLE(3, 2, 3, 2));
  }
  for (int k = 0; k < 4; ++k) {
    r[k] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x20);
    r[k + 4] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x31);
  }
}

// Frames r0 … r0 + n − 1 (n ≤ 8) of x into the rows ys. The eight frames
// side by side, one frame a lane, for the sums in double: each frame's sum
// still goes through its values one after the other, as ggml's does, but
// the eight run in two registers instead of eight scalar chains. (A group
// of fewer frames repeats its first frame in the lanes it does not use.)
NORM_TARGET void normalize_rows(const ggml_tensor* x, const float* w, const float* b, float eps, int64_t r0, int n,
                                float* const* ys) {
  const int64_t d = x->ne[0];
  const float* xs[kRows];
  for (int i = 0; i < kRows; ++i)
    xs[i] = reinterpret_cast<const float*>(static_cast<const char*>(x->data) + (r0 + (i < n ? i : 0)) * x->nb[1]);
  __m256d sum_lo = _mm256_setzero_pd(), sum_hi = _mm256_setzero_pd();
  for (int64_t j = 0; j < d; j += 8) {
    __m256 c[8];
    for (int i = 0; i < kRows; ++i) c[i] = _mm256_loadu_ps(xs[i] + j);
    transpose8(c);
    for (int k = 0; k < 8; ++k) {
      sum_lo = _mm256_add_pd(sum_lo, _mm256_cvtps_pd(_mm256_castps256_ps128(c[k])));
      sum_hi = _mm256_add_pd(sum_hi, _mm256_cvtps_pd(_mm256_extractf128_ps(c[k], 1)));
    }
  }
  double sum[kRows];
  _mm256_storeu_pd(sum, sum_lo);
  _mm256_storeu_pd(sum + 4, sum_hi);
  float mean[kRows];
  for (int i = 0; i < kRows; ++i) mean[i] = float(sum[i]) / float(d);
  // Each frame's 8 squares are summed as ggml sums a register (the high
  // half onto the low, then lanes 2 and 3 onto 0 and 1, then lane 1 onto
  // 0), the eight frames' reductions interleaved: their sums come out in
  // the lanes of one register, frames 0, 2, 4, 6, 1, 3, 5, 7.
  __m256d squares_lo = _mm256_setzero_pd(), squares_hi = _mm256_setzero_pd();
  for (int64_t j = 0; j < d; j += 8) {
    __m256 v[8];
    for (int i = 0; i < kRows; ++i) {
      v[i] = _mm256_sub_ps(_mm256_loadu_ps(xs[i] + j), _mm256_set1_ps(mean[i]));
      v[i] = _mm256_mul_ps(v[i], v[i]);
    }
    __m256 h[4];  // frames 2p and 2p + 1: the high half added onto the low
    for (int p = 0; p < 4; ++p)
      h[p] = _mm256_add_ps(_mm256_permute2f128_ps(v[2 * p], v[2 * p + 1], 0x31),
                           _mm256_permute2f128_ps(v[2 * p], v[2 * p + 1], 0x20));
    __m256 q[2];  // then lanes 2 and 3 onto 0 and 1: frames 4p .. 4p + 3
    for (int p = 0; p < 2; ++p)
      q[p] = _mm256_add_ps(_mm256_shuffle_ps(h[2 * p], h[2 * p + 1], _MM_SHUFFLE(1, 0, 1, 0)),
                           _mm256_shuffle_ps(h[2 * p], h[2 * p + 1], _MM_SHUFFLE(3, 2, 3, 2)));
    const __m256 f = _mm256_add_ps(_mm256_shuffle_ps(q[0], q[1], _MM_SHUFFLE(2, 0, 2, 0)),
                                   _mm256_shuffle_ps(q[0], q[1], _MM_SHUFFLE(3, 1, 3, 1)));
    squares_lo = _mm256_add_pd(squares_lo, _mm256_cvtps_pd(_mm256_castps256_ps128(f)));
    squares_hi = _mm256_add_pd(squares_hi, _mm256_cvtps_pd(_mm256_extractf128_ps(f, 1)));
  }
  double lanes[kRows], squares[kRows];
  _mm256_storeu_pd(lanes, squares_lo);
  _mm256_storeu_pd(lanes + 4, squares_hi);
  for (int l = 0; l < kRows; ++l) squares[l < 4 ? 2 * l : 2 * (l - 4) + 1] = lanes[l];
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
