/*
 * Asks for the data folder at each call and leaves the reading of both files to the store.
 */
#include "app/coeur/lecture_carnet.h"

#include "app/coeur/application.h"

namespace app {

noyau::Resultat<noyau::Carnet> charger_carnet(const Application& app) {
  auto dossier = app.dossier_donnees();
  if (!dossier) return noyau::Erreur{"dossier de données introuvable : ni XDG_DATA_HOME ni HOME"};
  return app.magasin.lire_carnet(*dossier / "profils.json", *dossier / "profil.json");
}

}  // namespace app
