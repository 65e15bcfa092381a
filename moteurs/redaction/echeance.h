// A bound on a wait that is not ours to end: the stop token it hands out is
// requested once `limite` has passed (a keyring call withdrawn, a prompt
// taken off the screen). Destroying it before then ends its timer at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "noyau/fils.h"

namespace moteurs::redaction {

class Echeance {
 public:
  explicit Echeance(std::chrono::milliseconds limite)
      : minuterie_(noyau::fil_arretable("échéance", [this, limite](std::stop_token fin) {
          std::mutex m;
          std::unique_lock v(m);
          std::condition_variable_any reveil;
          reveil.wait_for(v, fin, limite, [] { return false; });
          if (!fin.stop_requested()) source_.request_stop();
        })) {}

  std::stop_token jeton() const { return source_.get_token(); }
  // True once the bound has passed.
  bool depassee() const { return source_.stop_requested(); }

 private:
  std::stop_source source_;
  noyau::FilArretable minuterie_;  // after `source_`: stopped and joined first
};

}  // namespace moteurs::redaction
