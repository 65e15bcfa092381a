#include "app/flux/recoller.h"

#include <variant>

#include "app/flux/collage.h"
#include "app/coeur/application.h"
#include "app/flux/tache.h"
#include "noyau/historique.h"
#include "noyau/langues.h"

namespace app {

void recoller_derniere(Flux flux) {
  std::vector<noyau::Dictee> historique;
  if (auto dossier = flux.app.dossier_donnees()) historique = noyau::charger_historique(*dossier / "historique.json");
  if (historique.empty()) {
    flux.moyens().son.jouer("Funk");
    flux.moyens().icone.afficher_etat("⚠", flux.moyens().icone.traduire("Aucune dictée à recoller pour l'instant"));
    return;
  }
  flux.moyens().fils.lancer([flux, texte = historique.front().texte] { fil_recoller(flux, texte); });
}

void fil_recoller(Flux flux, const std::string& texte) {
  const MoyensBureau& s = flux.moyens();
  s.fils.horloge->dormir(ATTENTE_RECOLLER);
  const IssueCollage issue = coller_texte(flux, texte, std::nullopt, std::nullopt);
  if (const auto* erreur = std::get_if<std::string>(&issue)) {
    s.son.jouer("Basso");
    s.icone.afficher_etat("⚠", flux.moyens().icone.traduire(*erreur));
    return;
  }
  s.son.jouer("Glass");
  if (std::holds_alternative<Depose>(issue)) {
    const std::vector<noyau::PaireModele> paires{{"touche", touche_coller(s.icone)}};
    const std::string message = noyau::remplir_modele(
        flux.moyens().icone.traduire("Dernière dictée dans le presse-papier : collez avec {touche}"), paires);
    s.bande.montrer_avis(message);
    s.icone.afficher_etat(symbole_presse_papier(s.icone), message);
  }
}

}  // namespace app
