// The dictation flow's entry points: the mode actions every shortcut ends in,
// the start and stop of a dictation session, the capture thread and its
// ticks, and the cancel shortcut. What they call outside the flow comes
// through `ServicesFlux` and its means (app/flux/services.h), shared by
// every thread the flow starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/coeur/canal.h"
#include "app/coeur/session.h"
#include "app/flux/services.h"
#include "moteurs/audio.h"
#include "noyau/reglages.h"
#include "plateforme/raccourcis.h"

namespace app {

class Application;

// --- mode actions and the session -------------------------------------------------

// The action of `mode`. Main thread.
void lancer_action(Application& app, const Services& services, noyau::Mode mode);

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
  // The session's end mark: once it is set, the thread neither announces
  // itself nor lowers the volume, and ends at its first look at the channel.
  std::shared_ptr<FinAnnoncee> fin = std::make_shared<FinAnnoncee>();
};

// Records until a control message or the loss of every sender, then sends
// the one result.
void fil_capture(Application& app, Services services, Recepteur<Arret> commande, Emetteur<ResultatCapture> resultat,
                 ParametresCapture parametres);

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

LectureEcran fil_lecture_ecran(const MoyensBureau& moyens, std::optional<std::string> selection);

// The frames of the last `SECONDES_PARTIEL` seconds of `echantillons` (all
// of it when shorter), starting on a frame boundary.
std::span<const float> derniere_fenetre(std::span<const float> echantillons, std::uint32_t frequence,
                                        std::uint16_t canaux);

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
