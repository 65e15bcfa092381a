// The profile book of the data folder, as every part reads it.
#pragma once

#include "noyau/carnet.h"
#include "noyau/resultat.h"

namespace app {

class Application;

// The profile book of the data folder ("profils.json", migrated from the
// legacy "profil.json" while it is missing), or the reading error's text.
noyau::Resultat<noyau::Carnet> charger_carnet(const Application& app);

}  // namespace app
