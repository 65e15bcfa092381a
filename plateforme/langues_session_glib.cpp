/*
 * Turns the session's locale names, in GLib's order of preference, into hyphenated language tags
 * without duplicates.
 */
#include <glib.h>

#include <algorithm>

#include "plateforme/langues_session.h"

namespace plateforme {

std::vector<std::string> etiquettes_de_langue(const std::vector<std::string>& noms) {
  std::vector<std::string> r;
  for (const std::string& nom : noms) {
    // Both fr_CA.UTF-8 and fr_CA end as fr-CA, kept once at its first place; without a dot or at
    // sign, the whole name stays.
    std::string tag = nom.substr(0, nom.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(r.begin(), r.end(), tag) == r.end()) r.push_back(std::move(tag));
  }
  return r;
}

std::vector<std::string> langues_session() {
  std::vector<std::string> noms;
  for (const gchar* const* n = g_get_language_names(); *n != nullptr; ++n) noms.emplace_back(*n);
  return etiquettes_de_langue(noms);
}

}  // namespace plateforme
