// Translation of the texts the native side shows.
//
// Texts are written in French in the code and translated when shown. A table
// maps French source texts to the interface language; the lookup tries the
// exact entry first, then patterns made from the keys that hold placeholders
// ("{nom}"), so that a French message assembled before translation (an error
// text that already carries its values) still finds its translation. Values
// captured by a pattern are translated in turn, down to two levels.
//
// A placeholder is "{", one or more characters each "_" or a Unicode letter
// or digit, then "}". Anything else in braces is literal text.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace noyau {

// One key with placeholders.
struct Motif {
  std::vector<std::string> morceaux;  // literal pieces; one more than `noms`
  std::vector<std::string> noms;      // placeholder names in key order (may repeat)
  std::string modele;                 // the translated text, same placeholders
  bool operator==(const Motif&) const = default;
};

// The loaded table of one language.
struct Traductions {
  std::unordered_map<std::string, std::string> entrees;  // exact, byte-for-byte keys
  std::vector<Motif> motifs;                             // most specific first
};

// The patterns of every key holding at least one placeholder, ordered: more
// literal characters first, then by the literal pieces in ascending byte order.
std::vector<Motif> motifs_traduction(const std::unordered_map<std::string, std::string>& entrees);

// A table with its patterns built.
Traductions traductions(std::unordered_map<std::string, std::string> entrees);

// The translation of `texte`, or a copy of it when nothing matches.
// `profondeur` is 0 for every caller; captured values are looked up at the
// next depth, and used as captured at depth 2.
std::string chercher_traduction(const Traductions& table, std::string_view texte, int profondeur = 0);

using PaireModele = std::pair<std::string, std::string>;  // name, value

// `modele` with, pair after pair, every "{name}" replaced by its value. The
// scan goes on after each inserted value, so a value holding its own
// placeholder is filled once; a later pair fills the placeholders an earlier
// value brought in. Placeholders without a pair stay.
std::string remplir_modele(std::string_view modele, std::span<const PaireModele> paires);

}  // namespace noyau
