/*
 * Turns a finished transcript into the strings a note shows or stores, each worked out from the
 * arguments alone, with no state kept between calls. The title and the folder suffix are cut as
 * UTF-32, so that their limits count code points and a cut never splits a UTF-8 sequence. The
 * title rests on the word splitter, and the Markdown copy on the duration text.
 */
#include "moteurs/notes_carte.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "noyau/texte.h"

namespace moteurs {

namespace tx = noyau::texte;
using noyau::Fiche;

std::vector<std::u32string> mots_de(std::u32string_view s, std::size_t maximum) {
  std::vector<std::u32string> mots;
  std::u32string courant;
  for (char32_t c : s) {
    if (tx::est_espace(c)) {
      if (!courant.empty()) {
        mots.push_back(std::move(courant));
        courant.clear();
        if (mots.size() == maximum) return mots;
      }
    } else {
      courant += c;
    }
  }
  if (!courant.empty() && mots.size() < maximum) mots.push_back(std::move(courant));
  return mots;
}

bool marque_coupure(char32_t c) {
  return c == U',' || c == U'.' || c == U':' || c == U';' || c == U'!' || c == U'?' || c == U'\u2026';
}

std::string titre_note(std::string_view texte) {
  const std::vector<std::u32string> mots = mots_de(tx::vers_u32(texte), 8);
  std::size_t pris = mots.size();
  for (std::size_t i = 0; i < mots.size(); ++i) {
    const char32_t c = mots[i].back();
    if (c == U'.' || c == U'!' || c == U'?') {
      // A sentence mark on the first or second word is passed over, but the search still ends
      // there. "Il fait beau. Demain" stops at i = 2 and gives "Il fait beau"; "Oui. On y va"
      // keeps its four words.
      if (i >= 2) pris = i + 1;
      break;
    }
  }
  std::u32string titre;
  for (std::size_t i = 0; i < pris; ++i) {
    if (i > 0) titre += U' ';
    titre += mots[i];
  }
  while (!titre.empty() && marque_coupure(titre.back())) titre.pop_back();
  return tx::vers_utf8(titre);
}

std::string suffixe_dossier(std::string_view titre) {
  auto garde = [](char32_t c) { return tx::est_alphanumerique(c) || c == U'\'' || c == U',' || c == U'-'; };
  std::u32string s;
  for (char32_t c : tx::vers_u32(titre)) {
    const char32_t v = garde(c) ? c : U' ';
    if (tx::est_espace(v)) {
      if (!s.empty() && s.back() != U' ') s += U' ';
    } else {
      s += v;
    }
  }
  auto bord = [](char32_t c) { return c == U' ' || c == U'\'' || c == U',' || c == U'-'; };
  std::size_t a = 0, b = s.size();
  while (a < b && bord(s[a])) ++a;
  while (b > a && bord(s[b - 1])) --b;
  s = s.substr(a, std::min<std::size_t>(b - a, 60));
  return tx::rogner(tx::vers_utf8(s));
}

std::string duree_texte(float duree_s) {
  // Rounding comes before the choice of form, so 59.6 gives "1 min 00 s" and not "60 s". NaN and
  // negatives become 0 ahead of the cast, which is undefined for them.
  const float r = std::round(duree_s);
  const auto s = (std::isnan(r) || r < 0.0f) ? 0ull : static_cast<unsigned long long>(r);
  if (s < 60) return std::to_string(s) + " s";
  char texte[48];
  std::snprintf(texte, sizeof texte, "%llu min %02llu s", s / 60, s % 60);
  return texte;
}

std::string markdown_note(const Fiche& fiche, std::string_view texte) {
  std::string cree = fiche.cree;
  std::replace(cree.begin(), cree.end(), 'T', ' ');
  const std::string creation = tx::debut(cree, 16);
  const std::string titre = tx::rogner(fiche.titre);
  const std::string entete = titre.empty() ? "Note du " + creation : titre;
  return "# " + entete + "\n\n*" + creation + " · " + duree_texte(fiche.duree_s) + "*\n\n" + tx::rogner(texte) + "\n";
}

}  // namespace moteurs
