// A watchdog on progress: when `signaler` has not been called for `delai`
// (on the given clock), `en_panne` runs once, on the watchdog's thread. It
// bounds a wait on progress, not on total length: a long speech or export
// that keeps moving is never cut.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "plateforme/horloge.h"
#include "noyau/fils.h"

namespace aide {

class Veilleur {
 public:
  Veilleur(plateforme::Horloge& horloge, std::chrono::milliseconds delai, std::function<void()> en_panne);
  ~Veilleur();
  Veilleur(const Veilleur&) = delete;
  Veilleur& operator=(const Veilleur&) = delete;

  void signaler();

 private:
  void veiller();

  plateforme::Horloge& horloge_;
  std::chrono::milliseconds delai_;
  std::function<void()> en_panne_;
  std::atomic<plateforme::Horloge::Instant::rep> dernier_;
  std::mutex verrou_;
  std::condition_variable reveil_;
  bool fin_ = false;
  noyau::Fil fil_;
};

}  // namespace aide
