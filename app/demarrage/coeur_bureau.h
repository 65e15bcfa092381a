// Joins the command table and the pages' events to the running shell.
#pragma once

#include "app/demarrage/bureau.h"
#include "app/demarrage/demarrage.h"

namespace app {

// Registers every application command on the shell's dispatcher, wires the
// flow, and lets the state send events to the windows' pages; the flow and
// the commands reach the desktop through `bureau` alone. Before the event
// loop runs.
void installer_coeur(Coquille& c, const Bureau& bureau);

}  // namespace app
