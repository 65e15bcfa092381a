/*
 * Answers from the application's state slots, each read on its own, so an answer that combines
 * several is not one snapshot of them.
 */
#include "app/coeur/occupation.h"

#include "app/coeur/application.h"

namespace app {

bool dictee_enregistre(Application& app) {
  return app.etat.dictee_en_cours.avec([](const auto& s) { return s.has_value(); });
}

bool note_enregistre(Application& app) {
  return app.etat.note_en_cours.avec([](const auto& n) { return n.has_value(); });
}

bool mode_enregistre(Application& app, noyau::Mode mode) {
  switch (mode) {
    case noyau::Mode::dicter:
    case noyau::Mode::brut:
    case noyau::Mode::retoucher: return dictee_enregistre(app) || app.etat.selection_en_lecture.load();
    case noyau::Mode::noter: return note_enregistre(app);
    case noyau::Mode::lire:
    case noyau::Mode::pause:
    case noyau::Mode::recoller: return false;
  }
  // Reached only by a value outside the modes listed above, which then counts as not recording.
  return false;
}

bool occupe(Application& app) {
  return dictee_enregistre(app) || app.etat.redaction_en_cours.copie() || note_enregistre(app);
}

}  // namespace app
