// Synthetic key presses and the keyboard's state.
//
// A key goes out with exactly the modifiers asked for: modifier keys the user
// is holding are released before the key goes down and pressed again after it
// comes up. Command is Control on this desktop.
#pragma once

#include <memory>

namespace plateforme {

enum class Touche { c, v, retour };

class Clavier {
 public:
  virtual ~Clavier() = default;
  // Synthetic events may be posted.
  virtual bool disponible() = 0;
  // Shift, Control, Alt or Super is held (Caps Lock and Num Lock do not count).
  virtual bool modificateurs_tenus() = 0;
  // Another client holds the keyboard (a password prompt, a screen locker).
  virtual bool saisie_securisee() = 0;
  virtual void enfoncer(Touche t, bool commande) = 0;
  virtual void relacher(Touche t, bool commande) = 0;
};

// XTest on $DISPLAY. Null without a display.
std::unique_ptr<Clavier> clavier_x11();

}  // namespace plateforme
