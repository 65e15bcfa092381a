/*
 * Plays a named feedback sound by looking up its theme file and running the `paplay` program on it
 * in a separate thread. An unknown name, an absent file or a player that fails all end in silence,
 * with nothing reported to the caller.
 */
#include <filesystem>

#include "plateforme/processus.h"
#include "plateforme/sons.h"
#include "noyau/fils.h"

namespace plateforme {

namespace {

// Ends with a slash because file names are appended to it directly.
constexpr const char* DOSSIER_THEME = "/usr/share/sounds/freedesktop/stereo/";
constexpr const char* PAPLAY = "/usr/bin/paplay";

class SonsPaplay final : public Sons {
 public:
  void jouer_son(std::string_view nom) override {
    const auto fichier = fichier_son(nom);
    if (!fichier || !std::filesystem::is_regular_file(*fichier)) return;
    // One short-lived thread per sound: the caller never waits for the
    // player, and a player that cannot start is simply silent.
    (void)noyau::lancer_fil("son", [chemin = *fichier] {
      OptionsProcessus options;
      // Bounds the life of the thread's player should it hang.
      options.limite = std::chrono::seconds(10);
      (void)executer(PAPLAY, {chemin}, options);
    });
  }
};

}  // namespace

std::optional<std::string> fichier_son(std::string_view nom) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"Tink", "message-new-instant.oga"}, {"Pop", "message.oga"},         {"Glass", "complete.oga"},
      {"Bottle", "trash-empty.oga"},       {"Funk", "dialog-warning.oga"}, {"Basso", "dialog-error.oga"},
      {"Submarine", "bell.oga"},
  };
  // The match is exact, case included: "Tink" gives
  // "/usr/share/sounds/freedesktop/stereo/message-new-instant.oga", "tink" gives none.
  for (const auto& [cle, fichier] : table)
    if (cle == nom) return std::string(DOSSIER_THEME) + std::string(fichier);
  return std::nullopt;
}

Sons& sons_systeme() {
  static SonsPaplay sons;
  return sons;
}

}  // namespace plateforme
