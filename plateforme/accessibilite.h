// The accessibility tree of the applications on screen, as the helper reads it.
//
// Elements answer the questions of a screen reader: role, sub-role, value,
// title, description, children, selected range and selected text. A value
// (the element's text) is read by pieces, as long texts need: its length,
// then the characters wanted. Roles use
// the names the rest of the system journals ("AXTextField", "AXStaticText",
// "AXHeading", ...); a password field is always role "AXTextField" with
// sub-role "AXSecureTextField", and never gives its value or selection.
// Every request may fail or time out (one second per request): that is a
// missing value, never an error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plateforme {

// A selected range, in characters (Unicode code points) of the element's
// value. The position may lie beyond the value, as applications report it.
struct Plage {
  std::int64_t position = 0;
  std::int64_t longueur = 0;
};

class ElementAcc {
 public:
  enum class Attribut { role, sous_role, titre, description, texte_selectionne };

  virtual ~ElementAcc() = default;
  // The attribute as a raw string; none when missing, failed or not a string.
  virtual std::optional<std::string> attribut(Attribut a) = 0;
  // The value's length in characters (code points); none when the element
  // has no text or the request fails.
  virtual std::optional<std::int64_t> longueur_valeur() = 0;
  // Characters [debut, fin) of the value as the application holds it
  // (embedded objects stand there as U+FFFC); none on failure.
  virtual std::optional<std::string> extrait_valeur(std::int64_t debut, std::int64_t fin) = 0;
  // Children in the application's order; empty on any failure.
  virtual std::vector<std::shared_ptr<ElementAcc>> enfants() = 0;
  // The selected range, else the caret (length 0).
  virtual std::optional<Plage> plage_selectionnee() = 0;
  // Whether both stand for the same element of the application.
  virtual bool meme(const ElementAcc& autre) const = 0;
};

class ApplicationAcc {
 public:
  virtual ~ApplicationAcc() = default;
  // Its accessible name; empty when it has none.
  virtual std::string nom() = 0;
  // The focused window, else the main window; null when none answers.
  virtual std::shared_ptr<ElementAcc> fenetre() = 0;
  virtual std::shared_ptr<ElementAcc> element_focalise() = 0;
};

class Accessibilite {
 public:
  virtual ~Accessibilite() = default;
  // The accessibility bus is reachable and enabled.
  virtual bool approuvee() = 0;
  // Enables the accessibility bus, as turning assistive technologies on does.
  virtual void demander() = 0;
  // The application of that process in the tree; null when it has none.
  virtual std::unique_ptr<ApplicationAcc> application(int pid) = 0;
};

// The accessibility bus of the session (AT-SPI). Null when the library
// cannot start.
std::unique_ptr<Accessibilite> accessibilite_atspi();

}  // namespace plateforme
