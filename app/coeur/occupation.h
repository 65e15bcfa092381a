// What the application is doing right now, as the state's slots say it: the
// questions every start and every end asks before it acts.
#pragma once

#include "noyau/reglages.h"

namespace app {

class Application;

// A dictation records, a job or a file transcription drafts, or a note records.
bool occupe(Application& app);

// A dictation records right now (its session is held); a voice note does.
bool dictee_enregistre(Application& app);
bool note_enregistre(Application& app);

// Whether the mode's recording runs: a dictation for the three dictation
// modes, a note for `noter`; the other modes record nothing. A retouch whose
// selection is still being read counts as running: its session is stored
// only once the helper has answered, after the press that started it has
// been handled, and the release after a hold must still stop it.
bool mode_enregistre(Application& app, noyau::Mode mode);

}  // namespace app
