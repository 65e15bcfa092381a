/*
 * Asks GLib for the documents folder, taking a null or empty answer as none.
 */
#include <glib.h>

#include "plateforme/documents.h"

namespace plateforme {

std::optional<std::filesystem::path> dossier_documents() {
  const gchar* d = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (!d || !*d) return std::nullopt;
  return std::filesystem::path(d);
}

}  // namespace plateforme
