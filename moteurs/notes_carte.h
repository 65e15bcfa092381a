// The texts a finished note takes from its transcript: its title, the
// suffix of its folder's name, its duration as shown and its Markdown copy
// `note.md`; and the words of a text as the title, the card's word count and
// the subtitles' cues cut it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "noyau/notes.h"

namespace moteurs {

// The words of a text (runs between blanks), at most `maximum` of them.
std::vector<std::u32string> mots_de(std::u32string_view s, std::size_t maximum = SIZE_MAX);

// Whether a word ending with `c` ends a clause (where a cue or a title may
// stop).
bool marque_coupure(char32_t c);

// The title: the first words, up to eight, ending with the first sentence
// when it holds three words or more, without a trailing clause mark.
std::string titre_note(std::string_view texte);
// What the folder's name takes from the title: letters, digits, apostrophes,
// commas and hyphens, blanks in one space, trimmed, at most 60 characters.
std::string suffixe_dossier(std::string_view titre);
// "42 s" under a minute, else "3 min 07 s".
std::string duree_texte(float duree_s);
// The note as Markdown: its title (or "Note du" and its date), its date and
// duration, its text.
std::string markdown_note(const noyau::Fiche& fiche, std::string_view texte);

}  // namespace moteurs
