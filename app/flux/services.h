// What the dictation flow needs of the rest of the application, in one place.
// The composition root fills each record once at start-up (and tests give
// recording doubles); a service left empty is not called.
//
// - `ServicesFlux`: what the mode actions, the session and its capture thread
//   call (sounds, the tray state, the volume, reading aloud, notes, rights,
//   the helper and the engines, the live strip, the job run after a stop).
// - `ServicesTache`: what the end of a dictation reaches (sounds, the tray
//   state, the strip's notice, the history, the counter, the usage journal,
//   the webhook, the speech engine, the helper program, the clipboard, the
//   rights byte, the drafting services).
// - `LiensFlux`: what reading aloud, voice notes and audio-file transcription
//   call (tray state, translation, sounds, the cancel shortcut, rights, the
//   journal, events to the windows, the strip's hooks, the helper and the
//   microphone); every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/coeur/canal_note.h"
#include "app/coeur/session.h"
#include "app/flux/redaction.h"
#include "moteurs/audio.h"
#include "noyau/lecture.h"
#include "moteurs/notes.h"
#include "moteurs/transcription.h"
#include "noyau/historique.h"
#include "noyau/json.h"
#include "noyau/notes.h"
#include "noyau/reglages.h"
#include "noyau/resultat.h"
#include "plateforme/disque.h"
#include "plateforme/fenetres_web.h"
#include "plateforme/horloge.h"
#include "plateforme/presse_papiers.h"
#include "plateforme/raccourcis.h"
#include "plateforme/sons.h"

namespace app {

class Application;

// --- the session and its capture ----------------------------------------------

// A position of the strip window in logical pixels.
struct PositionBande {
  double x = 0;
  double y = 0;
};

using NiveauCapture = std::shared_ptr<std::atomic<std::uint32_t>>;

struct ServicesFlux {
  plateforme::Horloge* horloge = &plateforme::horloge_systeme();
  // Starts a detached thread running `corps`.
  std::function<void(std::function<void()> corps)> lancer_fil;

  std::function<void(std::string_view nom)> jouer_son = [](std::string_view) {};
  std::function<void(Application&, std::string_view symbole, std::string_view texte)>
      afficher_etat;
  // The capture's level for the icon animation; null stops following it.
  std::function<void(NiveauCapture)> partager_niveau = [](NiveauCapture) {};

  // Output volume: lowered when the flag is set, put back.
  std::function<void(bool)> baisser_volume = [](bool) {};
  std::function<void()> retablir_volume = [] {};

  // Reading aloud: true when a reading was running and is now stopped.
  std::function<bool()> arreter_lecture_voix = [] { return false; };
  std::function<void(Application&)> fil_lecture_voix = [](Application&) {};
  // Thread body of a voice note.
  std::function<void(Application&, std::shared_ptr<moteurs::Moteur>, std::shared_ptr<CanalNote>)> fil_note =
      [](Application&, std::shared_ptr<moteurs::Moteur>, std::shared_ptr<CanalNote>) {};
  std::function<void(Application&)> recoller_derniere = [](Application&) {};

  // Rights of a mode: false when refused (the refusal has been shown).
  std::function<bool(Application&, std::size_t mode)> verifier_droits_mode =
      [](Application&, std::size_t) { return true; };
  // After an empty selection: true when a right is granted; false when it
  // refused and showed the permission notice itself.
  std::function<bool(Application&, std::size_t mode)> refus_si_sans_droits =
      [](Application&, std::size_t) { return true; };

  // The helper client and the engines.
  std::function<std::optional<std::string>(const std::string& chemin)> lire_selection;
  std::function<noyau::Resultat<noyau::LectureBrute>(const std::string& chemin)> lire_fenetre;
  std::function<noyau::Resultat<moteurs::Capture>(std::span<const std::string> preferes)>
      ouvrir_micro;
  std::function<noyau::Resultat<std::string>(const moteurs::Moteur&, std::span<const float>,
                                             std::string_view langue,
                                             const std::vector<std::string>& mots)>
      transcrire;

  // The live strip: shows it and gives where it was placed; its current
  // position (none when the window does not exist); hides it; advances the
  // strip's generation counter and answers its value before; sends an event
  // with its JSON payload to the strip's page.
  std::function<std::optional<PositionBande>(Application&)> placer_bande =
      [](Application&) { return std::optional<PositionBande>{}; };
  std::function<std::optional<PositionBande>()> position_bande = [] {
    return std::optional<PositionBande>{};
  };
  std::function<void()> masquer_bande = [] {};
  std::function<std::uint64_t()> avancer_generation_bande = [] { return std::uint64_t{0}; };
  std::function<void(const std::string& evenement, const std::string& json)> emettre_direct =
      [](const std::string&, const std::string&) {};

