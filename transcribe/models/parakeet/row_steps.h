// A decoder's steps computed directly over the one-row layouts of its
// matrices (DecoderRowWeights), without step graphs.
//
// Each product's groups of 32 rows, a few at a time, are the units a small
// team takes as they come (RowTeam). An LSTM layer's group is 8 hidden
// units: its four gates' rows of Wx and Wh, then those units' cell and
// output, so a layer is one pass; the second layer's Wh·h, which does not wait for the
// first layer, is computed in the first layer's pass. The predictor's share
// of the joint network, its activation and its quantization are one pass
// (one unit per block of 32), the output layer another. The float
// operations after the products are ggml's (the same functions, in the same
// order).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "models/parakeet/decoder_weights.h"
#include "models/parakeet/tensors.h"
#include "kernels/row_product.h"
#include "kernels/row_team.h"

namespace transcribe::parakeet {

class RowSteps {
 public:
  RowSteps(const ParakeetDecoder& dec, const DecoderRowWeights& w);

  // The team: `threads` in all, the calling thread among them.
  void start(int threads);
  int team_size() const { return team_ ? team_->size() : 1; }

  // The LSTM step from the committed state fed with `input` (H floats)
  // into the candidate, then the predictor's share of the joint network.
  // With `alone`, on the calling thread alone (as every pass below).
  void predictor(const float* input, const PredictorState& committed, PredictorState& candidate, bool alone);

  // token_confidence of the logits, its blocks shared by the team.
  float confidence(const float* logits, int V, std::vector<float>& e, bool alone);

  // The N joint outputs for an encoder projection row, with the predictor's
  // share last computed; the microseconds of the output layer's pass, which
  // costs the same at every step.
  int64_t joint(const float* enc_row, std::vector<float>& logits, bool alone);

 private:
  // The four gates of units 8g to 8g+7 of layer l, then their cell and output.
  void cell(int l, int64_t g);
  // Block k of the joint's hidden row: act(enc + pred), quantized.
  void activate(int64_t k);

  // The team's tasks.
  static void first_layer(void* p, int64_t u);
  static void next_layer(void* p, int64_t g);
  static void predictor_part(void* p, int64_t k);
  static void activation(void* p, int64_t k);
  static void exponentials(void* p, int64_t u);
  static void entropies(void* p, int64_t u);
  static void output(void* p, int64_t u);

  const DecoderRowWeights& w_;
  int H_ = 0, L_ = 0, J_ = 0, N_ = 0, layer_ = 0, activation_ = 0;
  bool alone_ = true, with_predictor_ = false;
  Q8Row xq_, uq_, aq_;
  std::vector<Q8Row> hq_;
  std::vector<std::vector<float>> gx_, gh_;
  std::vector<float> pred_proj_, a_, output_;
  const PredictorState* committed_ = nullptr;
  PredictorState* candidate_ = nullptr;
  const float* enc_row_ = nullptr;
  const float* logits_ = nullptr;
  float* e_ = nullptr;
  float m_ = 0.0f, inv_ = 0.0f;
  int V_ = 0;
  std::vector<double> sums_;
  std::unique_ptr<RowTeam> team_;
};

}  // namespace transcribe::parakeet
