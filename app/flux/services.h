// What the dictation flow needs of the rest of the application, in one place.
//
// - `MoyensBureau`: the desktop's means under the flow, one small record a
//   noun (threads and clock; sounds, volume and microphone; the tray and
//   translation; the clipboard; the helper program; the rights; the live
//   strip; the cancel shortcut; the speech engine; the usage journal), one
//   signature per need. The composition
//   root fills it once at start-up and every record below shares it; tests
//   give recording doubles. No need has a value of its own: one nobody
//   filled stops the program with its name (`besoin.h`), never falling back
//   to the real desktop.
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
#include "app/flux/besoin.h"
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
#include "plateforme/processus.h"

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

// What the flow asks of the helper program `aide-merlodin`, at the one path
// the start-up chose: the selection as it copies it; the window reading at a
// dictation's start; the paste (arguments after "coller"); a reading of the
// focused field in front (without the walk of the window's texts); one press
// of Return; a note's sound with its lyrics written in as an M4A file, true
// when the file was made; a reading aloud of `texte`, as a child that takes
// the text on its input.
struct MoyensAide {
  Besoin<std::optional<std::string>()> lire_selection{"aide.lire_selection"};
  Besoin<noyau::Resultat<noyau::LectureBrute>()> lire_fenetre{"aide.lire_fenetre"};
  Besoin<noyau::Resultat<FinCollage>(const std::vector<std::string>& arguments)> coller{"aide.coller"};
  Besoin<noyau::Resultat<noyau::LectureBrute>()> lire_champ{"aide.lire_champ"};
  Besoin<void()> appuyer_entree{"aide.appuyer_entree"};
  Besoin<bool(const std::filesystem::path& wav, const std::filesystem::path& lrc, const std::string& titre,
              const std::filesystem::path& m4a)>
      incruster{"aide.incruster"};
  Besoin<noyau::Resultat<plateforme::Enfant>(const std::string& vitesse, const std::string& texte)> dire{"aide.dire"};
};

// The helper at `chemin`, each call bounded as the helper's client bounds it.
MoyensAide aide_merlodin(const std::string& chemin);

// Threads and time.
struct MoyensFils {
  ObjetBureau<plateforme::Horloge> horloge{"fils.horloge"};
  // Starts a thread running `corps`, left to end on its own.
  Besoin<void(std::function<void()> corps)> lancer{"fils.lancer"};
};

// Sounds, the output volume (lowered when the flag is set, put back) and the
// microphone, with its level for the icon animation (null stops following
// it).
struct MoyensSon {
  Besoin<void(std::string_view nom)> jouer{"son.jouer"};
  Besoin<void(bool baisser)> baisser_volume{"son.baisser_volume"};
  Besoin<void()> retablir_volume{"son.retablir_volume"};
  Besoin<noyau::Resultat<moteurs::Capture>(std::span<const std::string> preferes)> ouvrir_micro{"son.ouvrir_micro"};
  Besoin<void(NiveauCapture)> partager_niveau{"son.partager_niveau"};
};

// The tray: its item's symbol and message (already translated), the icon's
// look while a recording pauses or goes on, the tooltip of the idle icon;
// and a native text in the interface language.
struct MoyensIcone {
  Besoin<void(std::string_view symbole, std::string_view texte)> afficher_etat{"icone.afficher_etat"};
  Besoin<void(AspectIcone)> poser_aspect{"icone.poser_aspect"};
  Besoin<std::string()> texte_infobulle{"icone.texte_infobulle"};
  Besoin<std::string(std::string_view texte)> traduire{"icone.traduire"};
};

// The rights: the check of a mode that shows its own refusal; the refusal
// check after an empty selection, true when some right is granted (false:
// it showed the permission notice itself); the cached rights byte (screen 1,
// keys 2, known 4) and its refresh from the helper, which answers the new
// byte.
struct MoyensDroits {
  Besoin<bool(noyau::Mode)> verifier_mode{"droits.verifier_mode"};
  Besoin<bool(noyau::Mode)> refus_si_sans_droits{"droits.refus_si_sans_droits"};
  Besoin<std::uint8_t()> connus{"droits.connus"};
  Besoin<std::uint8_t()> rafraichir{"droits.rafraichir"};
};

// The live strip: shows it and gives where it was placed; its current
// position (none when the window does not exist); hides it; advances the
// strip's generation counter and answers its value before; sends an event
// with its JSON payload to the strip's page; shows a short notice.
struct MoyensBande {
  Besoin<std::optional<PositionBande>()> placer{"bande.placer"};
  Besoin<std::optional<PositionBande>()> position{"bande.position"};
  Besoin<void()> masquer{"bande.masquer"};
  Besoin<std::uint64_t()> avancer_generation{"bande.avancer_generation"};
  Besoin<void(const std::string& evenement, const std::string& json)> emettre_direct{"bande.emettre_direct"};
  Besoin<void(std::string_view texte)> montrer_avis{"bande.montrer_avis"};
};

// The cancel shortcut: registered under `touche` ("Escape", or
// "Control+Alt+Escape") for the running activity, its press cancelling it
// (through the main thread; a failure is ignored); unregistered whatever
// runs.
struct MoyensEchap {
  Besoin<void(const std::string& touche)> enregistrer{"echap.enregistrer"};
  Besoin<void()> desarmer{"echap.desarmer"};
};

// The speech engine: its run of 16 kHz mono samples in a language with the
// user's vocabulary, and whether it may be asked for that language ("auto"
// always).
struct MoyensMoteur {
  Besoin<noyau::Resultat<std::string>(const moteurs::Moteur&, std::span<const float>, std::string_view langue,
                                      const std::vector<std::string>& mots)>
      transcrire{"moteur.transcrire"};
  Besoin<bool(const moteurs::Moteur&, std::string_view langue)> connait_langue{"moteur.connait_langue"};
};

// The loaded engine's own.
MoyensMoteur moteur_de_transcription();

// The desktop's means under the flow, by noun. None has a value of its own:
// the start-up fills every one (tests give doubles), and a need nobody
// filled stops the program with its name.
struct MoyensBureau {
  MoyensFils fils;
  MoyensSon son;
  MoyensIcone icone;
  ObjetBureau<plateforme::AccesPressePapiers> presse_papiers{"presse_papiers"};
  MoyensAide aide;
  MoyensDroits droits;
  MoyensBande bande;
  MoyensEchap echap;

  MoyensMoteur moteur;
  // The usage journal's entries.
  Besoin<void(const noyau::json::Valeur& entree)> journaliser{"journaliser"};
};

using Moyens = std::shared_ptr<MoyensBureau>;

// --- the session and its capture ----------------------------------------------

struct ServicesFlux {
  Moyens moyens;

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
  Moyens moyens;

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
  Moyens moyens;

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
