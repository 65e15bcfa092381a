// Pasting the newest text of the dictation history again at the cursor.
// Nothing is written: no history entry, no journal line, no time credit.
#pragma once

#include <chrono>
#include <string>

#include "app/flux/moyens.h"

namespace app {

inline constexpr auto ATTENTE_RECOLLER = std::chrono::milliseconds(250);

class Application;

// On the main thread: refuses an empty history ("Funk"), else starts
// `fil_recoller` with the newest entry's text on a thread of the means'
// `fils`.
void recoller_derniere(Application& app, const Moyens& moyens);

// The thread body: a quarter of a second, then the paste into the
// application in front, then its sound and notices.
void fil_recoller(Application& app, const MoyensFlux& moyens, const std::string& texte);

}  // namespace app
