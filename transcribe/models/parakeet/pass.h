// One pass of the recognizer over one buffer of samples: log-mel features,
// the encoder graph on the model's back-ends, a greedy decoder on the CPU,
// and the session's results.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "models/parakeet/boosting.h"
#include "models/parakeet/decoder.h"
#include "models/parakeet/hparams.h"
#include "transcribe.h"

namespace transcribe::parakeet {

struct EncoderGraph;
struct ParakeetModel;
struct ParakeetSession;

// What a session keeps from pass to pass (the buffers keep their capacity).
struct PassBuffers {
  std::vector<float> mel;        // n_mels rows of frames
  std::vector<float> pos_table;  // positional rows × d_model
  std::vector<float> inv_freq;   // d_model / 2
  std::vector<float> attn_mask;
  std::vector<float> prompt;
  std::vector<float> enc_out;  // frame-major, d_model floats a frame
  std::vector<TokenEmission> emissions;
  DecodeCounts decode_counts;  // of the last transducer decode
  VocabularyBoostCache boost;  // terms and graph of the last build
};

// The decoder over T frames of d floats, then the results. dump_name names
// the dumped frames ("dec.enc_out" when null).
transcribe_status decode_encoder_output(ParakeetSession& session, const ParakeetModel& model,
                                        const transcribe_run_params& params, const float* frames, int T, int d,
                                        int batch_index, const char* dump_name);

// Prompt id for a language (null or empty: the automatic choice), or -1.
int32_t lookup_prompt_id(const ParakeetHparams& hp, const char* language);
// P × F zeros with 1 at the prompt of every frame; false for a bad id.
bool fill_prompt_one_hot(std::vector<float>& buf, int P, int F, int batch, const std::vector<int32_t>& ids);

// Mel frames covered by n samples and the frame counts after each stride-2 stage.
std::array<int32_t, 4> subsampled_lengths(const ParakeetHparams& hp, int64_t n_samples);

// The vocabulary-boosting graph for these run parameters, or null.
const BoostingGraph* prepare_vocabulary_boost(ParakeetSession& session, const ParakeetModel& model,
                                              const transcribe_run_params& params);

}  // namespace transcribe::parakeet
