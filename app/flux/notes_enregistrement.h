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

// The note thread, started by the note mode's action. Its very last step,
// however it ends, ends the count in `notes_en_vol` that its start entered,
// and what the start raised is lowered by then.
void fil_note(Application& app, Moyens moyens, std::shared_ptr<CanalNote> canal, std::uint64_t numero,
              std::shared_ptr<moteurs::Moteur> moteur);

}  // namespace app
