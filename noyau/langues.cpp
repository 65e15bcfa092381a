/*
 * Builds a translation table from pairs of source text and translation, and looks texts up in it.
 * Keys with placeholders are cut into literal pieces and names once, when the table is built, then
 * sorted so that the lookup can stop at the first pattern that matches. A lookup tries the exact
 * entry, then the patterns in order. Captured values go back through the same lookup before they
 * fill the pattern's template.
 */
#include "noyau/langues.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include "noyau/texte.h"

namespace noyau {

namespace {

bool nom_valide(std::string_view nom) {
  if (nom.empty()) return false;
  for (char32_t c : texte::vers_u32(nom))
    if (c != U'_' && !texte::est_alphanumerique(c)) return false;
  // An ill-formed byte sequence decodes to U+FFFD, which is no letter; a
  // valid name is therefore also valid UTF-8.
  return true;
}

// Cuts a key at its placeholders, or gives nothing when it has no valid one. "Erreur {code} :
// {detail}" gives the pieces "Erreur ", " : " and "", with the names code and detail. Empty pieces
// are kept, so there is one piece more than names; capturer counts on this.
std::optional<Motif> motif_de(const std::string& cle, const std::string& valeur) {
  Motif m;
  std::string courant;
  std::size_t i = 0;
  while (i < cle.size()) {
    if (cle[i] == '{') {
      const std::size_t fermante = cle.find('}', i + 1);
      if (fermante != std::string::npos) {
        const std::string_view nom(cle.data() + i + 1, fermante - i - 1);
        // When the name is invalid, only the "{" becomes literal and the scan resumes at the next
        // byte: in "{a{b}", the name "a{b" fails, then "{b}" is found.
        if (nom_valide(nom)) {
          m.morceaux.push_back(std::move(courant));
          courant.clear();
          m.noms.emplace_back(nom);
          i = fermante + 1;
          continue;
        }
      }
    }
    courant.push_back(cle[i]);
    ++i;
  }
  if (m.noms.empty()) return std::nullopt;
  m.morceaux.push_back(std::move(courant));
  m.modele = valeur;
  return m;
}

std::size_t caracteres_litteraux(const Motif& m) {
  std::size_t n = 0;
  for (const auto& p : m.morceaux) n += texte::longueur(p);
  return n;
}

// The values captured by `m` in `t`, or nothing when it does not match.
std::optional<std::vector<std::string>> capturer(const Motif& m, std::string_view t) {
  const auto& p = m.morceaux;
  if (!t.starts_with(p.front())) return std::nullopt;
  std::size_t pos = p.front().size();
  std::vector<std::string> valeurs;
  // Each middle piece is taken at its first occurrence after the previous one, without
  // backtracking.
  for (std::size_t j = 1; j + 1 < p.size(); ++j) {
    if (p[j].empty()) return std::nullopt;  // adjacent placeholders never match
    const std::size_t trouve = t.find(p[j], pos);
    // A piece found right at pos would leave an empty capture, so the match fails even if the
    // piece occurs again further on.
    if (trouve == std::string_view::npos || trouve == pos) return std::nullopt;
    valeurs.emplace_back(t.substr(pos, trouve - pos));
    pos = trouve + p[j].size();
  }
  const std::string_view reste = t.substr(pos);
  const std::string& dernier = p.back();
  // The rest must be strictly longer than the last piece, so the last capture is never empty
  // either.
  if (reste.size() <= dernier.size() || !reste.ends_with(dernier)) return std::nullopt;
  valeurs.emplace_back(reste.substr(0, reste.size() - dernier.size()));
  return valeurs;
}

}  // namespace

std::vector<Motif> motifs_traduction(const std::unordered_map<std::string, std::string>& entrees) {
  std::vector<std::pair<std::size_t, Motif>> tries;
  for (const auto& [cle, valeur] : entrees)
    if (auto m = motif_de(cle, valeur)) {
      const std::size_t n = caracteres_litteraux(*m);
      tries.emplace_back(n, std::move(*m));
    }
  // Names and template only break ties between identical pieces, so that the
  // order never depends on the hash map's iteration.
  std::sort(tries.begin(), tries.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return std::tie(a.second.morceaux, a.second.noms, a.second.modele) <
           std::tie(b.second.morceaux, b.second.noms, b.second.modele);
  });
  std::vector<Motif> motifs;
  motifs.reserve(tries.size());
  for (auto& [n, m] : tries) motifs.push_back(std::move(m));
  return motifs;
}

Traductions traductions(std::unordered_map<std::string, std::string> entrees) {
  Traductions table;
  // The patterns must be built before the map is moved into the table, since they are read from
  // its keys.
  table.motifs = motifs_traduction(entrees);
  table.entrees = std::move(entrees);
  return table;
}

std::string chercher_traduction(const Traductions& table, std::string_view texte, int profondeur) {
  if (const auto it = table.entrees.find(std::string(texte)); it != table.entrees.end()) return it->second;
  for (const Motif& m : table.motifs) {
    auto valeurs = capturer(m, texte);
    if (!valeurs) continue;
    std::vector<PaireModele> paires;
    paires.reserve(m.noms.size());
    for (std::size_t i = 0; i < m.noms.size(); ++i) {
      // Captures of the first call are looked up at depth 1, theirs at depth 2, and captures made
      // there are used as they are, which bounds the recursion.
      std::string v = profondeur < 2 ? chercher_traduction(table, (*valeurs)[i], profondeur + 1)
                                     : std::move((*valeurs)[i]);
      paires.emplace_back(m.noms[i], std::move(v));
    }
    return remplir_modele(m.modele, paires);
  }
  return std::string(texte);
}

std::string remplir_modele(std::string_view modele, std::span<const PaireModele> paires) {
  std::string resultat(modele);
  // The order of pairs matters: on "{a}", the pairs (a, "{b}") then (b, "x") give "x", while the
  // reverse order leaves "{b}".
  for (const auto& [nom, valeur] : paires) {
    const std::string marque = "{" + nom + "}";
    std::string suivant;
    std::size_t pos = 0;
    for (std::size_t trouve; (trouve = resultat.find(marque, pos)) != std::string::npos;) {
      suivant.append(resultat, pos, trouve - pos);
      suivant += valeur;
      pos = trouve + marque.size();
    }
    suivant.append(resultat, pos);
    resultat = std::move(suivant);
  }
  return resultat;
}

}  // namespace noyau
