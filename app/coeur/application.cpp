#include "app/coeur/application.h"

#include "noyau/fichiers.h"

namespace app {

std::optional<std::filesystem::path> Application::dossier_donnees() const {
  if (dossier_force_) return dossier_force_;
  return noyau::dossier_donnees(IDENTIFIANT);
}

noyau::Resultat<noyau::Reglages> modifier_fichier_reglages(Application& app, const std::filesystem::path& chemin,
                                                           const std::function<bool(noyau::Reglages&)>& changer) {
  std::lock_guard verrou(app.etat.verrou_reglages);
  auto reglages = app.magasin.charger_reglages(chemin);
  if (!reglages) return reglages;
  if (!changer(*reglages)) return reglages;
  if (auto e = app.magasin.enregistrer_reglages(*reglages, chemin); !e) return noyau::Erreur{e.message()};
  return reglages;
}

}  // namespace app
