// Lowering the output volume while the microphone records: to a fifth of its
// level, restored to exactly the level found once the recording pauses or
// ends. The level is kept in memory only.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "plateforme/volume.h"

namespace app {

class BaisseVolume {
 public:
  explicit BaisseVolume(plateforme::VolumeSortie& sortie) : sortie_(sortie) {}

  // With `baisser_son`, saves the level and sets a fifth of it, unless a
  // level is already saved (a second lowering never saves a lowered level).
  // A level that cannot be read leaves everything as it is.
  void baisser_volume(bool baisser_son);
  // Puts back the saved level, if any, and forgets it.
  void retablir_volume();
  // Sets min(niveau, 100); failures are ignored.
  void regler_volume(std::uint8_t niveau);

 private:
  plateforme::VolumeSortie& sortie_;
  // Held while the sound server is asked, so a restore never overtakes a
  // lowering in progress.
  std::mutex verrou_;
  std::optional<std::uint8_t> volume_sauve_;
};

}  // namespace app
