#include "app/lib/coeur_bureau.h"

#include "app/commandes_compte.h"
#include "app/lib/table_commandes.h"

namespace app {

void installer_coeur(Coquille& c) {
  installer_commandes(c.commandes);
  c.app.emettre_evenement = [&c](const std::string& evenement, const std::string& donnees) {
    emettre(c, evenement, donnees);
  };
  // Account, team and webhook commands; the start-up's approval refresh.
  const ServicesCompte compte = services_compte(c.app);
  brancher_commandes_compte(c.commandes, compte);
  c.fil_etat_webhook = [compte] { fil_etat_webhook(compte); };
}

}  // namespace app
