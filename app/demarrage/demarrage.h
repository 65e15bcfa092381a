// Start-up of the application: the state, the shortcuts, the command
// dispatcher and its bridge, both windows (created hidden), the tray item
// with its menu, the icon animation and, when configured, the update thread;
// then the event loop.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/coeur/application.h"
#include "app/coeur/commandes.h"
#include "app/coeur/configuration.h"
#include "app/coeur/pont.h"
#include "app/coquille/evenements_menu.h"
#include "app/coquille/maj.h"
#include "app/coquille/raccourcis_modes.h"
#include "plateforme/dialogue_fichier.h"
#include "plateforme/http.h"
#include "plateforme/fenetres_web.h"

namespace app {

// What the start-up builds and keeps for the life of the process.
struct Coquille {
  explicit Coquille(plateforme::Boucle& boucle) : app(boucle) {}
  Application app;
  ContexteApplication contexte;
  TableCommandes commandes;
  std::unique_ptr<Pont> pont;
  std::map<std::string, std::unique_ptr<plateforme::FenetreWeb>> fenetres;
  std::unique_ptr<plateforme::ZoneNotification> zone;
  std::unique_ptr<plateforme::Raccourcis> raccourcis;
  std::unique_ptr<plateforme::DialogueFichier> dialogue;
  // The update check runs only with both (and a well-formed built-in
  // address): the HTTP client and the installer of the verified archive.
  std::unique_ptr<plateforme::ClientHttp> http;
  std::unique_ptr<Installateur> installateur;
  // Ends the event loop (the start-up gives GTK's); the exit work follows.
  // A request to quit calls it once the notes under way have ended.
  std::function<void()> finir_boucle = [] {};
  // Whether a dictation or a note records, or a drafting runs.
  std::function<bool()> occupe = [this] { return app.etat.redaction_en_cours.copie(); };
  // The dictation flow's entry points and long-lived work, as the start-up
  // calls them; `brancher_flux` (app/demarrage/branchement.h) points them at
  // the flow, and `installer_coeur` (app/demarrage/coeur_bureau.h) points
  // `fil_etat_webhook` at the start-up's refresh of the team webhook's
  // approval.
  std::function<void(noyau::Mode mode)> lancer_action = [](noyau::Mode) {};
  std::function<bool(noyau::Mode mode)> mode_actif = [](noyau::Mode) { return false; };
  std::function<void()> fil_modele = [] {};
  std::function<void()> purger_historique = [] {};
  // Removes what a killed run left beside the data files and in the note
  // folders; on a thread of its own at start.
  std::function<void()> retirer_restes = [] {};
  // Completes, on a thread of the flow, the voice notes an earlier run left
  // without their card; returns at once. Called once the model thread has
  // ended (nothing happens without an engine).
  std::function<void()> reprendre_notes = [] {};
  std::function<void()> fil_etat_webhook = [] {};
  std::function<void()> recoller = [] {};
  std::function<void()> annuler = [] {};
  // The audio-file dialog's answer (none: cancelled), on a thread of its own.
  std::function<void(std::optional<std::string> chemin)> fichier_audio_choisi = [](std::optional<std::string>) {};
  // The flow's wiring (`brancher_flux`), shared with the threads it starts.
  std::shared_ptr<void> branchement;
  // The press records of the mode shortcuts, with the press-or-hold rule.
  Appuis appuis{Appuis::Actions{[this](noyau::Mode m) { lancer_action(m); },
                                [this](noyau::Mode m) { return mode_actif(m); }, &plateforme::horloge_systeme()}};
  // Called on the main thread for each press and release of a mode
  // shortcut.
  std::function<void(noyau::Mode mode, plateforme::Geste geste)> sur_raccourci =
      [this](noyau::Mode mode, plateforme::Geste geste) { appuis.sur_raccourci(mode, geste); };
};

// What the tray menu hands over to, in this shell.
ActionsMenu actions_menu(Coquille& c);

// Opens the audio-file dialog and returns at once; the answer goes to
// `fichier_audio_choisi` on a thread of its own.
void choisir_fichier_audio(Coquille& c);

// The running shell; valid once the start-up hook has run.
Coquille& coquille();

// Sends the event to the pages of every window (or of `fenetre` only).
void emettre(Coquille& c, const std::string& evenement, const std::string& donnees_json,
             const std::string& fenetre = "");

// Shows the settings window in the task bar and gives it the focus.
void ouvrir_fenetre_reglages(Coquille& c);

// Names the settings window's title buttons in the interface language (the
// table loaded last); on the main loop.
void nommer_boutons_reglages(Coquille& c);

// What a caller adds around the start-up hook, on the main thread:
// `avant_preparation` once the windows exist (services such as the HTTP
// client go in there), `apres_preparation` once everything runs (the test
// build's hook).
struct Crochets {
  std::function<void(Coquille&)> avant_preparation;
  std::function<void(Coquille&)> apres_preparation;
};

// Runs the body of a thread the program starts: whatever it throws ends
// there, with one line on standard error naming the thread, and never
// ends the process.
void executer_fil(const char* fil, const std::function<void()>& corps) noexcept;

// Builds and runs the application; returns the event loop's exit status.
int demarrer_application(int argc, char** argv, const Crochets& crochets = {});

}  // namespace app
