// Test double of the accessibility tree: nodes built by the test, every
// request counted (and the characters of the value asked for), an optional
// hook run on each request (to let time pass).
#pragma once

#include <algorithm>
#include <functional>
#include <map>

#include "plateforme/accessibilite.h"

namespace plateforme {

class NoeudDouble final : public ElementAcc, public std::enable_shared_from_this<NoeudDouble> {
 public:
  std::map<Attribut, std::string> attributs;
  // The value as the application holds it (UTF-8); none: no text.
  std::optional<std::string> valeur;
  std::vector<std::shared_ptr<NoeudDouble>> fils;
  std::optional<Plage> plage;
  std::function<void()>* a_chaque_requete = nullptr;
  int* requetes = nullptr;
  std::int64_t* caracteres_demandes = nullptr;

  static std::shared_ptr<NoeudDouble> nouveau(std::string role, std::string valeur = {}) {
    auto n = std::make_shared<NoeudDouble>();
    if (!role.empty()) n->attributs[Attribut::role] = std::move(role);
    if (!valeur.empty()) n->valeur = std::move(valeur);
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
  std::optional<std::int64_t> longueur_valeur() override {
    requete();
    if (!valeur) return std::nullopt;
    return static_cast<std::int64_t>(points().size());
  }
  std::optional<std::string> extrait_valeur(std::int64_t debut, std::int64_t fin) override {
    requete();
    if (!valeur) return std::nullopt;
    const std::vector<std::size_t>& p = points();
    const auto n = static_cast<std::int64_t>(p.size());
    debut = std::clamp<std::int64_t>(debut, 0, n);
    fin = std::clamp<std::int64_t>(fin, debut, n);
    if (caracteres_demandes) *caracteres_demandes += fin - debut;
    auto octet = [&](std::int64_t i) { return i == n ? valeur->size() : p[static_cast<std::size_t>(i)]; };
    return valeur->substr(octet(debut), octet(fin) - octet(debut));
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
  // Byte offset of each code point of the value, worked out again only
  // when the value changed (a value of megabytes is asked for many times).
  const std::vector<std::size_t>& points() {
    if (points_de_ != *valeur) {
      points_de_ = *valeur;
      points_.clear();
      for (std::size_t i = 0; i < valeur->size(); ++i)
        if ((static_cast<unsigned char>((*valeur)[i]) & 0xC0) != 0x80) points_.push_back(i);
    }
    return points_;
  }
  std::string points_de_;
  std::vector<std::size_t> points_;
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
