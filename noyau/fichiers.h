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

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "noyau/resultat.h"

namespace noyau {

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
// or the new one, whole. On failure nothing is left behind and the old
// content stays as it was. `mode` sets the file's permission bits exactly,
// whatever the umask (an existing file with wider rights is narrowed);
// without it the file gets the default permissions of a new file (0666 less
// the umask). None on success.
[[nodiscard]] std::optional<EchecEcriture> ecrire_fichier_entier(const std::filesystem::path& chemin,
                                                                 std::string_view contenu,
                                                                 std::optional<mode_t> mode);

// Writes `contenu` as the whole content of `chemin`, readable and writable by
// its owner only, through `ecrire_fichier_entier` with mode 0600. Missing
// parent folders are created first (ordinary permissions, reduced by the
// umask). The failure text names the step, the path and the system's reason.
Resultat<void> ecrire_fichier_prive(const std::filesystem::path& chemin,
                                    std::string_view contenu);

// The whole file as UTF-8 text; none when the file does not exist. A read
// failure or bytes that are not well-formed UTF-8 are an error.
Resultat<std::optional<std::string>> lire_texte_utf8(
    const std::filesystem::path& chemin);

// The application data folder: the user's data folder ($XDG_DATA_HOME, else
// $HOME/.local/share; only absolute values count) joined with the
// application identifier. None when neither variable gives a folder.
std::optional<std::filesystem::path> dossier_donnees(std::string_view identifiant);

}  // namespace noyau
