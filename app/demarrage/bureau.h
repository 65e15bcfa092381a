// The desktop the program stands on, as one record of needs: the sound
// theme, the output volume, the microphone, the clipboard, the helper
// program at one path (the selection, the window and field readings, the
// paste and its keys, the M4A export, reading aloud), the home and
// documents folders, the audio converter and the disk it watches, the
// speech engine's transcription and where its model comes from, the
// keyring, environment and HTTP clients of the drafting engines, the
// drafting services as the job calls them, and the desktop's opener. The
// start-up builds the system's (`bureau_systeme.h`) and hands it to the
// flow's wiring and to the commands that reach the desktop; a test bench
// hands doubles. None has a value of its own: one nobody gave stops the
// program with its name when it is used, never falling back to the real
// desktop.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "app/coquille/modele.h"
#include "app/coeur/besoin.h"
#include "app/flux/moyens.h"
#include "app/flux/redaction.h"
#include "moteurs/audio.h"
#include "moteurs/redaction/moyens_redaction.h"
#include "noyau/resultat.h"
#include "plateforme/presse_papiers.h"
#include "plateforme/sons.h"

namespace app {

struct Bureau {
  ObjetBureau<plateforme::Sons> sons{"sons"};
  // The output volume lowered (when the flag is set) while the microphone
  // records, and put back.
  Besoin<void(bool baisser)> baisser_volume{"son.baisser_volume"};
  Besoin<void()> retablir_volume{"son.retablir_volume"};
  Besoin<noyau::Resultat<moteurs::Capture>(std::span<const std::string> preferes)> ouvrir_micro{"son.ouvrir_micro"};
  ObjetBureau<plateforme::AccesPressePapiers> presse_papiers{"presse_papiers"};
  MoyensAide aide;
  MoyensDossiers dossiers;
  MoyensConversion conversion;
  MoyensMoteur moteur;
  // Where the speech model is downloaded from, and its checksum.
  Donnee<SourceModele> modele{"modele"};
  // The keyring, the environment, the HTTP clients, the clock and the
  // services' addresses of the account commands and the webhook.
  ObjetBureau<const moteurs::redaction::Moyens> moyens_redaction{"compte.moyens"};
  MoyensRedaction redaction;
  // Opens an absolute path with the desktop, without waiting.
  Besoin<noyau::Resultat<void>(const std::filesystem::path&)> ouvrir{"ouvrir"};
};

}  // namespace app
