#include "app/coeur/occupation.h"

#include "app/coeur/application.h"

namespace app {

bool dictee_enregistre(Application& app) {
  return app.etat.dictee_en_cours.avec([](const auto& s) { return s.has_value(); });
}

bool note_enregistre(Application& app) {
  return app.etat.note_en_cours.avec([](const auto& n) { return n.has_value(); });
}

bool occupe(Application& app) {
  return dictee_enregistre(app) || app.etat.redaction_en_cours.copie() || note_enregistre(app);
}

}  // namespace app
