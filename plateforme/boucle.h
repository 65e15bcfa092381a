// The hand-over to the event loop's thread.
//
// The desktop toolkit is not thread-safe: every change of a window, of the
// tray item or of its menu is handed to the main thread through a `Boucle`.
// `poster` queues the closure and returns at once; `executer` runs it inline
// when already on the main thread and otherwise waits until the main thread
// has run it (so a worker never deadlocks against a main-thread caller).
#pragma once

#include <functional>

namespace plateforme {

class Boucle {
 public:
  virtual ~Boucle() = default;
  virtual void poster(std::function<void()> travail) = 0;
  virtual void executer(std::function<void()> travail) = 0;
  virtual bool sur_fil_principal() const = 0;
};

// The GLib main context of the process; the thread that calls this first is
// taken as the main thread.
Boucle& boucle_glib();

}  // namespace plateforme
