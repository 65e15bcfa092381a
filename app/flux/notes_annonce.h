// What tells of a finished note: the tray's notice, the windows, the
// webhook, and the start of its export.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/coeur/application.h"
#include "app/flux/moyens.h"
#include "noyau/notes.h"

namespace app {

// Hands a finished note to the webhook when an address is set: its text and
// subtitles as they are on disk (empty when unreadable), the untrimmed
// address, as the application's settings say now. `publier` starts the publication and returns at once.
void publier_note(Application& app, const MoyensDossiers& dossiers, const noyau::EntreeNote& note,
                  const std::function<void(std::string adresse, std::string charge)>& publier);

// The tray's notices of one piece of work that says several things in a
// row (the start's note work: an import cut off, notes completed, a note
// that cannot be, folders left): each is shown with those said before it,
// one a line, so that a later one never covers an earlier one, such as the
// one that asks the user to choose a file again, before it could be read.
// Under "⚠" once any of them is a warning.
class SuiteAvis {
 public:
  explicit SuiteAvis(const MoyensIcone& icone) : icone_(icone) {}
  SuiteAvis(const SuiteAvis&) = delete;
  SuiteAvis& operator=(const SuiteAvis&) = delete;

  void dire(std::string_view symbole, std::string_view ligne);

 private:
  const MoyensIcone& icone_;
  std::string texte_;
  bool alerte_ = false;
};

// What follows a saved note, but its sound: the tray's notice (said in
// `suite` when given), the windows told, the webhook and the export.
void annoncer_note(Application& app, const Moyens& moyens, const noyau::EntreeNote& entree,
                   const std::optional<std::string>& absente, SuiteAvis* suite = nullptr);

}  // namespace app
