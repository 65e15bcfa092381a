// Test double of a web window: no window and no page. Each call that would
// change the window is written to `operations` in order ("montrer focus",
// "cacher", "barre non", "deplacer 800,804"...); what the window reports
// (its size, its corner, the monitors, the pointer) is what the test set.
// Pages are never evaluated: `evaluer` leaves its callback uncalled. On the
// main thread only, as the real windows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plateforme/fenetres_web.h"

namespace plateforme {

class FenetreWebDouble final : public FenetreWeb {
 public:
  explicit FenetreWebDouble(std::string label) : label_(std::move(label)) {}

  std::vector<std::string> operations;
  std::pair<int, int> taille{0, 0};
  std::optional<PointEcran> coin_logique;
  std::vector<Moniteur> ecrans;
  std::optional<PointEcran> pointeur;

  const std::string& label() const override { return label_; }
  void montrer(bool donner_le_focus) override { noter(donner_le_focus ? "montrer focus" : "montrer"); }
  void cacher() override { noter("cacher"); }
  bool visible() const override { return false; }
  void dans_la_barre(bool oui) override { noter("barre", oui); }
  void charger(const std::string& page) override { noter("charger " + page); }
  bool page_locale() const override { return true; }
  void evaluer(const std::string&, std::function<void(std::optional<std::string>)>) override {}
  void glisser() override { noter("glisser"); }
  void basculer_agrandie() override { noter("basculer agrandie"); }
  bool agrandie() const override { return false; }
  std::pair<int, int> taille_interieure() const override { return taille; }
  std::pair<int, int> position() const override { return {0, 0}; }

  void deplacer(double x, double y) override {
    noter("deplacer " + std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)));
  }
  std::optional<PointEcran> position_logique() const override { return coin_logique; }
  void sur_tous_les_bureaux(bool oui) override { noter("bureaux", oui); }
  void toujours_devant(bool oui) override { noter("devant", oui); }
  void ignorer_souris(bool oui) override { noter("ignorer souris", oui); }
  void focusable(bool oui) override { noter("focusable", oui); }
  void sans_activation() override { noter("sans activation"); }
  void decorations(bool oui) override { noter("decorations", oui); }
  std::vector<Moniteur> moniteurs() const override { return ecrans; }
  std::optional<PointEcran> curseur() const override { return pointeur; }

 private:
  void noter(std::string s) { operations.push_back(std::move(s)); }
  void noter(const char* quoi, bool oui) { noter(std::string(quoi) + (oui ? " oui" : " non")); }
  std::string label_;
};

}  // namespace plateforme
