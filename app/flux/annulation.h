// The cancel shortcut: registered for the running activity, and what a press
// cancels; and whether a job in flight was cancelled.
#pragma once

#include <cstdint>
#include <string>

#include "app/flux/moyens.h"
#include "noyau/reglages.h"
#include "plateforme/raccourcis.h"

namespace app {

class Application;

// "Escape", or "Control+Alt+Escape" when the setting says so.
std::string texte_echap(const noyau::Reglages& reglages);

// Registers the cancel shortcut the settings name for the running activity.
void armer_echap(Application& app, const MoyensEchap& echap);

// Releases the cancel shortcut unless a reading aloud still runs.
void relacher_echap(Application& app, const MoyensEchap& echap);

// The shortcut's handler: a press cancels, a release does nothing.
void sur_echap(Application& app, const Moyens& moyens, plateforme::Geste geste);

// Cancels the most immediate activity: a reading aloud, else a note, else a
// recording, else the drafting jobs in flight.
void annuler_en_cours(Application& app, const Moyens& moyens);

// Whether the job numbered `numero` was cancelled while it was in flight. A
// dictation started later never clears it.
bool tache_annulee(const EtatFlux& flux, std::uint64_t numero);

}  // namespace app
