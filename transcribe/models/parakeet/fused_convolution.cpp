#include "models/parakeet/fused_convolution.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernels/arch/x86/avx512_warnings.h"
#include "kernels/arch/x86/avx2/exp.h"
#include "kernels/arch/x86/avx512/exp.h"
#include "kernels/arch/x86/avx2/q8_quantize.h"
#include "kernels/q8_kernel.h"
#include "kernels/q8_product.h"
#include "kernels/q8_quantize.h"

namespace transcribe::parakeet {
namespace {

// The taps along time in the node's user pointer.
struct Taps {
  int K, left;
};

// Frames shared among the threads; each computes the gated frames its
// outputs reach (its frames and K − 1 around them) in a buffer of its own.
// What the node's body needs at any register width: the node's operands, this thread's
// frames, and the kernel's taps laid out [K][d] (one load takes a tap for
// adjacent channels). False when the thread has no frames.
struct Slice {
  const ggml_tensor* z;
  const float *scale, *shift, *bias, *mask;
  int K, left;
  int64_t d, T, t0, t1, n;  // n: the gated frames the thread's outputs reach
  const float* weights;
  float* gates;  // n × d, for the gated frames
};

__attribute__((target("f16c"))) bool prepare(ggml_tensor* dst, int ith, int nth, void* userdata, Slice& s) {
  s.z = dst->src[0];
  const ggml_tensor* kernel = dst->src[1];
  s.scale = static_cast<const float*>(dst->src[2]->data);
  s.shift = static_cast<const float*>(dst->src[3]->data);
  s.bias = dst->src[4] ? static_cast<const float*>(dst->src[4]->data) : nullptr;
  s.mask = dst->src[5] ? static_cast<const float*>(dst->src[5]->data) : nullptr;
  Taps taps;
  std::memcpy(&taps, &userdata, sizeof taps);
  s.K = taps.K;
  s.left = taps.left;
  // From the gates' shape: the quantized twin's own is its rows' bytes.
  s.d = s.z->ne[0] / 2;
  s.T = s.z->ne[1];
  s.t0 = s.T * ith / nth;
  s.t1 = s.T * (ith + 1) / nth;
  if (s.t0 >= s.t1) return false;

  const int K = s.K;
  const int64_t d = s.d;
  thread_local std::vector<float> weights, gates;
  weights.resize(size_t(K * d));
  for (int64_t c = 0; c < d; ++c) {
    for (int k = 0; k < K; ++k) {
      const int64_t i = c * K + k;  // the kernel [K, 1, d]
      weights[size_t(k * d + c)] = kernel->type == GGML_TYPE_F16
                                       ? _cvtsh_ss(static_cast<const uint16_t*>(kernel->data)[i])
                                       : static_cast<const float*>(kernel->data)[i];
    }
  }
  s.n = s.t1 - s.t0 + K - 1;
  gates.resize(size_t(s.n * d));
  s.weights = weights.data();
  s.gates = gates.data();
  return true;
}

// Frame t of the quantized twin's activations from its d floats y (the
// quantizer's bytes at every level).
__attribute__((target("avx2,fma,f16c"))) void quantize_row(ggml_tensor* dst, int64_t t, const float* y) {
  q8::QuantizedRows xa;
  xa.place(static_cast<uint8_t*>(dst->data), dst->src[0]->ne[0] / 2 / q8::kBlock);
  for (int64_t b = 0; b < xa.nb; ++b)
    q8::quantize_block_avx2(y + b * q8::kBlock, xa.values(t) + b * q8::kBlock, xa.scales(t) + b, xa.corrections(t) + b);
}

// The two widths: AVX-512 and AVX2 with FMA.
namespace w512 {
#define CONV_TARGET __attribute__((target("avx512f,avx512dq,avx512vl,f16c,fma")))
struct W {
  using V = __m512;
  static constexpr int lanes = 16;
  CONV_TARGET static V zero() { return _mm512_setzero_ps(); }
  CONV_TARGET static V set1(float v) { return _mm512_set1_ps(v); }
  CONV_TARGET static V load(const float* p) { return _mm512_loadu_ps(p); }
  CONV_TARGET static void store(float* p, V v) { _mm512_storeu_ps(p, v); }
  CONV_TARGET static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
  CONV_TARGET static V fmadd(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
  CONV_TARGET static V sigmoid(V x) {
    return _mm512_div_ps(_mm512_set1_ps(1.0f),
                         _mm512_add_ps(_mm512_set1_ps(1.0f), exp_avx512(_mm512_sub_ps(_mm512_setzero_ps(), x))));
  }
};
#include "models/parakeet/fused_convolution_body.inc"
#undef CONV_TARGET
}  // namespace w512

namespace w256 {
#define CONV_TARGET __attribute__((target("avx2,f16c,fma")))
struct W {
  using V = __m256;
  static constexpr int lanes = 8;
  CONV_TARGET static V zero() { return _mm256_setzero_ps(); }
  CONV_TARGET static V set1(float v) { return _mm256_set1_ps(v); }
  CONV_TARGET static V load(const float* p) { return _mm256_loadu_ps(p); }
  CONV_TARGET static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
  CONV_TARGET static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  CONV_TARGET static V fmadd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
  CONV_TARGET static V sigmoid(V x) {
    return _mm256_div_ps(_mm256_set1_ps(1.0f),
                         _mm256_add_ps(_mm256_set1_ps(1.0f), exp_avx2(_mm256_sub_ps(_mm256_setzero_ps(), x))));
  }
};
#include "models/parakeet/fused_convolution_body.inc"
#undef CONV_TARGET
}  // namespace w256

bool contiguous_f32(const ggml_tensor* t, int64_t n) {
  return t != nullptr && t->type == GGML_TYPE_F32 && ggml_is_contiguous(t) && ggml_nelements(t) == n;
}

}  // namespace

ggml_tensor* fused_convolution_module(ggml_context* ctx, ggml_tensor* z, ggml_tensor* mask, ggml_tensor* kernel,
                                      ggml_tensor* bias, ggml_tensor* scale, ggml_tensor* shift, int K, int left) {
  if (!q8_product_active() || z == nullptr || kernel == nullptr) return nullptr;
  const int64_t d = z->ne[0] / 2, T = z->ne[1];
  if (z->type != GGML_TYPE_F32 || z->nb[0] != sizeof(float) || z->ne[0] != 2 * d || d % 16 != 0 || z->ne[2] != 1 ||
      z->ne[3] != 1 || K < 1 || left < 0 || left >= K)
    return nullptr;
  if ((kernel->type != GGML_TYPE_F16 && kernel->type != GGML_TYPE_F32) || !ggml_is_contiguous(kernel) ||
      ggml_nelements(kernel) != int64_t(K) * d)
    return nullptr;
  if (!contiguous_f32(scale, d) || !contiguous_f32(shift, d) || (bias && !contiguous_f32(bias, d)) ||
      (mask && !contiguous_f32(mask, T)))
    return nullptr;
  ggml_tensor* args[6] = {z, kernel, scale, shift, bias, mask};
  const int n_args = mask ? 6 : bias ? 5 : 4;
  const Taps taps{K, left};
  void* code = nullptr;
  static_assert(sizeof taps <= sizeof code, "taps in the user pointer");
  std::memcpy(&code, &taps, sizeof taps);
  const bool wide = q8_kernel() == Q8Kernel::avx512 || q8_kernel() == Q8Kernel::amx;
  ggml_tensor* y = ggml_custom_4d(ctx, GGML_TYPE_F32, d, T, 1, 1, args, n_args, wide ? w512::compute : w256::compute,
                                  GGML_N_TASKS_MAX, code);
  // Its frames are read by the module's second pointwise product alone.
  if (y) q8_quantized_twin(ctx, y, args, n_args, wide ? w512::compute_quantized : w256::compute_quantized, code);
  return y;
}

}  // namespace transcribe::parakeet
