// The settings page's commands on the dictation history: list it, copy one
// entry back to the clipboard, empty it.
#pragma once

#include <memory>
#include <utility>

#include "app/coeur/commandes.h"
#include "app/coeur/besoin.h"
#include "app/flux/moyens.h"
#include "plateforme/presse_papiers.h"

namespace app {

struct ServicesHistorique {
  // On the desktop's records `bureau`, held as long as the services are;
  // without one, on a blank record of their own, for a test to fill.
  explicit ServicesHistorique(std::shared_ptr<BureauDuFlux> bureau = std::make_shared<BureauDuFlux>())
      : bureau_(std::move(bureau)), presse_papiers(bureau_->presse_papiers) {}

 private:
  // First: the reference below is bound into it.
  std::shared_ptr<BureauDuFlux> bureau_;

 public:
  // The general clipboard; a copied entry is an ordinary copy, never
  // marked concealed nor cleared later.
  ObjetBureau<plateforme::AccesPressePapiers>& presse_papiers;
};

// Gives `historique_lister`, `historique_copier` and `historique_vider`
// their bodies.
void brancher_commandes_historique(TableCommandes& table, ServicesHistorique services);

}  // namespace app
