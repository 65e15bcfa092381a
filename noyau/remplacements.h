// The user's replacement rules: whenever the recognizer writes the words of
// `dit`, `ecrit` is written instead. The settings window edits them as
// text, one rule a line in the form "dit => ecrit".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "noyau/remplacement.h"

namespace noyau {

// Most rules taken from the settings text.
inline constexpr std::size_t REMPLACEMENTS_MAX = 200;

// Rules read from the settings text: lines "dit => ecrit" (first arrow),
// both sides trimmed; lines without an arrow or with an empty `dit` are
// skipped, the first rule of a given `dit` (letter case ignored) wins, and
// at most 200 are kept, in order of appearance.
std::vector<Remplacement> remplacements_depuis_texte(std::string_view texte);

// Text form of the rules: "dit => ecrit" lines joined by line feeds.
std::string remplacements_en_texte(const std::vector<Remplacement>& regles);

// `texte` with the rules applied: whole words only, in any letter case,
// longest `dit` first, `ecrit` written as stored, never chained.
std::string appliquer_remplacements(std::string_view texte, const std::vector<Remplacement>& regles);

}  // namespace noyau
