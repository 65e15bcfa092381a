// The system's desktop, and every maker of its real means: what the program
// hands to the flow's wiring and to the commands that reach the desktop.
#pragma once

#include <filesystem>
#include <string>

#include "app/demarrage/bureau.h"
#include "app/flux/moyens.h"
#include "app/flux/redaction.h"
#include "app/reglages/commandes_reglages.h"
#include "moteurs/redaction/moyens_redaction.h"
#include "noyau/resultat.h"
#include "plateforme/horloge.h"

namespace app {

// The session's: the sound theme, the output volume on the sound server,
// the microphone, the X11 clipboard, the helper beside this program, the
// user's folders, ffmpeg and the system's disk, the loaded engine, the
// release model, the Secret Service, the environment and libcurl, the
// drafting services on them timed on `horloge`, xdg-open.
Bureau bureau_systeme(plateforme::Horloge& horloge);

// The helper at `chemin`, each call bounded as the helper's client bounds it
// (a request of a right, as long as the user may take to answer).
MoyensAide aide_merlodin(const std::string& chemin);

// The user's own: $HOME (else the password database's) and the desktop's.
MoyensDossiers dossiers_de_l_utilisateur();

// The loaded engine's own.
MoyensMoteur moteur_de_transcription();

// The service the keyring and the environment of `moyens` name, its model
// called over HTTP, timed on `horloge`.
MoyensRedaction redaction_du_systeme(const moteurs::redaction::Moyens& moyens, plateforme::Horloge& horloge);

// Starts the desktop's opener (xdg-open, found on the search path) with
// `cible` as its only argument and returns without waiting for it (a thread
// of its own reaps it, polling on `horloge`); the failure is the system's
// reason it could not start.
noyau::Resultat<void> ouvrir_avec_le_bureau(const std::filesystem::path& cible, plateforme::Horloge& horloge);

// The settings commands' real services: the autostart entry, the provider of
// the credentials `bureau` keeps, its helper, the desktop's settings
// programs, the embedded pages.
ServicesReglages services_reglages_systeme(const Bureau& bureau);

}  // namespace app
