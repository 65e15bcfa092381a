/*
 * Writes a profile book to disk and, once that has succeeded, hands it on twice: a task posted to
 * the event loop rebuilds the tray menu from its own copy, and the pages receive a short JSON
 * summary, which the caller gets too. The task holds `app` and `coquille` by reference, so both
 * must outlive it.
 */
#include "app/coquille/carnet_app.h"

#include "app/coeur/application.h"
#include "app/coquille/menu.h"
#include "noyau/json.h"

namespace app {

ResumeCarnet resumer_carnet(const noyau::Carnet& carnet) {
  ResumeCarnet r;
  r.actif = carnet.actif;
  // One label for each entry, in order, so `actif` indexes `libelles` as it does the book.
  for (const auto& s : carnet.signataires) r.libelles.push_back(s.libelle);
  return r;
}

std::string resume_en_json(const ResumeCarnet& resume) {
  noyau::json::Ecrivain e(noyau::json::Ecrivain::Mise::compacte);
  e.debut_objet();
  e.cle("actif").non_signe(resume.actif);
  e.cle("libelles").textes(resume.libelles);
  e.fin_objet();
  return e.prendre();
}

noyau::Resultat<ResumeCarnet> enregistrer_carnet(Application& app, EtatCoquille& coquille,
                                                 const noyau::Carnet& carnet) {
  auto dossier = app.dossier_donnees();
  if (!dossier) return noyau::Erreur{"dossier de données introuvable : ni XDG_DATA_HOME ni HOME"};
  if (auto ecrit = app.magasin.ecrire_carnet(*dossier / "profils.json", carnet); !ecrit)
    return noyau::Erreur{ecrit.message()};

  // The menu is built from this very book, not reread: a change made from
  // the menu meanwhile is the next rebuild's.
  app.boucle().poster([&app, &coquille, carnet] {
    if (app.zone() == nullptr) return;
    auto menu = construire_menu(app, coquille, carnet, contexte_menu(app));
    if (auto* zone = app.zone()) zone->definir_menu(menu);
  });

  ResumeCarnet resume = resumer_carnet(carnet);
  app.emettre_evenement(EVENEMENT_PROFILS, resume_en_json(resume));
  return resume;
}

}  // namespace app
