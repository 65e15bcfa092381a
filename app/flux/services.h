// What the dictation flow needs of the rest of the application, in one place.
//
// - `MoyensBureau`: the desktop's means under the flow (threads and clock,
//   sounds, the tray state and translation, the output volume, the
//   microphone, the clipboard, the helper program, the rights, the cancel
//   shortcut, the engines' runs, the usage journal, the live strip), one
//   signature per need. The composition root fills it once at start-up and
//   every record below shares it; tests give recording doubles. The defaults
//   are the desktop's own where a library gives them (the helper, the
//   microphone, the clipboard, the clock) and do nothing where only the
//   shell can (sounds, the tray, rights, volume, the strip).
// - `ServicesFlux`: what only the mode actions, the session and its capture
//   thread reach (reading aloud, notes, the re-paste, the job run after a
//   stop, the windows).
// - `ServicesTache`: what only the end of a dictation reaches (the history,
//   the counter, the webhook, the loaded engine, the drafting services).
// - `LiensFlux`: what only reading aloud, voice notes and audio-file
//   transcription reach (the busy test, the data folders,
//   events to the windows, a note's strip ticks, the converter); every
//   member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/coeur/canal_note.h"
#include "app/coeur/session.h"
#include "app/flux/redaction.h"
#include "moteurs/audio.h"
#include "moteurs/notes.h"
#include "moteurs/transcription.h"
#include "noyau/historique.h"
#include "noyau/json.h"
#include "noyau/lecture.h"
#include "noyau/notes.h"
#include "noyau/reglages.h"
#include "noyau/resultat.h"
#include "plateforme/disque.h"
#include "plateforme/fenetres_web.h"
#include "plateforme/horloge.h"
#include "plateforme/presse_papiers.h"

namespace app {

class Application;

// A position of the strip window in logical pixels.
struct PositionBande {
  double x = 0;
  double y = 0;
};

using NiveauCapture = std::shared_ptr<std::atomic<std::uint32_t>>;

// How a helper run ended: exit status (none after a signal) and its output.
struct FinCollage {
  std::optional<int> statut;
  std::string sortie;
};

// The look of the tray icon a recording's pause handling sets.
enum class AspectIcone : std::uint8_t { enregistrement = 1, pause = 3 };

struct MoyensBureau {
  // --- threads and time
  plateforme::Horloge* horloge = &plateforme::horloge_systeme();
  // Starts a detached thread running `corps`.
  std::function<void(std::function<void()> corps)> lancer_fil;

  // --- sounds, the tray and translation
  std::function<void(std::string_view nom)> jouer_son = [](std::string_view) {};
  // The tray item's symbol and message (already translated).
  std::function<void(std::string_view symbole, std::string_view texte)> afficher_etat = [](std::string_view,
                                                                                           std::string_view) {};
  // The icon's look while a recording pauses or goes on.
  std::function<void(AspectIcone)> poser_icone = [](AspectIcone) {};
  // The tooltip of the idle icon.
  std::function<std::string()> texte_infobulle = [] { return std::string(); };
  // A native text in the interface language.
  std::function<std::string(std::string_view texte)> traduire = [](std::string_view t) { return std::string(t); };

  // --- the output volume: lowered when the flag is set, put back
  std::function<void(bool baisser)> baisser_volume = [](bool) {};
  std::function<void()> retablir_volume = [] {};

  // --- the microphone, and its level for the icon animation (null stops
  // following it)
  std::function<noyau::Resultat<moteurs::Capture>(std::span<const std::string> preferes)> ouvrir_micro;
  std::function<void(NiveauCapture)> partager_niveau = [](NiveauCapture) {};

  // --- the clipboard
  plateforme::AccesPressePapiers* presse_papiers = &plateforme::presse_papiers_x11();

