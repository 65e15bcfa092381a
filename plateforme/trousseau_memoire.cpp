#include "plateforme/trousseau.h"

namespace plateforme {

noyau::Resultat<std::optional<std::string>> TrousseauMemoire::lire(const std::string& compte) {
  if (lecture_echoue) return noyau::Erreur{"the keyring is locked"};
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

}  // namespace plateforme
