// Joins the command table and the pages' events to the running shell.
#pragma once

#include "app/demarrage/bureau.h"
#include "app/demarrage/demarrage.h"

namespace app {

// Registers every application command on the shell's dispatcher, wires the
// flow, and lets the state send events to the windows' pages; the flow, the
// commands and the core's reading of the rights reach the desktop through
// `bureau` alone, which the wiring keeps. Before the event loop runs.
void installer_coeur(Racine& c, Bureau bureau);

}  // namespace app
