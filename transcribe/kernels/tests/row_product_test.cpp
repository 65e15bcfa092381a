// One-row Q8_0 products over weights laid out for them. Operands whose
// every sum is exact in floats show that each block's integer dot product is
// the stored Q8_0 one, for every kernel this processor can run (the 256-bit
// VNNI one at least through its step computed with AVX2 instructions), with
// rows in a given order, a partial last group and blocks at the extremes of
// the stored values.
#include "kernels/row_product.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ggml.h"

namespace {

using transcribe::Q8Kernel;

std::vector<Q8Kernel> kernels() {
  std::vector<Q8Kernel> v;
  for (Q8Kernel n : {Q8Kernel::avx2, Q8Kernel::vnni256_emulated, Q8Kernel::vnni256_vex, Q8Kernel::vnni256_evex,
                     Q8Kernel::avx512, Q8Kernel::amx})
    if (transcribe::q8_kernel_runnable(n)) v.push_back(n);
  return v;
}

// The decoder's activation row with values that are not finite (a damaged
// model's predictor): each block's correction is −128 times the sum of the
// bytes stored, never an overflow.
TEST(RowProduct, RowsThatAreNotFiniteQuantizeToBoundedCorrections) {
  if (kernels().empty()) GTEST_SKIP() << "no AVX2 on this CPU";
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  std::vector<float> x(128, 0.5f);
  for (int k = 0; k < 32; ++k) x[size_t(k)] = nan;
  x[40] = inf;
  x[70] = -inf;
  x[100] = nan;
  transcribe::Q8Row row;
  row.resize(128);
  row.quantize(x.data());
  for (int64_t b = 0; b < row.nb; ++b) {
    int32_t sum = 0;
    for (int k = 0; k < 32; ++k) sum += row.q[size_t(b * 32 + k)];
    EXPECT_EQ(row.c[size_t(b)], -128 * sum) << "block " << b;
  }
}

TEST(RowProduct, BlockIntegerSumsAreTheStoredOnes) {
  if (kernels().empty()) GTEST_SKIP() << "no AVX2 on this CPU";
  struct Shape {
    int64_t K, N;
    bool order;  // rows laid out in another order
  };
  for (Q8Kernel kernel : kernels())
    for (const Shape& f : {Shape{32, 32, false}, Shape{96, 17, false}, Shape{256, 70, true}, Shape{320, 45, true}}) {
      SCOPED_TRACE(std::string(transcribe::q8_kernel_name(kernel)) + " K=" + std::to_string(f.K) +
                   " N=" + std::to_string(f.N) + (f.order ? " ordered" : ""));
      const transcribe::ForcedQ8Kernel forced(kernel);
      const int64_t nb = f.K / 32;
      uint32_t s = 5u;
      auto next = [&s](int n) {  // 0 .. n-1
        s = s * 1664525u + 1013904223u;
        return int((s >> 8) % uint32_t(n));
      };
      // Weight blocks: values −15 to 15 with one at ±127, scales 2^−6 or
      // 2^−5; the first block of two rows at −128 and 127 (the extremes a
      // file can store) against activations all at 127: byte pair sums reach
      // 2 × 128 × 127, where a step that saturates would show.
      std::vector<uint8_t> blocks(size_t(f.N * nb * 34));
      std::vector<int> wq(size_t(f.K * f.N));
      std::vector<double> wd(size_t(nb * f.N));
      for (int64_t n = 0; n < f.N; ++n)
        for (int64_t b = 0; b < nb; ++b) {
          const double d = std::ldexp(1.0, -6 + next(2));
          wd[size_t(n * nb + b)] = d;
          uint8_t* block = blocks.data() + (n * nb + b) * 34;
          const uint16_t h = ggml_fp32_to_fp16(float(d));
          std::memcpy(block, &h, 2);
          for (int k = 0; k < 32; ++k) {
            int v = next(31) - 15;
            if (k == int(n % 32)) v = (n % 2) ? 127 : -127;
            if (b == 0 && n < 2) v = n == 0 ? -128 : 127;
            wq[size_t(n * f.K + b * 32 + k)] = v;
            block[2 + k] = uint8_t(int8_t(v));
          }
        }
      // The activation row: one value at ±127·2^e per block fixes its scale
      // 2^e, the others small multiples of it, so the quantized values are
      // exact; the first block all at 127.
      std::vector<int> xq(size_t(f.K));
      std::vector<double> xd(static_cast<size_t>(nb));
      std::vector<float> x(size_t(f.K));
      for (int64_t b = 0; b < nb; ++b) {
        const double d = std::ldexp(1.0, -2 + next(2));
        xd[size_t(b)] = d;
        const int strong = next(32);
        for (int k = 0; k < 32; ++k) {
          int v = k == strong ? (next(2) ? 127 : -127) : next(15) - 7;
          if (b == 0) v = 127;
          xq[size_t(b * 32 + k)] = v;
          x[size_t(b * 32 + k)] = float(v * d);
        }
      }
      std::vector<int32_t> order(size_t(f.N));
      for (int64_t r = 0; r < f.N; ++r) order[size_t(r)] = int32_t(f.order ? (r * 7 + 3) % f.N : r);
      transcribe::RowMatrix w;
      ASSERT_TRUE(w.lay_out(blocks.data(), f.K, f.N, f.order ? &order : nullptr));
      ASSERT_TRUE(w.usable());
      EXPECT_EQ(w.groups(), (f.N + 31) / 32);
      transcribe::Q8Row xl;
      xl.resize(f.K);
      xl.quantize(x.data());
      // All groups at once, then one at a time into a fresh buffer.
      for (const bool one_by_one : {false, true}) {
        std::vector<float> y(size_t(w.outputs()), -1.0f);
        if (one_by_one) {
          for (int64_t g = 0; g < w.groups(); ++g) transcribe::row_product(w, xl, g, g + 1, y.data());
        } else {
          transcribe::row_product(w, xl, 0, w.groups(), y.data());
        }
        for (int64_t r = 0; r < w.outputs(); ++r) {
          double exact = 0.0;
          if (r < f.N) {
            const int64_t n = order[size_t(r)];
            for (int64_t b = 0; b < nb; ++b) {
              int64_t sum = 0;
              for (int k = 0; k < 32; ++k) sum += int64_t(wq[size_t(n * f.K + b * 32 + k)]) * xq[size_t(b * 32 + k)];
              exact += double(sum) * wd[size_t(n * nb + b)] * xd[size_t(b)];
            }
          }
          ASSERT_EQ(double(y[size_t(r)]), exact) << "row " << r;
        }
      }
      // A layout made for another kernel is not used by this one.
      if (kernel != Q8Kernel::avx2) {
        const transcribe::ForcedQ8Kernel other(Q8Kernel::avx2);
        EXPECT_FALSE(w.usable());
      }
    }
}

TEST(RowProduct, RefusesWhatItCannotLayOut) {
  const std::vector<uint8_t> blocks(34 * 4, 0);
  transcribe::RowMatrix w;
  EXPECT_FALSE(w.lay_out(blocks.data(), 48, 2));  // rows of partial blocks
  EXPECT_FALSE(w.lay_out(nullptr, 32, 4));
  const std::vector<int32_t> short_order(3, 0);
  EXPECT_FALSE(w.lay_out(blocks.data(), 32, 4, &short_order));
  {
    const transcribe::ForcedQ8Kernel ggml(Q8Kernel::ggml);
    EXPECT_FALSE(w.lay_out(blocks.data(), 32, 4));
  }
  EXPECT_FALSE(w.ready());
}

}  // namespace
