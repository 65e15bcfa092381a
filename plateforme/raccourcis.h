// Global keyboard shortcuts: a key combination grabbed for the whole desktop,
// reported on press and on release.
//
// Shortcut texts read "Control+Alt+D": modifiers among Control (Ctrl), Alt
// (Option), Shift and Super (Meta, Command, Cmd), in any order and case,
// joined by "+", then one key: a letter, a digit, F1–F24, or a named key
// (Escape, Space, Return/Enter, Tab, Backspace, Delete, Insert, Home, End,
// PageUp, PageDown, Up, Down, Left, Right).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "noyau/resultat.h"

namespace plateforme {

struct Combinaison {
  bool controle = false, alt = false, majuscule = false, super = false;
  std::string touche;  // canonical name: "D", "7", "F9", "Escape", ...
  bool operator==(const Combinaison&) const = default;
};

// None for a text that is not a shortcut (no key, two keys, unknown name).
std::optional<Combinaison> analyser_raccourci(std::string_view texte);

enum class Geste { appui, relache };

class Raccourcis {
 public:
  virtual ~Raccourcis() = default;
  // The callback runs on the main thread. Refused: an unreadable text, a key
  // unknown to the keyboard, a combination already taken by another program
  // or already registered here.
  virtual noyau::Resultat<void> enregistrer(const std::string& texte, std::function<void(Geste)> rappel) = 0;
  // Refused when the text is not registered here.
  virtual noyau::Resultat<void> desenregistrer(const std::string& texte) = 0;
  virtual bool enregistre(const std::string& texte) const = 0;
};

// Passive key grabs on the X11 root window (with the Num Lock and Caps Lock
// variants), events read through the GLib main loop. Needs an X display.
std::unique_ptr<Raccourcis> raccourcis_x11();

}  // namespace plateforme
