// The windows of the desktop: which one is in front, which ones belong to an
// application, and bringing one to the front.
//
// An application is named by its identifier: the desktop-entry id that its
// window class resolves to (without ".desktop"), else the window class
// itself. The same identifier finds the application again.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plateforme {

struct Fenetre {
  unsigned long id = 0;
  int pid = 0;                  // 0 when the window does not say
  std::string identifiant;      // desktop-entry id, else the window class
  std::string nom_application;  // desktop entry's localized name, else empty
  std::string instance;         // the instance part of the window class
};

class Fenetres {
 public:
  virtual ~Fenetres() = default;
  // The active window; none when no window is active.
  virtual std::optional<Fenetre> active() = 0;
  // Every managed window, in the window manager's order.
  virtual std::vector<Fenetre> toutes() = 0;
  // Asks the window manager to bring the window to the front.
  virtual void activer(const Fenetre& f) = 0;
};

// The X11 display of $DISPLAY with an EWMH window manager. Null without a
// display.
std::unique_ptr<Fenetres> fenetres_x11();

}  // namespace plateforme
