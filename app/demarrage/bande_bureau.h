// The live strip of the running shell: its window `direct`, its page's
// events, and the strip services of the dictation flow and of its job.
#pragma once

#include "app/flux/bande.h"
#include "app/flux/dictee.h"
#include "app/demarrage/demarrage.h"
#include "app/flux/services.h"

namespace app {

// The strip's services on the shell's windows and events.
ServicesBande services_bande(Coquille& c);

// Fills the strip entries of the flow's record (placement, position, hide,
// generation, live text) and of the job's record (the notice).
void brancher_bande(Coquille& c, ServicesFlux& flux);
void brancher_bande(Coquille& c, ServicesTache& tache);

}  // namespace app
