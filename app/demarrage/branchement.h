// Joins the dictation flow to the running shell: the flow's means are
// filled once and shared by every thread it starts, and the shell's entry
// points (shortcut actions, menu actions, the model thread, the audio-file
// dialog's answer) are pointed at the flow.
#pragma once

#include <chrono>
#include <memory>

#include "app/demarrage/bureau.h"
#include "app/demarrage/demarrage.h"
#include "app/flux/publication_webhook.h"

namespace app {

// Points the flow's means at `bureau`, fills the shell's services beside
// them, and binds the shell's `lancer_action` (the flow's mode action, which
// the shell's press-or-hold rule calls), `fil_modele`, `purger_historique`,
// `retirer_restes`, `reprendre_notes`, `recoller`, `annuler`,
// `fichier_audio_choisi` and `c.etat_coquille.jouer_son`. Main thread, before the
// start-up hook runs; a second call replaces the first wiring whole. The
// wiring, and with it `bureau`, is kept in `c.branchement` and by every
// thread the flow starts through it, so it outlives them. The flow reaches
// the desktop through `bureau` alone; the shell's part (the tray, the
// rights, the strip, the cancel shortcut, the windows) comes from `c`.
void brancher_flux(Racine& c, std::shared_ptr<Bureau> bureau);

// The account's means (webhook and settings page) of the running
// application on `bureau`.
MoyensCompte moyens_compte(Racine& c, const Bureau& bureau);

// Waits, at most `limite`, until no thread the flow started through any
// wiring of the shell still runs; false when some still do. For whoever
// ends the shell while the process goes on (the tests): those threads use
// the shell too.
bool attendre_fils_du_flux(Racine& c, std::chrono::milliseconds limite);

}  // namespace app
