// The control channel of a voice note: the recording thread receives, the
// mode action and the cancel action send. `true` throws the note away,
// `false` saves it; once the sending end is gone the channel reads as
// `false`. Each note carries its number, so an older note that finishes
// never touches the slot of a newer one.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace app {

struct CanalNote {
  std::mutex verrou;
  std::deque<bool> messages;
  bool ferme = false;  // the sending end is gone
};

// The sending end; closing the channel when it goes.
class EmetteurNote {
 public:
  EmetteurNote(std::uint64_t numero, std::shared_ptr<CanalNote> canal) : numero_(numero), canal_(std::move(canal)) {}
  EmetteurNote(EmetteurNote&& autre) noexcept : numero_(autre.numero_), canal_(std::move(autre.canal_)) {}
  EmetteurNote& operator=(EmetteurNote&& autre) noexcept {
    if (this != &autre) {
      fermer();
      numero_ = autre.numero_;
      canal_ = std::move(autre.canal_);
    }
    return *this;
  }
  EmetteurNote(const EmetteurNote&) = delete;
  EmetteurNote& operator=(const EmetteurNote&) = delete;
  ~EmetteurNote() { fermer(); }

  std::uint64_t numero() const { return numero_; }
  void envoyer(bool jeter) {
    if (!canal_) return;
    std::lock_guard verrou(canal_->verrou);
    canal_->messages.push_back(jeter);
  }

 private:
  void fermer() {
    if (!canal_) return;
    std::lock_guard verrou(canal_->verrou);
    canal_->ferme = true;
  }
  std::uint64_t numero_ = 0;
  std::shared_ptr<CanalNote> canal_;
};

// The receiving end's look at the channel: the first message, `false` for a
// closed channel, none while it stays open and empty.
inline std::optional<bool> recevoir_note(CanalNote& canal) {
  std::lock_guard verrou(canal.verrou);
  if (!canal.messages.empty()) {
    const bool jeter = canal.messages.front();
    canal.messages.pop_front();
    return jeter;
  }
  if (canal.ferme) return false;
  return std::nullopt;
}

}  // namespace app
