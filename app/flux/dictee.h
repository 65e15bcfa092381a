// The dictation flow's entry points: the mode actions every shortcut ends in,
// and the start and stop of a dictation session. The session's capture thread
// is in capture.h, the cancel shortcut in annulation.h. What they reach
// outside the flow comes through the means (app/flux/moyens.h), shared by
// every thread the flow starts.
#pragma once

#include "app/coeur/session.h"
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

// A dictation records, a job or a file transcription drafts, or a note records.
bool occupe(Application& app);

// The program is ending (its quit waits for what is under way): whatever
// would start now would be cut off. Then plays the refusal's sound, says
// why on the tray and answers true.
bool refuser_pendant_sortie(Application& app, const MoyensSon& son, const MoyensIcone& icone);

// A dictation records right now (its session is held); a voice note does.
bool dictee_enregistre(Application& app);
bool note_enregistre(Application& app);

// On the main thread: the settings window in the task bar, shown, then
// given the focus; nothing without that window.
void ouvrir_fenetre_reglages(Application& app, const MoyensFenetres& fenetres);

}  // namespace app
