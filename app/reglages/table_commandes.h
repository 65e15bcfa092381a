// The application's commands, every one the settings page may call, with
// its arguments in reading order and how it runs.
#pragma once

#include "app/coeur/commandes.h"
#include "app/coquille/etat_coquille.h"

namespace app {

inline constexpr const char* PAS_ENCORE_DISPONIBLE = "commande pas encore disponible : ";

// Registers the whole table; the profile commands rebuild the shell's menu
// with `coquille`. A command whose body is not built yet still reads its
// arguments, then rejects with PAS_ENCORE_DISPONIBLE and its name.
void installer_commandes(TableCommandes& table, EtatCoquille& coquille);

}  // namespace app
