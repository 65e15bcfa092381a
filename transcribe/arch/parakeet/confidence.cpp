/*
 * Turns a row of logits into a confidence, 1 minus the softmax entropy over ln(V), in two passes
 * over blocks whose partial sums are added in block order.
 */
#include "arch/parakeet/confidence.h"

#include <algorithm>
#include <cmath>

namespace transcribe::parakeet {

// An empty row also gives 0, without reading v.
int argmax(const float* v, int n) {
  int best = 0;
  for (int i = 1; i < n; ++i)
    if (v[i] > v[best]) best = i;
  return best;
}

void log_softmax(float* v, int n) {
  if (n < 1) return;
  // With the maximum subtracted no exponent is above 0, so exp cannot overflow.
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
    // The 1e-10 keeps the log finite when p underflows to 0.
    S -= double(p) * std::log(double(p) + 1e-10);
  }
  return S;
}

float confidence_of(double S, int V) {
  const double lnV = std::log(double(V));
  if (lnV <= 0.0) return 1.0f;
  // For V = 4, equal logits give S = ln 4 and a result near 0; one dominant logit gives about 1.
  return float(1.0 - S / lnV);
}

float token_confidence(const float* logits, int V, std::vector<float>& scratch) {
  if (V <= 1) return 1.0f;
  const float m = *std::max_element(logits, logits + V);
  scratch.resize(size_t(V));
  const int n = confidence_blocks(V);
  double s = 0.0;
  for (int u = 0; u < n; ++u) s += block_exp(logits, m, V, u, scratch.data());
  // Needs the sum of every block, so the entropy pass must wait for the first.
  const float inv = float(1.0 / s);
  double S = 0.0;
  for (int u = 0; u < n; ++u) S += block_entropy(scratch.data(), inv, V, u);
  return confidence_of(S, V);
}

}  // namespace transcribe::parakeet
