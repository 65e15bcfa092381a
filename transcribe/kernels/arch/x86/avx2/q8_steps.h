// The dot-product steps of the 256-bit Q8_0 kernels, one per level, shared
// by the batch kernels (q8_batch.cpp) and the one-row ones
// (row_product.cpp here). Each step has
//   shifted        whether the weights are stored plus 128 (the activation
//                  rows' corrections −128·Σq then start each block's sums);
//   prep(w)        once per weight register;
//   step(s, a, w, x) adding to the eight 32-bit sums s the dot products of
//                  the four bytes of each lane of w (a = prep(w)) with the
//                  four signed bytes of x.
#pragma once

#include <immintrin.h>

namespace transcribe::steps256 {

#define TRANSCRIBE_STEP_AVX2 __attribute__((target("avx2,fma,f16c"), always_inline)) static inline
#define TRANSCRIBE_STEP_VEX  __attribute__((target("avxvnni,avx2,fma,f16c"), always_inline)) static inline
#define TRANSCRIBE_STEP_EVEX \
  __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx512vnni,avx2,fma,f16c"), always_inline)) static inline

// AVX2: vpmaddubsw multiplies unsigned by signed bytes and adds pairs into
// int16, which would saturate with the 512-bit layout's "value plus 128"
// (2 × 255 × 127 > 32,767). The weights stay as stored and the sign moves
// to the activations: |w| · (x · sign w), pair sums at most 2 × 128 × 127,
// then pairs of int16 into int32 by vpmaddwd. Exact.
struct Avx2 {
  static constexpr bool shifted = false;
  TRANSCRIBE_STEP_AVX2 __m256i prep(__m256i w) { return _mm256_abs_epi8(w); }
  TRANSCRIBE_STEP_AVX2 __m256i step(__m256i s, __m256i a, __m256i w, __m256i x) {
    const __m256i p = _mm256_maddubs_epi16(a, _mm256_sign_epi8(x, w));
    return _mm256_add_epi32(s, _mm256_madd_epi16(p, _mm256_set1_epi16(1)));
  }
};

// The 256-bit VNNI step, unsigned (w + 128) × signed bytes into int32 with
// no saturation, computed exactly with AVX2 instructions (bytes widened to
// int16, two vpmaddwd): the same kernel runs on any AVX2 processor, which
// is how its layout, blocking and edges are tested where VNNI is missing.
struct VnniEmulated {
  static constexpr bool shifted = true;
  TRANSCRIBE_STEP_AVX2 __m256i prep(__m256i w) { return w; }
  TRANSCRIBE_STEP_AVX2 __m256i step(__m256i s, __m256i /*a*/, __m256i w, __m256i x) {
    const __m256i low_mask = _mm256_set1_epi16(0x00FF);
    const __m256i wl = _mm256_and_si256(w, low_mask), wh = _mm256_srli_epi16(w, 8);
    const __m256i xl = _mm256_srai_epi16(_mm256_slli_epi16(x, 8), 8), xh = _mm256_srai_epi16(x, 8);
    return _mm256_add_epi32(s, _mm256_add_epi32(_mm256_madd_epi16(wl, xl), _mm256_madd_epi16(wh, xh)));
  }
};

// AVX-VNNI (VEX): vpdpbusd on 256-bit registers.
struct VnniVex {
  static constexpr bool shifted = true;
  TRANSCRIBE_STEP_VEX __m256i prep(__m256i w) { return w; }
  TRANSCRIBE_STEP_VEX __m256i step(__m256i s, __m256i /*a*/, __m256i w, __m256i x) {
    return _mm256_dpbusd_avx_epi32(s, w, x);
  }
};

// AVX-512 VL + VNNI (EVEX): the same instruction on 256-bit registers.
struct VnniEvex {
  static constexpr bool shifted = true;
  TRANSCRIBE_STEP_EVEX __m256i prep(__m256i w) { return w; }
  TRANSCRIBE_STEP_EVEX __m256i step(__m256i s, __m256i /*a*/, __m256i w, __m256i x) {
    return _mm256_dpbusd_epi32(s, w, x);
  }
};

#undef TRANSCRIBE_STEP_AVX2
#undef TRANSCRIBE_STEP_VEX
#undef TRANSCRIBE_STEP_EVEX

}  // namespace transcribe::steps256
