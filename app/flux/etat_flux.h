// The flow's own state for the life of the program: one record, which the
// composition root makes once beside the flow's means and hands to them
// (`MoyensFlux::etat`); a test bench makes its own with its means.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace app {

// The webhook state whose "nothing was sent" notice was shown last. Held
// only to swap or clear the name, never across a network call.
class AlerteWebhook {
 public:
  // Remembers `etat` and answers the state remembered before.
  std::optional<std::string> echanger(std::string etat) {
    std::lock_guard v(verrou_);
    return std::exchange(etat_, std::move(etat));
  }
  void effacer() {
    std::lock_guard v(verrou_);
    etat_.reset();
  }

 private:
  std::mutex verrou_;
  std::optional<std::string> etat_;
};

struct EtatFlux {
  // Held across the finishing steps of one dictation job (drafting, paste,
  // history), so that two jobs never run them at once.
  std::mutex verrou_taches;
  // The webhook's last "nothing was sent" notice, shared by the
  // publications and the account commands.
  AlerteWebhook alerte_webhook;
};

}  // namespace app
