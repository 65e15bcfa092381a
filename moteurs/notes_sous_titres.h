// A note's subtitles: the SubRip cues of each transcribed piece, as a
// recording appends them to `note.srt`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "moteurs/transcription.h"

namespace moteurs {

// The SubRip cues of one piece's kept segments, numbered from `premier`:
// long segments are split into cues of at most 84 characters, their time
// shared out by characters.
std::string cues_srt(std::span<const Segment> segments, std::uint64_t premier, std::uint64_t* nombre = nullptr);

// A SubRip time: "HH:MM:SS,mmm", hours not wrapped.
std::string temps_srt(std::int64_t ms);

}  // namespace moteurs
