// The shell's own state for the life of the program: one record, which the
// start-up makes once and hands to the shell's functions that keep
// something between calls; a test makes its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/coeur/etat.h"

namespace app {

// The input level of the capture being recorded, shared with the animation:
// the bits of a float, as the capture stores them.
using NiveauPartage = std::shared_ptr<std::atomic<std::uint32_t>>;

struct EtatCoquille {
  // The version of the update found and not installed, for the menu's
  // install entry; only ever replaced.
  Garde<std::optional<std::string>> version_trouvee;
  // The microphones (name, whether it is the system's) the menu was last
  // built with, and the start of their watcher, once.
  Garde<std::optional<std::vector<std::pair<std::string, bool>>>> releve_micros;
  std::once_flag veille_micros_lancee;
  // The menu has asked the helper for the rights and not yet heard back.
  std::atomic<bool> question_droits_en_cours{false};
  // The input level of the recording, shared by the capture with the tray
  // icon's animation; none outside a recording.
  Garde<NiveauPartage> niveau_icone;
};

}  // namespace app
