// The arithmetic over the logits of one decoder step: the best class, the
// log-softmax, and the confidence of the step's token distribution.
//
// The confidence's two passes over the V logits run in blocks, so that a
// decoder's team can share them: the exponentials e_i = exp(l_i − m) with
// their double sum, then the entropy's terms −p_i·ln(p_i + 1e-10) for
// p_i = e_i·inv. Each block's sums are in index order and the blocks' in
// block order, so the result is the same on any number of threads.
#pragma once

#include <vector>

namespace transcribe::parakeet {

// The index of the largest of n values; the lowest among equal maxima.
int argmax(const float* v, int n);
// v[0, n) minus (m + ln Σ exp(v_i − m)), the sum in double.
void log_softmax(float* v, int n);

// 1 − S / ln V for the entropy S of softmax(logits[0, V)); 1 when V ≤ 1.
float token_confidence(const float* logits, int V, std::vector<float>& scratch);

// The blocks of token_confidence's passes.
inline constexpr int kConfidenceBlock = 1024;
inline int confidence_blocks(int V) { return (V + kConfidenceBlock - 1) / kConfidenceBlock; }
// Block u of the exponentials into e (V floats); their double sum.
double block_exp(const float* logits, float m, int V, int u, float* e);
// Block u of the entropy's terms; their double sum.
double block_entropy(const float* e, float inv, int V, int u);
// 1 − S / ln V, or 1 when ln V ≤ 0.
float confidence_of(double S, int V);

}  // namespace transcribe::parakeet