  // The job of a stopped session, run on its own thread; `numero` is the
  // job's number for `tache_annulee`.
  std::function<void(Application&, SessionDictee, std::uint64_t numero)> tache_dictee =
      [](Application&, SessionDictee, std::uint64_t) {};
  // Releases the cancel shortcut unless a reading aloud still needs it.
  std::function<void(Application&)> relacher_echap;

  // The window of that label; none when it does not exist. Main thread.
  std::function<plateforme::FenetreWeb*(std::string_view label)> fenetre =
      [](std::string_view) -> plateforme::FenetreWeb* { return nullptr; };

  ServicesFlux();
};

using Services = std::shared_ptr<const ServicesFlux>;

// --- the end of a dictation ---------------------------------------------------

// Transcribes 16 kHz mono samples in a language with the user's vocabulary.
using Transcripteur = std::function<noyau::Resultat<std::string>(
    std::span<const float>, std::string_view, const std::vector<std::string>&)>;

// How a helper run ended: exit status (none after a signal) and its output.
struct FinCollage {
  std::optional<int> statut;
  std::string sortie;
};

struct ServicesTache {
  plateforme::Horloge* horloge = &plateforme::horloge_systeme();
  // Starts a detached thread running `corps` (the re-paste's).
  std::function<void(std::function<void()> corps)> lancer_fil = [](std::function<void()> corps) {
    std::thread(std::move(corps)).detach();
  };
  plateforme::AccesPressePapiers* presse_papiers = &plateforme::presse_papiers_x11();

  std::function<void(std::string_view)> jouer_son;
  std::function<void(std::string_view symbole, std::string_view message)> afficher_etat;
  std::function<void(std::string_view texte)> montrer_avis_bande;

  // Adds the entry to the history, purges it and tells the windows.
  std::function<void(const noyau::Dictee&)> ajouter_historique;
  std::function<void(std::string_view texte, float duree_dictee_s)> compter_temps_gagne;
  std::function<void(const noyau::json::Valeur&)> journaliser;
  std::function<void(std::string adresse, std::string charge)> publier_webhook;

  // The loaded engine; none while the model is still being prepared.
  std::function<std::optional<Transcripteur>()> prendre_moteur;
  // Whether the loaded model has that dictation language (true without a
  // model or for "auto").
  std::function<bool(std::string_view langue)> langue_connue;
  // Whether a dictation records right now.
  std::function<bool()> dictee_enregistre;
  std::function<void()> desarmer_echap;

  // The helper program: the paste (arguments after "coller"), a reading of
  // the focused field in front (without the walk of the window's texts), one
  // press of Return.
  std::function<noyau::Resultat<FinCollage>(const std::vector<std::string>&)> lancer_coller;
  std::function<noyau::Resultat<noyau::LectureBrute>()> lire_fenetre;
  std::function<void()> appuyer_entree;

  // The cached rights byte (screen 1, keys 2, known 4) and its refresh from
  // the helper, which answers the new byte.
  std::function<std::uint8_t()> droits_connus;
  std::function<std::uint8_t()> rafraichir_droits;

  MoyensRedaction redaction;
};

// The handle a job, a paste or a re-paste works with.
struct Flux {
  Application& app;
  ServicesTache& services;
};

// The services this layer can wire itself: the tray state, the cancel
// shortcuts, the helper program, the rights byte, the clipboard, the clock
// and the drafting services. Sounds, the strip, the history, the counter,
// the journal, the webhook, the engine and the recording state are left to
// the shell.
ServicesTache services_de_base(Application& app);

// --- reading aloud, notes and audio files -------------------------------------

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
  // The desktop's documents folder (GLib gives the home when none is set);
  // empty: the desktop's own when the home is the user's own, none for a
  // home given above.
  std::function<std::optional<std::filesystem::path>()> dossier_documents;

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
  // Whether the engine has that language; a language it lacks is run with
  // automatic detection.
  std::function<bool(const moteurs::Moteur&, std::string_view langue)> langue_connue =
      [](const moteurs::Moteur&, std::string_view) { return true; };

  // The audio converter for files the WAV import cannot read, and how long
  // it may go without reporting progress before it is ended.
  std::string convertisseur = "/usr/bin/ffmpeg";
  std::chrono::milliseconds silence_conversion{30000};
  // The room left on the disk of the data folder, which a conversion keeps
  // from filling; none: not watched.
  std::shared_ptr<plateforme::Disque> disque = plateforme::disque_systeme();
  // Runs the note export and an audio file's transcription on a thread of
  // their own (a detached one when empty); tests may run them inline.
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
std::optional<std::string> avis_langue_absente(Application& app, const std::string& langue);

// The links on the shell's own services: tray state and tooltip,
// translation, the helper beside the executable, the selection, the
// settings and data folders of `app`, the session's microphone. What the
// rest of the flow owns (the busy test, the cancel shortcut, rights, the
// journal, the strip, the volume, publication, events) is set by the caller.
LiensFlux liens_application(Application& app);

}  // namespace app
