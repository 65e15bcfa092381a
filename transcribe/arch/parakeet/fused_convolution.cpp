/*
 * Builds one ggml custom node that gates its input, convolves each channel along time, applies a
 * scale and a shift, and ends with v · sigmoid(v). The builder at the bottom checks types and
 * shapes, returns null where the node cannot serve, and otherwise packs the taps into the user
 * pointer and picks a callback by register width. At run time each thread enters that callback,
 * where prepare reads the operands and claims a range of frames; the thread then fills its own
 * gate buffer and writes its output rows. The ranges are disjoint and the operands are only read,
 * so the threads need no locking.
 */
#include "arch/parakeet/fused_convolution.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "avx512_warnings.h"
#include "exp_avx2.h"
#include "exp_avx512.h"
#include "q8_kernel.h"

namespace transcribe::parakeet {
namespace {

// Lets the compiler use these instructions in the marked functions alone. Running one on a CPU
// that lacks them is an illegal instruction, so the callback has to be chosen at run time.
#define CONV_TARGET __attribute__((target("avx512f,avx512dq,avx512vl,f16c,fma")))

// 1 / (1 + e^−x)
CONV_TARGET inline __m512 sigmoid(__m512 x) {
  return _mm512_div_ps(_mm512_set1_ps(1.0f),
                       _mm512_add_ps(_mm512_set1_ps(1.0f), exp_avx512(_mm512_sub_ps(_mm512_setzero_ps(), x))));
}

// The taps along time in the node's user pointer.
struct Taps {
  // Tap k of output frame t reads frame t − left + k: with K = 9 and left = 4, frame 10 draws on
  // frames 6 to 14.
  int K, left;
};

// Frames shared among the threads; each computes the gated frames its
// outputs reach (its frames and K − 1 around them) in a buffer of its own.
// What both register widths share: the node's operands, this thread's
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
  // Bias and mask are optional, and a null source stands for an absent one.
  s.bias = dst->src[4] ? static_cast<const float*>(dst->src[4]->data) : nullptr;
  s.mask = dst->src[5] ? static_cast<const float*>(dst->src[5]->data) : nullptr;
  Taps taps;
  std::memcpy(&taps, &userdata, sizeof taps);
  s.K = taps.K;
  s.left = taps.left;
  s.d = dst->ne[0];
  s.T = dst->ne[1];
  // Rounding down at both ends makes neighbouring ranges meet exactly: 10 frames over 4 threads
  // give 0–2, 2–5, 5–7 and 7–10, end excluded. With more threads than frames some ranges are
  // empty.
  s.t0 = s.T * ith / nth;
  s.t1 = s.T * (ith + 1) / nth;
  if (s.t0 >= s.t1) return false;

