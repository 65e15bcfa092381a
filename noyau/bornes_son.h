// What a sound file may claim before it is read, for every reader of sound
// the user hands over (the import of an audio file into a note, the M4A
// export): the work a file causes is bounded by its bytes, never by what its
// header says.
#pragma once

#include <cstdint>

namespace noyau {

// The sample rates recordings have: telephone speech at the low end, studio
// equipment at the high one. Below, one sample declared at 1 Hz would be
// made into 16,000 for the speech engine; above, a second's block of the
// claim would take gigabytes.
inline constexpr std::uint32_t frequence_min_audio = 8'000;
inline constexpr std::uint32_t frequence_max_audio = 768'000;

constexpr bool frequence_audio_plausible(std::int64_t frequence) {
  return frequence >= frequence_min_audio && frequence <= frequence_max_audio;
}

// Fewer bytes a second than any speech codec of the formats offered spends
// (their lowest are 4,750 to 8,000 bits a second): only long stretches of
// digital silence, which a compressed file holds in a few bytes, come below.
inline constexpr std::uint64_t octets_par_seconde_min_audio = 125;

// Whether `secondes` of sound may come from a file of `octets` bytes.
constexpr bool duree_audio_plausible(double secondes, std::uint64_t octets) {
  return secondes * static_cast<double>(octets_par_seconde_min_audio) <= static_cast<double>(octets);
}

}  // namespace noyau
