/*
 * Fills the flow's function records with lambdas that forward to the tray, the helper program, the
 * rights and the speech engine. Many hold the application by reference, so it must outlive the
 * records. The job's engine is copied from its slot at each call, so one loaded after the wiring
 * is picked up without filling the record again.
 */
#include "app/flux/services.h"

#include <algorithm>

#include "app/coquille/droits.h"
#include "app/coquille/icone.h"
#include "app/coquille/langue.h"
#include "app/coeur/application.h"
#include "app/coquille/menu.h"
#include "moteurs/client_aide.h"
#include "moteurs/transcription.h"
#include "noyau/langues.h"
#include "plateforme/processus.h"

namespace app {

ServicesTache services_de_base(Application& app) {
  ServicesTache s;
  s.afficher_etat = [&app](std::string_view symbole, std::string_view message) {
    afficher_etat(app, symbole, message);
  };
  s.desarmer_echap = [&app] { desarmer_echap(app); };
  s.prendre_moteur = [&app]() -> std::optional<Transcripteur> {
    std::shared_ptr<moteurs::Moteur> moteur = app.etat.moteur.copie();
    if (!moteur) return std::nullopt;
    // The transcriber owns a share of the engine, so replacing the one in the slot cannot free it
    // in the middle of a run.
    return Transcripteur([moteur](std::span<const float> mono, std::string_view langue,
                                  const std::vector<std::string>& mots) {
      return moteurs::transcrire(*moteur, mono, langue, mots);
    });
  };
  s.langue_connue = [&app](std::string_view langue) {
    std::shared_ptr<moteurs::Moteur> moteur = app.etat.moteur.copie();
    return !moteur || moteur->connait_langue(langue);
  };
  s.lancer_coller = [](const std::vector<std::string>& arguments) -> noyau::Resultat<FinCollage> {
    std::vector<std::string> argv{"coller"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    plateforme::OptionsProcessus options;
    options.limite = moteurs::LIMITE_AIDE;
    auto fin = plateforme::executer(moteurs::chemin_aide(), argv, options);
    // Only a failed `executer` gives an Erreur; the exit status is passed on unjudged, so the
    // caller must look at it.
    if (!fin) return noyau::Erreur{fin.message()};
    return FinCollage{fin->statut, std::move(fin->sortie)};
  };
  s.lire_fenetre = [] { return moteurs::lire_champ(moteurs::chemin_aide()); };
  s.appuyer_entree = [] { static_cast<void>(moteurs::appuyer_entree(moteurs::chemin_aide())); };
  s.droits_connus = [] { return droits_connus.load(); };
  // The shell's one refresh: a change it learns also rebuilds the menu.
  s.rafraichir_droits = [&app] { return octet_des_droits(rafraichir_droits(app)); };
  return s;
}

std::string texte_moteur_absent(Application& app) {
  if (auto erreur = app.etat.chargement_modele.copie().erreur) return *erreur;
  return "le moteur de transcription se prépare encore (premier lancement)";
}

// The language is noted as told before the text is built: a first call with "fr" returns the line,
// a second one none, even if the first was never shown.
std::optional<std::string> avis_langue_absente(Application& app, const std::string& langue) {
  const bool nouvelle = app.etat.langues_signalees.avec([&langue](std::vector<std::string>& dites) {
    if (std::find(dites.begin(), dites.end(), langue) != dites.end()) return false;
    dites.push_back(langue);
    return true;
  });
  if (!nouvelle) return std::nullopt;
  // Named, not a temporary in the call, because the span below points at it.
  const noyau::PaireModele paire{"langue", langue};
  return noyau::remplir_modele(
      traduire("Le modèle de transcription ne connaît pas la langue choisie ({langue}) : langue détectée automatiquement"),
      std::span(&paire, 1));
}

// Members not set here keep the record's own defaults, such as `occupe` answering false, until the
// caller replaces them.
LiensFlux liens_application(Application& app) {
  LiensFlux l;
  l.afficher_etat = [&app](std::string_view symbole, std::string_view message) {
    afficher_etat(app, symbole, message);
  };
  l.traduire = [](std::string_view texte) { return traduire(texte); };
  l.texte_infobulle = [&app] { return texte_infobulle(app); };
  l.chemin_aide = [] { return moteurs::chemin_aide(); };
  l.lire_selection = [](const std::string& chemin) { return moteurs::lire_selection(chemin); };
  l.ouvrir_micro = [](std::span<const std::string> preferes) {
    return moteurs::ouvrir_micro(preferes);
  };
  l.langue_connue = [](const moteurs::Moteur& moteur, std::string_view langue) {
    return moteur.connait_langue(langue);
  };
  // The folder is asked for once, when the record is built; without one, `chemin_reglages` keeps
  // its initial value.
  l.dossier_donnees = app.dossier_donnees();
  if (l.dossier_donnees) l.chemin_reglages = *l.dossier_donnees / "reglages.json";
  return l;
}

}  // namespace app
