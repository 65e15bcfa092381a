/*
 * Lists, copies and clears the dictation history kept in historique.json in the data folder.
 * Nothing is cached: listing and copying each load the file again, so an index counts in the file
 * as it stands at that moment. Bodies answer JSON text, "null" when there is nothing to return, or
 * an Erreur.
 */
#include "app/reglages/commandes_historique.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/coeur/application.h"
#include "moteurs/depot_presse_papiers.h"
#include "noyau/historique.h"

namespace app {

namespace fs = std::filesystem;
using noyau::json::Valeur;

namespace {

std::optional<fs::path> fichier_historique(const Application& app) {
  auto dossier = app.dossier_donnees();
  if (!dossier) return std::nullopt;
  return *dossier / "historique.json";
}

// Without a data folder the history reads as empty rather than as a failure, so listing still
// answers.
std::vector<noyau::Dictee> historique(const Application& app) {
  auto chemin = fichier_historique(app);
  return chemin ? noyau::charger_historique(*chemin) : std::vector<noyau::Dictee>{};
}

}  // namespace

void brancher_commandes_historique(TableCommandes& table, ServicesHistorique services) {
  table.remplacer_corps("historique_lister", [](Application& app, const Valeur&) -> ReponseCommande {
    return noyau::historique_en_json(historique(app));
  });

  table.remplacer_corps("historique_copier", [services](Application& app, const Valeur& args) -> ReponseCommande {
    const std::uint64_t indice = noyau::json::lire_u64(argument(args, "indice"));
    const auto dictees = historique(app);
    // With 3 entries, 0 to 2 pass and 3 is refused; an empty history refuses even 0.
    if (indice >= dictees.size()) return noyau::Erreur{"dictée introuvable"};
    if (auto copie = moteurs::copier_presse_papier(dictees[indice].texte, *services.presse_papiers); !copie)
      return noyau::Erreur{copie.message()};
    return std::string("null");
  });

  table.remplacer_corps("historique_vider", [](Application& app, const Valeur&) -> ReponseCommande {
    auto chemin = fichier_historique(app);
    // No data folder means no file to remove, so clearing counts as done.
    if (!chemin) return std::string("null");
    // A history that was never written is already empty; a folder in its
    // place is not ours to remove.
    if (::unlink(chemin->c_str()) != 0 && errno != ENOENT)
      return noyau::Erreur{std::error_code(errno, std::generic_category()).message()};
    return std::string("null");
  });
}

}  // namespace app
