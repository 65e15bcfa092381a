// The menu-bar icon, drawn one frame at a time.
//
// Seven rounded bars whose resting tops step down from the tall outer bars to
// the short middle one. Idle, they are a plain dark silhouette for the menu
// bar; recording, they follow the microphone level over a lighter ghost of
// the resting shape; drafting, a wave runs across them; paused, a pause sign
// replaces them. Every state but idle is drawn in white on a rounded tile with
// a warm vertical gradient.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace noyau {

enum class EtatIcone : std::uint8_t { repos = 0, enregistrement = 1, redaction = 2, pause = 3 };

inline constexpr int COTE_ICONE = 44;
inline constexpr std::size_t OCTETS_ICONE = COTE_ICONE * COTE_ICONE * 4;

// One frame: 44 × 44 pixels, red, green, blue, alpha (not premultiplied),
// rows from the top down. `t` is the time in seconds from a fixed start;
// `niveau` the smoothed input level, taken within 0 to 1 (a level that is not
// a number counts as 0). Only recording reads the level; only recording and
// drafting read the time. A state outside the four is drawn idle.
std::vector<std::uint8_t> dessiner_icone(EtatIcone etat, float t, float niveau);

}  // namespace noyau
