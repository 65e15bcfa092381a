#include "app/coeur/arret.h"

#include "app/coeur/application.h"
#include "plateforme/processus.h"

namespace app {

void sur_evenement_application(Application& app, EvenementApplication evenement) {
  if (evenement != EvenementApplication::sortie) return;
  (void)app.etat.moteur.echanger(nullptr);
  // The pair is taken out under the lock and the child dealt with after:
  // a reading that ends meanwhile finds the slot empty and leaves it so.
  auto lecture = app.etat.lecture_en_cours.echanger(std::nullopt);
  if (lecture) lecture->second.tuer();
  // Any other child still running (an audio conversion, the helper's
  // export) ends with the program; its owner reaps it.
  plateforme::tuer_enfants_en_cours();
}

}  // namespace app
