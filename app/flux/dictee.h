// The dictation flow's entry points: the mode actions every shortcut ends in,
// and the start and stop of a dictation session. The session's capture thread
// is in capture.h, the cancel shortcut in annulation.h. What they reach
// outside the flow comes through the means (app/flux/moyens.h), shared by
// every thread the flow starts. The entry stands above the flow's steps:
// none of them includes it, and what they ask of the state is the core's
// (app/coeur/occupation.h).
#pragma once

#include "app/coeur/session_dictee.h"
#include "app/flux/moyens.h"
#include "noyau/reglages.h"

namespace app {

class Application;

// The flow's own activities: `tache_dictee`, `fil_note`, `fil_lecture_voix`
// and `arreter_lecture_voix`.
MoyensActivites activites_du_flux();

// The action of `mode`. Main thread.
void lancer_action(Application& app, const Moyens& moyens, noyau::Mode mode);

// Starts a session in `mode` (`dicter`, `brut` or `retoucher`), or stops the
// running one (which keeps its own mode).
void basculer_dictee(Application& app, const Moyens& moyens, noyau::Mode mode);

}  // namespace app
