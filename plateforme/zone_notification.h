// The application's item in the desktop's notification area: icon, title
// beside it, tooltip and menu.
//
// The menu is handed over whole as a tree that does not depend on the toolkit
// (the menu rules build and tests inspect the same tree); the item turns it
// into its own widgets. A choice in the menu comes back as the chosen item's
// id, on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plateforme {

struct NoeudMenu {
  enum class Sorte { element, coche, separateur, sous_menu };
  Sorte sorte = Sorte::element;
  // Every member has its initializer, so that a node may be written with
  // its first members only.
  std::string id{};                  // empty for separators and submenus
  std::string libelle{};             // empty for separators
  bool actif = true;                 // enabled
  bool coche = false;                // check mark (Sorte::coche only)
  std::vector<NoeudMenu> enfants{};  // Sorte::sous_menu only

  bool operator==(const NoeudMenu&) const = default;
};

using Menu = std::vector<NoeudMenu>;

// Called only on the main thread.
class ZoneNotification {
 public:
  virtual ~ZoneNotification() = default;
  virtual std::string id() const = 0;
  // None removes the title.
  virtual void definir_titre(const std::optional<std::string>& titre) = 0;
  virtual void definir_infobulle(const std::string& infobulle) = 0;
  // Straight RGBA pixels, rows from the top. `modele`: a monochrome image the
  // desktop may recolour (no such notion here beyond a hint).
  virtual void definir_image(const std::vector<std::uint8_t>& rgba, int largeur, int hauteur, bool modele) = 0;
  virtual void definir_menu(const Menu& menu) = 0;
  virtual void sur_choix(std::function<void(const std::string& id)> rappel) = 0;
};

// A StatusNotifierItem on the session bus with its menu exported over the
// D-Bus menu protocol, registered with the desktop's watcher (and again when
// a watcher appears later). Needs the GLib main loop.
std::unique_ptr<ZoneNotification> zone_notification_sni(const std::string& id, const std::string& titre_application);

}  // namespace plateforme
