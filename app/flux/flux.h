// The dictation flow's entry points: the mode actions every shortcut ends in,
// the start and stop of a dictation session, the capture thread and its
// ticks, and the cancel shortcut.
//
// What the flow needs of other parts of the application (sounds, the output
// volume, reading aloud, notes, the rights checks, the live strip, the job
// that runs after a stop) comes through one record of services, wired once
// by the shell and shared by every thread the flow starts; tests wire
// doubles and record the calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/coeur/canal_note.h"
#include "app/coeur/session.h"
#include "moteurs/audio.h"
#include "moteurs/lecture.h"
#include "moteurs/transcription.h"
#include "noyau/reglages.h"
#include "noyau/resultat.h"
#include "plateforme/fenetres_web.h"
#include "plateforme/horloge.h"
#include "plateforme/raccourcis.h"

namespace app {

class Application;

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
  std::function<noyau::Resultat<moteurs::LectureBrute>(const std::string& chemin)> lire_fenetre;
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

// --- mode actions and the session -------------------------------------------------

// The action of mode `mode` (0 `dicter` … 6 `recoller`). Main thread.
void lancer_action(Application& app, const Services& services, std::size_t mode);

// Starts a session, or stops the running one (which keeps its own kind).
void basculer_dictee(Application& app, const Services& services, SorteDictee sorte);

// A dictation records, a job or a file transcription drafts, or a note records.
bool occupe(Application& app);

// On the main thread: the settings window in the task bar, shown, then
// given the focus; nothing without that window.
void ouvrir_fenetre_reglages(Application& app, const Services& services);

// The settings of the data folder; the defaults when there is none or it
// cannot be read.
noyau::Reglages reglages_du_flux(const Application& app);

// --- capture thread ---------------------------------------------------------------

inline constexpr std::chrono::milliseconds PERIODE_TIC{100};
inline constexpr std::chrono::milliseconds ECART_PARTIELS{1200};
inline constexpr int SECONDES_PARTIEL = 20;

struct ParametresCapture {
  std::vector<std::string> micros;
  std::string symbole;
  std::string texte;
  bool baisser_son = false;
};

// Records until a control message or the loss of every sender, then sends
// the one result.
void fil_capture(Application& app, Services services, Recepteur<Arret> commande,
                 Emetteur<ResultatCapture> resultat, ParametresCapture parametres);

// The capture thread's tick steps for a recording that another thread runs
// (a voice note): the strip opened as for a dictation when made; then on each
// tick the pause, the muted-microphone notice and the live text; at the end
// the strip's moved position kept and the strip hidden.
class TicsEnregistrement {
 public:
  TicsEnregistrement(Application& app, Services services);
  ~TicsEnregistrement();
  TicsEnregistrement(const TicsEnregistrement&) = delete;
  TicsEnregistrement& operator=(const TicsEnregistrement&) = delete;
  void tic(moteurs::Capture& capture);
  void fermer();

 private:
  struct Bande;
  Application& app_;
  Services services_;
  std::unique_ptr<Bande> bande_;
  bool pause_appliquee_ = false;
};

LectureEcran fil_lecture_ecran(const ServicesFlux& services, std::optional<std::string> selection);

// The frames of the last `SECONDES_PARTIEL` seconds of `echantillons` (all
// of it when shorter), starting on a frame boundary.
std::span<const float> derniere_fenetre(std::span<const float> echantillons,
                                        std::uint32_t frequence, std::uint16_t canaux);

// --- cancellation -----------------------------------------------------------------

// "Escape", or "Control+Alt+Escape" when the setting says so.
std::string texte_echap(const noyau::Reglages& reglages);

// Registers the cancel shortcut (through the main thread; a failure is
// ignored).
void armer_echap(Application& app, const Services& services);

// The shortcut's handler: a press cancels, a release does nothing.
void sur_echap(Application& app, const Services& services, plateforme::Geste geste);

// Cancels the most immediate activity: a reading aloud, else a note, else a
// recording, else the drafting jobs in flight.
void annuler_en_cours(Application& app, const Services& services);

// Whether the job numbered `numero` was cancelled while it was in flight. A
// dictation started later never clears it.
bool tache_annulee(const Application& app, std::uint64_t numero);

}  // namespace app
