// The program within the user's desktop session: one running program per
// session (a well-known name on the session bus), and the end of the session
// (the signals a logout, `kill` or Ctrl+C in a terminal send).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace plateforme {

// The one running program of a session, keyed on a name.
class InstanceUnique {
 public:
  enum class Issue {
    premiere,      // this process holds the name
    deja_lancee,   // another process holds it and answered the request to show itself
    sans_reponse,  // another process holds it and did not answer (it hangs, or is not this program)
    sans_bus,      // no session bus: nothing is held, nothing is checked
  };
  virtual ~InstanceUnique() = default;
  // Claims the name. Held: `reveil` runs on the thread that called this (its
  // GLib main context) each time a later start finds the name held, for as
  // long as this object lives. Main thread, once.
  virtual Issue prendre(std::function<void()> reveil) = 0;
  // After `sans_reponse`: what the bus said of the request (its error text).
  virtual const std::string& raison() const = 0;
};

// On the session bus: `nom` is a well-known bus name ("fr.quillora"), taken
// without queueing; a later start calls the holder's `Montrer` (under the
// object path and interface named after `nom`) and waits for its answer up
// to `ATTENTE_HOTE_MS`. The holder answers before it shows itself. The
// connection is the object's own, so the name goes with it.
inline constexpr int ATTENTE_HOTE_MS = 2000;
std::unique_ptr<InstanceUnique> instance_bus_session(std::string nom);

// From now on SIGTERM, SIGINT and SIGHUP each run `finir` on the GLib main
// loop's thread (not in the signal handler). Main thread, before the loop
// runs; a later call replaces `finir`.
void sur_fin_de_session(std::function<void()> finir);

}  // namespace plateforme
