// The desktop the program stands on, as one record of needs: the flow's
// records of the desktop (the sounds, the output volume and the microphone;
// the clipboard; the helper program at one path, from the selection to the
// rights and the settings page's requests; the home and documents folders;
// the speech engine's transcription; the audio converter and the disk it
// watches; the drafting services as the job calls them), and beside them
// where the speech model comes from, the keyring, environment and HTTP
// clients of the drafting engines, and the desktop's opener. The start-up
// builds the system's (`bureau_systeme.h`) once; the flow's means point at
// it, and the commands that reach the desktop take theirs from it; a test
// bench hands doubles. None has a value of its own: one nobody gave stops
// the program with its name when it is used, never falling back to the real
// desktop.
#pragma once

#include <filesystem>
#include <functional>

#include "app/coquille/modele.h"
#include "app/coeur/besoin.h"
#include "app/flux/moyens.h"
#include "moteurs/redaction/moyens_redaction.h"
#include "noyau/resultat.h"

namespace app {

struct Bureau : BureauDuFlux {
  // Where the speech model is downloaded from, and its checksum.
  Donnee<SourceModele> modele{"modele"};
  // The keyring, the environment, the HTTP clients, the clock and the
  // services' addresses of the account commands, the webhook and the
  // drafting services.
  ObjetBureau<const moteurs::redaction::Moyens> moyens_redaction{"compte.moyens"};
  // Opens an absolute path with the desktop, without waiting.
  Besoin<noyau::Resultat<void>(const std::filesystem::path&)> ouvrir{"ouvrir"};
};

}  // namespace app
