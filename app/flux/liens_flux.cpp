/*
 * Builds a LiensFlux whose callbacks forward to the shell's tray and translation functions and to
 * the helper and microphone of `moteurs`; members not assigned here keep the struct's defaults.
 */
#include "app/flux/liens_flux.h"

#include "app/coquille/icone.h"
#include "app/coquille/langue.h"
#include "app/coeur/application.h"
#include "app/coquille/menu.h"
#include "moteurs/client_aide.h"

namespace app {

LiensFlux liens_application(Application& app) {
  LiensFlux l;
  // Captured by reference: `app` must outlive the record and its copies.
  l.afficher_etat = [&app](std::string_view symbole, std::string_view message) {
    afficher_etat(app, symbole, message);
  };
  l.traduire = [](std::string_view texte) { return traduire(texte); };
  l.texte_infobulle = [&app] { return texte_infobulle(app); };
  l.chemin_aide = [] { return moteurs::chemin_aide(); };
  l.lire_selection = [](const std::string& chemin) { return moteurs::lire_selection(chemin); };
  l.ouvrir_micro = [](std::span<const std::string> preferes) {
    return moteurs::ouvrir_micro(preferes);
  };
  l.dossier_donnees = app.dossier_donnees();
  // Without a data folder the settings path stays empty too.
  if (l.dossier_donnees) l.chemin_reglages = *l.dossier_donnees / "reglages.json";
  return l;
}

}  // namespace app
