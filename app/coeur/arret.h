// The end of the process. `Etat` is never destroyed (the process ends by
// exit), so what must not outlive the application is let go here: the
// speech engine, a helper child still reading aloud, and every other child
// still running.
#pragma once

namespace app {

class Application;

enum class EvenementApplication { sortie, autre };

// Acts on the exit event only: drops the engine handle (the engine is freed
// with its last holder, a job still running holds its own), then kills and
// reaps the reading-aloud child, then kills every other child still running
// (their owners reap them). One slot locked at a time; nothing is reported.
void sur_evenement_application(Application& app, EvenementApplication evenement);

}  // namespace app
