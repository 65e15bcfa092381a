// Pasting the newest text of the dictation history again at the cursor.
// Nothing is written: no history entry, no journal line, no time credit.
#pragma once

#include <chrono>
#include <string>

#include "app/flux/services.h"

namespace app {

inline constexpr auto ATTENTE_RECOLLER = std::chrono::milliseconds(250);

// On the main thread: refuses an empty history ("Funk"), else starts
// `fil_recoller` with the newest entry's text on a thread of the services'
// `lancer_fil`.
void recoller_derniere(Flux flux);

// The thread body: a quarter of a second, then the paste into the
// application in front, then its sound and notices.
void fil_recoller(Flux flux, const std::string& texte);

}  // namespace app
