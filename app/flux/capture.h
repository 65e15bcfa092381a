// A dictation's capture thread and its ticks: the microphone opened, the
// recording announced, then every tick the pause, the muted-microphone
// notice and the live text on the strip, until the stop; and the screen
// reading that runs beside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/coeur/canal.h"
#include "app/coeur/session_dictee.h"
#include "app/flux/moyens.h"
#include "moteurs/audio.h"

namespace app {

class Application;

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
void fil_capture(Application& app, Moyens moyens, Recepteur<Arret> commande, Emetteur<ResultatCapture> resultat,
                 ParametresCapture parametres);

// The capture thread's tick steps for a recording that another thread runs
// (a voice note): the strip opened as for a dictation when made; then on each
// tick the pause, the muted-microphone notice and the live text; at the end
// the strip's moved position kept and the strip hidden.
class TicsEnregistrement {
 public:
  TicsEnregistrement(Application& app, Moyens moyens);
  ~TicsEnregistrement();
  TicsEnregistrement(const TicsEnregistrement&) = delete;
  TicsEnregistrement& operator=(const TicsEnregistrement&) = delete;
  void tic(moteurs::Capture& capture);
  void fermer();

 private:
  struct Bande;
  Application& app_;
  Moyens moyens_;
  std::unique_ptr<Bande> bande_;
  bool pause_appliquee_ = false;
};

// The window reading at a dictation's start, with the selection already
// read for a retouch. A reading that found the window without its focused
// field (the shortcut's key grab takes the keyboard focus from it) waits for
// `arret`, the session's stop, and reads the field once more, taking it only
// from the same application; a session dropped unstopped reads nothing more.
LectureEcran fil_lecture_ecran(const MoyensAide& aide, std::optional<std::string> selection, std::future<void> arret);

// The frames of the last `SECONDES_PARTIEL` seconds of `echantillons` (all
// of it when shorter), starting on a frame boundary.
std::span<const float> derniere_fenetre(std::span<const float> echantillons, std::uint32_t frequence,
                                        std::uint16_t canaux);

}  // namespace app
