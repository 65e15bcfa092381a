// Start-up of the application: the state, the shortcuts, the command
// dispatcher and its bridge, both windows (created hidden), the tray item
// with its menu, the icon animation and, when configured, the update thread;
// then the event loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/coeur/application.h"
#include "app/coeur/commandes.h"
#include "app/coeur/configuration.h"
#include "app/coeur/pont.h"
#include "app/coquille/etat_coquille.h"
#include "app/coquille/evenements_menu.h"
#include "app/coquille/maj.h"
#include "app/coquille/raccourcis_modes.h"
#include "app/coquille/baisse_volume.h"
#include "app/flux/etat_flux.h"
#include "app/reglages/commandes_reglages.h"
#include "app/coeur/besoin.h"
#include "plateforme/dialogue_fichier.h"
#include "plateforme/http.h"
#include "plateforme/session.h"
#include "plateforme/fenetres_web.h"

namespace app {

// What the start-up builds and keeps for the life of the process.
struct Racine {
  explicit Racine(plateforme::Boucle& boucle) : app(boucle) {}
  // The flow's, the shell's and the settings commands' own state, before
  // the application: a thread that outlives a test's instance finds the
  // application gone (`vivante`) before its floor's record goes.
  EtatFlux etat_flux;
  EtatCoquille etat_coquille;
  EtatReglages etat_reglages;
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
  Besoin<void()> finir_boucle{"racine.finir_boucle"};
  // Whether a dictation or a note records, or a drafting runs.
  std::function<bool()> occupe = [this] { return app.etat.redaction_en_cours.copie(); };
  // The shell's entry points into the dictation flow and its long-lived
  // work, as the start-up calls them: needs, as the flow's are, so that one
  // nobody bound stops the program with its name. `brancher_flux`
  // (app/demarrage/branchement.h) binds them to the flow, with the shell's
  // own `EtatCoquille::lancer_action`, which a mode shortcut's press calls,
  // and `installer_coeur` (app/demarrage/coeur_bureau.h) binds
  // `fil_etat_webhook` to the start-up's refresh of the team webhook's
  // approval.
  Besoin<void()> fil_modele{"racine.fil_modele"};
  Besoin<void()> purger_historique{"racine.purger_historique"};
  // Removes what a killed run left beside the data files and in the note
  // folders; on a thread of its own at start.
  Besoin<void()> retirer_restes{"racine.retirer_restes"};
  // Completes, on a thread of the flow, the voice notes an earlier run left
  // without their card; returns at once. Called once the model thread has
  // ended (nothing happens without an engine).
  Besoin<void()> reprendre_notes{"racine.reprendre_notes"};
  Besoin<void()> fil_etat_webhook{"racine.fil_etat_webhook"};
  Besoin<void()> recoller{"racine.recoller"};
  Besoin<void()> annuler{"racine.annuler"};
  // The audio-file dialog's answer (none: cancelled), on a thread of its own.
  Besoin<void(std::optional<std::string> chemin)> fichier_audio_choisi{"racine.fichier_audio_choisi"};
  // The flow's wiring (`brancher_flux`), shared with the threads it starts.
  std::shared_ptr<void> branchement;
  // The number of the next event listener a page registers.
  std::atomic<std::uint64_t> prochain_ecouteur{1};
  // The session bus's name of the program, held from the start to the end
  // of the process.
  std::unique_ptr<plateforme::InstanceUnique> instance;
};

// What the tray menu hands over to, in this shell.
ActionsMenu actions_menu(Racine& c);

// Opens the audio-file dialog and returns at once; the answer goes to
// `fichier_audio_choisi`, which starts the file's thread.
void choisir_fichier_audio(Racine& c);

// Sends the event to the pages of every window (or of `fenetre` only).
void emettre(Racine& c, const std::string& evenement, const std::string& donnees_json, const std::string& fenetre = "");

// Shows the settings window in the task bar and gives it the focus.
void ouvrir_fenetre_reglages(Racine& c);

// Names the settings window's title buttons in the interface language (the
// table loaded last); on the main loop.
void nommer_boutons_reglages(Racine& c);

// What a caller adds around the start-up hook, on the main thread:
// `avant_preparation` once the windows exist (services such as the HTTP
// client go in there), `apres_preparation` once everything runs (the test
// build's hook).
struct Crochets {
  std::function<void(Racine&)> avant_preparation;
  std::function<void(Racine&)> apres_preparation;
};

// Builds the application in `racine` (made on the GLib main loop, and
// kept for the life of the process: the detached threads use it to the end)
// and runs it; returns the event loop's exit status.
int demarrer_application(Racine& racine, int argc, char** argv, const Crochets& crochets = {});

}  // namespace app
