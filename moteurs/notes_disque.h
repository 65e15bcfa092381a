// Voice notes on disk. A note is a folder of its own in the notes folder:
// while it records, its voice `note.wav` (kept playable after every block),
// its transcript `note.txt` and its subtitles `note.srt`, grown piece by
// piece; when it ends, its card `note.json`, `note.vtt`, `note.md` and a
// folder name that carries its title.
//
//   auto note = ouvrir_note(dossier, "2026-03-01 09h15", canaux, frequence);
//   ajouter_audio_note(*note, bloc);                      // every captured block
//   transcrire_morceau_note(*note, n, contexte, fonction); // a piece of the pending audio
//   auto entree = terminer_note(std::move(*note), contexte, fonction, cree, langue);
//
// A NoteOuverte belongs to the one thread that records or imports it; the
// transcription function takes the engine's lock itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "moteurs/transcription.h"
#include "moteurs/wav.h"
#include "noyau/fichiers.h"
#include "noyau/notes.h"
#include "noyau/remplacement.h"
#include "noyau/resultat.h"

namespace moteurs {

// What note transcription needs: the engine, the dictation language, the
// user's replacement rules and vocabulary.
struct ContexteNote {
  std::shared_ptr<Moteur> moteur;
  std::string langue;
  std::vector<noyau::Remplacement> remplacements;
  std::vector<std::string> lexique;
};

// Takes the context and 16 kHz mono samples; answers the timed segments
// (times from the first sample given) or an error text.
using FonctionTranscription =
    std::function<noyau::Resultat<std::vector<Segment>>(const ContexteNote&, std::span<const float>)>;

// The transcription function of notes: the engine's segments with the
// replacement rules applied to each text, times unchanged.
noyau::Resultat<std::vector<Segment>> transcrire_segments_note(const ContexteNote& contexte,
                                                               std::span<const float> echantillons);

// A note being recorded. Moved, never shared.
struct NoteOuverte {
  std::filesystem::path dossier_notes;
  std::filesystem::path dossier_note;
  std::string nom_dossier;
  std::vector<float> a_transcrire;  // 16 kHz mono, not yet transcribed
  std::string texte;                // what note.txt holds after every good piece
  std::optional<EcrivainWav> wav;
  std::uint64_t echantillons_transcrits = 0;
  std::uint64_t trames = 0;
  std::uint64_t sous_titres_ecrits = 0;
  std::uint32_t frequence = 0;
  std::uint16_t canaux = 1;
  // Held on note.wav from its creation until the note is finished, so that
  // another run never takes a note still being made for one left unfinished.
  std::unique_ptr<noyau::FichierEnCours> voix_en_cours;
};

// The file in a note's folder that says an audio file is being made into
// it, and which one (its path, as it was given): written before the voice
// and removed once the note has its card. A folder that still holds it when
// no run is making it is an import cut off, whose voice is only the part
// read so far: never a note to complete.
inline constexpr std::string_view marque_import = "note.import";

// In the folder of a note whose completion at a start failed, with the
// reason: later starts leave it.
inline constexpr std::string_view marque_echec = "note.echec";

// In a recorded note's folder from its start to the end of its M4A export.
inline constexpr std::string_view marque_export = "note.m4a.a-faire";

// Whether `nom` is the name of a file this program writes in a note's
// folder: the voice, text, subtitles, card and summary, the marks above,
// the M4A export and its lyrics, and the temporary names these are written
// under. The copy of an imported file ("note.mp3"…) is not among them: it
// only comes once the note has its card.
bool est_fichier_de_note(std::string_view nom);

// Whether `dossier` (not a link) holds nothing but such files, each a
// regular file (no link, folder, FIFO or device). False when it cannot be
// read.
bool ne_tient_que_la_note(const std::filesystem::path& dossier);

// Removes a note's folder the way this program made it: its own files by
// name, then the folder. A folder that holds anything else is left whole.
// True when the folder is gone.
bool retirer_dossier_note(const std::filesystem::path& dossier);

// Deletes a note at the user's word, keeping what is not the note's: the
// regular files `est_fichier_de_note` names, and those `aussi` names (what
// else the program writes in a whole note), are removed; then the folder,
// when nothing else is left in it. Anything else (a user's photo, a folder,
// a link or a FIFO, even under a note's name) stays, and the folder with
// it. A folder that is a link is removed as the link, never looked into.
// Answers the names of what stayed, sorted (none when the folder is gone),
// or the system's text when the folder cannot be read or one of the note's
// files cannot be removed.
noyau::Resultat<std::vector<std::string>> supprimer_note(const std::filesystem::path& dossier,
                                                         const std::function<bool(std::string_view)>& aussi = {});

// Creates the notes folder if needed, the note's folder (`nom`, or on a clash
// "nom (2)" … "nom (99)") and its note.wav; for an import, `marque_import`
// naming `import` first. Errors: "dossier des notes inaccessible : {e}",
// "dossier de la note impossible à créer", "note impossible à enregistrer :
// {e}"; a rate of 0 is refused before anything is created, and a folder
// whose import mark cannot be written is removed.
noyau::Resultat<NoteOuverte> ouvrir_note(const std::filesystem::path& dossier_notes, std::string_view nom,
                                         std::uint16_t canaux, std::uint32_t frequence,
                                         const std::optional<std::filesystem::path>& import = std::nullopt);

// Appends a block of interleaved capture samples to note.wav (mean of each
// frame, 16-bit) and its 16 kHz mono form to `a_transcrire`. Never fails.
void ajouter_audio_note(NoteOuverte& note, std::span<const float> bloc);

// Takes the first `n` pending samples (all of them when fewer are pending);
// when they hold speech, adds their text to note.txt and their cues to
// note.srt. Errors: the function's text unchanged, or "note impossible à
// enregistrer : {e}"; the samples are consumed either way.
noyau::Resultat<void> transcrire_morceau_note(NoteOuverte& note, std::size_t n, const ContexteNote& contexte,
                                              const FonctionTranscription& fonction);

// Transcribes what is pending, completes note.wav and, when the note has
// text, writes note.json, note.vtt and note.md, renames the folder after the
// title and answers the note's entry. A note without text is removed and
// answers the last piece error, else "rien entendu".
noyau::Resultat<noyau::EntreeNote> terminer_note(NoteOuverte note, const ContexteNote& contexte,
                                                 const FonctionTranscription& fonction, std::string_view cree,
                                                 std::string_view langue);

// Completes in its own folder a note that a run ended before its card was
// written: its text and subtitles are made again from the whole of note.wav
// (kept as it is), then the note is finished as `terminer_note` does. Only
// when the lock on note.wav is free at once (no one is still making the
// note). The voice is read in blocks that grow with what was read, and only
// in the layout this program records (mono, 16-bit PCM, 8 to 768 kHz).
// Errors: `note_en_cours_ailleurs` when the lock is held, "fichier audio
// illisible : {e}" when note.wav cannot be opened or has another layout, and
// a piece's error; on these the folder and its voice stay (its text may be
// part made). A voice without text is removed, as at the end of a recording.
inline constexpr std::string_view note_en_cours_ailleurs = "note en cours ailleurs";
noyau::Resultat<noyau::EntreeNote> reprendre_note(const std::filesystem::path& dossier_note,
                                                  const ContexteNote& contexte, const FonctionTranscription& fonction,
                                                  std::string_view cree, std::string_view langue);

// Records a WAV file into a new note as a capture would, then ends it. An
// unreadable file gives "fichier audio illisible : {e}"; any failure after
// the note was opened removes its folder. Until the note has its card, its
// folder holds `marque_import` naming `origine` (the file the user chose,
// which `wav` may be a converted copy of; `wav` itself when empty).
noyau::Resultat<noyau::EntreeNote> importer_wav_en_note(const std::filesystem::path& dossier_notes,
                                                        std::string_view nom, const std::filesystem::path& wav,
                                                        const ContexteNote& contexte,
                                                        const FonctionTranscription& fonction, std::string_view cree,
                                                        std::string_view langue,
                                                        const std::filesystem::path& origine = {});
// The same with `transcrire_segments_note`.
noyau::Resultat<noyau::EntreeNote> importer_wav_en_note(const std::filesystem::path& dossier_notes,
                                                        std::string_view nom, const std::filesystem::path& wav,
                                                        const ContexteNote& contexte, std::string_view cree,
                                                        std::string_view langue,
                                                        const std::filesystem::path& origine = {});

}  // namespace moteurs
