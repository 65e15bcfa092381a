// Putting a verified update in place and starting it.
//
// The update archive is a tar.gz of the install folder's contents as
// scripts/installer.sh lays them out (~/.local/lib/quillora/: `merlodin`,
// `aide-merlodin` and the helper's media module `aide-merlodin-media.so`,
// which it loads from its own folder), entries relative to that folder:
//
//   tar -czf quillora-0.2.0.tar.gz -C <folder of the new programs>
//       merlodin aide-merlodin aide-merlodin-media.so   (one command line)
//
// Only regular files and folders are accepted; an entry with "..", an
// absolute path, a link of either kind or any other type refuses the whole
// archive. The archive is unpacked into a fresh folder beside the install
// folder, the two are exchanged in one rename (RENAME_EXCHANGE), the old one
// is removed and the new `merlodin` is started in place of this process.
//
// The install folder must hold the installer's record `fichiers-installes`:
// a program run from anywhere else (a build folder) is never overwritten.
// The record is carried over and brought up to date (the archive's files are
// the install's own, so --uninstall removes them); a file the record does
// not list (one the user put there) is carried over as it is, and a file of
// the old install that the archive no longer has goes.
//
// Nothing is exchanged unless the new programs can run here, whole: every
// program file the record lists (`merlodin`, `aide-merlodin`, the media
// module) must be in the archive, and the unpacked `merlodin --verifier` (the
// speech library's kernels on this processor) and `aide-merlodin
// --verifier-installation` (the helper and its module) must each end with
// status 0 within a bound; past it their process group is killed. A failure
// is the update's failure: the provisional folder goes, the install stays.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/coquille/maj.h"
#include "noyau/resultat.h"

namespace app {

inline constexpr const char* FICHIERS_INSTALLES = "fichiers-installes";
inline constexpr const char* PROGRAMME_INSTALLE = "merlodin";
inline constexpr const char* AIDE_INSTALLEE = "aide-merlodin";
// The install folder's files that make up the programs, as the installer puts
// them there: an update must bring each of them that the record lists.
inline constexpr const char* FICHIERS_PROGRAMMES[] = {"merlodin", "aide-merlodin", "aide-merlodin-media.so"};
// How long each unpacked program may take to answer its check.
inline constexpr std::chrono::milliseconds BORNE_VERIFICATION{20000};

class InstallateurArchive final : public Installateur {
 public:
  // Starts the program put in place; returns only when it could not.
  using Relance = std::function<noyau::Resultat<void>(const std::filesystem::path& programme)>;

  // `occupe` is asked once more just before the exchange: while a dictation
  // or a note runs nothing is replaced and the restart does not come.
  InstallateurArchive(std::filesystem::path dossier, Relance relancer, std::function<bool()> occupe,
                      std::chrono::milliseconds borne = BORNE_VERIFICATION);

  // `archive` has passed the signature check. On success the restart has
  // been asked for (the real restart never comes back); a failure before the
  // exchange (the program busy included) leaves the install folder as it was.
  noyau::Resultat<void> installer(const MiseAJour& maj, const std::string& archive) override;

 private:
  std::filesystem::path dossier_;
  Relance relancer_;
  std::function<bool()> occupe_;
  std::chrono::milliseconds borne_;
};

// Runs `programme` with the one argument `option` (plateforme::executer:
// standard input on /dev/null, a process group of its own, the group killed
// past `borne`); its standard error is passed on to ours. Succeeds when it
// ended with status 0 within the bound.
noyau::Resultat<void> verifier_programme(const std::filesystem::path& programme, const std::string& option,
                                         std::chrono::milliseconds borne);

// Replaces this process by `programme`, with this process's arguments after
// argv[0]; every descriptor beyond the standard ones is closed by the exec.
// Returns only on failure.
noyau::Resultat<void> relancer_programme(const std::filesystem::path& programme);

// The folder of this process's executable; none when it cannot be read.
std::optional<std::filesystem::path> dossier_du_programme();

}  // namespace app
