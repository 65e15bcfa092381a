// The settings page's commands on the dictation history: list it, copy one
// entry back to the clipboard, empty it.
#pragma once

#include "app/coeur/commandes.h"
#include "app/coeur/besoin.h"
#include "plateforme/presse_papiers.h"

namespace app {

struct ServicesHistorique {
  // The general clipboard; a copied entry is an ordinary copy, never
  // marked concealed nor cleared later.
  ObjetBureau<plateforme::AccesPressePapiers> presse_papiers{"presse_papiers"};
};

// Gives `historique_lister`, `historique_copier` and `historique_vider`
// their bodies.
void brancher_commandes_historique(TableCommandes& table, ServicesHistorique services);

}  // namespace app
