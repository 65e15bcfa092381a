// What an earlier run left of the notes, taken up at a start: the leftovers
// of its interrupted saves and conversion, the imports it was cut off in, the
// M4A exports it cut, and the voice notes it left without their card.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "app/coeur/application.h"
#include "app/flux/moyens.h"

namespace app {

// Finishes what an earlier run left unfinished (it ended, or was ended,
// while it was at it), only what was left before `debut` (the start of this
// run) and that no one is still making:
// - the imports it was cut off in (their folder says which file they were
//   making into a note) are removed file by file, and the tray names their
//   files; one whose card was written is a whole note and only loses its
//   mark;
// - a folder that looks unfinished but holds more than a note's own files
//   (a user's folder named like a note, a FIFO under a note's name) is left
//   as it is, and said once in the tray;
// - the recorded notes whose M4A export it cut get their M4A, on a thread of
//   their own;
// - once the engine is loaded, the voice notes it left without their card
//   (folders named as a note is until it ends, holding a voice and no
//   card) get their text, subtitles and card from their voice and are
//   announced as a saved note is, without a sound. One that cannot be
//   completed is said in the tray and kept as it is, marked so that later
//   starts leave it. Counted among the notes under way; stops once a quit
//   was asked.
void reprendre_notes(Application& app, const Moyens& moyens, std::chrono::system_clock::time_point debut);

// Removes what a killed run left: the temporary files of interrupted saves
// and the converted file of an audio file in the data folder, and those of
// interrupted saves and exports inside each note folder. Only files last
// changed before `debut` (the start of this run) go, so it may run beside
// this run's own writing.
void retirer_restes(const std::optional<std::filesystem::path>& dossier_donnees, const MoyensDossiers& dossiers,
                    std::chrono::system_clock::time_point debut);

}  // namespace app
