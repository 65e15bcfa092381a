// The ggml step graphs of a transducer decode (one LSTM step, the
// predictor's share of the joint network, one joint row) on a private CPU
// back-end made and released by every decode, and the encoder projection of
// all frames. The decoders use them when the decoder's matrices have no
// one-row layout (F32 or F16 matrices, no kernel of ours).
#pragma once

#include <ggml-backend.h>
#include <ggml.h>

#include <cstdint>
#include <vector>

#include "models/parakeet/tensors.h"

namespace transcribe::parakeet {

// L layers of H zeros.
void resize_predictor_state(PredictorState& s, int L, int H);
// The candidate becomes the committed state.
void swap_predictor_state(PredictorState& committed, PredictorState& candidate);

// Decode back-end with n threads (1 when n < 2) and the LSTM step graph;
// `ctx.ready` tells whether it was built.
void build_decode_context(DecodeContext& ctx, const ParakeetDecoder& dec, int n_threads);
// The joint step graph on the decode back-end; `ctx.joint_graph` stays null
// on failure.
void build_joint_graph(DecodeContext& ctx, const JointBlock& joint, ggml_backend_t backend);
// enc_w·x + enc_b for T frames of d floats into out (T rows of J floats).
bool project_encoder(const JointBlock& joint, ggml_backend_t backend, const float* frames, int T, int d,
                     std::vector<float>& out);
// One LSTM step from the committed state fed with token `last` (zeros when
// last < 0) into the candidate; returns the candidate's last-layer h, or
// null when the compute fails (logged).
const float* predictor_step(const ParakeetDecoder& dec, DecodeContext& ctx, int32_t last,
                            const PredictorState& committed, PredictorState& candidate, std::vector<float>& scratch);
// pred_w·g + pred_b into ctx.pred_proj, where the joint rows read it.
bool project_predictor(const JointBlock& joint, DecodeContext& ctx, const float* g);
// The N joint outputs for one encoder projection row and predictor output
// g; g null reuses the predictor projection last made.
bool joint_step(const JointBlock& joint, DecodeContext& ctx, const float* enc_row, const float* g,
                std::vector<float>& logits);
// Joint graph, LSTM graph, thread pool, back-end; safe on a partial context.
void release_decode_context(DecodeContext& ctx);

}  // namespace transcribe::parakeet
