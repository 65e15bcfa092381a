#include "models/parakeet/confidence.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace transcribe::parakeet {

namespace {

int argmax_in_order(const float* v, int n) {
  int best = 0;
  for (int i = 1; i < n; ++i)
    if (v[i] > v[best]) best = i;
  return best;
}

// What argmax_in_order answers, on 8 lanes: a value that is not a number
// never becomes the best (no comparison with it holds), but at index 0,
// where it stays the answer; otherwise the answer is the first index of the
// largest of the other values. vmaxps answers its second operand where the
// first is not a number, so the running maximum skips them; then the first
// index holding it (−0 and +0 compare equal, as they do in order).
__attribute__((target("avx2"))) int argmax_avx2(const float* v, int n) {
  if (n < 1 || std::isnan(v[0])) return 0;
  __m256 m = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
  int i = 0;
  for (; i + 8 <= n; i += 8) m = _mm256_max_ps(_mm256_loadu_ps(v + i), m);
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, m);
  float top = lanes[0];
  for (int l = 1; l < 8; ++l) top = std::max(top, lanes[l]);
  for (; i < n; ++i)
    if (v[i] > top) top = v[i];
  const __m256 t = _mm256_set1_ps(top);
  int k = 0;
  for (; k + 8 <= n; k += 8)
    if (const int bits = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(v + k), t, _CMP_EQ_OQ)))
      return k + __builtin_ctz(unsigned(bits));
  for (; k < n; ++k)
    if (v[k] == top) return k;
  return 0;
}

}  // namespace

// The decoder's search takes the best of 8,193 classes at every step.
int argmax(const float* v, int n) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && n >= 8 ? argmax_avx2(v, n) : argmax_in_order(v, n);
}

void log_softmax(float* v, int n) {
  if (n < 1) return;
  const float m = *std::max_element(v, v + n);
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += std::exp(double(v[i] - m));
  const float shift = m + float(std::log(s));
  for (int i = 0; i < n; ++i) v[i] -= shift;
}

double block_exp(const float* logits, float m, int V, int u, float* e) {
  double s = 0.0;
  for (int i = u * kConfidenceBlock, end = std::min(V, i + kConfidenceBlock); i < end; ++i) {
    e[i] = std::exp(logits[i] - m);
    s += double(e[i]);
  }
  return s;
}

double block_entropy(const float* e, float inv, int V, int u) {
  double S = 0.0;
  for (int i = u * kConfidenceBlock, end = std::min(V, i + kConfidenceBlock); i < end; ++i) {
    const float p = e[i] * inv;
    S -= double(p) * std::log(double(p) + 1e-10);
  }
  return S;
}

float confidence_of(double S, int V) {
  const double lnV = std::log(double(V));
  if (lnV <= 0.0) return 1.0f;
  return float(1.0 - S / lnV);
}

float token_confidence(const float* logits, int V, std::vector<float>& scratch) {
  if (V <= 1) return 1.0f;
  const float m = *std::max_element(logits, logits + V);
  scratch.resize(size_t(V));
  const int n = confidence_blocks(V);
  double s = 0.0;
  for (int u = 0; u < n; ++u) s += block_exp(logits, m, V, u, scratch.data());
  const float inv = float(1.0 / s);
  double S = 0.0;
  for (int u = 0; u < n; ++u) S += block_entropy(scratch.data(), inv, V, u);
  return confidence_of(S, V);
}

}  // namespace transcribe::parakeet
