#include <glib.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "noyau/fils.h"
#include "plateforme/boucle.h"

namespace plateforme {

namespace {

class BoucleGlib final : public Boucle {
 public:
  BoucleGlib() : principal_(std::this_thread::get_id()) {}

  void poster(std::function<void()> travail) override {
    auto* t = new std::function<void()>(std::move(travail));
    // Always queued, even from the main thread, so work runs in post order.
    // A throw out of the work would unwind through GLib's dispatch and end
    // the program: it ends that work alone.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer donnees) -> gboolean {
          noyau::rappel_protege("boucle principale", *static_cast<std::function<void()>*>(donnees));
          return G_SOURCE_REMOVE;
        },
        t, [](gpointer donnees) { delete static_cast<std::function<void()>*>(donnees); });
  }

  void executer(std::function<void()> travail) override {
    if (sur_fil_principal()) {
      travail();
      return;
    }
    std::mutex verrou;
    std::condition_variable fini;
    bool fait = false;
    std::exception_ptr jete;
    // What the work throws goes back to the waiting caller, as it would
    // inline; the caller is released however the work ends.
    poster([&] {
      try {
        travail();
      } catch (...) {
        jete = std::current_exception();
      }
      std::lock_guard v(verrou);
      fait = true;
      fini.notify_one();
    });
    std::unique_lock v(verrou);
    fini.wait(v, [&] { return fait; });
    if (jete) std::rethrow_exception(jete);
  }

  bool sur_fil_principal() const override { return std::this_thread::get_id() == principal_; }

 private:
  std::thread::id principal_;
};

}  // namespace

Boucle& boucle_glib() {
  // Never destroyed: detached threads hand work to the main thread up to
  // the process's very end.
  static BoucleGlib* const boucle = new BoucleGlib;
  return *boucle;
}

}  // namespace plateforme
