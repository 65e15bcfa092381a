// The machine's output volume: the sound server's default output, in
// percent (100 is the output's normal full level; a server may go above).
#pragma once

#include <memory>
#include <optional>
#include <vector>

namespace plateforme {

class VolumeSortie {
 public:
  virtual ~VolumeSortie() = default;
  // The current level; none when the sound server cannot be reached or has
  // no default output.
  virtual std::optional<unsigned> lire() = 0;
  // Sets the level (the channels keep their balance); false on failure.
  virtual bool regler(unsigned pourcent) = 0;
};

// The default sink of the PulseAudio (or PipeWire-Pulse) server of the
// session. Each call opens its own short connection.
std::unique_ptr<VolumeSortie> volume_pulse();

// Test double: a level in memory, and what was asked of it.
class VolumeDouble final : public VolumeSortie {
 public:
  explicit VolumeDouble(std::optional<unsigned> niveau) : niveau(niveau) {}
  std::optional<unsigned> lire() override {
    ++lectures;
    return niveau;
  }
  bool regler(unsigned pourcent) override {
    reglages.push_back(pourcent);
    if (!niveau) return false;
    niveau = pourcent;
    return true;
  }

  std::optional<unsigned> niveau;  // none: the volume cannot be read or set
  int lectures = 0;
  std::vector<unsigned> reglages;
};

}  // namespace plateforme
