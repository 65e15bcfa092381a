// A note's subtitles: the SubRip cues of each transcribed piece, as a
// recording appends them to `note.srt`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "moteurs/transcription.h"
#include "noyau/resultat.h"

namespace moteurs {

// The SubRip cues of one piece's kept segments, numbered from `premier`:
// long segments are split into cues of at most 84 characters, their time
// shared out by characters.
std::string cues_srt(std::span<const Segment> segments, std::uint64_t premier, std::uint64_t* nombre = nullptr);

// A SubRip time: "HH:MM:SS,mmm", hours not wrapped.
std::string temps_srt(std::int64_t ms);

// What ends every cue: the blank line before the next.
inline constexpr std::string_view fin_de_cue = "\n\n";

// A note's subtitles as the recording appended them: every whole cue (its
// number, its times and its text, ended by the blank line) in order, a cue
// that an append cut midway (a full disk) dropped. None when the file does
// not exist; errors those of `noyau::lire_ajouts`.
noyau::Resultat<std::optional<std::string>> lire_sous_titres(const std::filesystem::path& chemin);

}  // namespace moteurs
