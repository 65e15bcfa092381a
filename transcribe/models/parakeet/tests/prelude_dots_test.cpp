// The prelude's dot products eight at a time, for one vector or two, give
// bit for bit those it computes one at a time (the orders of ggml's float
// products): values of mixed signs and magnitudes, so that any other order
// of the sums shows.
#include "models/parakeet/prelude_dots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

namespace pd = transcribe::parakeet::prelude;

uint32_t bits(float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

TEST(PreludeDots, EightAtOnceAreTheDotsOneAtATime) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no AVX2 and FMA";
  struct Case {
    bool row;  // the row-by-row order (lengths multiple of 32), else the tiled one
    int64_t n;
  };
  uint32_t s = 3u;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    const float u = float(s >> 8) / float(1 << 24) - 0.5f;
    return std::ldexp(u, int(s % 13) - 6);
  };
  for (const Case& c : {Case{false, 8}, Case{false, 16}, Case{false, 40}, Case{false, 128}, Case{true, 32},
                        Case{true, 64}, Case{true, 128}}) {
    SCOPED_TRACE(std::string(c.row ? "row" : "tiled") + " n=" + std::to_string(c.n));
    const int64_t stride = 3 * c.n + 8;  // rows of a wider table, as the heads' slices are
    std::vector<float> a(size_t(8 * stride)), b0(size_t(c.n)), b1(size_t(c.n));
    for (float& v : a) v = next();
    for (float& v : b0) v = next();
    for (float& v : b1) v = next();
    // One vector, then two at once.
    float one[8], two[2][8];
    const float* b[2] = {b0.data(), b1.data()};
    float* o1[1] = {one};
    float* o2[2] = {two[0], two[1]};
    if (c.row) {
      pd::eight_dots<true, 1>(a.data(), stride, b, c.n, o1);
      pd::eight_dots<true, 2>(a.data(), stride, b, c.n, o2);
    } else {
      pd::eight_dots<false, 1>(a.data(), stride, b, c.n, o1);
      pd::eight_dots<false, 2>(a.data(), stride, b, c.n, o2);
    }
    int differ_from_plain_sum = 0;
    for (int m = 0; m < 8; ++m) {
      const float* r = a.data() + m * stride;
      for (int q = 0; q < 2; ++q) {
        const float alone = c.row ? pd::row_dot(r, b[q], c.n) : pd::tile_dot(r, b[q], c.n);
        EXPECT_EQ(bits(two[q][m]), bits(alone)) << "row " << m << ", vector " << q;
        if (q == 0) {
          EXPECT_EQ(bits(one[m]), bits(alone)) << "row " << m << " alone";
        }
        float plain = 0.0f;
        for (int64_t i = 0; i < c.n; ++i) plain += r[i] * b[q][i];
        differ_from_plain_sum += bits(plain) != bits(alone);
      }
    }
    // The values are such that the order of the sums matters.
    if (c.n >= 32) {
      EXPECT_GT(differ_from_plain_sum, 0);
    }
  }
}

}  // namespace
