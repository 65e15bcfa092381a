/*
 * Loads the flow's settings with no cache; a failed load yields the defaults and its error is
 * dropped.
 */
#include "app/flux/reglages_flux.h"

namespace app {

noyau::Reglages reglages_du_flux(const std::optional<std::filesystem::path>& dossier_donnees) {
  if (!dossier_donnees) return noyau::reglages_par_defaut();
  auto lus = noyau::charger_reglages(*dossier_donnees / "reglages.json");
  return lus ? std::move(lus).valeur() : noyau::reglages_par_defaut();
}

}  // namespace app