  // --- the helper program: its path; the selection as it copies it; the
  // window reading at a dictation's start; the paste (arguments after
  // "coller"); a reading of the focused field in front (without the walk of
  // the window's texts); one press of Return
  std::function<std::string()> chemin_aide;
  std::function<std::optional<std::string>(const std::string& chemin_aide)> lire_selection;
  std::function<noyau::Resultat<noyau::LectureBrute>(const std::string& chemin_aide)> lire_fenetre;
  std::function<noyau::Resultat<FinCollage>(const std::vector<std::string>& arguments)> lancer_coller;
  std::function<noyau::Resultat<noyau::LectureBrute>()> lire_champ;
  std::function<void()> appuyer_entree;

  // --- rights: the check of a mode that shows its own refusal; the refusal
  // check after an empty selection, true when some right is granted (false:
  // it showed the permission notice itself); the cached rights byte
  // (screen 1, keys 2, known 4) and its refresh from the helper, which
  // answers the new byte
  std::function<bool(noyau::Mode)> verifier_droits_mode = [](noyau::Mode) { return true; };
  std::function<bool(noyau::Mode)> refus_si_sans_droits = [](noyau::Mode) { return true; };
  std::function<std::uint8_t()> droits_connus = [] { return std::uint8_t{0}; };
  std::function<std::uint8_t()> rafraichir_droits = [] { return std::uint8_t{0}; };

  // --- the cancel shortcut: registered for the running activity; released
  // unless a reading aloud still needs it; unregistered whatever runs
  std::function<void()> armer_echap = [] {};
  std::function<void()> relacher_echap = [] {};
  std::function<void()> desarmer_echap = [] {};
  // A dictation records right now (its session is held).
  std::function<bool()> dictee_enregistre = [] { return false; };

  // --- the engine's run of 16 kHz mono samples in a language with the
  // user's vocabulary
  std::function<noyau::Resultat<std::string>(const moteurs::Moteur&, std::span<const float>, std::string_view langue,
                                             const std::vector<std::string>& mots)>
      transcrire;
  // Whether the engine may be asked for that language ("auto" always).
  std::function<bool(const moteurs::Moteur&, std::string_view langue)> langue_connue;

  // --- the usage journal's entries
  std::function<void(const noyau::json::Valeur& entree)> journaliser = [](const noyau::json::Valeur&) {};

  // --- the live strip: shows it and gives where it was placed; its current
  // position (none when the window does not exist); hides it; advances the
  // strip's generation counter and answers its value before; sends an event
  // with its JSON payload to the strip's page; shows a short notice
  std::function<std::optional<PositionBande>()> placer_bande = [] { return std::optional<PositionBande>{}; };
  std::function<std::optional<PositionBande>()> position_bande = [] { return std::optional<PositionBande>{}; };
  std::function<void()> masquer_bande = [] {};
  std::function<std::uint64_t()> avancer_generation_bande = [] { return std::uint64_t{0}; };
  std::function<void(const std::string& evenement, const std::string& json)> emettre_direct = [](const std::string&,
                                                                                                 const std::string&) {};
  std::function<void(std::string_view texte)> montrer_avis_bande = [](std::string_view) {};

  MoyensBureau();
};

using Moyens = std::shared_ptr<MoyensBureau>;

// --- the session and its capture ----------------------------------------------

struct ServicesFlux {
  Moyens moyens = std::make_shared<MoyensBureau>();

  // Reading aloud: true when a reading was running and is now stopped.
  std::function<bool()> arreter_lecture_voix = [] { return false; };
  std::function<void(Application&)> fil_lecture_voix = [](Application&) {};
  // Thread body of a voice note.
  std::function<void(Application&, std::shared_ptr<moteurs::Moteur>, std::shared_ptr<CanalNote>)> fil_note =
      [](Application&, std::shared_ptr<moteurs::Moteur>, std::shared_ptr<CanalNote>) {};
  std::function<void(Application&)> recoller_derniere = [](Application&) {};

  // The job of a stopped session, run on its own thread; `numero` is the
  // job's number for `tache_annulee`.
  std::function<void(Application&, SessionDictee, std::uint64_t numero)> tache_dictee = [](Application&, SessionDictee,
                                                                                           std::uint64_t) {};

