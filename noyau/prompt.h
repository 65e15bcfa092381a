// The prompts sent to the language model: a system text and a user text.
//
// Three kinds: the message prompt (a mail or an instant message written in
// the front window, with what was read of the screen), the publication
// prompt (a text in one of the user's content styles) and the retouch prompt
// (a selected text rewritten by a dictated instruction). Every prompt text
// is French; the language phrase tells the model which language to write
// in. Text taken from the screen, the dictation or an example goes through
// `neutraliser_balises` so that it cannot open or close a prompt tag.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "noyau/carnet.h"
#include "noyau/contexte.h"
#include "noyau/reglages.h"
#include "noyau/resultat.h"

namespace noyau {

struct Prompt {
  std::string systeme;
  std::string utilisateur;
  bool operator==(const Prompt&) const = default;
};

// "en français", "en anglais" ... for the seven codes; "dans la langue de la
// dictée" for any other code ("auto" included).
std::string_view langue_en_toutes_lettres(std::string_view code);

// The instruction listing the stock phrases the model must not use.
std::string consigne_formules_interdites();

// "L'utilisateur s'appelle {prénom nom}." and a line feed; empty without a
// name.
std::string ligne_nom_utilisateur(const Profil& profil);

// The user's contacts, one a line, with their form of address; empty
// without contacts.
std::string bloc_contacts(const std::vector<Contact>& contacts);

// `entete`, then each example (blank ones too) between numbered <exemple>
// tags; empty without examples.
std::string bloc_exemples(const std::vector<std::string>& exemples, std::string_view entete);

// The vocabulary block: the first 200 entries of the lexicon, trimmed and
// neutralised, blank ones dropped; empty when none remains.
std::string bloc_mots(const std::vector<std::string>& lexique);

// `texte` with every prompt tag ("<dictee>", "</ ECRAN >", "＜mots＞", an
// unclosed "<exemple" ...) replaced by one space.
std::string neutraliser_balises(std::string_view texte);

// The blanks that `neutraliser_balises` skips inside a tag: White_Space and
// the zero-width characters U+200B–U+200F, U+2060–U+2064, U+FEFF.
bool est_espace(char32_t c);

// The first style whose trimmed name equals the trimmed `nom`, ASCII letter
// case ignored.
std::optional<Style> trouver_style(const std::vector<Style>& styles, std::string_view nom);

// A mail, or with `messagerie` an instant message, written in the window of
// `contexte`.
Prompt prompt_message(const Profil& profil, const ContexteEcran& contexte, std::string_view dictee,
                      std::string_view langue, bool messagerie);

// A publication in `style`.
Prompt prompt_publication(const Profil& profil, const Style& style, std::string_view dictee, std::string_view langue);

// `selection` rewritten as the dictated `consigne` asks.
Prompt prompt_retouche(const Profil& profil, std::string_view selection, std::string_view consigne,
                       std::string_view langue);

// What a dictation asks the model to write.
struct DemandeRedaction {
  Mode mode;  // retoucher, or dicter for everything else
  const Profil& profil;
  const ContexteEcran& contexte;
  std::string_view dictee;  // after the filter and the replacements
  std::string_view langue;  // dictation-language code of the settings
  const std::vector<std::string>& lexique;
  std::optional<std::string_view> style_force;  // chosen in the menu
  std::string_view selection;                   // retoucher only
};

// The prompt of a dictation: a retouch, a publication in the forced style
// or in the style whose site the window names, else a mail or an instant
// message; the vocabulary block follows the system text. Fails only when
// the forced style is not in the profile.
Resultat<Prompt> choisir_prompt(const DemandeRedaction& demande);

}  // namespace noyau
