#include "noyau/remplacements.h"

#include <algorithm>
#include <unordered_set>

#include "noyau/texte.h"

namespace noyau {
namespace {

namespace t = texte;

// Both the heard words and the rules are compared through this one form:
// each character becomes the first character of its lower-case form, the
// final sigma folded to the ordinary one. One character of the transcript is
// one character of the form, so "İ" is "i" (its full lowering adds a
// combining dot that a plain "i" lacks), and a final "Σ" matches whichever
// sigma the rule was written with.
char32_t forme_comparee(char32_t c) {
  const std::u32string m = t::minuscules(c);
  const char32_t premier = m.empty() ? c : m.front();
  return premier == U'ς' ? U'σ' : premier;
}

std::u32string forme_comparee(std::u32string_view s) {
  std::u32string r;
  r.reserve(s.size());
  for (char32_t c : s) r.push_back(forme_comparee(c));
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

std::string appliquer_remplacements(std::string_view texte, const std::vector<Remplacement>& regles) {
  if (regles.empty()) return std::string(texte);

  std::vector<RegleCompilee> compilees;
  compilees.reserve(regles.size());
  for (const Remplacement& r : regles) {
    std::u32string dit = forme_comparee(t::vers_u32(r.dit));
    if (!dit.empty()) compilees.push_back({std::move(dit), r.ecrit});
  }
  std::stable_sort(compilees.begin(), compilees.end(),
                   [](const RegleCompilee& a, const RegleCompilee& b) { return a.dit.size() > b.dit.size(); });

  const std::u32string entree = t::vers_u32(texte);
  const std::u32string comparee = forme_comparee(entree);
  const std::size_t n = entree.size();

  std::string sortie;
  sortie.reserve(texte.size());
  std::size_t i = 0;
  while (i < n) {
    if (i > 0 && caractere_de_mot(entree[i - 1])) {
      sortie += t::vers_utf8(entree[i]);
      ++i;
      continue;
    }
    const std::u32string_view reste = std::u32string_view(comparee).substr(i);
    const RegleCompilee* trouvee = nullptr;
    std::size_t fin = 0;
    for (const RegleCompilee& r : compilees) {
      if (!reste.starts_with(r.dit)) continue;
      const std::size_t j = i + r.dit.size();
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
