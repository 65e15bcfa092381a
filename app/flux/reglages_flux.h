// The one way the flow reads the settings: the file `reglages.json` of the
// application data folder, read afresh at each moment that needs it, so that
// a change saved from the settings window applies to the next step at once.
#pragma once

#include <filesystem>
#include <optional>

#include "noyau/reglages.h"

namespace app {

// The settings of the data folder `dossier_donnees`; the defaults when there
// is no folder or its file cannot be read.
noyau::Reglages reglages_du_flux(const std::optional<std::filesystem::path>& dossier_donnees);

}  // namespace app
