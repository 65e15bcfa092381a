// The dictation session: what one recording is made of while it runs, and
// what the capture thread hands to the job once it ends.
//
// A session holds the sending end of its capture thread's control channel
// (one message, or the loss of every sender, ends the recording), the
// receiving end of its result channel (exactly one value comes: the
// recording or the microphone's error text) and the pending reading of the
// window in front. Dropping the session drops its channel ends: the capture
// thread then ends normally and its recording is discarded.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/coeur/canal.h"
#include "noyau/lecture.h"
#include "noyau/reglages.h"
#include "noyau/resultat.h"

namespace app {

// The finished recording: every sample, interleaved, at the device's rate.
struct Enregistrement {
  std::vector<float> echantillons;
  std::uint32_t frequence = 0;
  std::uint16_t canaux = 0;
};

// The one value of the result channel.
using ResultatCapture = noyau::Resultat<Enregistrement>;

// Messages of the control channel carry nothing.
struct Arret {};

// What the screen-read thread yields: the window reading (or the helper
// client's error text) and the selection to retouch, for `retoucher` only.
struct LectureEcran {
  noyau::Resultat<noyau::LectureBrute> lecture = noyau::Erreur{""};
  std::optional<std::string> selection;
};

// The end of a session as its capture thread's announcement sees it. The
// capture thread shows that it listens only once the microphone has given
// its first samples; a stop or a cancel pressed before then has already put
// its own tray state. Both sides hold `verrou` around their check or mark
// and their tray update, so "listening" never lands after the stop's state.
struct FinAnnoncee {
  std::mutex verrou;
  bool finie = false;  // stopped or cancelled
};

struct SessionDictee {
  // The mode whose shortcut started the session: `dicter`, `brut` or
  // `retoucher`.
  noyau::Mode mode = noyau::Mode::dicter;
  // Taken on the uptime clock when the session is stored.
  std::chrono::steady_clock::time_point debut;
  Emetteur<Arret> commande;
  Recepteur<ResultatCapture> resultat;
  // Never blocks when dropped: the thread behind it is detached.
  std::future<LectureEcran> lecture_ecran;
  // Kept until the session is stopped for its job. While the shortcut is
  // held, its key grab hides the focused field from the window reading; that
  // reading then waits on this to read the field again at the stop (the
  // release of a held shortcut), while the job transcribes, instead of after
  // the transcription, on the way to the paste. A session dropped unstopped
  // (cancelled, replaced) breaks it, and nothing more is read.
  std::promise<void> arret{};
  // Shared with the capture thread.
  std::shared_ptr<FinAnnoncee> fin = std::make_shared<FinAnnoncee>();
};

}  // namespace app
