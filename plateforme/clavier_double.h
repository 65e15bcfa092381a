// Test double of the keyboard: records every key event with its modifier.
#pragma once

#include <string>

#include "plateforme/clavier.h"

namespace plateforme {

class ClavierDouble final : public Clavier {
 public:
  bool disponible_ = true;
  bool tenus = false;
  bool securisee = false;
  // "v+cmd down", "v+cmd up", "retour down", ...
  std::vector<std::string> evenements;

  bool disponible() override { return disponible_; }
  bool modificateurs_tenus() override { return tenus; }
  bool saisie_securisee() override { return securisee; }
  void enfoncer(Touche t, bool commande) override { noter(t, commande, "down"); }
  void relacher(Touche t, bool commande) override { noter(t, commande, "up"); }

 private:
  void noter(Touche t, bool commande, const char* sens) {
    std::string nom = t == Touche::c ? "c" : t == Touche::v ? "v" : "retour";
    evenements.push_back(nom + (commande ? "+cmd " : " ") + sens);
  }
};

}  // namespace plateforme
