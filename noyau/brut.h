// Raw dictation: the transcript pasted without a language model.
//
// Three passes, in this order: spoken delete commands remove the sentence
// said before them, spoken punctuation words become marks with the spacing of
// the language, and the result is fitted to the text before the insertion
// point (lower-case start in mid-sentence, no final full stop on a short
// insertion, a separating space). Pure functions; the tables are constant.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace noyau {

// How a spoken mark joins the text around it.
enum class SortePonctuation {
  collee,     // attached to the text before it; never written twice in a row
  espacee,    // after one space (French high punctuation, closing guillemet)
  ouvrante,   // after a space; the next word follows without one
  guillemet,  // "«" after a space; the next word follows after a space
  saut,       // a line break (possibly ".\n"); the next word takes a capital
};

struct EntreePonctuation {
  std::string phrase;  // lower case, straight apostrophe
  SortePonctuation sorte;
  std::string symbole;  // empty for `guillemet`
};

// A phrase that is also an ordinary word, with the contexts that show it.
struct GardeAmbiguite {
  std::string phrase;
  std::vector<std::string> mots_avant;    // the word just before, lower case
  std::vector<std::string> debuts_apres;  // how the text just after begins
};

// The fixed tables of one dictation language.
struct TablesBrut {
  std::vector<std::string> commandes;          // delete commands, lower case
  std::vector<EntreePonctuation> ponctuation;  // tried in this order
  std::vector<GardeAmbiguite> gardes;
};

// Tables for a dictation-language code, by exact comparison: "fr", "en",
// "es", "de", "pt", "it", "nl", and "pt-br" (the tables of "pt"). Any other
// code ("auto", "FR", "") has none: nullptr.
const TablesBrut* tables_brut(std::string_view langue);

// The whole raw-mode processing of one dictation. `avant` is the text before
// the insertion point (empty when the field was not read). Never fails.
std::string appliquer_brut(std::string_view dictee, std::string_view langue, std::string_view avant);

// A piece of the text (between ".", ",", ";", "!", "?" and "…") that is a
// delete command removes itself and what was said since the previous end of
// sentence. The text comes back unchanged when it holds no command.
std::string appliquer_effacements(std::string_view texte, std::span<const std::string> commandes);

// Spoken punctuation words turned into marks. The text comes back exactly as
// given (typographic apostrophes included) when no word was recognised.
std::string appliquer_ponctuation(std::string_view texte, std::span<const EntreePonctuation> entrees,
                                  std::span<const GardeAmbiguite> gardes);

// The text fitted to what stands before the insertion point. With nothing
// before the insertion point the text comes back unchanged, blanks
// included; otherwise an empty (or blank) text gives an empty result, never
// a lone space.
std::string ajuster_insertion(std::string_view texte, std::string_view avant);

}  // namespace noyau
