// The live strip of the running shell: its window `direct`, its page's
// events, and the strip entries of the dictation flow's means.
#pragma once

#include "app/flux/bande.h"
#include "app/flux/dictee.h"
#include "app/demarrage/demarrage.h"
#include "app/flux/moyens.h"

namespace app {

// The strip's services on the shell's windows and events.
ServicesBande services_bande(Racine& c);

// Fills the strip entries of the flow's means (placement, position, hide,
// generation, live text, the notice).
void brancher_bande(Racine& c, MoyensFlux& moyens);

}  // namespace app
