// Joins the dictation flow to the running shell: the flow's means are
// filled once and shared by every thread it starts, and the shell's entry
// points (shortcut actions, menu actions, the model thread, the audio-file
// dialog's answer) are pointed at the flow.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/demarrage/demarrage.h"
#include "app/coquille/modele.h"
#include "app/flux/redaction.h"
#include "app/flux/publication_webhook.h"
#include "app/flux/moyens.h"
#include "moteurs/audio.h"
#include "noyau/resultat.h"
#include "plateforme/presse_papiers.h"
#include "plateforme/sons.h"

namespace app {

// What a build may choose for the flow; the shipped program keeps the
// defaults (the sound theme, the release model, the system's drafting means).
struct OptionsFlux {
  plateforme::Sons* sons = &plateforme::sons_systeme();
  SourceModele modele = source_modele_integree();
  std::optional<MoyensRedaction> redaction;
  // The desktop's means under the flow, each left empty for the system's
  // own: the microphone, the selection as the helper copies it, the
  // clipboard, the window reading at a dictation's start, the helper's paste
  // keys and its reading of the focused field after them.
  std::function<noyau::Resultat<moteurs::Capture>(std::span<const std::string> preferes)> ouvrir_micro;
  std::function<std::optional<std::string>()> lire_selection;
  plateforme::AccesPressePapiers* presse_papiers = nullptr;
  std::function<noyau::Resultat<noyau::LectureBrute>()> lire_fenetre;
  std::function<noyau::Resultat<FinCollage>(const std::vector<std::string>& arguments)> coller;
  std::function<noyau::Resultat<noyau::LectureBrute>()> lire_champ;
  // The program that converts an audio file; empty: the flow's own (ffmpeg).
  std::string convertisseur;
  // The transcription of notes and audio files; empty: the engine's.
  moteurs::FonctionTranscription transcrire_note;
};

// Fills the flow's means and binds the shell's `sur_raccourci` (press or
// hold, on `c.horloge_appuis`, then the flow's mode action), `fil_modele`,
// `purger_historique`, `retirer_restes`, `reprendre_notes`, `recoller`,
// `annuler`, `fichier_audio_choisi` and `app.jouer_son`. Main
// thread, before the start-up hook runs; a second call replaces the first
// wiring whole. The wiring is kept in `c.branchement` and by every thread the
// flow starts through it, so it outlives them.
void brancher_flux(Coquille& c, const OptionsFlux& options = {});

// The account's means (webhook and settings page) of the running
// application.
MoyensCompte moyens_compte(Application& app);

// Waits, at most `limite`, until no thread the flow started through any
// wiring of the shell still runs; false when some still do. For whoever
// ends the shell while the process goes on (the tests): those threads use
// the shell too.
bool attendre_fils_du_flux(Coquille& c, std::chrono::milliseconds limite);

}  // namespace app
