#include "app/flux/lecture_voix.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "app/coeur/occupation.h"
#include "app/flux/annulation.h"
#include "app/flux/etat_flux.h"
#include "app/flux/journal.h"
#include "app/coeur/fichier_reglages.h"
#include "noyau/json.h"
#include "noyau/texte.h"
#include "plateforme/processus.h"

namespace app {

namespace {

constexpr auto INTERVALLE_VEILLE = std::chrono::milliseconds(150);
// The helper reads its whole input before it speaks.
constexpr auto LIMITE_ECRITURE = std::chrono::seconds(10);

void echec_lecture(Application& app, const MoyensFlux& moyens, const std::string& erreur) {
  moyens.son.jouer("Basso");
  moyens.icone.afficher_etat("⚠", app.langue.traduire("lecture à voix haute impossible : " + erreur));
}

}  // namespace

std::string preparer_texte_lecture(std::string_view selection) {
  std::vector<std::string> gardees;
  bool blanc_en_attente = false;
  for (const auto& ligne : noyau::texte::lignes(selection)) {
    std::string propre = noyau::texte::rogner(ligne);
    if (propre.empty()) {
      blanc_en_attente = !gardees.empty();
      continue;
    }
    if (blanc_en_attente) gardees.emplace_back();
    blanc_en_attente = false;
    gardees.push_back(std::move(propre));
  }
  std::string texte;
  for (std::size_t i = 0; i < gardees.size(); ++i) {
    if (i) texte += '\n';
    texte += gardees[i];
  }
  return noyau::texte::debut(texte, LECTURE_MAX_CARACTERES);
}

std::string texte_vitesse(float vitesse) {
  double v = std::isfinite(vitesse) ? static_cast<double>(vitesse) : 1.0;
  if (v < 0.5) v = 0.5;
  if (v > 2.0) v = 2.0;
  char tampon[16];
  std::snprintf(tampon, sizeof tampon, "%.2f", v);
  return tampon;
}

void fil_lecture_voix(Application& app, const MoyensFlux& moyens) {
  if (!moyens.droits.verifier_mode(noyau::Mode::lire)) return;
  const auto selection = moyens.aide.lire_selection();
  const std::string texte = selection ? preparer_texte_lecture(*selection) : std::string();
  if (texte.empty()) {
    if (moyens.droits.refus_si_sans_droits(noyau::Mode::lire)) {
      moyens.son.jouer("Funk");
      moyens.icone.afficher_etat("✎", app.langue.traduire("Sélectionnez d'abord le texte à lire"));
    }
    return;
  }

  const std::string vitesse = texte_vitesse(app.reglages.actuels().vitesse_lecture);
  // The child's own writer thread feeds the text and closes its input; the
  // reading counts as started once the text is written whole. A helper that
  // is gone before it read it (a broken pipe) is a failed reading, and the
  // child is not kept. A helper that never reads is killed at the bound.
  auto enfant = moyens.aide.dire(vitesse, texte);
  if (!enfant.ok()) {
    echec_lecture(app, moyens, enfant.message());
    return;
  }
  if (auto erreur = enfant.valeur().attendre_ecriture(LIMITE_ECRITURE)) {
    echec_lecture(app, moyens, *erreur);
    return;
  }

  const std::uint64_t numero = moyens.etat->lectures_lancees.fetch_add(1) + 1;
  std::optional<LectureEnCours> ancienne;
  app.etat.lecture_en_cours.avec([&](auto& slot) {
    ancienne = std::exchange(slot, LectureEnCours{numero, std::move(enfant.valeur())});
  });
  // An earlier reading nobody stopped: its child goes now (killed and reaped).
  if (ancienne) ancienne->second.tuer();
  ancienne.reset();

  if (!occupe(app)) armer_echap(app, moyens.echap);
  moyens.icone.afficher_etat("🔊",
                             app.langue.traduire("Lecture en cours… rappuyez sur le raccourci ou Échap pour arrêter"));
  if (auto suivi = suivi_de(app))
    journaliser(*suivi, noyau::json::valeur_objet({{"caracteres", noyau::json::valeur_entier(static_cast<std::int64_t>(
                                                                      noyau::texte::longueur(texte)))},
                                                   {"mode", noyau::json::valeur_texte("lire")}}));

  for (;;) {
    app.horloge().dormir(INTERVALLE_VEILLE);
    // The wait runs under the slot's lock, so a stop and the child's own
    // end never both update the tray.
    const auto fin = app.etat.lecture_en_cours.avec([&](auto& slot) -> std::optional<bool> {
      if (!slot || slot->first != numero) return false;  // stopped or replaced
      if (slot->second.en_cours()) return std::nullopt;
      slot.reset();
      return true;
    });
    if (!fin) continue;
    if (*fin) {
      if (!occupe(app)) relacher_echap(app, moyens.echap);
      moyens.icone.afficher_etat("✎", moyens.icone.texte_infobulle());
    }
    return;
  }
}

bool arreter_lecture_voix(Application& app, const MoyensSon& son, const MoyensIcone& icone, const MoyensEchap& echap) {
  auto prise = app.etat.lecture_en_cours.avec([](auto& slot) { return std::exchange(slot, {}); });
  if (!prise) return false;
  prise->second.tuer();
  if (!occupe(app)) relacher_echap(app, echap);
  son.jouer("Bottle");
  icone.afficher_etat("✎", icone.texte_infobulle());
  return true;
}

}  // namespace app
