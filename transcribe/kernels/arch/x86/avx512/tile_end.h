// What a tile of 16 outputs on a 512-bit register writes after the product:
// the bias, the activation, the factor and the residual, in that order, the
// last partial register masked. For the 512-bit and AMX kernels, whose
// results must agree bit for bit.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "kernels/arch/x86/avx512/exp.h"
#include "kernels/q8_node.h"

namespace transcribe::q8 {

__attribute__((target("avx512f"), always_inline)) inline __mmask16 end_mask_512(int64_t n0, const TileEnd& f) {
  const int64_t left = f.N - n0;
  return left >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << left) - 1u);
}

// The 16 outputs from n0 as they are stored.
__attribute__((target("avx512f"), always_inline)) inline __m512 end_512(__m512 v, const float* residual, int64_t n0,
                                                                        __mmask16 m, const TileEnd& f) {
  if (f.bias) v = _mm512_add_ps(v, _mm512_maskz_loadu_ps(m, f.bias + n0));
  if (f.silu)
    v = _mm512_div_ps(v, _mm512_add_ps(_mm512_set1_ps(1.0f), exp_avx512(_mm512_sub_ps(_mm512_setzero_ps(), v))));
  if (f.scale != 1.0f) v = _mm512_mul_ps(v, _mm512_set1_ps(f.scale));
  if (residual) v = _mm512_add_ps(v, _mm512_maskz_loadu_ps(m, residual + n0));
  return v;
}

__attribute__((target("avx512f"), always_inline)) inline void write_out_512(__m512 v, float* y, const float* residual,
                                                                            int64_t n0, const TileEnd& f) {
  const __mmask16 m = end_mask_512(n0, f);
  _mm512_mask_storeu_ps(y + n0, m, end_512(v, residual, n0, m, f));
}

}  // namespace transcribe::q8
