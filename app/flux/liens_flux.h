// What reading aloud, voice notes and audio-file transcription call in the
// rest of the flow and the shell: the tray state, sounds, the cancel
// shortcut, rights, the journal, events to the windows, the live strip's
// hooks, the helper and the microphone. The start-up fills it with the real
// services; tests give doubles. Every member may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "moteurs/audio.h"
#include "moteurs/notes.h"
#include "noyau/notes.h"
#include "noyau/resultat.h"
#include "plateforme/horloge.h"
#include "plateforme/sons.h"

namespace app {

struct LiensFlux {
  plateforme::Sons* sons = &plateforme::sons_systeme();
  plateforme::Horloge* horloge = &plateforme::horloge_systeme();

  // The tray item's symbol and message (already translated).
  std::function<void(std::string_view, std::string_view)> afficher_etat;
  std::function<std::string(std::string_view)> traduire = [](std::string_view t) {
    return std::string(t);
  };
  // The tooltip of the idle icon.
  std::function<std::string()> texte_infobulle = [] { return std::string(); };

  // A dictation or a note records, or a drafting runs.
  std::function<bool()> occupe = [] { return false; };
  std::function<void()> armer_echap = [] {};
  std::function<void()> relacher_echap = [] {};

  // Rights of a mode: the check that shows its own refusal; and the refusal
  // check after an empty selection, true when some right is granted.
  std::function<bool(int)> verifier_droits_mode = [](int) { return true; };
  std::function<bool(int)> refus_si_sans_droits = [](int) { return true; };

  std::function<std::string()> chemin_aide;
  std::function<std::optional<std::string>(const std::string&)> lire_selection;
  // The usage journal's entry of a mode that only counts characters.
  std::function<void(std::string_view, std::uint64_t)> journaliser = [](std::string_view,
                                                                        std::uint64_t) {};

  // The settings file; none: defaults.
  std::optional<std::filesystem::path> chemin_reglages;
  // The application data folder (notes base without a home folder, the
  // converted file of an import).
  std::optional<std::filesystem::path> dossier_donnees;
  // The home folder; none when there is none.
  std::function<std::optional<std::filesystem::path>()> dossier_maison;

  // Events to every window ("notes-changees", "montrer-notes").
  std::function<void(std::string_view)> emettre = [](std::string_view) {};
  std::function<void()> ouvrir_fenetre_reglages = [] {};
  std::function<void(const noyau::EntreeNote&)> publier_note = [](const noyau::EntreeNote&) {};

  // The capture around a note: its level for the icon, the output volume,
  // the live strip, and the tick of a recording (pause, muted microphone,
  // live text).
  std::function<noyau::Resultat<moteurs::Capture>(std::span<const std::string>)> ouvrir_micro;
  std::function<void(moteurs::Capture*)> partager_niveau = [](moteurs::Capture*) {};
  std::function<void()> baisser_volume = [] {};
  std::function<void()> retablir_volume = [] {};
  std::function<void()> ouvrir_bande = [] {};
  std::function<void()> memoriser_position_bande = [] {};
  std::function<void(moteurs::Capture&)> tic_capture = [](moteurs::Capture&) {};

  // A dictation records right now (its session is held).
  std::function<bool()> dictee_enregistre = [] { return false; };
  // The transcription of note pieces and imports.
  moteurs::FonctionTranscription transcrire = moteurs::transcrire_segments_note;

  // The audio converter for files the WAV import cannot read.
  std::string convertisseur = "/usr/bin/ffmpeg";
  // Runs the note export; tests may run it inline.
  std::function<void(std::function<void()>)> detacher;
};

class Application;

// The links on the shell's own services: tray state and tooltip,
// translation, the helper beside the executable, the selection, the
// settings and data folders of `app`, the session's microphone. What the
// rest of the flow owns (the busy test, the cancel shortcut, rights, the
// journal, the strip, the volume, publication, events) is set by the caller.
LiensFlux liens_application(Application& app);

}  // namespace app
