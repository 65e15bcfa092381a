/*
 * Ties one desktop shortcut to each mode and turns its presses and releases into starts and stops
 * of the mode's action. A registration is checked against the shared table of texts, then offered
 * to the desktop, and the table is written only once the desktop accepted. Events come back
 * through the registered callback to the press records, where a release is judged against the
 * press stored before it.
 */
#include "app/coquille/raccourcis_modes.h"

#include <utility>

#include "app/coquille/langue.h"
#include "app/coeur/application.h"
#include "app/coeur/occupation.h"
#include "app/coquille/etat_coquille.h"
#include "app/coquille/menu.h"
#include "noyau/langues.h"

namespace app {

noyau::Resultat<void> enregistrer_raccourci(Application& app, EtatCoquille& coquille, noyau::Mode mode,
                                            const std::string& texte) {
  plateforme::Raccourcis* desktop = coquille.raccourcis;
  const std::size_t indice = noyau::indice_du_mode(mode);
  if (desktop == nullptr || indice >= noyau::nombre_de_modes) return noyau::Erreur{"raccourcis indisponibles"};
  std::string ancien;
  bool pris = false;
  coquille.textes_raccourcis.avec([&](const auto& textes) {
    ancien = textes[indice];
    // The mode's own entry is skipped, so giving a mode the text it already has is not a conflict.
    for (std::size_t autre = 0; autre < noyau::nombre_de_modes; ++autre)
      if (autre != indice && textes[autre] == texte) pris = true;
  });
  if (pris) return noyau::Erreur{"ce raccourci est déjà utilisé pour un autre mode"};

  auto rappel = [&app, &coquille, mode](plateforme::Geste g) { sur_raccourci_mode(app, coquille, mode, g); };
  // The old text must go first: with an unchanged text, unregistering after the new registration
  // would remove the shortcut just made.
  if (!ancien.empty()) (void)desktop->desenregistrer(ancien);
  if (auto r = desktop->enregistrer(texte, rappel); !r) {
    // The table was not touched yet, so it still holds the old text that is put back here.
    if (!ancien.empty()) (void)desktop->enregistrer(ancien, rappel);
    const noyau::PaireModele paires[] = {{"nouveau", texte}, {"e", r.message()}};
    return noyau::Erreur{noyau::remplir_modele("raccourci « {nouveau} » refusé : {e}", paires)};
  }
  coquille.textes_raccourcis.avec([&](auto& textes) { textes[indice] = texte; });
  if (app.zone() != nullptr) {
    const std::string infobulle = texte_infobulle(app, coquille);
    // The tray is looked up again when the task runs, instead of capturing the pointer tested
    // above.
    app.boucle().executer([&app, infobulle] {
      if (auto* zone = app.zone()) zone->definir_infobulle(infobulle);
    });
  }
  return {};
}

void enregistrer_raccourcis_modes(Application& app, EtatCoquille& coquille, const noyau::Reglages& reglages,
                                  std::ostream& erreurs) {
  const noyau::Reglages defauts = noyau::reglages_par_defaut();
  for (const noyau::Mode mode : noyau::tous_les_modes) {
    auto r = enregistrer_raccourci(app, coquille, mode, noyau::raccourci_du_mode(reglages, mode));
    if (r) continue;
    erreurs << "Quillora : " << r.message() << " — retour au raccourci par défaut\n";
    // The default can be refused too, for example when an earlier mode was given that very text;
    // the loop still goes on to the next mode.
    r = enregistrer_raccourci(app, coquille, mode, noyau::raccourci_du_mode(defauts, mode));
    if (!r) erreurs << "Quillora : " << r.message() << "\n";
  }
}

void Appuis::sur_raccourci(const Actions& actions, noyau::Mode mode, plateforme::Geste geste) {
  const std::size_t indice = noyau::indice_du_mode(mode);
  if (indice >= appuis_.size()) return;
  if (geste == plateforme::Geste::appui) {
    {
      // The lock covers only this look at the record. The action below runs unlocked, because a
      // std::mutex cannot be taken twice by one thread if the action leads back here.
      std::lock_guard verrou(verrou_);
      if (appuis_[indice].moment) return;  // no release since the last press
    }
    // Read before the action, which may change it: idle before and recording after means this
    // press started the recording, while a press that stops one gives false and its release does
    // nothing.
    const bool avant = actions.mode_actif(mode);
    actions.lancer_action(mode);
    // Timed once the action has returned, so a slow start does not count towards the hold.
    const auto moment = actions.horloge->maintenant();
    const bool a_demarre = !avant && actions.mode_actif(mode);
    std::lock_guard verrou(verrou_);
    appuis_[indice] = Appui{moment, a_demarre};
    return;
  }
  Appui appui;
  {
    std::lock_guard verrou(verrou_);
    // Taking and clearing the record in one step lets the next press through and leaves a repeated
    // release nothing to act on.
    appui = std::exchange(appuis_[indice], Appui{});
  }
  if (!appui.moment) return;
  const auto ecoule = actions.horloge->maintenant() - *appui.moment;
  if (ecoule < plateforme::Horloge::Duree::zero()) return;  // the clock went backwards
  // Held 600 ms stops the recording, 599 ms leaves it running. The last test matters because the
  // action is a toggle: if the recording already ended some other way, calling it would start a
  // new one.
  if (appui.a_demarre && ecoule >= DUREE_TENUE && actions.mode_actif(mode)) actions.lancer_action(mode);
}

void sur_raccourci_mode(Application& app, EtatCoquille& coquille, noyau::Mode mode, plateforme::Geste geste) {
  const Appuis::Actions actions{[&coquille](noyau::Mode m) { coquille.lancer_action(m); },
                                [&app](noyau::Mode m) { return mode_enregistre(app, m); }, &app.horloge()};
  coquille.appuis.sur_raccourci(actions, mode, geste);
}

std::string raccourci_du_mode(const EtatCoquille& coquille, noyau::Mode mode) {
  const std::size_t indice = noyau::indice_du_mode(mode);
  const auto textes = coquille.textes_raccourcis.copie();
  return indice < textes.size() ? textes[indice] : std::string();
}

void armer_echap(Application& app, EtatCoquille& coquille, const std::string& touche,
                 std::function<void(plateforme::Geste)> gestionnaire) {
  // The shell is captured by reference and must outlive the task; the key and the handler travel
  // by value.
  app.boucle().executer([&coquille, touche, gestionnaire = std::move(gestionnaire)] {
    auto* raccourcis = coquille.raccourcis;
    if (raccourcis == nullptr) return;
    (void)raccourcis->enregistrer(touche, gestionnaire);
  });
}

void desarmer_echap(EtatCoquille& coquille) {
  auto* raccourcis = coquille.raccourcis;
  if (raccourcis == nullptr) return;
  (void)raccourcis->desenregistrer(noyau::ECHAP);
  (void)raccourcis->desenregistrer(noyau::ECHAP_CONTROLE);
}

}  // namespace app