  // The window of that label; none when it does not exist. Main thread.
  std::function<plateforme::FenetreWeb*(std::string_view label)> fenetre =
      [](std::string_view) -> plateforme::FenetreWeb* { return nullptr; };
};

using Services = std::shared_ptr<const ServicesFlux>;

// --- the end of a dictation ---------------------------------------------------

// Transcribes 16 kHz mono samples in a language with the user's vocabulary.
using Transcripteur = std::function<noyau::Resultat<std::string>(std::span<const float>, std::string_view,
                                                                 const std::vector<std::string>&)>;

struct ServicesTache {
  Moyens moyens = std::make_shared<MoyensBureau>();

  // Adds the entry to the history, purges it and tells the windows.
  std::function<void(const noyau::Dictee&)> ajouter_historique;
  std::function<void(std::string_view texte, float duree_dictee_s)> compter_temps_gagne;
  std::function<void(std::string adresse, std::string charge)> publier_webhook;

  // The loaded engine; none while the model is still being prepared.
  std::function<std::optional<Transcripteur>()> prendre_moteur;
  // Whether the loaded model has that dictation language (true without a
  // model or for "auto").
  std::function<bool(std::string_view langue)> langue_connue;

  MoyensRedaction redaction;
};

// The handle a job, a paste or a re-paste works with.
struct Flux {
  Application& app;
  ServicesTache& services;
  MoyensBureau& moyens() const { return *services.moyens; }
};

// The job's engine on the application's slot: the loaded engine run through
// the means' `transcrire`, and whether it has a language.
void brancher_moteur(Application& app, ServicesTache& tache);

// --- reading aloud, notes and audio files -------------------------------------

struct LiensFlux {
  Moyens moyens = std::make_shared<MoyensBureau>();

  // A dictation or a note records, or a drafting runs.
  std::function<bool()> occupe = [] { return false; };

  // The application data folder (the settings, the notes base without a
  // home folder, the converted file of an import); none: default settings.
  std::optional<std::filesystem::path> dossier_donnees;
  // The home folder; none when there is none.
  std::function<std::optional<std::filesystem::path>()> dossier_maison;
  // The desktop's documents folder (GLib gives the home when none is set);
  // empty: the desktop's own when the home is the user's own, none for a
  // home given above.
  std::function<std::optional<std::filesystem::path>()> dossier_documents;

  // Events to every window ("notes-changees", "montrer-notes").
  std::function<void(std::string_view)> emettre = [](std::string_view) {};
  std::function<void()> ouvrir_fenetre_reglages = [] {};
  std::function<void(const noyau::EntreeNote&)> publier_note = [](const noyau::EntreeNote&) {};

  // The live strip around a note, and the tick of its recording (pause,
  // muted microphone, live text).
  std::function<void()> ouvrir_bande = [] {};
  std::function<void()> memoriser_position_bande = [] {};
  std::function<void(moteurs::Capture&)> tic_capture = [](moteurs::Capture&) {};

  // The transcription of note pieces and imports.
  moteurs::FonctionTranscription transcrire_note = moteurs::transcrire_segments_note;

  // The audio converter for files the WAV import cannot read, and how long
  // it may go without reporting progress before it is ended.
  std::string convertisseur = "/usr/bin/ffmpeg";
  std::chrono::milliseconds silence_conversion{30000};
  // The room left on the disk of the data folder, which a conversion keeps
  // from filling; none: not watched.
  std::shared_ptr<plateforme::Disque> disque = plateforme::disque_systeme();
  // Runs the note export and an audio file's transcription on a thread of
  // their own (the means' `lancer_fil` when empty); tests may run them inline.
  std::function<void(std::function<void()>)> detacher;
};

// What a dictation, a note or an audio-file transcription says when there
// is no speech engine: the model manager's error once it has failed (it
// stays failed for the life of the process), else that the engine is still
// being prepared. The French text; callers translate it.
std::string texte_moteur_absent(Application& app);

// The translated line that tells the user the model lacks `langue` and the
// language is detected instead; none once it has been shown for that
// language in this run of the program. Showing it is up to the caller, who
// asks only when the line will really be shown.
std::optional<std::string> avis_langue_absente(Application& app, const MoyensBureau& moyens, const std::string& langue);

}  // namespace app
