#include "app/reglages/commandes_profils.h"

#include "app/coquille/langue.h"
#include "app/coeur/application.h"
#include "app/coquille/carnet_app.h"
#include "app/coeur/lecture_carnet.h"
#include "noyau/carnet.h"
#include "noyau/json.h"

namespace app {

using noyau::json::Valeur;

namespace {

constexpr const char* REFUS_INEXISTANT = "ce profil n'existe pas";

ReponseCommande repondre_resume(const noyau::Resultat<ResumeCarnet>& r) {
  if (!r) return noyau::Erreur{r.message()};
  return resume_en_json(*r);
}

// An index that passed the reader but does not fit in a size_t is no entry
// of any book either.
std::size_t index_de(const Valeur& args) {
  return static_cast<std::size_t>(noyau::json::lire_u64(argument(args, "index")));
}

}  // namespace

void verifier_profil(const Valeur& v) { (void)noyau::lire_profil_json(v); }

ReponseCommande cmd_lire_profil(Application& app, const Valeur&) {
  auto carnet = charger_carnet(app);
  if (!carnet) return noyau::Erreur{carnet.message()};
  return noyau::profil_en_json(noyau::profil_actif(*carnet));
}

ReponseCommande cmd_enregistrer_profil(Application& app, EtatCoquille&, const Valeur& args) {
  const std::size_t index = index_de(args);
  noyau::Profil profil = noyau::lire_profil_json(argument(args, "profil"));
  // The book is changed under its lock, from the load to the save.
  std::lock_guard verrou(app.etat.verrou_carnet);
  auto carnet = charger_carnet(app);
  if (!carnet) return noyau::Erreur{carnet.message()};
  if (index >= carnet->signataires.size()) return noyau::Erreur{REFUS_INEXISTANT};
  carnet->signataires[index].profil = std::move(profil);
  auto dossier = app.dossier_donnees();
  if (!dossier) return noyau::Erreur{"dossier de données introuvable : ni XDG_DATA_HOME ni HOME"};
  // Labels and the active entry are unchanged: no menu rebuild, no event.
  if (auto ecrit = app.magasin.ecrire_carnet(*dossier / "profils.json", *carnet); !ecrit)
    return noyau::Erreur{ecrit.message()};
  return std::string("null");
}

ReponseCommande cmd_choisir_profil(Application& app, EtatCoquille& coquille, const Valeur& args) {
  const std::size_t index = index_de(args);
  // The book is changed under its lock, from the load to the save.
  std::lock_guard verrou(app.etat.verrou_carnet);
  auto carnet = charger_carnet(app);
  if (!carnet) return noyau::Erreur{carnet.message()};
  if (auto choisi = noyau::carnet_choisir(*carnet, index); !choisi) return noyau::Erreur{choisi.message()};
  return repondre_resume(enregistrer_carnet(app, coquille, *carnet));
}

ReponseCommande cmd_ajouter_profil(Application& app, EtatCoquille& coquille, const Valeur& args) {
  const std::string& propose = noyau::json::lire_texte(argument(args, "libelle"));
  const bool copier = noyau::json::lire_booleen(argument(args, "copier"));
  // The book is changed under its lock, from the load to the save.
  std::lock_guard verrou(app.etat.verrou_carnet);
  auto carnet = charger_carnet(app);
  if (!carnet) return noyau::Erreur{carnet.message()};
  auto libelle = noyau::valider_libelle(carnet->signataires, propose);
  if (!libelle) return noyau::Erreur{libelle.message()};
  noyau::Profil profil = copier ? noyau::profil_actif(*carnet) : noyau::Profil{};
  carnet->signataires.push_back(noyau::Signataire{std::move(*libelle), std::move(profil)});
  carnet->actif = carnet->signataires.size() - 1;
  return repondre_resume(enregistrer_carnet(app, coquille, *carnet));
}

ReponseCommande cmd_styles_modeles(Application&, const Valeur&) {
  struct Modele {
    const char* nom;
    std::vector<std::string> sites;
  };
  const Modele modeles[] = {
      {"LinkedIn", {"linkedin"}},
      {"Instagram", {"instagram"}},
      {"Facebook", {"facebook"}},
      {"X", {"x.com", "twitter"}},
  };
  noyau::json::Ecrivain e(noyau::json::Ecrivain::Mise::compacte);
  e.debut_tableau();
  for (const auto& m : modeles) {
    e.debut_objet();
    e.cle("nom").texte(m.nom);
    e.cle("sites").textes(m.sites);
    e.cle("exemples").textes({});
    e.cle("consignes").texte("");
    e.fin_objet();
  }
  e.fin_tableau();
  return e.prendre();
}

ReponseCommande cmd_lister_profils(Application& app, const Valeur&) {
  auto carnet = charger_carnet(app);
  if (!carnet) return noyau::Erreur{carnet.message()};
  return resume_en_json(resumer_carnet(*carnet));
}

ReponseCommande cmd_renommer_profil(Application& app, EtatCoquille& coquille, const Valeur& args) {
  const std::size_t index = index_de(args);
  const std::string& propose = noyau::json::lire_texte(argument(args, "libelle"));
  // The book is changed under its lock, from the load to the save.
  std::lock_guard verrou(app.etat.verrou_carnet);
  auto carnet = charger_carnet(app);
  if (!carnet) return noyau::Erreur{carnet.message()};
  if (auto renomme = noyau::carnet_renommer(*carnet, index, propose); !renomme) return noyau::Erreur{renomme.message()};
  return repondre_resume(enregistrer_carnet(app, coquille, *carnet));
}

ReponseCommande cmd_supprimer_profil(Application& app, EtatCoquille& coquille, const Valeur& args) {
  const std::size_t index = index_de(args);
  // The book is changed under its lock, from the load to the save.
  std::lock_guard verrou(app.etat.verrou_carnet);
  auto carnet = charger_carnet(app);
  if (!carnet) return noyau::Erreur{carnet.message()};
  if (auto supprime = noyau::carnet_supprimer(*carnet, index); !supprime) return noyau::Erreur{supprime.message()};
  return repondre_resume(enregistrer_carnet(app, coquille, *carnet));
}

}  // namespace app
