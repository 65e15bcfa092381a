// The settings page's commands on the profile book. Each one loads the book
// from its file, changes it and saves it whole, so a change made meanwhile
// from the menu is never overwritten by a stale copy.
#pragma once

#include "app/coeur/commandes.h"
#include "app/coquille/etat_coquille.h"

namespace app {

// The page's form of a profile, checked before a body runs.
void verifier_profil(const noyau::json::Valeur& v);

// Bodies; their arguments have been read by the dispatcher.
ReponseCommande cmd_lire_profil(Application& app, const noyau::json::Valeur& args);
ReponseCommande cmd_enregistrer_profil(Application& app, EtatCoquille& coquille, const noyau::json::Valeur& args);
ReponseCommande cmd_choisir_profil(Application& app, EtatCoquille& coquille, const noyau::json::Valeur& args);
ReponseCommande cmd_ajouter_profil(Application& app, EtatCoquille& coquille, const noyau::json::Valeur& args);
ReponseCommande cmd_styles_modeles(Application& app, const noyau::json::Valeur& args);
ReponseCommande cmd_lister_profils(Application& app, const noyau::json::Valeur& args);
ReponseCommande cmd_renommer_profil(Application& app, EtatCoquille& coquille, const noyau::json::Valeur& args);
ReponseCommande cmd_supprimer_profil(Application& app, EtatCoquille& coquille, const noyau::json::Valeur& args);

}  // namespace app
