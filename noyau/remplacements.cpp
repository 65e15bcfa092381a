#include "noyau/remplacements.h"

#include <algorithm>
#include <unordered_set>

#include "noyau/texte.h"

namespace noyau {
namespace {

namespace t = texte;

// Both the heard words and the rules are compared through this one form:
// the full lower-case mapping of each character, with the final sigma
// folded to the ordinary one. Lowering the rule as a whole text but the
// transcript one character at a time would keep "İ" (two characters once
// lowered) or a final "Σ" (ς in a word, σ alone) from ever matching.
void ajouter_forme_comparee(char32_t c, std::u32string& sortie) {
  for (char32_t m : t::minuscules(c)) sortie.push_back(m == U'ς' ? U'σ' : m);
}

std::u32string forme_comparee(std::u32string_view s) {
  std::u32string r;
  r.reserve(s.size());
  for (char32_t c : s) ajouter_forme_comparee(c, r);
  return r;
}

bool caractere_de_mot(char32_t c) { return t::est_alphanumerique(c); }

struct RegleCompilee {
  std::u32string dit;
  std::string ecrit;
};

}  // namespace

std::vector<Remplacement> remplacements_depuis_texte(std::string_view texte) {
  std::vector<Remplacement> regles;
  std::unordered_set<std::u32string> deja_vus;
  std::vector<std::string> ls = t::lignes(texte);
  for (const std::string& ligne : ls) {
    if (regles.size() >= REMPLACEMENTS_MAX) break;
    const auto fleche = ligne.find("=>");
    if (fleche == std::string::npos) continue;
    std::string dit = t::rogner(std::string_view(ligne).substr(0, fleche));
    if (dit.empty()) continue;
    if (!deja_vus.insert(forme_comparee(t::vers_u32(dit))).second) continue;
    regles.push_back({std::move(dit), t::rogner(std::string_view(ligne).substr(fleche + 2))});
  }
  return regles;
}

std::string remplacements_en_texte(const std::vector<Remplacement>& regles) {
  std::string r;
  for (std::size_t i = 0; i < regles.size(); ++i) {
    if (i > 0) r += '\n';
    r += regles[i].dit;
    r += " => ";
    r += regles[i].ecrit;
  }
  return r;
}

std::string appliquer_remplacements(std::string_view texte,
                                    const std::vector<Remplacement>& regles) {
  if (regles.empty()) return std::string(texte);

  std::vector<RegleCompilee> compilees;
  compilees.reserve(regles.size());
  for (const Remplacement& r : regles) {
    std::u32string dit = forme_comparee(t::vers_u32(r.dit));
    if (!dit.empty()) compilees.push_back({std::move(dit), r.ecrit});
  }
  std::stable_sort(compilees.begin(), compilees.end(),
                   [](const RegleCompilee& a, const RegleCompilee& b) {
                     return a.dit.size() > b.dit.size();
                   });

  // The compared form of the transcript, with where each heard character's
  // lowered form begins in it; a match must begin and end on such starts.
  const std::u32string entree = t::vers_u32(texte);
  const std::size_t n = entree.size();
  std::u32string comparee;
  comparee.reserve(n);
  std::vector<std::size_t> debut(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    debut[i] = comparee.size();
    ajouter_forme_comparee(entree[i], comparee);
  }
  debut[n] = comparee.size();
  // Heard position of each start in the compared form, npos inside a
  // character's expansion.
  std::vector<std::size_t> position(comparee.size() + 1, std::string::npos);
  for (std::size_t i = 0; i <= n; ++i) position[debut[i]] = i;

  std::string sortie;
  sortie.reserve(texte.size());
  std::size_t i = 0;
  while (i < n) {
    if (i > 0 && caractere_de_mot(entree[i - 1])) {
      sortie += t::vers_utf8(entree[i]);
      ++i;
      continue;
    }
    const std::u32string_view reste = std::u32string_view(comparee).substr(debut[i]);
    const RegleCompilee* trouvee = nullptr;
    std::size_t fin = 0;
    for (const RegleCompilee& r : compilees) {
      if (!reste.starts_with(r.dit)) continue;
      const std::size_t j = position[debut[i] + r.dit.size()];
      if (j == std::string::npos) continue;
      if (j < n && caractere_de_mot(entree[j])) continue;
      trouvee = &r;
      fin = j;
      break;
    }
    if (trouvee) {
      sortie += trouvee->ecrit;
      i = fin;
    } else {
      sortie += t::vers_utf8(entree[i]);
      ++i;
    }
  }
  return sortie;
}

}  // namespace noyau
