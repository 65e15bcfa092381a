// The two tests on either side of recognition: whether a recording holds
// speech at all, and the clean-up of what recognizers write on silence or
// noise (subtitle credits, channel outros, a sentence said over and over).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace noyau {

// True when the 16 kHz mono samples hold speech: at least 8 frames of 30 ms
// whose loudness stands clearly above the recording's noise floor.
bool parole_presente(std::span<const float> echantillons);

// The transcript without stock phrases of silence and with a sentence
// repeated three times or more in a row kept once. When nothing is dropped
// the trimmed transcript comes back with its own spacing.
std::string filtrer_transcription(std::string_view transcription);

// Comparison form of one sentence: lower case, typographic apostrophe
// folded, only letters, digits, spaces, apostrophes, hyphens and inner full
// stops kept, trimmed.
std::string normaliser_phrase(std::string_view phrase);

}  // namespace noyau
