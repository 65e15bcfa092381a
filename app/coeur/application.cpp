/*
 * Picks the data folder, a forced one taking precedence over the lookup by identifier.
 */
#include "app/coeur/application.h"

#include "noyau/fichiers.h"

namespace app {

std::optional<std::filesystem::path> Application::dossier_donnees() const {
  if (dossier_force_) return dossier_force_;
  return noyau::dossier_donnees(IDENTIFIANT);
}

}  // namespace app
