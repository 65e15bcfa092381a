// Private files of the application and the folder that holds them.
//
// Every file that holds the user's data (settings, profile book, history,
// counter, usage journal, team-webhook cache) is written through
// `ecrire_fichier_prive`: the new content goes to a temporary file beside the
// target (mode 0600), is flushed to the disk and renamed over the old file, so
// a reader sees either the old content or the new one, never a mix, and a
// failed write leaves the old content as it was.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "noyau/resultat.h"

namespace noyau {

// Writes every byte of `contenu` to `fd`, again after an interrupted call;
// 0, or the system's error number (EIO when the system writes nothing).
int ecrire_tout(int fd, std::string_view contenu);

// How `ecrire_fichier_entier` failed: the step ("création d'un fichier
// temporaire pour", "droits de", "écriture de", "remplacement de") and the
// system's error number.
struct EchecEcriture {
  std::string_view etape;
  int code = 0;
  // The system's description of the error.
  std::string raison() const;
  // The step, the path and the reason.
  std::string message(const std::filesystem::path& chemin) const;
};

// Writes `contenu` as the whole content of `chemin`, whose folder must
// exist: the bytes go to a temporary file beside it, which is flushed to the
// disk (fsync) and renamed over the old file, and the folder is flushed
// too, so that after a crash or a power cut the file holds the old content
// or the new one, whole. The temporary file is locked (flock) from its
// creation to its rename, so that another run's clean-up of leftovers
// leaves a save in progress alone, however long its flush takes. On failure nothing is left behind and the old
// content stays as it was. `mode` sets the file's permission bits exactly,
// whatever the umask (an existing file with wider rights is narrowed);
// without it the file gets the default permissions of a new file (0666 less
// the umask). None on success.
[[nodiscard]] std::optional<EchecEcriture> ecrire_fichier_entier(const std::filesystem::path& chemin,
                                                                 std::string_view contenu, std::optional<mode_t> mode);

// Copies the whole file behind `source` (read from its start, its offset
// untouched) to `chemin`, written as `ecrire_fichier_entier` writes, but
// never over a file that has that name: one there (of any kind, a link
// included) fails at the step "remplacement de" with EEXIST and stays as
// it was. On failure nothing is left behind.
[[nodiscard]] std::optional<EchecEcriture> copier_fichier_nouveau(int source, const std::filesystem::path& chemin);

// Writes `contenu` as the whole content of `chemin`, readable and writable by
// its owner only, through `ecrire_fichier_entier` with mode 0600. Missing
// parent folders are created first (ordinary permissions, reduced by the
// umask). The failure text names the step, the path and the system's reason.
Resultat<void> ecrire_fichier_prive(const std::filesystem::path& chemin, std::string_view contenu);

// The whole file as UTF-8 text; none when the file does not exist. A read
// failure, something other than a regular file (a link to one counts; a
// FIFO or a device is refused without waiting) or bytes that are not
// well-formed UTF-8 are an error.
Resultat<std::optional<std::string>> lire_texte_utf8(const std::filesystem::path& chemin);

// A file written by appends, one record after another (a journal's lines,
// subtitle cues), as `lire_texte_utf8` reads it, but never made unreadable
// by an append cut midway (a full disk): its whole records, each ended by
// `fin` ("\n" a line, "\n\n" a cue), in order. A last record without its
// end, and a record whose only fault is a character cut at its end (an
// append cut inside a character, which the next append ended), are
// dropped; any other byte that is not UTF-8 is the same error.
Resultat<std::optional<std::string>> lire_ajouts(const std::filesystem::path& chemin, std::string_view fin);

// Appends `octets` to the file open on `fd` (for appending and reading),
// first ending with what it lacks of `fin` a record that an earlier append
// left cut, so that the new one starts on a fresh line. 0, or the errno.
int ajouter_a_la_suite(int fd, std::string_view octets, std::string_view fin);

// Opens `chemin` for reading when it is a regular file (a link to one
// counts). The opening never waits (a FIFO without a writer, a device), and
// the type is checked on the opened descriptor, so a file swapped for
// another kind after a check cannot slip through: a FIFO, a device or a
// folder gives "not a regular file"; other failures, the system's text. The
// descriptor (close-on-exec, reads blocking again) is the caller's to close.
Resultat<int> ouvrir_fichier_ordinaire(const std::filesystem::path& chemin);
inline constexpr std::string_view pas_un_fichier_ordinaire = "not a regular file";

// What the helper puts between an export's output name and its process
// number while it writes ("note.m4a.partiel-4242"), renamed once whole.
inline constexpr std::string_view marque_partiel = ".partiel-";

// When `nom` is a name this program gives a file only while writing it, the
// name of the file it becomes: the temporary file of `ecrire_fichier_entier`
// (".profils.json.0123456789ab": a dot, the target's name, a dot and 12
// lowercase hexadecimal digits) or a partial export (a name, `marque_partiel`
// and decimal digits). None for any other name.
std::optional<std::string_view> cible_temporaire(std::string_view nom);

// Whether `nom` is such a name (`cible_temporaire` gives one).
bool est_reste_temporaire(std::string_view nom);

// A file being written under a name the clean-up below looks for (a
// converted file, a partial export): opened for writing (created when
// missing, never truncated here) and locked (flock) for as long as this
// lives, so that another run's clean-up leaves it. Another program writing
// the same path (a converter, an encoder) keeps the same file and the lock
// with it. `ouvert()` is false when it could not be opened and locked, or
// the name holds something other than a regular file (a FIFO or a device is
// never waited on); with `sans_attendre`, also when another holds the lock.
class FichierEnCours {
 public:
  explicit FichierEnCours(const std::filesystem::path& chemin, bool sans_attendre = false);
  ~FichierEnCours();
  FichierEnCours(FichierEnCours&& autre) noexcept;
  FichierEnCours& operator=(FichierEnCours&&) = delete;
  FichierEnCours(const FichierEnCours&) = delete;
  FichierEnCours& operator=(const FichierEnCours&) = delete;
  bool ouvert() const { return fd_ >= 0; }

