// The system's desktop, and the makers of its real means: what the program
// hands to the flow's wiring and to the commands that reach the desktop.
#pragma once

#include <string>

#include "app/demarrage/bureau.h"
#include "app/flux/moyens.h"
#include "app/flux/redaction.h"
#include "plateforme/horloge.h"

namespace app {

// The session's: the sound theme, the output volume on the sound server,
// the microphone, the X11 clipboard, the helper beside this program, the
// user's folders, ffmpeg and the system's disk, the loaded engine, the
// release model, the Secret Service, the environment and libcurl, the
// drafting services timed on `horloge`, xdg-open.
Bureau bureau_systeme(plateforme::Horloge& horloge);

// The helper at `chemin`, each call bounded as the helper's client bounds it.
MoyensAide aide_merlodin(const std::string& chemin);

// The user's own: $HOME (else the password database's) and the desktop's.
MoyensDossiers dossiers_de_l_utilisateur();

// The loaded engine's own.
MoyensMoteur moteur_de_transcription();

// The system's: the service the keyring and the environment name, its
// model called over HTTP, timed on `horloge`.
MoyensRedaction redaction_du_systeme(plateforme::Horloge& horloge);

}  // namespace app
