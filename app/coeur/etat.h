// `Etat`: the application's managed state, one instance for the life of the
// process, reached from every thread through the application.
//
// Each slot has its own lock or is an atomic, and no code holds two slot
// locks at once: a slot is locked only for a copy, a swap or a store.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/coeur/canal_note.h"
#include "app/coeur/session_dictee.h"
#include "app/coeur/canal.h"
#include "app/coeur/progres_modele.h"
#include "noyau/reglages.h"
#include "plateforme/processus.h"

namespace moteurs {
class Moteur;
}

namespace app {

// A value behind its own lock.
template <class T>
class Garde {
 public:
  Garde() = default;
  explicit Garde(T valeur) : valeur_(std::move(valeur)) {}

  T copie() const {
    std::lock_guard verrou(verrou_);
    return valeur_;
  }
  void poser(T valeur) {
    std::lock_guard verrou(verrou_);
    valeur_ = std::move(valeur);
  }
  T echanger(T valeur) {
    std::lock_guard verrou(verrou_);
    return std::exchange(valeur_, std::move(valeur));
  }
  // Runs `f` on the value under the lock; keep `f` short and lock nothing in it.
  template <class F>
  auto avec(F&& f) {
    std::lock_guard verrou(verrou_);
    return f(valeur_);
  }

 private:
  mutable std::mutex verrou_;
  T valeur_{};
};

// Work the exit waits for: a count of the pieces under way and the wait
// for none.
class TravauxEnVol {
 public:
  void entrer() {
    std::lock_guard v(verrou_);
    ++nombre_;
  }
  void sortir() {
    std::lock_guard v(verrou_);
    if (nombre_ > 0 && --nombre_ == 0) aucun_.notify_all();
  }
  // How many are under way.
  std::size_t nombre() {
    std::lock_guard v(verrou_);
    return nombre_;
  }
  // True once none is under way; false when `limite` came first.
  bool attendre_aucun(std::chrono::steady_clock::time_point limite) {
    std::unique_lock v(verrou_);
    return aucun_.wait_until(v, limite, [this] { return nombre_ == 0; });
  }

 private:
  std::mutex verrou_;
  std::condition_variable aucun_;
  std::size_t nombre_ = 0;
};

// The bits of `Etat::droits_connus`: the screen may be read, keys may be
// sent, the rights are known.
inline constexpr std::uint8_t DROIT_ECRAN = 1, DROIT_TOUCHES = 2, DROITS_CONNUS = 4;

// A reading aloud under way: its number and the helper child that speaks.
using LectureEnCours = std::pair<std::uint64_t, plateforme::Enfant>;

struct Etat {
  // None when nothing records.
  Garde<std::optional<SessionDictee>> dictee_en_cours;
  // The sending end of the running note's control channel, with the note's
  // number (true: discard the note).
  Garde<std::optional<EmetteurNote>> note_en_cours;
  // A dictation job or an audio-file transcription is under way.
  Garde<bool> redaction_en_cours;
  Garde<std::optional<LectureEnCours>> lecture_en_cours;
  // The loaded speech engine; null until the model thread has loaded it.
  Garde<std::shared_ptr<moteurs::Moteur>> moteur;
  Garde<ProgresModele> chargement_modele;
  // The style forced from the menu for the next dictations; none: chosen
  // from the site.
  Garde<std::optional<std::string>> style_choisi;
  std::atomic<bool> montrer_avis{false};

  // The selection to retouch is being read: dictation shortcuts wait.
  std::atomic<bool> selection_en_lecture{false};
  // The notes under way: voice notes started and not yet ended, recording or
  // finishing, audio files being made into notes, and notes an earlier run
  // left unfinished being completed. The exit lets them write their text and
  // card first.
  TravauxEnVol notes_en_vol;
  // The exit has been asked for (the menu, a logout, a signal): nothing new
  // starts any more. Set under `verrou_demarrages`, so that a start that saw
  // it clear is already counted in `notes_en_vol` when the exit looks.
  std::atomic<bool> sortie_demandee{false};
  // The converted copy of an audio file while one is made and read; the
  // exit removes it, as the conversion would have.
  Garde<std::optional<std::filesystem::path>> fichier_converti;
  // Ends the conversion of an audio file while one runs: the quit's request
  // stops it rather than wait for a note the exit would throw away.
  Garde<std::shared_ptr<plateforme::Arret>> arret_conversion;
  // Held across "is anything running?" and the start that follows, by every
  // start of a dictation, a note or an audio-file transcription, so two of
  // them never both see the way clear. Lock no slot while waiting for it.
  std::mutex verrou_demarrages;

  // The profile book's lock. The commands and the shell change the book on
  // threads of their own: each load–change–save holds it from the load to
  // the save, so a save never undoes a change saved in between. Reads alone
  // take none (the file is replaced whole). Held for file work only: nothing
  // waits on the user or the network under it. (The settings file's is its
  // record's own, `FichierReglages`.)
  std::mutex verrou_carnet;

  // --- the tray and the rights: the shell sets them, other floors read them
  // The tray icon the animation draws: 0 idle, 1 recording, 2 drafting, 3
  // paused.
  std::atomic<std::uint8_t> etat_icone{0};
  // The helper's permissions as the application last learnt them (the bits
  // `DROIT_ECRAN`, `DROIT_TOUCHES`, `DROITS_CONNUS`); 0: nothing known.
  // Read with acquire ordering, replaced by one exchange.
  std::atomic<std::uint8_t> droits_connus{0};
  // The settings window has already been offered for the permissions in
  // this run (only ever goes from false to true).
  std::atomic<bool> autorisations_proposees{false};
  // One-shot flags the settings page reads and clears: show the permissions
  // section, show the microphone order.
  std::atomic<bool> montrer_autorisations{false};
  std::atomic<bool> montrer{false};
};

}  // namespace app
