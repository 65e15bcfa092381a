// The results of one pass: the decoder's emissions become timed tokens,
// words, one segment, the full text and the raw text, trimmed to the
// timestamp granularity the caller asked for.
//
// Times are milliseconds from the start of the samples of the pass: an
// emission at encoder frame f covering n frames spans
// [frame_ms × f, frame_ms × (f + n)], each end rounded to the nearest
// integer, halves away from zero.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/parakeet/decoder.h"
#include "models/parakeet/hparams.h"
#include "model.h"
#include "tokenizer.h"
#include "transcribe.h"

namespace transcribe::parakeet {

// Length of one encoder frame in milliseconds (80 for factor 8, hop 160, 16 kHz).
double frame_ms(const ParakeetHparams& hp);

// Milliseconds of a time in frames, rounded half away from zero.
int64_t frames_to_ms(double frame_ms, int64_t frames);

// Special tokens, and language tags such as <en-US>, <fr-fr> or <zho-Hant>.
bool is_hidden_token(const Tokenizer& tok, int32_t id);

// Drops every ASCII space that follows a space, then the leading and
// trailing spaces.
void collapse_spaces(std::string& text);

// Appends the results of `emissions` to the session's (cleared) store and
// gives TRANSCRIBE_OK. With no token kept the store stays empty and not ready.
transcribe_status build_results(transcribe_session& session, const Tokenizer& tok, const ParakeetHparams& hp,
                                const std::vector<TokenEmission>& emissions, const transcribe_run_params& params);

}  // namespace transcribe::parakeet
