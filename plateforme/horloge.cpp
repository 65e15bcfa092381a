#include "plateforme/horloge.h"

#include <thread>

namespace plateforme {

namespace {

class HorlogeSysteme final : public Horloge {
 public:
  Instant maintenant() const override { return std::chrono::steady_clock::now(); }
  Date date() const override { return std::chrono::system_clock::now(); }
  void dormir(Duree duree) override {
    if (duree > Duree::zero()) std::this_thread::sleep_for(duree);
  }
};

}  // namespace

Horloge& horloge_systeme() {
  // Never destroyed: detached threads (the icon animation, the watchers)
  // still sleep on it while the process runs its exit handlers.
  static HorlogeSysteme* const horloge = new HorlogeSysteme;
  return *horloge;
}

HorlogeVirtuelle::HorlogeVirtuelle(bool sommeil_avance, Date depart)
    : depart_(depart), sommeil_avance_(sommeil_avance) {}

Horloge::Instant HorlogeVirtuelle::maintenant() const {
  std::lock_guard verrou(verrou_);
  return Instant{} + ecoule_;
}

Horloge::Date HorlogeVirtuelle::date() const {
  std::lock_guard verrou(verrou_);
  return depart_ + std::chrono::duration_cast<Date::duration>(ecoule_);
}

void HorlogeVirtuelle::dormir(Duree duree) {
  if (duree <= Duree::zero()) return;
  std::unique_lock verrou(verrou_);
  if (sommeil_avance_) {
    ecoule_ += duree;
    reveil_.notify_all();
    return;
  }
  const Duree echeance = ecoule_ + duree;
  ++dormeurs_;
  reveil_.notify_all();
  reveil_.wait(verrou, [&] { return ecoule_ >= echeance; });
  --dormeurs_;
  reveil_.notify_all();
}

void HorlogeVirtuelle::avancer(Duree duree) {
  std::lock_guard verrou(verrou_);
  if (duree > Duree::zero()) ecoule_ += duree;
  reveil_.notify_all();
}

int HorlogeVirtuelle::dormeurs() const {
  std::lock_guard verrou(verrou_);
  return dormeurs_;
}

bool HorlogeVirtuelle::attendre_dormeurs(int n, std::chrono::milliseconds limite) const {
  std::unique_lock verrou(verrou_);
  return reveil_.wait_for(verrou, limite, [&] { return dormeurs_ >= n; });
}

}  // namespace plateforme
