// Joins the command table and the pages' events to the running shell.
#pragma once

#include "app/demarrage/demarrage.h"

namespace app {

// Registers every application command on the shell's dispatcher and lets
// the state send events to the windows' pages. Before the event loop runs.
void installer_coeur(Coquille& c);

}  // namespace app
