#include "plateforme/trousseau.h"

namespace plateforme {

noyau::Resultat<std::optional<std::string>> TrousseauMemoire::lire(const std::string& compte) {
  if (lecture_echoue) return noyau::Erreur{"the keyring is locked"};
  if (verrouilles.count(compte)) {
    ++invites;
    if (invite_refusee) return std::optional<std::string>{};  // as libsecret: a dismissed prompt finds nothing
    verrouilles.clear();  // one keyring: unlocked whole
  }
  auto it = elements.find(compte);
  if (it == elements.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

noyau::Resultat<void> TrousseauMemoire::ecrire(const std::string& compte, const std::string& secret) {
  ++ecritures;
  if (ecriture_refusee) return noyau::Erreur{"write refused"};
  elements[compte] = secret;
  return {};
}

noyau::Resultat<void> TrousseauMemoire::supprimer(const std::string& compte) {
  if (ecriture_refusee) return noyau::Erreur{"write refused"};
  elements.erase(compte);
  return {};
}

noyau::Resultat<ElementTrouve> TrousseauMemoire::chercher(const std::string& compte) {
  if (lecture_echoue) return noyau::Erreur{"the keyring is locked"};
  auto it = elements.find(compte);
  if (it == elements.end()) return ElementTrouve{};
  if (verrouilles.count(compte)) return ElementTrouve{ElementTrouve::Etat::verrouille, {}};
  return ElementTrouve{ElementTrouve::Etat::lisible, it->second};
}

noyau::Resultat<bool> TrousseauMemoire::deverrouiller(const std::vector<std::string>& comptes) {
  bool verrouille = false;
  for (const auto& c : comptes) verrouille = verrouille || verrouilles.count(c);
  if (!verrouille) return true;
  ++invites;
  if (invite_refusee) return false;
  verrouilles.clear();
  return true;
}

}  // namespace plateforme
