// Voice notes: the note card `note.json`, the walk over the notes folder, the
// order and search of the notes list, WebVTT subtitles and the cut point of
// long recordings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "noyau/resultat.h"

namespace noyau {

// The note card; all five keys are required on reading.
struct Fiche {
  std::string cree;      // local time of creation, "%Y-%m-%dT%H:%M:%S"
  float duree_s = 0.0f;  // length of the recording, seconds
  std::string titre;
  std::string langue;  // dictation-language code in force
  std::uint64_t mots = 0;

  bool operator==(const Fiche&) const = default;
};

// One note of the notes list.
struct EntreeNote {
  std::string id;  // the note folder's name (invalid UTF-8 as U+FFFD)
  Fiche fiche;
  std::string extrait;  // first 240 characters of note.txt, as stored

  bool operator==(const EntreeNote&) const = default;
};

inline constexpr std::size_t longueur_extrait = 240;

// The card's text: five keys, two-space indentation; a duration that is not
// finite is written null (such a card does not read back).
std::string fiche_en_json(const Fiche& fiche);
// Reads a card's text.
Resultat<Fiche> lire_fiche(std::string_view texte);

// A walk over the entries of a notes folder. It owns the folder handle.
class ParcoursNotes {
 public:
  ~ParcoursNotes();
  ParcoursNotes(ParcoursNotes&&) noexcept;
  ParcoursNotes& operator=(ParcoursNotes&&) noexcept;

 private:
  struct Etat;
  explicit ParcoursNotes(std::unique_ptr<Etat> etat);
  std::unique_ptr<Etat> etat_;

  friend Resultat<ParcoursNotes> ouvrir_parcours_notes(const std::filesystem::path&);
  friend std::optional<EntreeNote> note_suivante(ParcoursNotes&);
};

// Opens the listing of `dossier`; fails when it cannot be listed.
Resultat<ParcoursNotes> ouvrir_parcours_notes(const std::filesystem::path& dossier);
// The next readable note in listing order, or none at the end. Entries
// without a valid card are skipped silently.
std::optional<EntreeNote> note_suivante(ParcoursNotes& parcours);

// Every readable note of `dossier`, in listing order (empty when the folder
// cannot be listed).
std::vector<EntreeNote> lister_notes(const std::filesystem::path& dossier);

// Newest first by `cree`, then by descending `id` (byte order); stable.
void trier_notes(std::vector<EntreeNote>& notes);

// Search form: lower case, common Latin accents folded to the bare letter.
std::string replier_texte(std::string_view texte);

// Whether a note matches a search (trimmed and folded here); an empty query
// matches everything. The note's note.txt, in `dossier_note`, is read only
// when the title does not match.
bool note_correspond(const EntreeNote& note, std::string_view requete, const std::filesystem::path& dossier_note);

// WebVTT text of a SubRip text.
std::string vtt_depuis_srt(std::string_view srt);

// 16 kHz mono: a buffer is cut once it holds at least this many samples (28 s).
inline constexpr std::size_t echantillons_avant_coupe = 448000;

// The sample index at which to cut `echantillons` (the middle of its quietest
// 200 ms window after 12 s), or none under 28 s.
std::optional<std::size_t> point_de_coupe(std::span<const float> echantillons);

}  // namespace noyau
