/*
 * Keeps the level found in one mutex-guarded slot: lowering fills it, restoring empties it and
 * sets that level again.
 */
#include "app/coquille/baisse_volume.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace app {

void BaisseVolume::baisser_volume(bool baisser_son) {
  if (!baisser_son) return;
  std::lock_guard verrou(verrou_);
  if (volume_sauve_) return;
  const std::optional<unsigned> niveau = sortie_.lire();
  if (!niveau || *niveau > 255) return;
  volume_sauve_ = static_cast<std::uint8_t>(*niveau);
  // Integer division: 80 gives 16 and 4 gives 0; anything above 100 counts as 100 and gives 20.
  regler_volume(static_cast<std::uint8_t>(std::min(*niveau, 100u) / 5));
}

void BaisseVolume::retablir_volume() {
  std::lock_guard verrou(verrou_);
  const std::optional<std::uint8_t> niveau = std::exchange(volume_sauve_, std::nullopt);
  if (niveau) regler_volume(*niveau);
}

void BaisseVolume::regler_volume(std::uint8_t niveau) { (void)sortie_.regler(std::min<unsigned>(niveau, 100)); }

}  // namespace app