  // A file of a name no other has: in `dossier`, `debut`, six letters or
  // digits and `fin` ("transcription-en-cours-a1B2c3.wav"), created
  // exclusively (O_EXCL, readable and writable by its owner only), empty,
  // and locked as above. Two runs that make one at once never get the same
  // file. The failure is the system's text.
  static Resultat<FichierEnCours> creer_unique(const std::filesystem::path& dossier, std::string_view debut,
                                               std::string_view fin);

  const std::filesystem::path& chemin() const { return chemin_; }
  // Open for reading and writing when made by `creer_unique`; it stays ours
  // (and the lock with it) however the name is changed or removed.
  int descripteur() const { return fd_; }

 private:
  FichierEnCours() = default;
  int fd_ = -1;
  std::filesystem::path chemin_;
};

// Whether `nom` is a name `FichierEnCours::creer_unique` gives for `debut`
// and `fin`.
bool est_nom_unique(std::string_view nom, std::string_view debut, std::string_view fin);

// Removes from `dossier` the files a killed run left behind: those whose
// name `est_reste` accepts, that are regular files of this user (a link is
// never followed, nor removed), were last changed before `avant` (so a file
// this run is writing is never touched) and that no one is writing: a file
// whose lock (flock, as `ecrire_fichier_entier` and `FichierEnCours` hold
// it) cannot be taken at once stays. With `marques`, the folders directly
// inside `dossier` (not links to folders) that hold one of these names as a
// regular file are cleaned instead of `dossier` itself, one level deep;
// every other folder is left as it is. Answers how many went.
std::size_t retirer_restes_temporaires(const std::filesystem::path& dossier,
                                       std::chrono::system_clock::time_point avant,
                                       const std::function<bool(std::string_view)>& est_reste = est_reste_temporaire,
                                       std::span<const std::string_view> marques = {});

// The application data folder: the user's data folder ($XDG_DATA_HOME, else
// $HOME/.local/share; only absolute values count) joined with the
// application identifier. None when neither variable gives a folder.
std::optional<std::filesystem::path> dossier_donnees(std::string_view identifiant);

}  // namespace noyau
