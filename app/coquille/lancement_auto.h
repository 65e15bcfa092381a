// Start at login: the freedesktop autostart entry of the application,
// $XDG_CONFIG_HOME/autostart/fr.quillora.desktop (else ~/.config/...).
//
// Enabling writes the entry, pointing at the running executable; disabling
// removes it. The state is read back from the file each time, so a user who
// deletes the entry or hides it (Hidden=true) sees that in the settings.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "noyau/resultat.h"

namespace app {

// The autostart folder; none when neither XDG_CONFIG_HOME nor HOME gives an
// absolute folder.
std::optional<std::filesystem::path> dossier_lancement_auto();

// The entry's text for an executable (Exec quoted as the desktop-entry rules
// want it).
std::string entree_lancement_auto(const std::filesystem::path& executable);

// Whether the login item is enabled: the entry exists and is not hidden.
noyau::Resultat<bool> lancement_auto_actif();

// Enables or disables the login item, then answers its state read back.
noyau::Resultat<bool> changer_lancement_auto(bool actif);

}  // namespace app
