// Voice notes from the microphone, their export (timed lyrics and an M4A
// copy), and notes made from an audio file.
//
//   fil_note: records until its channel says save (false) or discard (true),
//   transcribing 28 s pieces as it goes, then finishes, announces and
//   exports the note.
//   fil_transcription_fichier: one chosen file into a new note, converted
//   to 16 kHz mono first unless the WAV import reads it directly.
#pragma once

#include <cstddef>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "app/coeur/application.h"
#include "app/coeur/canal_note.h"
#include "app/flux/moyens.h"

namespace app {

// The notes folder: the trimmed setting `dossier_notes`, else "Quillora"
// under the home folder's documents folder ("Corvinet" when only that one is
// a directory); without a home folder, under the application data folder.
// The documents folder is the desktop's (XDG) when one is set, else
// ~/Documents; ~/Documents also while it holds "Quillora" or "Corvinet" and
// the desktop's folder holds neither.
std::filesystem::path resoudre_dossier_notes(const std::optional<std::filesystem::path>& dossier_donnees,
                                             const MoyensDossiers& dossiers);

// Where the piece at the front of a pending buffer of at least 448,000
// samples ends: the centre of the quietest 0.2 s window between 12 s and
// 28 s, the earliest on a tie. Only the first 448,000 samples are read.
std::size_t coupe_morceau_note(std::span<const float> en_attente);

// The timed lyrics of a SubRip text, one "[mm:ss.cc]text" line per usable cue.
std::string lrc_depuis_srt(std::string_view srt);

// Writes note.lrc of the folder and has the helper make note.m4a. Every
// failure is silent; true when the helper made it.
bool exporter_note_m4a(const MoyensAide& aide, const std::filesystem::path& dossier, const std::string& titre);

// Starts a note as the mode action does: counted among the notes under way
// (`notes_en_vol`), the sending end into `note_en_cours`, the pause flag
// cleared, the cancel shortcut armed, and the note thread, which the caller
// detaches or joins.
// Hands a finished note to the webhook when an address is set: its text and
// subtitles as they are on disk (empty when unreadable), the untrimmed
// address. `publier` starts the publication and returns at once.
void publier_note(const std::optional<std::filesystem::path>& dossier_donnees, const MoyensDossiers& dossiers,
                  const noyau::EntreeNote& note,
                  const std::function<void(std::string adresse, std::string charge)>& publier);

std::thread lancer_note(Application& app, const Moyens& moyens, std::shared_ptr<moteurs::Moteur> moteur);

// Takes the running note's sending end and sends it `jeter`; false when no
// note records.
bool demander_fin_note(Application& app, bool jeter);

// The note thread (see `lancer_note`). Its very last step ends the count
// in `notes_en_vol` that its starter entered.
void fil_note(Application& app, Moyens moyens, std::shared_ptr<CanalNote> canal, std::uint64_t numero,
              std::shared_ptr<moteurs::Moteur> moteur);

// The file's extension as the note copy uses it: the text after the last
// dot of its name; none for a name whose only dot leads, "..", or a
// trailing dot.
std::optional<std::string> extension_fichier(const std::filesystem::path& chemin);

// The dialog's answer: starts the worker on a thread of the means' `fils`
// with a chosen file; nothing without one.
void fichier_audio_choisi(Application& app, const Moyens& moyens, const std::optional<std::string>& reponse);

// The worker: one audio file into a new note.
void fil_transcription_fichier(Application& app, Moyens moyens, const std::filesystem::path& fichier);

// Finishes what an earlier run left unfinished (it ended, or was ended,
// while it was at it), only what was left before `debut` (the start of this
// run) and that no one is still making:
// - the imports it was cut off in (their folder says which file they were
//   making into a note) are removed, and the tray names their files;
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
