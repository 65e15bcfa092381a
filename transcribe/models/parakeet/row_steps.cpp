/*
 * Advances an LSTM predictor and a joint network one decoding step at a time, and scores logits,
 * by splitting each matrix pass into numbered units for a thread team. start() has to come first,
 * because the passes run through team_. predictor() fills the candidate state and leaves the last
 * layer's output quantized in uq_; the next joint() projects it, adds the encoder row and yields
 * the logits. The tasks are static functions that receive just the object and a unit number, so
 * whatever else they need is put in members before run().
 */
#include "models/parakeet/row_steps.h"

#include <algorithm>
#include <cmath>

#include "models/parakeet/confidence.h"
#include "models/parakeet/step_pacer.h"

namespace transcribe::parakeet {

namespace {
// Groups of 32 rows a unit, in an LSTM layer and in the output layer. Each
// unit taken moves the team's ticket from core to core and starts a new
// stream of weights: units of 87 KB of a matrix (174 KB of the output
// layer) instead of 22 KB (43 KB) make the steps about 14 % faster at 4
// threads (within the noise at 2), with still 20 to 40 units a pass to
// share.
constexpr int64_t kPerL = 4;
constexpr int64_t kPerO = 8;

float sigmoid(float v) { return 1.f / (1.f + expf(-v)); }

}  // namespace

RowSteps::RowSteps(const ParakeetDecoder& dec, const DecoderRowWeights& w) : w_(w) {
  H_ = dec.pred_hidden;
  L_ = int(dec.layers.size());
  J_ = dec.joint.hidden;
  N_ = dec.joint.n_out;
  xq_.resize(H_);
  uq_.resize(H_);
  aq_.resize(J_);
  hq_.resize(size_t(L_));
  for (Q8Row& h : hq_) h.resize(H_);
  gx_.assign(size_t(L_), std::vector<float>(size_t(4 * H_)));
  gh_ = gx_;
  pred_proj_.assign(size_t(J_), 0.0f);
  a_.assign(size_t(J_), 0.0f);
  // output() writes whole groups of 32 rows, so the buffer follows the layout's output count;
  // joint() copies out just the first N_.
  output_.assign(size_t(w.out_w.outputs()), 0.0f);
  activation_ = dec.joint.activation == "relu" ? 1 : dec.joint.activation == "sigmoid" ? 2 : 0;
}

void RowSteps::start(int threads) { team_ = std::make_unique<RowTeam>(threads); }

void RowSteps::predictor(const float* input, const PredictorState& committed, PredictorState& candidate, bool alone) {
  alone_ = alone;
  committed_ = &committed;
  candidate_ = &candidate;
  xq_.quantize(input);
  // The recurrent inputs all come from the committed state, so they can be quantized now, ready
  // for the first pass to compute each layer's recurrent product.
  for (int l = 0; l < L_; ++l) hq_[size_t(l)].quantize(committed.h[size_t(l)].data());
  const int64_t G = H_ / 8;
  // Rounded up: H_ = 640 gives 80 groups and 20 units a layer, so 40 units in the first pass of a
  // two-layer predictor.
  const int64_t U = (G + kPerL - 1) / kPerL;
  team_->run(&RowSteps::first_layer, this, U * L_, alone_);
  // Layers stay in sequence, since each takes the output just written by the one below; layer_
  // tells the task which one is running.
  for (layer_ = 1; layer_ < L_; ++layer_) {
    uq_.quantize(candidate.h[size_t(layer_ - 1)].data());
    team_->run(&RowSteps::next_layer, this, U, alone_);
  }
  uq_.quantize(candidate.h[size_t(L_ - 1)].data());
  with_predictor_ = true;
}

float RowSteps::confidence(const float* logits, int V, std::vector<float>& e, bool alone) {
  if (V <= 1) return 1.0f;
  logits_ = logits;
  V_ = V;
  m_ = *std::max_element(logits, logits + V);
  e.resize(size_t(V));
  e_ = e.data();
  const int n = confidence_blocks(V);
  sums_.assign(size_t(n), 0.0);
  team_->run(&RowSteps::exponentials, this, n, alone);
  // Each unit has its own slot, and adding the slots in order gives the same total whichever
  // thread took which unit.
  double s = 0.0;
  for (double v : sums_) s += v;
  inv_ = float(1.0 / s);
  team_->run(&RowSteps::entropies, this, n, alone);
  double S = 0.0;
  for (double v : sums_) S += v;
  return confidence_of(S, V);
}

int64_t RowSteps::joint(const float* enc_row, std::vector<float>& logits, bool alone) {
  alone_ = alone;
  enc_row_ = enc_row;
  // One unit per 32 hidden values, so J_ has to be a multiple of 32 for the whole row to be
  // covered.
  team_->run(with_predictor_ ? &RowSteps::predictor_part : &RowSteps::activation, this, J_ / 32, alone_);
  // Until predictor() runs again, later calls reuse pred_proj_ and repeat only the activation and
  // the output layer.
  with_predictor_ = false;
  const int64_t units = (w_.out_w.groups() + kPerO - 1) / kPerO;
  const int64_t t0 = decode_clock_us();
  team_->run(&RowSteps::output, this, units, alone_);
  const int64_t us = decode_clock_us() - t0;
  if (logits.size() < size_t(N_)) logits.resize(size_t(N_));
  std::copy(output_.begin(), output_.begin() + N_, logits.begin());
  return us;
}

void RowSteps::cell(int l, int64_t g) {
  const float* bx = gx_[size_t(l)].data() + 32 * g;
  const float* bh = gh_[size_t(l)].data() + 32 * g;
  const float* b = w_.layers[size_t(l)].bias.data() + 32 * g;
  const float* c_in = committed_->c[size_t(l)].data();
  float* c_out = candidate_->c[size_t(l)].data();
  float* h_out = candidate_->h[size_t(l)].data();
  for (int u = 0; u < 8; ++u) {
    float v[4];
    // Within a group, gate q of unit u sits at 8q + u: for g = 2 and u = 3 the hidden unit is 19
    // and its gates are at 67, 75, 83 and 91.
    for (int q = 0; q < 4; ++q) v[q] = (bx[8 * q + u] + bh[8 * q + u]) + b[8 * q + u];
    const float ig = sigmoid(v[0]), fg = sigmoid(v[1]), gg = tanhf(v[2]), og = sigmoid(v[3]);
    const int64_t i = 8 * g + u;
    const float ci = fg * c_in[i];
    const float cg = ig * gg;
    c_out[i] = ci + cg;
    h_out[i] = og * tanhf(c_out[i]);
  }
}

void RowSteps::first_layer(void* p, int64_t u) {
  auto& s = *static_cast<RowSteps*>(p);
  const int64_t G = s.H_ / 8;
  const int64_t U = (G + kPerL - 1) / kPerL;
  // Unit numbers run through layer 0 first: with 20 units a layer, unit 25 is layer 1, groups 20
  // to 23.
  const int l = int(u / U);
  const int64_t g0 = (u % U) * kPerL, g1 = std::min(g0 + kPerL, G);
  const DecoderRowWeights::Layer& c = s.w_.layers[size_t(l)];
  row_product(c.wh, s.hq_[size_t(l)], g0, g1, s.gh_[size_t(l)].data());
  // Only layer 0 already has its input; the layers above get theirs, and their cells, in
  // next_layer().
  if (l == 0) {
    row_product(c.wx, s.xq_, g0, g1, s.gx_[0].data());
    for (int64_t g = g0; g < g1; ++g) s.cell(0, g);
  }
}

void RowSteps::next_layer(void* p, int64_t u) {
  auto& s = *static_cast<RowSteps*>(p);
  const int64_t G = s.H_ / 8;
  const int64_t g0 = u * kPerL, g1 = std::min(g0 + kPerL, G);
  row_product(s.w_.layers[size_t(s.layer_)].wx, s.uq_, g0, g1, s.gx_[size_t(s.layer_)].data());
  for (int64_t g = g0; g < g1; ++g) s.cell(s.layer_, g);
}

void RowSteps::activate(int64_t k) {
  float* a = a_.data() + 32 * k;
  const float* e = enc_row_ + 32 * k;
  const float* p = pred_proj_.data() + 32 * k;
  for (int i = 0; i < 32; ++i) {
    const float z = e[i] + p[i];
    a[i] = activation_ == 1 ? (z > 0.f ? z : 0.f) : activation_ == 2 ? sigmoid(z) : tanhf(z);
  }
  aq_.quantize_block(a, k);
}

void RowSteps::predictor_part(void* p, int64_t k) {
  auto& s = *static_cast<RowSteps*>(p);
  row_product(s.w_.pred_w, s.uq_, k, k + 1, s.pred_proj_.data());
  for (int64_t i = 32 * k; i < 32 * k + 32; ++i) s.pred_proj_[size_t(i)] += s.w_.pred_b[size_t(i)];
  s.activate(k);
}

void RowSteps::activation(void* p, int64_t k) { static_cast<RowSteps*>(p)->activate(k); }

void RowSteps::exponentials(void* p, int64_t u) {
  auto& s = *static_cast<RowSteps*>(p);
  s.sums_[size_t(u)] = block_exp(s.logits_, s.m_, s.V_, int(u), s.e_);
}

void RowSteps::entropies(void* p, int64_t u) {
  auto& s = *static_cast<RowSteps*>(p);
  s.sums_[size_t(u)] = block_entropy(s.e_, s.inv_, s.V_, int(u));
}

void RowSteps::output(void* p, int64_t u) {
  auto& s = *static_cast<RowSteps*>(p);
  const int64_t g0 = kPerO * u, g1 = std::min(g0 + kPerO, s.w_.out_w.groups());
  row_product(s.w_.out_w, s.aq_, g0, g1, s.output_.data());
  for (int64_t i = 32 * g0; i < 32 * g1; ++i) s.output_[size_t(i)] += s.w_.out_b[size_t(i)];
}

}  // namespace transcribe::parakeet
