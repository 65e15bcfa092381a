// The results of a run as owned copies: its segments, words, tokens and
// speaker turns, times in milliseconds, indices into the same run's lists.
// The session's result store holds them, the C interface (transcribe.h)
// hands out views of them, and the binding gives them to the application as
// they are. Nothing here but the standard library, so that the binding
// includes it beside transcribe.h without reaching into the library.
#pragma once

#include <cstdint>
#include <string>

namespace transcribe {

struct SegmentResult {
  std::string text;
  int64_t t0_ms = 0;
  int64_t t1_ms = 0;
  int32_t first_word = 0;
  int32_t n_words = 0;
  int32_t first_token = 0;
  int32_t n_tokens = 0;
  int32_t speaker = 0;
};

struct WordResult {
  std::string text;
  int64_t t0_ms = 0;
  int64_t t1_ms = 0;
  int32_t segment = 0;
  int32_t first_token = 0;
  int32_t n_tokens = 0;
};

struct TokenResult {
  int32_t id = 0;
  std::string text;  // the token's piece
  float confidence = 0.0f;
  int64_t t0_ms = 0;
  int64_t t1_ms = 0;
  int32_t segment = 0;
  int32_t word = 0;
};

// Exactly the 24 bytes copied into transcribe_speaker_segment after its struct_size.
struct SpeakerEntry {
  int64_t t0_ms = 0;
  int64_t t1_ms = 0;
  int32_t speaker = 0;
  float score = 0.0f;
};
static_assert(sizeof(SpeakerEntry) == 24);

}  // namespace transcribe
