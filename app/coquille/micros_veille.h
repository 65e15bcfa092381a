// The microphone watcher: the menu lists the input devices, so it follows
// devices plugged in or out and the choice of the system's default input.
//
// Each menu build records the listed devices (name, default mark); the
// watcher lists them every 3 s and has the menu rebuilt whenever the list
// differs from the recorded one. It never updates the record itself: the
// rebuild does, so a rebuild that did not happen is asked for again.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/coquille/menu.h"

namespace app {

// The inputs of a menu build as they are now (settings, devices, chosen
// style); records the devices and starts the watcher on the first call.
ContexteMenu demarrer_micros(Application& app);

// One look of the watcher: true when the listed devices differ from the
// recorded ones (name and default mark, in order; other fields do not count).
bool micros_changes(Application& app, const std::vector<noyau::MicroDispo>& micros);

inline constexpr auto PERIODE_VEILLE_MICROS = std::chrono::seconds(3);

}  // namespace app
