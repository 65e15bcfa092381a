// One block of 32 activations quantized on 256-bit registers: the block
// step of the AVX2 quantizer node and of the one-row products. For files
// built for AVX2.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace transcribe::q8 {

// Quantizes the 32 floats x with the scale max|x|/127, rounded to nearest,
// as ggml's activation quantizer: the values q, the scale d and the
// correction c. For callers built for AVX2.
__attribute__((target("avx2,fma,f16c"), always_inline)) inline void quantize_block_avx2(const float* x, int8_t* q,
                                                                                        float* d, int32_t* c) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  __m256 v[4];
  for (int i = 0; i < 4; ++i) v[i] = _mm256_loadu_ps(x + 8 * i);
  const __m256 a = _mm256_max_ps(_mm256_max_ps(_mm256_andnot_ps(sign, v[0]), _mm256_andnot_ps(sign, v[1])),
                                 _mm256_max_ps(_mm256_andnot_ps(sign, v[2]), _mm256_andnot_ps(sign, v[3])));
  __m128 m = _mm_max_ps(_mm256_extractf128_ps(a, 1), _mm256_castps256_ps128(a));
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  m = _mm_max_ss(m, _mm_movehdup_ps(m));
  const float amax = _mm_cvtss_f32(m);
  const __m256 id = _mm256_set1_ps(amax != 0.0f ? 127.0f / amax : 0.0f);
  __m256i e[4];
  for (int i = 0; i < 4; ++i) e[i] = _mm256_cvtps_epi32(_mm256_mul_ps(v[i], id));
  // Packing works within 128-bit halves: a permutation puts the 32 bytes back in order.
  const __m256i p = _mm256_packs_epi16(_mm256_packs_epi32(e[0], e[1]), _mm256_packs_epi32(e[2], e[3]));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(q),
                      _mm256_permutevar8x32_epi32(p, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
  // The correction from the bytes stored: a value that is not finite
  // converts to INT_MIN, which the packing saturates to −128; the sum of 32
  // bytes is then at most 4096 in size, and the correction always matches
  // the values the products read.
  const __m256i t = _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_set1_epi8(1), p), _mm256_set1_epi16(1));
  __m128i u = _mm_add_epi32(_mm256_extracti128_si256(t, 1), _mm256_castsi256_si128(t));
  u = _mm_add_epi32(u, _mm_shuffle_epi32(u, 0x4E));
  u = _mm_add_epi32(u, _mm_shuffle_epi32(u, 0xB1));
  *d = amax / 127.0f;
  *c = -128 * _mm_cvtsi128_si32(u);
}

}  // namespace transcribe::q8
