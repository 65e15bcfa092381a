// The application's side of speech recognition: the engine shared by every
// transcription, the 16 kHz mono conversion of recordings, plain-text and
// timed-segment transcription, and the check of a model file's digest.
//
//   auto moteur = Moteur::charger(chemin);                 // one per process
//   auto texte = transcrire(**moteur, mono16k, "fr", mots); // waits for the engine's lock
//
// Runs take the engine's lock for their whole length, result reading
// included, so the dictation, the live strip and the notes take turns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "noyau/resultat.h"
#include "transcribe/binding.h"

namespace moteurs {

// The loaded model and its one session, behind one lock. Shared by reference
// count; the session and then the model are freed with the last holder.
class Moteur {
 public:
  explicit Moteur(transcribe::binding::Session session);

  // Loads the model file and opens its session; a failure reads
  // "modèle de transcription illisible : {e}".
  static noyau::Resultat<std::shared_ptr<Moteur>> charger(const std::string& chemin);

  // Held by every run from its start until its result has been read.
  std::mutex& verrou() const { return verrou_; }
  // Only under `verrou()`.
  const transcribe::binding::Session& session() const { return session_; }

  // The languages the model file lists ("general.languages"); empty when it
  // lists none, and then any language may be asked for.
  const std::vector<std::string>& langues() const { return langues_; }
  // Whether a run may ask for `langue`: "auto", or a language the model
  // lists, or any language when it lists none.
  bool connait_langue(std::string_view langue) const;

 private:
  transcribe::binding::Model modele_;
  transcribe::binding::Session session_;
  mutable std::mutex verrou_;
  std::vector<std::string> langues_;
};

// A timed piece of transcript, in milliseconds from the first sample given.
struct Segment {
  std::string texte;  // trimmed, single spaces between words
  std::int64_t debut = 0;
  std::int64_t fin = 0;
  bool operator==(const Segment&) const = default;
};

inline constexpr std::uint32_t frequence_moteur = 16000;

// The whole transcript of 16 kHz mono samples, trimmed (possibly empty), or
// "transcription impossible : {e}". `langue` "auto" lets the model decide.
noyau::Resultat<std::string> transcrire(const Moteur& moteur, std::span<const float> echantillons,
                                        std::string_view langue, const std::vector<std::string>& mots);

// The transcript as subtitle-sized segments, or "transcription impossible : {e}".
noyau::Resultat<std::vector<Segment>> transcrire_segments(const Moteur& moteur, std::span<const float> echantillons,
                                                          std::string_view langue,
                                                          const std::vector<std::string>& mots);

// The segments of a finished run with word times over `n_echantillons`
// samples: words grouped into pieces of at most 84 characters, cut at sentence
// ends, at clause punctuation past 50 characters and at pauses of 700 ms;
// else the run's own segments; else its whole text as one piece.
std::vector<Segment> segments_depuis_resultat(const transcribe::binding::TranscriptionResult& run,
                                              std::size_t n_echantillons);

// Interleaved samples of `canaux` channels (0 counts as 1) at `frequence` Hz
// to 16 kHz mono: each frame's mean, then linear interpolation without any
// filter. A rate of 0 gives the empty list.
std::vector<float> vers_mono_16k(std::span<const float> echantillons, std::uint16_t canaux, std::uint32_t frequence);

// Checks the SHA-256 of the file against `attendue` (hexadecimal, any letter
// case), reading it in 64 KiB blocks. Errors: "modèle de transcription
// illisible : {e}", "fichier téléchargé refusé : empreinte inattendue ({v1}…)"
// with the first 12 digits computed.
noyau::Resultat<void> verifier_modele(const std::string& chemin, std::string_view attendue);

}  // namespace moteurs
