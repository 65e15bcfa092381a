/*
 * Reduces a raw reading of a window to the context that may be used for a dictation. The exclusion
 * test runs first, on the application name, identifier and title together, and a match ends the
 * work before title, field or visible texts are copied. Otherwise the focused field is filled in
 * next, because both the closing-formula test and the filtering of visible texts depend on it.
 */
#include "noyau/contexte.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "noyau/texte.h"

namespace noyau {
namespace {

namespace t = texte;

// Searched for as substrings of lower-cased text, so entries must be in lower case. The window
// title is searched too.
constexpr std::array<std::string_view, 14> GESTIONNAIRES_DE_MOTS_DE_PASSE = {
    "1password", "bitwarden",   "keepass",    "lastpass", "dashlane", "enpass",
    "nordpass",  "proton pass", "protonpass", "roboform", "keeper",   "com.apple.passwords",
    "keychain",  "trousseau",
};

// Accents are not folded by the search, hence the two spellings of "bien à vous". A match anywhere
// in the field counts, not just at its end.
constexpr std::array<std::string_view, 12> FORMULES_DE_POLITESSE = {
    "cordialement", "bien à vous", "bien a vous", "salutations", "bonne journée",    "belle journée",
    "bonne soirée", "à bientôt",   "regards",     "sincères",    "respectueusement", "amitiés",
};

constexpr std::array<std::string_view, 4> PREFIXES_D_ADRESSE = {"http://", "https://", "file://", "www."};

bool contient(std::string_view meule, std::string_view aiguille) {
  return meule.find(aiguille) != std::string_view::npos;
}

template <std::size_t N>
bool contient_un(std::string_view meule, const std::array<std::string_view, N>& mots) {
  return std::any_of(mots.begin(), mots.end(), [&](std::string_view m) { return contient(meule, m); });
}

// Decoded to code points first so that spaces outside ASCII are recognised as well.
bool contient_espace(std::string_view s) {
  const std::u32string u = t::vers_u32(s);
  return std::any_of(u.begin(), u.end(), t::est_espace);
}

// Whitespace means there is text besides the address, so such a value is kept.
bool est_une_adresse(std::string_view valeur) {
  if (valeur.empty() || contient_espace(valeur)) return false;
  return std::any_of(PREFIXES_D_ADRESSE.begin(), PREFIXES_D_ADRESSE.end(),
                     [&](std::string_view p) { return valeur.starts_with(p); });
}

bool fenetre_exclue(std::string_view meule, const std::vector<std::string>& exclues) {
  for (const std::string& entree : exclues) {
    const std::string e = t::minuscules(t::rogner(entree));
    // The minimum length is needed because an empty entry is found in every string and would
    // exclude every window.
    if (t::longueur(e) >= 3 && contient(meule, e)) return true;
  }
  return contient_un(meule, GESTIONNAIRES_DE_MOTS_DE_PASSE);
}

std::string texte_visible(const std::vector<noyau::TexteLu>& textes, std::string_view champ) {
  const bool web = std::any_of(textes.begin(), textes.end(), [](const noyau::TexteLu& x) { return x.zone == "web"; });
  std::unordered_set<std::string> pris;
  std::string r;
  for (const noyau::TexteLu& x : textes) {
    if (web && x.zone != "web") continue;
    std::string s = t::rogner(x.texte);
    // The field's own text is skipped since it is kept separately in `champ`.
    if (s.empty() || s == champ || pris.contains(s)) continue;
    if (!pris.empty()) r += '\n';
    // Appended before the move into `pris`, which leaves `s` unusable.
    r += s;
    pris.insert(std::move(s));
  }
  // Length and cut are in characters, not bytes, so an accented letter is not split.
  if (t::longueur(r) > ECRAN_MAX) r = t::debut(r, ECRAN_MAX) + "…";
  return r;
}

}  // namespace

ContexteEcran contexte_ecran(const noyau::LectureBrute& lecture, const std::vector<std::string>& applications_exclues) {
  ContexteEcran c;
  c.application = lecture.application;
  c.identifiant = lecture.identifiant;

  // The spaces keep the end of one part and the start of the next from forming a word together.
  const std::string meule = t::minuscules(lecture.application + " " + lecture.identifiant + " " +
                                          lecture.titre_fenetre.value_or(""));
  // Everything not yet set stays at its default, including an absent `apres`.
  if (fenetre_exclue(meule, applications_exclues)) return c;

  c.titre = lecture.titre_fenetre.value_or("");
  if (lecture.champ_actif) {
    const noyau::ChampActif& champ = *lecture.champ_actif;
    std::string valeur = t::rogner(champ.valeur);
    if (!est_une_adresse(valeur)) {
      c.champ = std::move(valeur);
      // With a known cursor, `apres` is set even when nothing follows it, to an empty string;
      // without one, the whole field counts as text before the cursor and `apres` stays absent.
      if (champ.avant_curseur) {
        c.avant = t::rogner(*champ.avant_curseur);
        c.apres = champ.apres_curseur.value_or("");
      } else {
        c.avant = c.champ;
      }
    }
  }
  c.politesse_presente = contient_un(t::minuscules(c.champ), FORMULES_DE_POLITESSE);
  // Must follow the assignment of `c.champ`, which is used to filter out the repeated field text.
  c.ecran = texte_visible(lecture.textes, c.champ);
  return c;
}

// An end that is present but empty still adds the line feed.
std::string texte_du_champ(const noyau::ChampActif& champ) {
  if (!champ.valeur_fin) return champ.valeur;
  return champ.valeur + "\n" + *champ.valeur_fin;
}

}  // namespace noyau
