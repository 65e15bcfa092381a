/*
 * Provides the real clock and the virtual one, together with the wake signal that can cut a wait
 * short on either. The real clock hands its waits to the system, while the virtual one keeps an
 * elapsed time under a mutex and blocks threads until `avancer` moves it past their deadlines.
 * Three kinds of waiter must be woken by a move: sleepers through the condition variable, signal
 * waits through `secouer`, and descriptor waits through an eventfd. A waiter registers itself in
 * the same locked section that reads the time, so a later move finds it. Locks are taken clock
 * first, then wake, and a thread blocked on a wake does not hold the clock's lock.
 */
#include "plateforme/horloge.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

namespace plateforme {

void Reveil::signaler() {
  std::lock_guard verrou(verrou_);
  // A flag, not a count: two signals before a wait are taken as one.
  signale_ = true;
  condition_.notify_all();
}

bool Reveil::prendre_signal() {
  std::lock_guard verrou(verrou_);
  return std::exchange(signale_, false);
}

bool Reveil::attendre_signal(std::optional<std::chrono::nanoseconds> limite) {
  std::unique_lock verrou(verrou_);
  // Both flags are tested before blocking, so a signal or shake that came earlier ends the wait at
  // once.
  const auto pret = [&] { return signale_ || secoue_; };
  if (limite) condition_.wait_for(verrou, *limite, pret);
  else condition_.wait(verrou, pret);
  // A shake is used up whatever ended the wait. Shaken without a signal, the answer is false; with
  // both, it is true and both flags are cleared.
  secoue_ = false;
  return std::exchange(signale_, false);
}

void Reveil::secouer() {
  std::lock_guard verrou(verrou_);
  secoue_ = true;
  condition_.notify_all();
}

namespace {

class HorlogeSysteme final : public Horloge {
 public:
  Instant maintenant() const override { return std::chrono::steady_clock::now(); }
  Date date() const override { return std::chrono::system_clock::now(); }
  void dormir(Duree duree) override {
    if (duree > Duree::zero()) std::this_thread::sleep_for(duree);
  }
  bool attendre(Duree duree, Reveil& reveil) override {
    if (duree <= Duree::zero()) return reveil.prendre_signal();
    return reveil.attendre_signal(duree);
  }
  int attendre_descripteurs(std::span<pollfd> descripteurs, std::optional<Instant> echeance) override {
    int attente = -1;
    if (echeance) {
      // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would give 0 and make callers
      // spin until the deadline.
      const auto reste = std::chrono::ceil<std::chrono::milliseconds>(*echeance - maintenant());
      // A past deadline polls without waiting. The cap, about 12.4 days, keeps the value within an
      // int; if it runs out first, the answer is 0 and the caller looks at the time again.
      attente = static_cast<int>(std::clamp<long long>(reste.count(), 0, 1 << 30));
    }
    return ::poll(descripteurs.data(), static_cast<nfds_t>(descripteurs.size()), attente);
  }
};

}  // namespace

Horloge& horloge_systeme() {
  // Never destroyed: detached threads (the icon animation, the update
  // thread) still sleep on it while the process runs its exit handlers.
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
  // With 5 s elapsed, a 10 s sleep ends at 15 s: advancing by 4 s leaves it asleep, and 6 s more
  // wakes it.
  const Duree echeance = ecoule_ + duree;
  ++dormeurs_;
  // The same condition serves sleepers and `attendre_dormeurs`, so a change of the count is
  // announced to all of them.
  reveil_.notify_all();
  reveil_.wait(verrou, [&] { return ecoule_ >= echeance; });
  --dormeurs_;
  reveil_.notify_all();
}

bool HorlogeVirtuelle::attendre(Duree duree, Reveil& reveil) {
  // Looked at before the duration and the mode, so a pending signal wins even for a zero wait and
  // no virtual time passes.
  if (reveil.prendre_signal()) return true;
  if (duree <= Duree::zero()) return false;
  std::unique_lock verrou(verrou_);
  if (sommeil_avance_) {
    ecoule_ += duree;
    reveil_.notify_all();
    return false;
  }
  const Duree echeance = ecoule_ + duree;
  ++dormeurs_;
  reveils_.push_back(&reveil);
  reveil_.notify_all();
  bool signale = false;
  // `avancer` shakes the wake while it is listed, so a move of the time
  // between the look at it and the wait is not lost.
  while (!signale && ecoule_ < echeance) {
    // `avancer` needs this lock to move the time; holding it during the wait would block the very
    // thread that has to end it.
    verrou.unlock();
    signale = reveil.attendre_signal(std::nullopt);
    verrou.lock();
  }
  // Unlisted under the lock, so `avancer` cannot shake a wake that its owner may destroy after
  // this returns.
  reveils_.erase(std::find(reveils_.begin(), reveils_.end(), &reveil));
  --dormeurs_;
  reveil_.notify_all();
  return signale;
}

int HorlogeVirtuelle::attendre_descripteurs(std::span<pollfd> descripteurs, std::optional<Instant> echeance) {
  std::vector<pollfd> tous(descripteurs.begin(), descripteurs.end());
  const int temoin = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (temoin < 0) return -1;
  tous.push_back({temoin, POLLIN, 0});
  bool echue = false;
  {
    std::lock_guard verrou(verrou_);
    // Checked in the same locked section as the registration: a move either came before and shows
    // here, or comes later and writes to the eventfd.
    echue = echeance && Instant{} + ecoule_ >= *echeance;
    if (!echue) {
      descripteurs_.push_back(temoin);
      ++dormeurs_;
      reveil_.notify_all();
    }
  }
  // Past the deadline only what is ready now is told; before it, the wait
  // lasts until a descriptor is ready or the time moves.
  const int r = ::poll(tous.data(), static_cast<nfds_t>(tous.size()), echue ? 0 : -1);
  // Saved at once, because the cleanup below may overwrite errno.
  const int erreur = errno;
  if (!echue) {
    std::lock_guard verrou(verrou_);
    // Must come before the close, or `avancer` could write to a descriptor number already reused
    // elsewhere.
    descripteurs_.erase(std::find(descripteurs_.begin(), descripteurs_.end(), temoin));
    --dormeurs_;
    reveil_.notify_all();
  }
  ::close(temoin);
  if (r < 0) {
    errno = erreur;
    return r;
  }
  std::copy_n(tous.begin(), descripteurs.size(), descripteurs.begin());
  // The eventfd is not the caller's. One ready socket plus the eventfd makes poll say 2 and this
  // 1; the eventfd alone gives 0.
  return r - (tous.back().revents != 0 ? 1 : 0);
}

void HorlogeVirtuelle::avancer(Duree duree) {
  std::lock_guard verrou(verrou_);
  // The time moves before anyone is woken, so waiters find the new value. Zero or less leaves it
  // unchanged but still makes them look again.
  if (duree > Duree::zero()) ecoule_ += duree;
  reveil_.notify_all();
  for (Reveil* reveil : reveils_) reveil->secouer();
  const std::uint64_t un = 1;
  // The eventfd is non-blocking, so this write cannot stall while the lock is held.
  for (int temoin : descripteurs_) (void)!::write(temoin, &un, sizeof un);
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
