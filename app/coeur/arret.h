// The end of the process. `Etat` is never destroyed (the process ends by
// exit), so what must not outlive the application is let go here: the
// speech engine, a helper child still reading aloud, and every other child
// still running. Before that, a request to quit lets the voice notes under
// way write their text and card, for a while.
#pragma once

#include <chrono>
#include <functional>

namespace app {

class Application;

enum class EvenementApplication { sortie, autre };

// Acts on the exit event only: drops the engine handle (the engine is freed
// with its last holder, a job still running holds its own), then kills and
// reaps the reading-aloud child, then kills every other child still running
// (their owners reap them) and removes the converted copy of an audio file
// being transcribed. One slot locked at a time; nothing is reported.
void sur_evenement_application(Application& app, EvenementApplication evenement);

// How long a request to quit waits for the notes under way.
inline constexpr std::chrono::seconds ATTENTE_NOTES_SORTIE{20};

// A request to quit (the menu's Quit, a logout, SIGTERM), on the main thread;
// returns at once. From here on no dictation, note or audio file starts. A
// note still recording is saved as its shortcut would save it; once no note
// is recording or finishing and no audio file is being made into a note any
// more, or after `attente`, `finir` (which ends the event loop, so that the
// exit event follows) is handed to the main thread. The event loop runs
// meanwhile: a finishing note hands work to it. A note cut off by the end of
// the wait keeps its voice, and the next start completes it. A second
// request does not wait. An audio file still converting is not waited for:
// its conversion stops at once.
void demander_sortie(Application& app, std::function<void()> finir,
                     std::chrono::steady_clock::duration attente = ATTENTE_NOTES_SORTIE);

}  // namespace app