  const int K = s.K;
  const int64_t d = s.d;
  // These outlive the call because the slice keeps raw pointers into them; the pointers hold until
  // the same thread runs prepare again. Later calls reuse the capacity already allocated.
  thread_local std::vector<float> weights, gates;
  weights.resize(size_t(K * d));
  for (int64_t c = 0; c < d; ++c) {
    for (int k = 0; k < K; ++k) {
      // Transposes the taps: with K = 9 and d = 16, tap 3 of channel 2 moves from index 21 to
      // index 50.
      const int64_t i = c * K + k;  // the kernel [K, 1, d]
      weights[size_t(k * d + c)] = kernel->type == GGML_TYPE_F16
                                       ? _cvtsh_ss(static_cast<const uint16_t*>(kernel->data)[i])
                                       : static_cast<const float*>(kernel->data)[i];
    }
  }
  // The first output needs K gated frames and each further one adds a single frame: 3 outputs with
  // K = 9 need 11.
  s.n = s.t1 - s.t0 + K - 1;
  gates.resize(size_t(s.n * d));
  s.weights = weights.data();
  s.gates = gates.data();
  return true;
}

CONV_TARGET void compute(ggml_tensor* dst, int ith, int nth, void* userdata) {
  Slice s;
  if (!prepare(dst, ith, nth, userdata, s)) return;
  const ggml_tensor* z = s.z;
  const float *scale = s.scale, *shift = s.shift, *bias = s.bias, *mask = s.mask;
  const int K = s.K, left = s.left;
  const int64_t d = s.d, T = s.T, t0 = s.t0, t1 = s.t1, n = s.n;
  for (int64_t j = 0; j < n; ++j) {
    // Row j of the buffer holds frame t0 − left + j, so neighbouring threads gate the frames
    // around their common border twice rather than wait for each other.
    const int64_t t = t0 - left + j;
    float* g = s.gates + j * d;
    // Frames before the start or past the end count as zeros, which pads the convolution; z and
    // the mask must not be read there.
    if (t < 0 || t >= T) {
      std::fill(g, g + d, 0.0f);
      continue;
    }
    const auto* row = reinterpret_cast<const float*>(static_cast<const char*>(z->data) + t * z->nb[1]);
    const __m512 m = _mm512_set1_ps(mask ? mask[t] : 1.0f);
    for (int64_t c = 0; c < d; c += 16) {
      // A row of z is 2d wide: the first half carries the values, the second the gate inputs.
      const __m512 a = _mm512_loadu_ps(row + c), b = _mm512_loadu_ps(row + d + c);
      _mm512_storeu_ps(g + c, _mm512_mul_ps(_mm512_mul_ps(a, sigmoid(b)), m));
    }
  }
  for (int64_t t = t0; t < t1; ++t) {
    float* y = reinterpret_cast<float*>(static_cast<char*>(dst->data) + t * dst->nb[1]);
    // Points at the gated frame t − left, so that adding k rows reaches the frame for tap k
    // without further index arithmetic.
    const float* g = s.gates + (t - t0) * d;
    for (int64_t c = 0; c < d; c += 16) {
      __m512 acc = bias ? _mm512_loadu_ps(bias + c) : _mm512_setzero_ps();
      for (int k = 0; k < K; ++k)
        acc = _mm512_fmadd_ps(_mm512_loadu_ps(s.weights + k * d + c), _mm512_loadu_ps(g + k * d + c), acc);
      // Scale and shift act on the sum with the bias already in it, so their order matters.
      const __m512 v = _mm512_fmadd_ps(acc, _mm512_loadu_ps(scale + c), _mm512_loadu_ps(shift + c));
      _mm512_storeu_ps(y + c, _mm512_mul_ps(v, sigmoid(v)));
    }
  }
}

#define CONV_TARGET_AVX2 __attribute__((target("avx2,f16c,fma")))

CONV_TARGET_AVX2 inline __m256 sigmoid_avx2(__m256 x) {
  return _mm256_div_ps(_mm256_set1_ps(1.0f),
                       _mm256_add_ps(_mm256_set1_ps(1.0f), exp_avx2(_mm256_sub_ps(_mm256_setzero_ps(), x))));
}

// The same on 256-bit registers (AVX2 and FMA).
CONV_TARGET_AVX2 void compute_avx2(ggml_tensor* dst, int ith, int nth, void* userdata) {
  Slice s;
  if (!prepare(dst, ith, nth, userdata, s)) return;
  const ggml_tensor* z = s.z;
  const float *scale = s.scale, *shift = s.shift, *bias = s.bias, *mask = s.mask;
  const int K = s.K, left = s.left;
  const int64_t d = s.d, T = s.T, t0 = s.t0, t1 = s.t1, n = s.n;
  for (int64_t j = 0; j < n; ++j) {
    const int64_t t = t0 - left + j;
    float* g = s.gates + j * d;
    if (t < 0 || t >= T) {
      std::fill(g, g + d, 0.0f);
      continue;
    }
    const auto* row = reinterpret_cast<const float*>(static_cast<const char*>(z->data) + t * z->nb[1]);
    const __m256 m = _mm256_set1_ps(mask ? mask[t] : 1.0f);
    // Steps of 8 also end exactly at d, since the builder accepts only multiples of 16.
    for (int64_t c = 0; c < d; c += 8) {
      const __m256 a = _mm256_loadu_ps(row + c), b = _mm256_loadu_ps(row + d + c);
      _mm256_storeu_ps(g + c, _mm256_mul_ps(_mm256_mul_ps(a, sigmoid_avx2(b)), m));
    }
  }
  for (int64_t t = t0; t < t1; ++t) {
    float* y = reinterpret_cast<float*>(static_cast<char*>(dst->data) + t * dst->nb[1]);
    const float* g = s.gates + (t - t0) * d;
    for (int64_t c = 0; c < d; c += 8) {
      __m256 acc = bias ? _mm256_loadu_ps(bias + c) : _mm256_setzero_ps();
      for (int k = 0; k < K; ++k)
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(s.weights + k * d + c), _mm256_loadu_ps(g + k * d + c), acc);
      const __m256 v = _mm256_fmadd_ps(acc, _mm256_loadu_ps(scale + c), _mm256_loadu_ps(shift + c));
      _mm256_storeu_ps(y + c, _mm256_mul_ps(v, sigmoid_avx2(v)));
    }
  }
}

bool contiguous_f32(const ggml_tensor* t, int64_t n) {
  return t != nullptr && t->type == GGML_TYPE_F32 && ggml_is_contiguous(t) && ggml_nelements(t) == n;
}

}  // namespace

ggml_tensor* fused_convolution_module(ggml_context* ctx, ggml_tensor* z, ggml_tensor* mask, ggml_tensor* kernel,
                                      ggml_tensor* bias, ggml_tensor* scale, ggml_tensor* shift, int K, int left) {
  if (!q8_product_active() || z == nullptr || kernel == nullptr) return nullptr;
  const int64_t d = z->ne[0] / 2, T = z->ne[1];
  // The loops load whole registers and have no tail, hence d % 16 == 0. Comparing ne[0] with 2d
  // rejects odd widths, and left < K keeps the output's own frame among the taps.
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
  // The sources are positional: a mask without a bias still needs all six, with a null in the bias
  // slot.
  const int n_args = mask ? 6 : bias ? 5 : 4;
  const Taps taps{K, left};
  // The two ints travel in the pointer's own bits, so nothing is allocated or has to outlive the
  // graph; prepare copies them back the same way.
  void* code = nullptr;
  static_assert(sizeof taps <= sizeof code, "taps in the user pointer");
  std::memcpy(&code, &taps, sizeof taps);
  return ggml_custom_4d(ctx, GGML_TYPE_F32, d, T, 1, 1, args, n_args,
                        q8_kernel() == Q8Kernel::avx512 || q8_kernel() == Q8Kernel::amx ? compute : compute_avx2,
                        GGML_N_TASKS_MAX, code);
}

}  // namespace transcribe::parakeet
