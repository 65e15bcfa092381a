// The dot products of the attention's prelude (attention.cpp): each the
// one ggml's float products give, bit for bit: its tiled product's (tables
// whose rows are a multiple of 4) or its row-by-row one's.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace transcribe::parakeet::prelude {

#define PRELUDE_TARGET __attribute__((target("avx2,fma,f16c"))) inline

// The horizontal sum of ggml's tiled float product (lanes 4-7 onto 0-3,
// then 2-3 onto 0-1, then 1 onto 0).
PRELUDE_TARGET float sum(__m256 v) {
  __m128 x = _mm_add_ps(_mm256_extractf128_ps(v, 1), _mm256_castps256_ps128(v));
  x = _mm_add_ps(x, _mm_movehl_ps(x, x));
  x = _mm_add_ss(x, _mm_movehdup_ps(x));
  return _mm_cvtss_f32(x);
}

// A dot product of ggml's tiled float product: one chain of fused
// multiply-adds over 8 lanes, then that sum. (Its tiles take tables whose
// rows are a multiple of 4.)
PRELUDE_TARGET float tile_dot(const float* a, const float* b, int64_t n) {
  __m256 acc = _mm256_setzero_ps();
  for (int64_t i = 0; i < n; i += 8) acc = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc);
  return sum(acc);
}

// A dot product of ggml's row-by-row float product (other tables): four
// chains of 8 lanes over each 32 values, joined pairwise, its horizontal
// sum, then the values past the last 32 added one product at a time.
PRELUDE_TARGET float row_dot(const float* a, const float* b, int64_t n) {
  const int64_t np = n & ~int64_t(31);
  __m256 s[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
  for (int64_t i = 0; i < np; i += 32)
    for (int j = 0; j < 4; ++j)
      s[j] = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8 * j), _mm256_loadu_ps(b + i + 8 * j), s[j]);
  s[0] = _mm256_add_ps(s[0], s[2]);
  s[1] = _mm256_add_ps(s[1], s[3]);
  s[0] = _mm256_add_ps(s[0], s[1]);
  const __m128 t0 = _mm_add_ps(_mm256_castps256_ps128(s[0]), _mm256_extractf128_ps(s[0], 1));
  const __m128 t1 = _mm_hadd_ps(t0, t0);
  float r = _mm_cvtss_f32(_mm_hadd_ps(t1, t1));
  for (int64_t i = np; i < n; ++i) r += a[i] * b[i];
  return r;
}

// The horizontal sums of eight dot products' registers v (each row_dot's
// four chains already joined) into out[0 .. 7], lane by lane as row_dot
// (ROW) or tile_dot sums one: lanes 0-3 plus lanes 4-7, then row_dot adds
// (0 + 1) + (2 + 3) and tile_dot (0 + 2) + (1 + 3).
template <bool ROW>
PRELUDE_TARGET void sum_eight(const __m256* v, float* out) {
  // Rows m and m + 4 in one register.
  __m256 w[4];
  for (int m = 0; m < 4; ++m)
    w[m] = _mm256_add_ps(_mm256_permute2f128_ps(v[m], v[m + 4], 0x20), _mm256_permute2f128_ps(v[m], v[m + 4], 0x31));
  if constexpr (!ROW)
    for (__m256& x : w) x = _mm256_permute_ps(x, 0xD8);
  _mm256_storeu_ps(out, _mm256_hadd_ps(_mm256_hadd_ps(w[0], w[1]), _mm256_hadd_ps(w[2], w[3])));
}

// Eight dot products at once of each of Q vectors b[q] with the rows a,
// a + stride, ... (n floats each), into out[q][0 .. 7], each the one
// tile_dot (ROW false) or row_dot (ROW, n a multiple of 32) gives alone: the
// same chains of multiply-adds, then the same sums lane by lane, taken for
// the eight together. A single dot product is a chain that waits for each
// multiply-add's result, and its horizontal sum costs as much again; side by
// side the chains keep the units fed, the sums of eight are three pairwise
// additions, and with two vectors each row read serves both.
template <bool ROW, int Q>
PRELUDE_TARGET void eight_dots(const float* a, int64_t stride, const float* const* b, int64_t n, float* const* out) {
  static_assert(Q == 1 || Q == 2);
  __m256 v[Q][8];
  // Rows at a time: eight chains in flight.
  constexpr int R = ROW ? 2 / Q : 8 / Q;
  constexpr int C = ROW ? 4 : 1;
  for (int m = 0; m < 8; m += R) {
    __m256 s[Q][R][C];
    for (auto& x : s)
      for (auto& y : x)
        for (__m256& z : y) z = _mm256_setzero_ps();
    for (int64_t i = 0; i < n; i += 8 * C)
      for (int j = 0; j < C; ++j) {
        __m256 bq[Q];
        for (int q = 0; q < Q; ++q) bq[q] = _mm256_loadu_ps(b[q] + i + 8 * j);
        for (int r = 0; r < R; ++r) {
          const __m256 ar = _mm256_loadu_ps(a + (m + r) * stride + i + 8 * j);
          for (int q = 0; q < Q; ++q) s[q][r][j] = _mm256_fmadd_ps(ar, bq[q], s[q][r][j]);
        }
      }
    for (int q = 0; q < Q; ++q)
      for (int r = 0; r < R; ++r) {
        if constexpr (ROW) {
          v[q][m + r] = _mm256_add_ps(_mm256_add_ps(s[q][r][0], s[q][r][2]), _mm256_add_ps(s[q][r][1], s[q][r][3]));
        } else {
          v[q][m + r] = s[q][r][0];
        }
      }
  }
  for (int q = 0; q < Q; ++q) sum_eight<ROW>(v[q], out[q]);
}

#undef PRELUDE_TARGET

}  // namespace transcribe::parakeet::prelude
