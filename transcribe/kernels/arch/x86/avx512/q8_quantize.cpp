// The activations' quantizer node on 512-bit registers.
#include <immintrin.h>

#include "kernels/arch/x86/avx512_warnings.h"
#include "kernels/q8_quantize.h"

namespace transcribe::q8 {

namespace {

#define TARGET_Q8 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx512dq,f16c,fma")))

// Quantizes the 32 floats x as quantize_block_avx2 does (the same scale, the
// same rounding to nearest: the same bytes), on 512-bit registers.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx512dq,f16c,fma"), always_inline)) inline void
quantize_block_avx512(const float* x, int8_t* q, float* d, int32_t* c) {
  const __m512 sign = _mm512_set1_ps(-0.0f);
  const __m512 v0 = _mm512_loadu_ps(x);
  const __m512 v1 = _mm512_loadu_ps(x + 16);
  const __m512 a = _mm512_max_ps(_mm512_andnot_ps(sign, v0), _mm512_andnot_ps(sign, v1));
  const float amax = _mm512_reduce_max_ps(a);
  const __m512 id = _mm512_set1_ps(amax != 0.0f ? 127.0f / amax : 0.0f);
  const __m512i i0 = _mm512_cvtps_epi32(_mm512_mul_ps(v0, id));
  const __m512i i1 = _mm512_cvtps_epi32(_mm512_mul_ps(v1, id));
  // Saturated to bytes as the 256-bit packing does (a value that is not
  // finite converts to INT_MIN, stored −128), and the correction from the
  // bytes stored: the sum of 32 bytes is at most 4096 in size.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm512_cvtsepi32_epi8(i0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 16), _mm512_cvtsepi32_epi8(i1));
  const __m512i lo = _mm512_set1_epi32(-128), hi = _mm512_set1_epi32(127);
  const __m512i b0 = _mm512_min_epi32(_mm512_max_epi32(i0, lo), hi),
                b1 = _mm512_min_epi32(_mm512_max_epi32(i1, lo), hi);
  *d = amax / 127.0f;
  *c = -128 * _mm512_reduce_add_epi32(_mm512_add_epi32(b0, b1));
}

// Row r of K floats (K a multiple of 32), block by block.
TARGET_Q8 void quantize_row(const float* x, const QuantizedRows& l, int64_t r) {
  for (int64_t b = 0; b < l.nb; ++b)
    quantize_block_avx512(x + b * kBlock, l.values(r) + b * kBlock, l.scales(r) + b, l.corrections(r) + b);
}

}  // namespace

void quantize_avx512(ggml_tensor* dst, int ith, int nth, void* /*userdata*/) {
  quantize_rows(dst, ith, nth, quantize_row);
}

}  // namespace transcribe::q8
