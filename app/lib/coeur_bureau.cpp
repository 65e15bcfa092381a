#include "app/lib/coeur_bureau.h"

#include "app/lib/branchement.h"
#include "app/lib/table_commandes.h"

namespace app {

void installer_coeur(Coquille& c) {
  installer_commandes(c.commandes);
  c.app.emettre_evenement = [&c](const std::string& evenement, const std::string& donnees) {
    emettre(c, evenement, donnees);
  };
  // The dictation flow, after the table: it gives `transcrire_fichier` its body.
  brancher_flux(c);
}

}  // namespace app
