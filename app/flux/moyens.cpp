/*
 * Answers whether the engine takes a language and words the flow's notices; only
 * `signaler_fil_impossible` plays and shows anything itself, the others leave that to their
 * caller.
 */
#include "app/flux/moyens.h"

#include <algorithm>

#include "app/coeur/application.h"
#include "app/flux/etat_flux.h"
#include "noyau/langues.h"

namespace app {

bool langue_connue(const MoyensMoteur& moyens, const std::shared_ptr<moteurs::Moteur>& moteur,
                   std::string_view langue) {
  // The null test comes first because the engine is dereferenced for the question.
  return !moteur || moyens.connait_langue(*moteur, langue);
}

std::string texte_moteur_absent(Application& app) {
  if (auto erreur = app.etat.chargement_modele.copie().erreur) return *erreur;
  return "le moteur de transcription se prépare encore (premier lancement)";
}

void signaler_fil_impossible(Application& app, const MoyensFlux& m) {
  m.son.jouer("Basso");
  m.icone.afficher_etat(
      "⚠",
      app.langue.traduire(
          "le système refuse de lancer une tâche de plus (trop de programmes ouverts ?) : rien n'a été fait, réessayez"));
}

std::optional<std::string> avis_langue_absente(Application& app, EtatFlux& flux, const std::string& langue) {
  // Search and insertion share one `avec` call: the first request for "eo" records it and gets
  // true, a later one finds it and gets false.
  const bool nouvelle = flux.langues_signalees.avec([&langue](std::vector<std::string>& dites) {
    if (std::find(dites.begin(), dites.end(), langue) != dites.end()) return false;
    dites.push_back(langue);
    return true;
  });
  if (!nouvelle) return std::nullopt;
  // Filled in after translation, so the text looked up stays the same whatever the language.
  const noyau::PaireModele paire{"langue", langue};
  return noyau::remplir_modele(
      app.langue.traduire(
          "Le modèle de transcription ne connaît pas la langue choisie ({langue}) : langue détectée automatiquement"),
      std::span(&paire, 1));
}

}  // namespace app
