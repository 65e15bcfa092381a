#include "noyau/micros.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "noyau/tests/faux_debordements.h"

namespace {

using noyau::MicroDispo;
using noyau::GesteMicro;
using Noms = std::vector<std::string>;
using Micros = std::vector<MicroDispo>;
constexpr auto aucun = std::nullopt;

MicroDispo micro(std::string nom, bool bluetooth = false, bool systeme = false) {
  return {std::move(nom), bluetooth, false, systeme};
}

TEST(Micros, CleDeNom) {
  struct Cas {
    const char* nom;
    const char* cle;
  };
  const Cas cas[] = {
      {"MacBook Pro Microphone", "macbook pro microphone"},
      {"MACBOOK pro  Microphone", "macbook pro microphone"},
      {"MacBook\u00A0Pro\tMicrophone ", "macbook pro microphone"},
      {"MacBook Pro Microphone (2)", "macbook pro microphone"},
      {"MacBook Pro Microphone #13", "macbook pro microphone"},
      {"2- MacBook Pro Microphone", "macbook pro microphone"},
      {"AirPods d’Alice", "airpods d'alice"},
      {"ÉCOUTEURS", "écouteurs"},
      // A single numbering word stays; blanks give the empty key.
      {"#2", "#2"},
      {"(12)", "(12)"},
      {"  \u00A0 ", ""},
      {"", ""},
      // Prefixes at the start and right after "(", one at each place.
      {"Casque (2- USB)", "casque (usb)"},
      {"Casque 2- USB", "casque 2- usb"},
      {"1- 2- Micro", "2- micro"},
      {"(1- (2- Micro", "((micro"},
      {"12-3 Micro", "12-3 micro"},
      {"-  Micro", "- micro"},
      // Only a last word made of "#" or parentheses and ASCII digits goes.
      {"Micro (2) (3)", "micro (2)"},
      {"Micro (2a)", "micro (2a)"},
      {"Micro #", "micro #"},
      {"Micro ( 2 )", "micro ( 2 )"},
      {"Micro #٣", "micro #٣"},
  };
  for (const auto& c : cas) EXPECT_EQ(noyau::nom_micro_normalise(c.nom), c.cle) << c.nom;
}

TEST(Micros, OrdreEnDeuxPasses) {
  const Micros fixture = {
      micro("Micro USB"),               // 0
      micro("AirPods de Léa", true),    // 1
      micro("Micro USB", false, true),  // 2: same name, the system's default
      micro("2- Casque"),               // 3
      micro("MacBook Pro Microphone"),  // 4
  };
  struct Cas {
    Noms preferes;
    Micros micros;
    std::vector<std::optional<std::size_t>> attendu;
  };
  const Cas cas[] = {
      // Exact pass: trimmed, case-sensitive, the `systeme` device first.
      {{"Micro USB"}, fixture, {2}},
      {{"  AirPods de Léa "}, fixture, {1}},
      {{"MacBook Pro Microphone", "Inconnu"}, fixture, {4, aucun}},
      {{"", "   "}, fixture, {aucun, aucun}},
      // Key pass for a different letter case or numbering.
      {{"airpods de léa"}, fixture, {1}},
      {{"Casque (3)"}, fixture, {3}},
      {{"micro usb"}, fixture, {2}},
      // A device claimed by an exact match is not taken again by a key.
      {{"macbook pro microphone", "MacBook Pro Microphone"}, fixture, {aucun, 4}},
      {{"micro usb", "Micro USB"}, fixture, {aucun, 2}},
      // Key matches claim nothing: two names can share a device.
      {{"airpods de léa", "AIRPODS DE LÉA"}, fixture, {1, 1}},
      // Among devices of one key, the system's default first.
      {{"micro"}, {micro("Micro (1)"), micro("Micro (2)", false, true)}, {1}},
      {{"micro"}, {micro("Micro (1)"), micro("Micro (2)")}, {0}},
      // An exact match of the default's twin does not claim by key.
      {{"Micro (1)", "micro"}, {micro("Micro (1)"), micro("Micro (2)")}, {0, 1}},
      // No devices.
      {{"Micro USB", ""}, {}, {aucun, aucun}},
      {{}, fixture, {}},
  };
  for (std::size_t k = 0; k < std::size(cas); ++k)
    EXPECT_EQ(noyau::ordre_des_micros(cas[k].preferes, cas[k].micros), cas[k].attendu) << "case " << k;
}

TEST(Micros, EtatEtMenu) {
  // clang-format off
  const Micros micros = {
      micro("Micro USB"),
      micro("AirPods de Léa", true),
      micro("Micro USB", false, true),
      micro("Casque (2)", true),
      micro("   "),
      micro("Casque (2)"),
  };
  // clang-format on
  const Noms preferes = {"Studio", "airpods de léa", "Micro USB"};
  const auto etat = noyau::etat_des_micros(preferes, micros);

  noyau::EtatMicros attendu;
  attendu.preferes = {
      {"Studio", false, false, false},
      {"airpods de léa", true, true, true},
      {"Micro USB", true, false, false},
  };
  // Claimed names are not offered, nor blank names, nor a name twice.
  attendu.a_ajouter = {{"Casque (2)", true}};
  attendu.systeme = "Micro USB";
  attendu.pris = "AirPods de Léa";
  attendu.pris_par_systeme = false;
  EXPECT_EQ(etat, attendu);

  const auto menu = noyau::entrees_menu_micros(etat);
  EXPECT_EQ(menu.lignes, (std::vector<noyau::EntreeMenuMicro>{
                             {"Studio", false, false},
                             {"airpods de léa", true, true},
                             {"Micro USB", true, false},
                             {"Casque (2)", true, false},
                         }));
  EXPECT_FALSE(menu.pris_par_systeme);
  EXPECT_FALSE(menu.sans_preferes);
}

TEST(Micros, EtatSansPrefereOuSansMicro) {
  // Nothing plugged in: nothing in use, every preferred name unplugged.
  const auto vide = noyau::etat_des_micros(Noms{"Micro USB"}, Micros{});
  EXPECT_EQ(vide.pris, aucun);
  EXPECT_EQ(vide.systeme, aucun);
  EXPECT_TRUE(vide.pris_par_systeme);
  EXPECT_TRUE(vide.a_ajouter.empty());
  EXPECT_EQ(vide.preferes, (std::vector<noyau::MicroPrefere>{{"Micro USB", false, false, false}}));

  // Unresolved names: the system's default is used.
  const Micros micros = {micro("X"), micro("Y", true, true), micro("Z", false, true)};
  const auto defaut = noyau::etat_des_micros(Noms{"Absent"}, micros);
  EXPECT_EQ(defaut.pris, "Y");
  EXPECT_EQ(defaut.systeme, "Y");
  EXPECT_TRUE(defaut.pris_par_systeme);
  EXPECT_FALSE(defaut.preferes[0].pris);

  // No device flagged as the default: the first one stands for it.
  const auto premier = noyau::etat_des_micros(Noms{}, Micros{micro("X"), micro("Y", true)});
  EXPECT_EQ(premier.pris, "X");
  EXPECT_EQ(premier.systeme, "X");
  EXPECT_EQ(premier.a_ajouter, (std::vector<noyau::MicroPropose>{{"X", false}, {"Y", true}}));
  const auto menu = noyau::entrees_menu_micros(premier);
  EXPECT_TRUE(menu.sans_preferes);
  EXPECT_TRUE(menu.pris_par_systeme);
  EXPECT_EQ(menu.lignes, (std::vector<noyau::EntreeMenuMicro>{{"X", true, false}, {"Y", true, false}}));
}

Noms douze(const char* prefixe = "M") {
  Noms n;
  FAUX_DEBORDEMENTS_DEBUT
  for (int i = 1; i <= 12; ++i) n.push_back(prefixe + std::to_string(i));
  FAUX_DEBORDEMENTS_FIN
  return n;
}

TEST(Micros, Gestes) {
  Noms onze = douze();
  onze.pop_back();
  Noms onze_plus = onze;
  onze_plus.push_back("Nouveau");
  Noms tete_pleine = douze();
  tete_pleine.pop_back();
  tete_pleine.insert(tete_pleine.begin(), "Nouveau");

  struct Cas {
    Noms avant;
    GesteMicro geste;
    const char* nom;
    Noms apres;
  };
  const Cas cas[] = {
      {{}, GesteMicro::ajouter, "  Micro  ", {"Micro"}},
      {{" A"}, GesteMicro::ajouter, "A", {" A"}},
      {{"A"}, GesteMicro::ajouter, "", {"A"}},
      {onze, GesteMicro::ajouter, "Nouveau", onze_plus},
      {douze(), GesteMicro::ajouter, "Nouveau", douze()},
      {{"A", "B"}, GesteMicro::retirer, "A", {"B"}},
      {{"A", "B"}, GesteMicro::retirer, "a", {"A", "B"}},
      {{"A", "B", "C"}, GesteMicro::monter, "B", {"B", "A", "C"}},
      {{"A", "B", "C"}, GesteMicro::monter, "A", {"A", "B", "C"}},
      {{"A", "B", "C"}, GesteMicro::descendre, "A", {"B", "A", "C"}},
      {{"A", "B", "C"}, GesteMicro::descendre, "C", {"A", "B", "C"}},
      {{"A", "B", "C"}, GesteMicro::descendre, "Z", {"A", "B", "C"}},
      {{"A", "B", "C"}, GesteMicro::tete, "C", {"C", "A", "B"}},
      {{}, GesteMicro::tete, "X", {"X"}},
      {{"A"}, GesteMicro::tete, "   ", {"A"}},
      // Under its current device name, replacing an older form of it.
      {{"A", "Micro (2)"}, GesteMicro::tete, "2- Micro", {"2- Micro", "A"}},
      // An exact entry is the one moved, before any key.
      {{"Micro", "2- Micro"}, GesteMicro::tete, "2- Micro", {"2- Micro", "Micro"}},
      {douze(), GesteMicro::tete, "Nouveau", tete_pleine},
      {douze(), GesteMicro::tete, "M12",
       [] {
         Noms n = douze();
         n.pop_back();
         n.insert(n.begin(), "M12");
         return n;
       }()},
  };
  for (std::size_t k = 0; k < std::size(cas); ++k) {
    Noms liste = cas[k].avant;
    noyau::modifier_micros(liste, cas[k].geste, cas[k].nom);
    EXPECT_EQ(liste, cas[k].apres) << "case " << k << " name \"" << cas[k].nom << "\"";
  }
}

TEST(Micros, MotsDesGestes) {
  EXPECT_EQ(noyau::geste_micro("ajouter"), GesteMicro::ajouter);
  EXPECT_EQ(noyau::geste_micro("retirer"), GesteMicro::retirer);
  EXPECT_EQ(noyau::geste_micro("monter"), GesteMicro::monter);
  EXPECT_EQ(noyau::geste_micro("descendre"), GesteMicro::descendre);
  EXPECT_EQ(noyau::geste_micro("tete"), GesteMicro::tete);
  for (const char* mot : {"tête", "Ajouter", "", "ajouter "}) EXPECT_EQ(noyau::geste_micro(mot), aucun) << mot;
}

}  // namespace
