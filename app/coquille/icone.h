// The tray item's state: which icon the animation draws, the title beside it
// and the tooltip, all derived from a short symbol and a message that every
// part reporting progress hands to `afficher_etat`.
//
//   "●" first (any text after it): recording, no title
//   "…" alone:                      drafting, no title
//   anything else:                  idle; the symbol, without its leading
//                                   "✎" and trimmed, is the title when
//                                   something remains
// Pause (state 3) and the return to recording are written straight into
// the state's `etat_icone` by the capture's pause handling.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/coquille/etat_coquille.h"
#include "plateforme/horloge.h"

namespace app {

class Application;

struct AspectEtat {
  std::uint8_t etat = 0;
  std::optional<std::string> titre;
  bool operator==(const AspectEtat&) const = default;
};

AspectEtat aspect_du_symbole(std::string_view symbole);

// Sets `etat_icone` at once, then hands the title and the tooltip (the
// message, unchanged) to the main thread, in that order. Any thread. Before
// the tray item exists only the state changes.
void afficher_etat(Application& app, std::string_view symbole, std::string_view message);

// Replaces the shared level of the shell (none empties the slot).
void partager_niveau(EtatCoquille& coquille, NiveauPartage niveau);

// The level the animation aims at in `etat`: 1 in every state but
// recording; recording: 1 with no shared level, else the shared amplitude r
// on a -45…-20 dB scale, 0 for r ≤ 0, limited to 0…1.
float niveau_vise(const EtatCoquille& coquille, std::uint8_t etat);

// The shown level after one tick: up at once, down by at most 0.25.
float lisser_niveau(float montre, float vise);

// One tick of the animation: what it drew, none when it skipped the tick (an
// idle icon already drawn, or no tray item yet).
struct AnimationIcone {
  explicit AnimationIcone(plateforme::Horloge& horloge);
  struct Dessin {
    std::uint8_t etat;
    float niveau;
    float temps;
  };
  std::optional<Dessin> tic(Application& app, const EtatCoquille& coquille);

  plateforme::Horloge& horloge;
  plateforme::Horloge::Instant depart;
  float montre = 0.0f;
  std::uint8_t dernier = 0;  // the set-up hook drew the first idle image
};

inline constexpr auto PERIODE_ANIMATION = std::chrono::milliseconds(80);

// The animation loop, 80 ms a tick, for the life of the process.
[[noreturn]] void fil_animation_icone(Application& app, const EtatCoquille& coquille);

}  // namespace app
