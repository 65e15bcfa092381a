#include "app/demarrage/coeur_bureau.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "app/reglages/commandes_compte.h"
#include "app/reglages/commandes_historique.h"
#include "app/reglages/commandes_notes.h"
#include "app/reglages/commandes_reglages.h"
#include "app/demarrage/branchement.h"
#include "app/demarrage/bureau_systeme.h"
#include "app/reglages/table_commandes.h"
#include "noyau/fils.h"

namespace app {

void installer_coeur(Racine& c, Bureau bureau_systeme) {
  const auto bureau = std::make_shared<Bureau>(std::move(bureau_systeme));
  installer_commandes(c.commandes, c.etat_coquille);
  c.app.emettre_evenement = [&c](const std::string& evenement, const std::string& donnees) {
    emettre(c, evenement, donnees);
  };
  // The rights, as the helper reads them.
  c.etat_coquille.lire_droits = [bureau] { return bureau->aide.lire_droits(); };
  // The dictation flow, after the table: it gives `transcrire_fichier` its body.
  brancher_flux(c, bureau);
  // History and notes commands, on the desktop's records (its clipboard,
  // folders and drafting services), its opener and GTK's folder chooser.
  brancher_commandes_historique(c.commandes, ServicesHistorique(bureau));
  ServicesNotes notes(bureau);
  notes.ouvrir = [bureau](const std::filesystem::path& cible) { return bureau->ouvrir(cible); };
  notes.dialogue = c.dialogue.get();
  brancher_commandes_notes(c.commandes, std::move(notes));
  // Account, team and webhook commands; the start-up's approval refresh.
  const MoyensCompte compte = moyens_compte(c, *bureau);
  brancher_commandes_compte(c.commandes, compte);
  c.fil_etat_webhook = [compte] { fil_etat_webhook(compte); };
  ServicesReglages reglages = services_reglages_systeme(*bureau);
  reglages.langue_changee = [&c] { nommer_boutons_reglages(c); };
  brancher_commandes_reglages(c.commandes, std::move(reglages), c.etat_reglages, c.etat_coquille);
  (void)noyau::lancer_fil("droits", [&c] { veiller_droits(c.app, c.etat_reglages, c.etat_coquille); });
}

}  // namespace app
