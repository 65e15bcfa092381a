// What happens to the language model's reply before it is pasted: the
// clean-up of what models add around a text, then the checks that refuse a
// draft holding what the user neither said nor wrote (a contact's address, a
// passage of a style example, a number, a link, a bank account number).
//
// A check gives nothing when the draft passes, else the French reason shown
// to the user (no final punctuation).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "noyau/carnet.h"
#include "noyau/contexte.h"

namespace noyau {

// The reply without CR before LF, invisible and control characters (tab and
// line feed kept), a lead-in line ("Voici …:", "Bien sûr …:"), code fences
// and a subject line; trimmed.
std::string nettoyer_reponse(std::string_view reponse);

// Lower case, every run of white space one space, trimmed.
std::string normaliser_espaces(std::string_view texte);

// Refuses a contact's address that was neither dictated (through the
// contact's name) nor on screen, and 60 characters in a row taken from one of
// the profile's examples but not dictated. The drafting step passes a
// context whose `ecran` also holds the selected text.
std::optional<std::string> controle_copies(std::string_view brouillon, std::string_view dictee, const Profil& profil,
                                           const ContexteEcran& contexte);

// Refuses the first number above 9 of the draft that none of `sources`
// holds, in digits or in words. The drafting step passes, in order: the
// dictation; `ecran`, a line feed and the selected text; `champ`; `avant`;
// `apres`; `titre`; the profile's signature; its instructions; the lexicon
// joined by line feeds.
std::optional<std::string> controle_nombres(std::string_view brouillon, std::span<const std::string> sources);

// Refuses a link or a bank account number of the draft that is not in the
// dictation nor in `textes`, unless the dictation speaks of links (or of
// bank accounts). The drafting step passes, in order: the selected text,
// `champ`, `avant`, the profile's signature, its instructions and its
// examples joined by line feeds.
std::optional<std::string> controle_liens(std::string_view brouillon, std::string_view dictee,
                                          std::span<const std::string> textes);

// --- the pieces of the checks ------------------------------------------------

// Numbers written in digits, in text order; with `groupes`, "1 500",
// "1.500" and the like read as one number. Numbers of more than 15 digits
// are left out.
std::vector<std::uint64_t> extraire_nombres(std::string_view texte, bool groupes);

// Value of a number word of French, English, Spanish, German or Portuguese
// ("vingt", "fifty", "einundzwanzig"), none for any other word.
std::optional<std::uint64_t> valeur_mot_nombre(std::string_view mot);

// A compound number read word by word ("deux mille vingt-quatre").
// Saturates instead of wrapping around.
struct Cumul {
  std::uint64_t total = 0;
  std::uint64_t courant = 0;  // the group being built
  bool actif = false;         // at least one number word was added
  std::uint64_t valeur() const;
};

// Adds one word (a number or a multiplier word); false when it is neither.
bool ajouter_mot_nombre(Cumul& cumul, std::string_view mot);

// True when a word of `texte` (a run of letters and digits) begins with one
// of `mots_cles`.
bool mentionne_mot_cle(std::span<const std::string_view> mots_cles, std::string_view texte);

// Links beginning with "http://", "https://" or "www.", as written, without
// trailing punctuation.
std::vector<std::string> extraire_liens(std::string_view texte);

// Comparison key of a link: lower case, without scheme, "www." and trailing
// punctuation or slash.
std::string normaliser_lien(std::string_view lien);

// Bank account numbers (IBAN-like: two capitals, two digits, 15 to 34
// characters, mostly digits), spaces left out.
std::vector<std::string> extraire_ibans(std::string_view texte);

}  // namespace noyau
