// Test double of the window system: a list of windows, one of them active;
// activations are recorded and make the window active.
#pragma once

#include "plateforme/fenetres.h"

namespace plateforme {

class FenetresDouble final : public Fenetres {
 public:
  std::vector<Fenetre> fenetres;
  std::optional<std::size_t> index_active;
  std::vector<unsigned long> activations;

  std::optional<Fenetre> active() override {
    if (!index_active) return std::nullopt;
    return fenetres.at(*index_active);
  }
  std::vector<Fenetre> toutes() override { return fenetres; }
  void activer(const Fenetre& f) override {
    activations.push_back(f.id);
    for (std::size_t i = 0; i < fenetres.size(); ++i)
      if (fenetres[i].id == f.id) index_active = i;
  }
};

}  // namespace plateforme
