#include "q8_reference.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "ggml.h"
#include "q8_layout.h"
#include "q8_panels.h"

namespace transcribe::q8 {

namespace {
constexpr int kMax = 127;
}  // namespace

void reference_quantize_block(const float* x, int8_t* q, float* d) {
  float amax = 0.0f;
  for (int k = 0; k < kBlock; ++k) amax = std::fmax(amax, std::fabs(x[k]));
  const float id = amax != 0.0f ? float(kMax) / amax : 0.0f;
  for (int k = 0; k < kBlock; ++k) {
    // One product rounded to float, then to the nearest integer (the
    // processor's conversion, ties to even), as the vector quantizers.
    const volatile float t = x[k] * id;
    const float r = std::nearbyint(t);
    q[k] = int8_t(std::fmin(std::fmax(r, -128.0f), 127.0f));  // the packing's saturation
  }
  *d = amax / float(kMax);
}

void reference_product(const void* w, int64_t K, int64_t N, const float* x, size_t x_stride, int64_t M,
                       const ReferenceEnd& end, float* y) {
  const int64_t nb = K / kBlock;
  std::vector<int8_t> q(static_cast<size_t>(K));
  std::vector<float> dx(static_cast<size_t>(nb));
  const auto* blocks = static_cast<const BlockQ8*>(w);
  for (int64_t m = 0; m < M; ++m) {
    const float* row = x + size_t(m) * x_stride;
    for (int64_t b = 0; b < nb; ++b)
      reference_quantize_block(row + b * kBlock, q.data() + b * kBlock, dx.data() + b);
    for (int64_t n = 0; n < N; ++n) {
      float acc = 0.0f;
      for (int64_t b = 0; b < nb; ++b) {
        const BlockQ8& block = blocks[n * nb + b];
        int32_t sum = 0;
        for (int k = 0; k < kBlock; ++k) sum += int32_t(block.qs[k]) * q[size_t(b * kBlock + k)];
        ggml_fp16_t d;
        std::memcpy(&d, &block.d, sizeof d);
        // The two scales' product rounded on its own, as the kernels do
        // before their fused multiply-add.
        const volatile float scale = ggml_fp16_to_fp32(d) * dx[size_t(b)];
        acc = std::fma(float(sum), scale, acc);
      }
      volatile float v = acc;
      if (end.bias) v = v + end.bias[n];
      if (end.scale != 1.0f) v = v * end.scale;
      if (end.residual) v = v + end.residual[m * N + n];
      y[m * N + n] = v;
    }
  }
}

}  // namespace transcribe::q8
