// A voice note from the microphone: fil_note records until its channel says
// save (false) or discard (true), transcribing 28 s pieces as it goes, then
// finishes, announces and exports the note.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "app/coeur/application.h"
#include "app/coeur/canal_note.h"
#include "app/flux/moyens.h"

namespace app {

// Where the piece at the front of a pending buffer of at least 448,000
// samples ends: the centre of the quietest 0.2 s window between 12 s and
// 28 s, the earliest on a tie. Only the first 448,000 samples are read.
std::size_t coupe_morceau_note(std::span<const float> en_attente);

// What a note's start raises (counted in `notes_en_vol`; once the start
// has stored them, its sending end in `note_en_cours` under `numero`, the
// pause flag, the cancel shortcut) and what its recording lowers (the
// volume), lowered however its thread ends: it returns, throws, could not be
// made (`refuser`: the user is told so), or never runs. A note left
// "recording" would refuse every dictation, and a quit would wait its whole
// bound for it. Built by the start before the thread is asked for, held by
// the thread's closure; the count ends when the last holder lets go.
class NoteEnVol {
 public:
  NoteEnVol(Application& app, Moyens moyens, std::uint64_t numero);
  NoteEnVol(const NoteEnVol&) = delete;
  NoteEnVol& operator=(const NoteEnVol&) = delete;
  ~NoteEnVol();

  std::uint64_t numero() const { return numero_; }
  void volume_baisse() { volume_baisse_ = true; }
  void rendre_volume();
  // Lowers what the start raised, once. A newer note or dictation may
  // already record: its channel, pause flag, level and cancel shortcut stay
  // as they are.
  void relacher();
  void refuser() { refusee_ = true; }

 private:
  Application& app_;
  const Moyens moyens_;
  const std::uint64_t numero_;
  bool volume_baisse_ = false;
  bool relachee_ = false;
  bool refusee_ = false;
};

// The note thread, started by the note mode's action with the start's
// `en_vol`. The other form raises its own for a note `numero` already
// stored.
void fil_note(Application& app, Moyens moyens, std::shared_ptr<CanalNote> canal, std::shared_ptr<NoteEnVol> en_vol,
              std::shared_ptr<moteurs::Moteur> moteur);
void fil_note(Application& app, Moyens moyens, std::shared_ptr<CanalNote> canal, std::uint64_t numero,
              std::shared_ptr<moteurs::Moteur> moteur);

}  // namespace app
