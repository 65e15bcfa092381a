// The output volume over libpulse: one blocking connection per call, run on
// a private main loop, given up after a few seconds if the server does not
// answer.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "plateforme/volume.h"

namespace plateforme {

namespace {

// Server-side alias: the server resolves it on each request, so a change of default output is
// followed without any lookup here.
constexpr const char* sortie_par_defaut = "@DEFAULT_SINK@";
constexpr auto patience = std::chrono::seconds(5);

// The constructor connects and leaves prete() false on any failure, so callers test it before
// using contexte(). The loop turns only inside the constructor and attendre(), so callbacks run on
// the calling thread while the locals they write to still exist.
class Connexion {
 public:
  Connexion() : boucle_(pa_mainloop_new()) {
    if (boucle_ == nullptr) return;
    contexte_ = pa_context_new(pa_mainloop_get_api(boucle_), "Quillora");
    if (contexte_ == nullptr || pa_context_connect(contexte_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    for (;;) {
      const pa_context_state_t etat = pa_context_get_state(contexte_);
      if (etat == PA_CONTEXT_READY) {
        prete_ = true;
        return;
      }
      if (!PA_CONTEXT_IS_GOOD(etat) || !tourner()) return;
    }
  }
  // The context works through the loop's API, so it must be released before the loop is freed.
  ~Connexion() {
    if (contexte_ != nullptr) {
      pa_context_disconnect(contexte_);
      pa_context_unref(contexte_);
    }
    if (boucle_ != nullptr) pa_mainloop_free(boucle_);
  }
  Connexion(const Connexion&) = delete;
  Connexion& operator=(const Connexion&) = delete;

  bool prete() const { return prete_; }
  pa_context* contexte() const { return contexte_; }

  // Runs the loop until `op` is done; false on a time-out or a lost server.
  bool attendre(pa_operation* op) {
    if (op == nullptr) return false;
    bool fini = true;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(contexte_)) || !tourner()) {
        // Without the cancel, a late reply could still call back with a pointer to a caller's
        // local that is gone.
        pa_operation_cancel(op);
        fini = false;
        break;
      }
    }
    pa_operation_unref(op);
    return fini;
  }

 private:
  // One iteration, waiting at most until the connection's deadline.
  bool tourner() {
    // fin_ is fixed when the object is built, so connecting, reading and setting share one
    // allowance: after 2 s of connecting, 3 s remain for the rest.
    const auto reste = std::chrono::duration_cast<std::chrono::microseconds>(fin_ - std::chrono::steady_clock::now());
    if (reste.count() <= 0) return false;
    if (pa_mainloop_prepare(boucle_, static_cast<int>(reste.count())) < 0) return false;
    if (pa_mainloop_poll(boucle_) < 0) return false;
    return pa_mainloop_dispatch(boucle_) >= 0;
  }

  pa_mainloop* boucle_ = nullptr;
  pa_context* contexte_ = nullptr;
  bool prete_ = false;
  std::chrono::steady_clock::time_point fin_ = std::chrono::steady_clock::now() + patience;
};

// The default sink's volume, none when it cannot be had.
std::optional<pa_cvolume> volume_actuel(Connexion& c) {
  std::optional<pa_cvolume> volume;
  // The callback comes once with the sink and once more with a non-zero `fin` and no data; an
  // unknown sink gives only the latter, and the volume stays none.
  auto recu = [](pa_context*, const pa_sink_info* info, int fin, void* donnees) {
    if (fin == 0 && info != nullptr) *static_cast<std::optional<pa_cvolume>*>(donnees) = info->volume;
  };
  if (!c.attendre(pa_context_get_sink_info_by_name(c.contexte(), sortie_par_defaut, recu, &volume)))
    return std::nullopt;
  if (volume && !pa_cvolume_valid(&*volume)) return std::nullopt;
  return volume;
}

class VolumePulse final : public VolumeSortie {
 public:
  std::optional<unsigned> lire() override {
    Connexion c;
    if (!c.prete()) return std::nullopt;
    const auto volume = volume_actuel(c);
    if (!volume) return std::nullopt;
    // The loudest channel stands for the whole output: channels at 32768 and 49152 of 65536 read
    // as 75.
    const double max = static_cast<double>(pa_cvolume_max(&*volume));
    return static_cast<unsigned>(std::lround(max * 100.0 / PA_VOLUME_NORM));
  }

  bool regler(unsigned pourcent) override {
    Connexion c;
    if (!c.prete()) return false;
    auto volume = volume_actuel(c);
    if (!volume) return false;
    const auto brut = static_cast<pa_volume_t>(std::lround(static_cast<double>(pourcent) * PA_VOLUME_NORM / 100.0));
    // Scaling brings the loudest channel to the target and the others in proportion: 30000 and
    // 60000 scaled to 65536 become 32768 and 65536.
    pa_cvolume_scale(&*volume, brut > PA_VOLUME_MAX ? PA_VOLUME_MAX : brut);
    // A finished operation may still have been refused by the server, so the callback's own flag
    // is needed too.
    int succes = 0;
    auto fait = [](pa_context*, int ok, void* donnees) { *static_cast<int*>(donnees) = ok; };
    return c.attendre(pa_context_set_sink_volume_by_name(c.contexte(), sortie_par_defaut, &*volume, fait, &succes)) &&
           succes != 0;
  }
};

}  // namespace

std::unique_ptr<VolumeSortie> volume_pulse() { return std::make_unique<VolumePulse>(); }

}  // namespace plateforme
