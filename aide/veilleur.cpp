/*
 * A thread polls the clock against the last progress instant, an atomic that signaler stores
 * without the mutex, which guards only fin_.
 */
#include "aide/veilleur.h"
#include "noyau/fils.h"

#include <algorithm>

namespace aide {

Veilleur::Veilleur(plateforme::Horloge& horloge, std::chrono::milliseconds delai, std::function<void()> en_panne)
    : horloge_(horloge),
      delai_(delai),
      en_panne_(std::move(en_panne)),
      dernier_(horloge.maintenant().time_since_epoch().count()) {
  fil_ = noyau::fil_joignable("veilleur", [this] { veiller(); });
}

Veilleur::~Veilleur() {
  {
    // Under the lock, so the notice cannot fall between the thread's test of fin_ and its wait.
    std::lock_guard<std::mutex> g(verrou_);
    fin_ = true;
  }
  reveil_.notify_all();
  fil_.join();
}

void Veilleur::signaler() { dernier_ = horloge_.maintenant().time_since_epoch().count(); }

// Wakes every quarter of delai_, kept within 10 to 250 ms: 400 ms gives 100, 60 s gives 250.
void Veilleur::veiller() {
  // The clock may be virtual: look at it often, in real time, and judge the
  // silence on the clock itself.
  const auto pas = std::clamp<std::chrono::milliseconds>(delai_ / 4, std::chrono::milliseconds(10),
                                                         std::chrono::milliseconds(250));
  std::unique_lock<std::mutex> g(verrou_);
  while (!fin_) {
    reveil_.wait_for(g, pas);
    if (fin_) return;
    auto dernier = plateforme::Horloge::Instant(plateforme::Horloge::Duree(dernier_.load()));
    if (horloge_.maintenant() - dernier > delai_) {
      // The destructor can set fin_ during the callback, but its join waits for the return.
      g.unlock();
      en_panne_();
      return;
    }
  }
}

}  // namespace aide
