// What tells of a finished note: the tray's notice, the windows, the
// webhook, and the start of its export.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/coeur/application.h"
#include "app/flux/moyens.h"
#include "noyau/notes.h"

namespace app {

// Hands a finished note to the webhook when an address is set: its text and
// subtitles as they are on disk (empty when unreadable), the untrimmed
// address, as the application's settings say now. `publier` starts the publication and returns at once.
void publier_note(Application& app, const MoyensDossiers& dossiers, const noyau::EntreeNote& note,
                  const std::function<void(std::string adresse, std::string charge)>& publier);

// What follows a saved note, but its sound: the tray's notice, the windows
// told, the webhook and the export.
void annoncer_note(Application& app, const Moyens& moyens, const noyau::EntreeNote& entree,
                   const std::optional<std::string>& absente);

}  // namespace app
