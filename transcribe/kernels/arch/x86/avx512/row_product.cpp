// The one-row product on 512-bit registers.
#include <immintrin.h>

#include <cstring>

#include "kernels/arch/x86/avx512_warnings.h"
#include "kernels/row_product.h"
#include "kernels/row_product_levels.h"

namespace transcribe::row_levels {

// The 512-bit kernel: a group is 2 registers of 16 rows; per block 8 steps
// of 2 registers. Two sets of sums (even and odd steps) for the latency of
// vpdpbusd.
#define TARGET_512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx512dq,f16c,fma")))
TARGET_512 void product_avx512(const RowMatrix& w, const Q8Row& x, int64_t g0, int64_t g1, float* y) {
  const int64_t nb = w.blocks();
  const int8_t* xq = x.q.data();
  for (int64_t g = g0; g < g1; ++g) {
    const uint8_t* p = w.group(g);
    __m512 acc[2] = {_mm512_setzero_ps(), _mm512_setzero_ps()};
    for (int64_t b = 0; b < nb; ++b, p += RowMatrix::kGroupBlockBytes) {
      const __m512i c = _mm512_set1_epi32(x.c[size_t(b)]);
      __m512i s[2][2] = {{c, c}, {_mm512_setzero_si512(), _mm512_setzero_si512()}};
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) {
        int32_t q4;
        std::memcpy(&q4, xq + b * 32 + 4 * k, sizeof q4);
        const __m512i xb = _mm512_set1_epi32(q4);
        for (int j = 0; j < 2; ++j)
          s[k % 2][j] = _mm512_dpbusd_epi32(s[k % 2][j], _mm512_load_si512(p + (2 * k + j) * 64), xb);
      }
      const __m512 dx = _mm512_set1_ps(x.d[size_t(b)]);
      for (int j = 0; j < 2; ++j) {
        const __m512 sw = _mm512_cvtph_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(p + 1024 + 32 * j)));
        acc[j] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_add_epi32(s[0][j], s[1][j])), _mm512_mul_ps(sw, dx), acc[j]);
      }
    }
    for (int j = 0; j < 2; ++j) _mm512_storeu_ps(y + g * 32 + 16 * j, acc[j]);
  }
}

}  // namespace transcribe::row_levels
