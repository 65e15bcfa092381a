// Unicode text helpers shared by every text rule of the core.
//
// Texts travel as UTF-8 in std::string. The rules count and cut in Unicode
// scalar values (never bytes), trim the characters of the White_Space
// property, and compare letter case through the full Unicode lower-case
// mapping. Everything here is backed by ICU; no hand-made tables.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace noyau::texte {

// --- UTF-8 ------------------------------------------------------------------

// True when `s` is well-formed UTF-8 (no overlong form, no surrogate, nothing
// above U+10FFFF).
bool utf8_valide(std::string_view s);

// Scalar values of `s`. An ill-formed sequence becomes U+FFFD.
std::u32string vers_u32(std::string_view s);

// UTF-8 form of `s`. A surrogate or a value above U+10FFFF becomes U+FFFD.
std::string vers_utf8(std::u32string_view s);
std::string vers_utf8(char32_t c);

// Number of scalar values in `s`.
std::size_t longueur(std::string_view s);

// The first `n` scalar values of `s` (all of it when it is shorter).
std::string debut(std::string_view s, std::size_t n);

// The scalar values of `s` from position `depuis` on, at most `n` of them.
std::string sous_texte(std::string_view s, std::size_t depuis, std::size_t n = std::string::npos);

// --- white space and splitting -----------------------------------------------

// The Unicode White_Space property.
bool est_espace(char32_t c);

// `s` without White_Space characters at either end.
std::string rogner(std::string_view s);

// Lines of `s`, split at line feeds; a carriage return just before a line
// feed is dropped. "a\n" gives {"a", ""}; "" gives {""}.
std::vector<std::string> lignes(std::string_view s);

// --- letter case ---------------------------------------------------------------

// Full Unicode lower-case mapping (root locale; final sigma handled).
std::string minuscules(std::string_view s);
// Full Unicode upper-case mapping (root locale).
std::string majuscules(std::string_view s);

// Full lower-case mapping of one character, which may be several characters
// ("İ" gives "i̇").
std::u32string minuscules(char32_t c);
// Full upper-case mapping of one character ("ß" gives "SS").
std::u32string majuscules(char32_t c);

// Simple (one-character) lower-case mapping: the character itself when it
// has none.
char32_t minuscule_simple(char32_t c);

// --- character classes ---------------------------------------------------------

bool est_alphabetique(char32_t c);    // Alphabetic property
bool est_numerique(char32_t c);       // general category Nd, Nl or No
bool est_alphanumerique(char32_t c);  // either of the two above
bool est_minuscule(char32_t c);       // Lowercase property
bool est_controle(char32_t c);        // U+0000–U+001F, U+007F–U+009F

}  // namespace noyau::texte
