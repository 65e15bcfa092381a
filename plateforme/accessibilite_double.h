// Test double of the accessibility tree: nodes built by the test, every
// request counted, an optional hook run on each request (to let time pass).
#pragma once

#include <functional>
#include <map>

#include "plateforme/accessibilite.h"

namespace plateforme {

class NoeudDouble final : public ElementAcc, public std::enable_shared_from_this<NoeudDouble> {
 public:
  std::map<Attribut, std::string> attributs;
  std::vector<std::shared_ptr<NoeudDouble>> fils;
  std::optional<Plage> plage;
  std::function<void()>* a_chaque_requete = nullptr;
  int* requetes = nullptr;

  static std::shared_ptr<NoeudDouble> nouveau(std::string role, std::string valeur = {}) {
    auto n = std::make_shared<NoeudDouble>();
    if (!role.empty()) n->attributs[Attribut::role] = std::move(role);
    if (!valeur.empty()) n->attributs[Attribut::valeur] = std::move(valeur);
    return n;
  }
  std::shared_ptr<NoeudDouble> ajouter(std::shared_ptr<NoeudDouble> enfant) {
    fils.push_back(enfant);
    return enfant;
  }

  std::optional<std::string> attribut(Attribut a) override {
    requete();
    auto it = attributs.find(a);
    if (it == attributs.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::shared_ptr<ElementAcc>> enfants() override {
    requete();
    return {fils.begin(), fils.end()};
  }
  std::optional<Plage> plage_selectionnee() override {
    requete();
    return plage;
  }
  bool meme(const ElementAcc& autre) const override { return &autre == this; }

 private:
  void requete() {
    if (requetes) ++*requetes;
    if (a_chaque_requete && *a_chaque_requete) (*a_chaque_requete)();
  }
};

class ApplicationDouble final : public ApplicationAcc {
 public:
  std::string nom_;
  std::shared_ptr<NoeudDouble> fenetre_, focalise_;
  std::string nom() override { return nom_; }
  std::shared_ptr<ElementAcc> fenetre() override { return fenetre_; }
  std::shared_ptr<ElementAcc> element_focalise() override { return focalise_; }
};

class AccessibiliteDouble final : public Accessibilite {
 public:
  bool approuvee_ = true;
  int demandes = 0;
  // What `application` hands out, by process id (a copy each time).
  std::map<int, ApplicationDouble> applications;
  int applications_ouvertes = 0;

  bool approuvee() override { return approuvee_; }
  void demander() override {
    ++demandes;
    approuvee_ = true;
  }
  std::unique_ptr<ApplicationAcc> application(int pid) override {
    ++applications_ouvertes;
    auto it = applications.find(pid);
    if (it == applications.end()) return nullptr;
    return std::make_unique<ApplicationDouble>(it->second);
  }
};

}  // namespace plateforme
