/*
 * Wires one Coquille's commands, events and shortcut callback, then starts a detached watcher;
 * each of these keeps a reference to it, so it must outlive them.
 */
#include "app/lib/coeur_bureau.h"

#include <thread>

#include "app/commandes_reglages.h"
#include "app/lib/table_commandes.h"

namespace app {

void installer_coeur(Coquille& c) {
  installer_commandes(c.commandes);
  c.app.emettre_evenement = [&c](const std::string& evenement, const std::string& donnees) {
    emettre(c, evenement, donnees);
  };
  brancher_commandes_reglages(c.commandes, services_reglages_systeme([&c](std::size_t mode, plateforme::Geste g) {
    c.sur_raccourci(mode, g);
  }));
  std::thread([&c] { veiller_droits(c.app); }).detach();
}

}  // namespace app
