// The user's documents folder as the desktop names it: XDG_DOCUMENTS_DIR of
// the user's user-dirs.dirs, what `xdg-user-dir DOCUMENTS` prints
// (`~/Dokumente` on a German desktop).
#pragma once

#include <filesystem>
#include <optional>

namespace plateforme {

// As GLib gives it: none when the desktop sets none, and, depending on the
// GLib version, none or the home folder itself when it is set to the home
// (the way to turn it off). Read once per process.
std::optional<std::filesystem::path> dossier_documents();

}  // namespace plateforme
