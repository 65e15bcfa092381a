// The microphone state from the sound server: a context that connects may
// record; a server that refuses access refuses; no server yet: undecided.
#include <pulse/pulseaudio.h>

#include <chrono>

#include "plateforme/permission_micro.h"

namespace plateforme {
namespace {

class PermissionPulse final : public PermissionMicro {
 public:
  EtatMicro etat() override {
    pa_mainloop* boucle = pa_mainloop_new();
    if (!boucle) return EtatMicro::a_demander;
    pa_context* ctx = pa_context_new(pa_mainloop_get_api(boucle), "aide-merlodin");
    // This answer stands unless the server accepts or denies access: a timeout, a missing server
    // or any other error leaves it undecided.
    EtatMicro r = EtatMicro::a_demander;
    // With NOAUTOSPAWN, asking for the state never starts a sound server.
    if (ctx && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
      auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (std::chrono::steady_clock::now() < limite) {
        pa_context_state_t e = pa_context_get_state(ctx);
        if (e == PA_CONTEXT_READY) {
          r = EtatMicro::autorise;
          break;
        }
        // The states on the way to READY count as good, so only a failed or terminated context
        // ends the wait here.
        if (!PA_CONTEXT_IS_GOOD(e)) {
          if (pa_context_errno(ctx) == PA_ERR_ACCESS) r = EtatMicro::refuse;
          break;
        }
        // The context changes state only while its loop runs; this blocks until there is something
        // to dispatch.
        if (pa_mainloop_iterate(boucle, 1, nullptr) < 0) break;
      }
    } else if (ctx && pa_context_errno(ctx) == PA_ERR_ACCESS) {
      r = EtatMicro::refuse;
    }
    if (ctx) {
      // The context works through the loop's API, so it is released before the loop is freed.
      pa_context_disconnect(ctx);
      pa_context_unref(ctx);
    }
    pa_mainloop_free(boucle);
    return r;
  }
};

}  // namespace

std::unique_ptr<PermissionMicro> permission_micro_pulse() { return std::make_unique<PermissionPulse>(); }

}  // namespace plateforme
