// The dot-product steps of the 256-bit Q8_0 kernels, one per level, shared
// by the batch kernels (q8_kernel256.cpp) and the one-row ones
// (row_product.cpp). Each step has
//   shifted        whether the weights are stored plus 128 (the activation
//                  rows' corrections −128·Σq then start each block's sums);
//   prep(w)        once per weight register;
//   step(s, a, w, x) adding to the eight 32-bit sums s the dot products of
//                  the four bytes of each lane of w (a = prep(w)) with the
//                  four signed bytes of x;
//   pair(s, a0, w0, x0, a1, w1, x1) two steps;
//   paired         whether the kernels take two steps at a time (a pair
//                  step of its own, for the batch kernel's 7-bit
//                  activations);
//   activation_max the activations' largest magnitude, |q| ≤ it (their
//                  scale is a block's largest |x| over it).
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
  static constexpr bool paired = false;
  static constexpr int activation_max = 127;
  TRANSCRIBE_STEP_AVX2 __m256i prep(__m256i w) { return _mm256_abs_epi8(w); }
  TRANSCRIBE_STEP_AVX2 __m256i step(__m256i s, __m256i a, __m256i w, __m256i x) {
    const __m256i p = _mm256_maddubs_epi16(a, _mm256_sign_epi8(x, w));
    return _mm256_add_epi32(s, _mm256_madd_epi16(p, _mm256_set1_epi16(1)));
  }
  TRANSCRIBE_STEP_AVX2 __m256i pair(__m256i s, __m256i a0, __m256i w0, __m256i x0, __m256i a1, __m256i w1, __m256i x1) {
    return step(step(s, a0, w0, x0), a1, w1, x1);
  }
};

// The batch kernel's AVX2 step: activations of 7 bits (|x| ≤ 63), so that
// the pair sums of two vpmaddubsw, each at most 2 × 128 × 63, add exactly
// in 16 bits (4 × 128 × 63 = 32,256) before one vpmaddwd widens them: three
// multiplies for 64 products where the 8-bit step takes four, about 1.2×
// its rate from registers on a Zen 3 core. The sign moves onto the
// activations as in Avx2.
struct Avx2Pairs {
  static constexpr bool shifted = false;
  static constexpr bool paired = true;
  static constexpr int activation_max = 63;
  TRANSCRIBE_STEP_AVX2 __m256i prep(__m256i w) { return _mm256_abs_epi8(w); }
  TRANSCRIBE_STEP_AVX2 __m256i step(__m256i s, __m256i a, __m256i w, __m256i x) { return Avx2::step(s, a, w, x); }
  TRANSCRIBE_STEP_AVX2 __m256i pair(__m256i s, __m256i a0, __m256i w0, __m256i x0, __m256i a1, __m256i w1, __m256i x1) {
    const __m256i p = _mm256_add_epi16(_mm256_maddubs_epi16(a0, _mm256_sign_epi8(x0, w0)),
                                       _mm256_maddubs_epi16(a1, _mm256_sign_epi8(x1, w1)));
    return _mm256_add_epi32(s, _mm256_madd_epi16(p, _mm256_set1_epi16(1)));
  }
};

// The 256-bit VNNI step, unsigned (w + 128) × signed bytes into int32 with
// no saturation, computed exactly with AVX2 instructions (bytes widened to
// int16, two vpmaddwd): the same kernel runs on any AVX2 processor, which
// is how its layout, blocking and edges are tested where VNNI is missing.
struct VnniEmulated {
  static constexpr bool shifted = true;
  static constexpr bool paired = false;
  static constexpr int activation_max = 127;
  TRANSCRIBE_STEP_AVX2 __m256i prep(__m256i w) { return w; }
  TRANSCRIBE_STEP_AVX2 __m256i step(__m256i s, __m256i /*a*/, __m256i w, __m256i x) {
    const __m256i low_mask = _mm256_set1_epi16(0x00FF);
    const __m256i wl = _mm256_and_si256(w, low_mask), wh = _mm256_srli_epi16(w, 8);
    const __m256i xl = _mm256_srai_epi16(_mm256_slli_epi16(x, 8), 8), xh = _mm256_srai_epi16(x, 8);
    return _mm256_add_epi32(s, _mm256_add_epi32(_mm256_madd_epi16(wl, xl), _mm256_madd_epi16(wh, xh)));
  }
  TRANSCRIBE_STEP_AVX2 __m256i pair(__m256i s, __m256i a0, __m256i w0, __m256i x0, __m256i a1, __m256i w1, __m256i x1) {
    return step(step(s, a0, w0, x0), a1, w1, x1);
  }
};

// AVX-VNNI (VEX): vpdpbusd on 256-bit registers.
struct VnniVex {
  static constexpr bool shifted = true;
  static constexpr bool paired = false;
  static constexpr int activation_max = 127;
  TRANSCRIBE_STEP_VEX __m256i prep(__m256i w) { return w; }
  TRANSCRIBE_STEP_VEX __m256i step(__m256i s, __m256i /*a*/, __m256i w, __m256i x) {
    return _mm256_dpbusd_avx_epi32(s, w, x);
  }
  TRANSCRIBE_STEP_VEX __m256i pair(__m256i s, __m256i a0, __m256i w0, __m256i x0, __m256i a1, __m256i w1, __m256i x1) {
    return step(step(s, a0, w0, x0), a1, w1, x1);
  }
};

// AVX-512 VL + VNNI (EVEX): the same instruction on 256-bit registers.
struct VnniEvex {
  static constexpr bool shifted = true;
  static constexpr bool paired = false;
  static constexpr int activation_max = 127;
  TRANSCRIBE_STEP_EVEX __m256i prep(__m256i w) { return w; }
  TRANSCRIBE_STEP_EVEX __m256i step(__m256i s, __m256i /*a*/, __m256i w, __m256i x) {
    return _mm256_dpbusd_epi32(s, w, x);
  }
  TRANSCRIBE_STEP_EVEX __m256i pair(__m256i s, __m256i a0, __m256i w0, __m256i x0, __m256i a1, __m256i w1, __m256i x1) {
    return step(step(s, a0, w0, x0), a1, w1, x1);
  }
};

#undef TRANSCRIBE_STEP_AVX2
#undef TRANSCRIBE_STEP_VEX
#undef TRANSCRIBE_STEP_EVEX

}  // namespace transcribe::steps256
