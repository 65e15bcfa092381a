// The flow's own state for the life of the program: one record, which the
// composition root makes once beside the flow's means and hands to them
// (`MoyensFlux::etat`); a test bench makes its own with its means.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/coeur/etat.h"

namespace app {

class RetoucheEnLecture;

// The webhook state whose "nothing was sent" notice was shown last. Held
// only to swap or clear the name, never across a network call.
class AlerteWebhook {
 public:
  // Remembers `etat` and answers the state remembered before.
  std::optional<std::string> echanger(std::string etat) {
    std::lock_guard v(verrou_);
    return std::exchange(etat_, std::move(etat));
  }
  void effacer() {
    std::lock_guard v(verrou_);
    etat_.reset();
  }

 private:
  std::mutex verrou_;
  std::optional<std::string> etat_;
};

struct EtatFlux {
  // Held across the finishing steps of one dictation job (drafting, paste,
  // history), so that two jobs never run them at once.
  std::mutex verrou_taches;
  // The webhook's last "nothing was sent" notice, shared by the
  // publications and the account commands.
  AlerteWebhook alerte_webhook;

  // --- dictation jobs in flight (each raised and lowered by its
  // `TacheEnVol`, tache.h), and their numbers for cancelling them
  // The jobs started and not yet ended, and how many of them are raw (they
  // transcribe and draft nothing); changed together under
  // `verrou_livraison`.
  std::atomic<std::uint64_t> redactions_en_attente{0};
  std::uint64_t brutes_en_attente = 0;
  // The number of the last dictation job started (the first is 1).
  std::atomic<std::uint64_t> taches_lancees{0};
  // Every job numbered up to this one was cancelled while in flight.
  std::atomic<std::uint64_t> taches_annulees_jusqu_a{0};
  // The drafting under way was cancelled.
  std::atomic<bool> annulee{false};
  // Held across a job's last look at the cancellation and its delivery (the
  // paste keys, or the text left on the clipboard), and across a cancel's
  // look at which jobs it can still stop: a press either stops a job before
  // it delivers or leaves it alone, never both.
  std::mutex verrou_livraison;
  // Jobs that have delivered and not yet reported; under `verrou_livraison`.
  std::uint64_t taches_livrees = 0;

  // --- the recordings and what runs beside them
  // The recording under way (a dictation's or a note's) is paused.
  std::atomic<bool> en_pause{false};
  // The number of the last voice note started; a finishing note clears
  // `Etat::note_en_cours` only while it still holds its own number.
  std::atomic<std::uint64_t> notes_lancees{0};
  // The retouch whose selection is being read, while it is (dictee.cpp).
  Garde<std::weak_ptr<RetoucheEnLecture>> retouche_en_lecture;
  // The number of the last reading aloud started.
  std::atomic<std::uint64_t> lectures_lancees{0};
  // The live strip's generation: one more at each placement and at each
  // recording that starts with the strip off; a notice's timer hides the
  // strip only while it still holds the notice's own value.
  std::atomic<std::uint64_t> generation_bande{0};
  // The dictation languages the loaded model lacked that the tray has
  // already named, once each for the life of the process.
  Garde<std::vector<std::string>> langues_signalees;
};

}  // namespace app
