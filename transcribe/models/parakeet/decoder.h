// Greedy decoding of the encoder frames of one pass, on the CPU.
//
// A Parakeet model has one head:
// - TDT: an LSTM predictor fed with the last emitted token and a joint
//   network whose outputs are V token classes (the blank last) followed by
//   duration classes; each step emits at most one token and jumps ahead by
//   the chosen duration (0 stays at the frame).
// - RNNT: the same predictor and joint network without durations; a blank
//   moves to the next frame.
// - CTC: one linear projection per frame; repeats are collapsed and blanks
//   dropped.
//
// The transducer decoders run small step graphs (one LSTM step, the
// predictor's share of the joint network once per emitted symbol, one joint
// row per step) whose tensors live on a private CPU back-end created and
// released by every decode. The encoder's share of the joint network is
// projected once for all frames before the loop. When the decoder's
// matrices are laid out for one-row products (DecoderRowWeights), the
// steps are computed directly over those layouts instead, by a team of the
// run's thread count (at most the cores the process may use) or the calling
// thread alone, whichever the output layer's passes measure faster; the step
// graphs then serve nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "models/parakeet/tensors.h"
#include "transcribe.h"

namespace transcribe {
struct CpuWorkers;
}

namespace transcribe::parakeet {

struct BoostingGraph;

// One emitted token.
struct TokenEmission {
  int32_t token = 0;        // never the blank
  float confidence = 0.0f;  // 1 − entropy / ln V of the step's token distribution
  int32_t frame = 0;        // encoder frame of the emission
  int32_t duration = 0;     // frames covered: the TDT duration (may be 0), else 1
};
static_assert(sizeof(TokenEmission) == 16);

// What one transducer decode did, for the benchmarks: the joint rows
// computed (steps), the tokens emitted, the predictor updates, and the
// microseconds of the predictor updates, the joint rows and the
// confidences, and of the encoder projection made before them; the threads
// of the one-row steps' team (1 for the calling thread alone or the step
// graphs).
struct DecodeCounts {
  int64_t steps = 0, emitted = 0, predictor_updates = 0;
  int64_t predictor_us = 0, joint_us = 0, confidence_us = 0, projection_us = 0;
  int team = 1;
};

// ---- greedy decoders ----------------------------------------------------

// frames: T rows of d floats (the encoder output, frame-major). Emissions are
// appended to `out`. TRANSCRIBE_OK, TRANSCRIBE_ERR_INVALID_ARGUMENT (bad
// arguments) or TRANSCRIBE_ERR_BACKEND (compute failure or iteration cap).
//
// The encoder projection, one product for all frames, runs on `workers`
// (the session's CPU workers, set to the run's thread count `n_threads`)
// when given, else on the decode back-end's single thread. The step graphs
// (one LSTM step, one joint row: a few million multiply-adds over some
// 20 to 50 MB of F32 weights each) run either on the calling thread alone or
// on the workers' step pool of min(n_threads, 4, cores free at the start)
// threads, whichever the joint rows measure faster (probed again every 200
// to 1,600 rows): one thread cannot pull that much memory on a quiet
// machine, and on a busy one a worker that loses its core would stall a
// barrier per node at every symbol.
transcribe_status decode_tdt(const ParakeetDecoder& dec, const float* frames, int T, int d, int n_threads,
                             std::vector<TokenEmission>& out, const BoostingGraph* boost, CpuWorkers* workers = nullptr,
                             DecodeCounts* counts = nullptr);
transcribe_status decode_rnnt(const ParakeetDecoder& dec, const float* frames, int T, int d, int n_threads,
                              std::vector<TokenEmission>& out, const BoostingGraph* boost,
                              CpuWorkers* workers = nullptr, DecodeCounts* counts = nullptr);
transcribe_status decode_ctc(const ParakeetDecoder& dec, const float* frames, int T, int d, int n_threads,
                             std::vector<TokenEmission>& out);

}  // namespace transcribe::parakeet
