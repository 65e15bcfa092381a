/*
 * Pastes a past dictation again in two stages. The history is read and the front entry chosen
 * before a thread starts, and that thread then waits, pastes and reports by sound. The tray speaks
 * up when there is nothing to paste, when the paste fails, or when the user must finish it by
 * hand.
 */
#include "app/flux/recoller.h"

#include <variant>

#include "app/flux/collage.h"
#include "app/coeur/application.h"
#include "app/flux/tache.h"
#include "noyau/historique.h"
#include "noyau/langues.h"

namespace app {

void recoller_derniere(Application& app, const Moyens& moyens) {
  std::vector<noyau::Dictee> historique;
  // Without a data folder the list stays empty and meets the same refusal as an empty history.
  if (auto dossier = app.dossier_donnees()) historique = noyau::charger_historique(*dossier / "historique.json");
  if (historique.empty()) {
    moyens->son.jouer("Funk");
    moyens->icone.afficher_etat("⚠", app.langue.traduire("Aucune dictée à recoller pour l'instant"));
    return;
  }
  // The text is copied into the closure because `historique` dies with this call; `app` is held by
  // reference and must outlive the thread.
  if (!moyens->fils.lancer("recoller",
                           [&app, moyens, texte = historique.front().texte] { fil_recoller(app, *moyens, texte); }))
    signaler_fil_impossible(app, *moyens);
}

void fil_recoller(Application& app, const MoyensFlux& s, const std::string& texte) {
  app.horloge().dormir(ATTENTE_RECOLLER);
  const IssueCollage issue = coller_texte(MoyensCollage(app, s), texte, std::nullopt, std::nullopt);
  if (const auto* erreur = std::get_if<std::string>(&issue)) {
    s.son.jouer("Basso");
    s.icone.afficher_etat("⚠", app.langue.traduire(*erreur));
    return;
  }
  s.son.jouer("Glass");
  // The text only reached the clipboard, so the notice names the key to press.
  if (std::holds_alternative<Depose>(issue)) {
    const std::vector<noyau::PaireModele> paires{{"touche", touche_coller(app.langue)}};
    const std::string message = noyau::remplir_modele(
        app.langue.traduire("Dernière dictée dans le presse-papier : collez avec {touche}"), paires);
    s.bande.montrer_avis(message);
    s.icone.afficher_etat(symbole_presse_papier(app.langue), message);
  }
}

}  // namespace app
