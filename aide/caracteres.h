// Texts as the user sees them: the helper's limits count user-perceived
// characters (extended grapheme clusters), and cursor positions are UTF-16
// offsets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace aide {

// Number of user-perceived characters of the UTF-8 text.
std::size_t nombre_caracteres(std::string_view s);
// The first / last `n` user-perceived characters (all of it when shorter).
std::string premiers_caracteres(std::string_view s, std::size_t n);
std::string derniers_caracteres(std::string_view s, std::size_t n);

// UTF-8 form of a UTF-16 text.
std::string depuis_utf16(std::u16string_view s);

// Offsets (UTF-16) of every character boundary of `s`, 0 and the end included.
std::vector<std::size_t> frontieres(std::u16string_view s);
// Whether a character boundary lies between the code points `avant` and
// `apres` whatever text comes before `avant`: the boundaries from there on
// are then the same in the whole text as in the text cut there.
bool frontiere_sure(char32_t avant, char32_t apres);

}  // namespace aide
