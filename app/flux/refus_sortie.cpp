/*
 * Turns away a start once the exit flag is raised; a false answer leaves sound and tray untouched,
 * so the caller simply goes on.
 */
#include "app/flux/refus_sortie.h"

#include "app/coeur/application.h"

namespace app {

namespace {

const char* const TEXTE_SORTIE = "Quillora se ferme : relancez-le pour dicter de nouveau";

}  // namespace

bool refuser_pendant_sortie(Application& app, const MoyensSon& son, const MoyensIcone& icone) {
  if (!app.etat.sortie_demandee.load()) return false;
  son.jouer("Funk");
  icone.afficher_etat("⚠", app.langue.traduire(TEXTE_SORTIE));
  return true;
}

}  // namespace app
