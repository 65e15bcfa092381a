// Short feedback sounds, named as the flow names them ("Tink" when a
// recording starts, "Pop" when it stops, "Glass" for a result, "Bottle" for
// a discard, "Funk" for a refusal, "Basso" for a failure, "Submarine").
// Playing never waits: the caller goes on while the sound plays.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plateforme {

class Sons {
 public:
  virtual ~Sons() = default;
  // Starts the named sound and returns at once; an unknown name or a missing
  // sound file plays nothing.
  virtual void jouer_son(std::string_view nom) = 0;
};

// The desktop's sound theme (freedesktop), played through PulseAudio's
// `paplay`. One instance for the process.
Sons& sons_systeme();

// The theme file that stands for `nom`; none for an unknown name.
std::optional<std::string> fichier_son(std::string_view nom);

// Test double: records the names in the order they were played.
class SonsDouble final : public Sons {
 public:
  void jouer_son(std::string_view nom) override {
    std::lock_guard verrou(verrou_);
    joues_.emplace_back(nom);
    change_.notify_all();
  }
  std::vector<std::string> joues() const {
    std::lock_guard verrou(verrou_);
    return joues_;
  }
  // Blocks (real time, up to `limite`) until at least `n` sounds were played.
  bool attendre(std::size_t n, std::chrono::milliseconds limite = std::chrono::seconds(20)) const {
    std::unique_lock verrou(verrou_);
    return change_.wait_for(verrou, limite, [&] { return joues_.size() >= n; });
  }

 private:
  mutable std::mutex verrou_;
  mutable std::condition_variable change_;
  std::vector<std::string> joues_;
};

}  // namespace plateforme
