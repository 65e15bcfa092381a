/*
 * Sends menu identifiers to the click handler and checks what each sets off: a recorded action, a
 * changed settings file, a state flag, or nothing. The fixture's actions append to lists, so
 * comparing a whole list reveals extra calls as well as missing ones. Settings and profiles are
 * real files in a temporary folder, and a test stores them before the click that reads them. Menu
 * rebuilds are counted while the loop is drained after the click.
 */
#include <gtest/gtest.h>

#include "app/coquille/evenements_menu.h"
#include "app/coquille/icone.h"
#include "app/coquille/langue.h"
#include "app/coeur/application.h"
#include "app/coquille/menu.h"
#include <fstream>

#include "app/coeur/tests/doubles.h"
#include "noyau/tests/dossier_temporaire.h"

namespace {

class SurMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    app::traduire_menus(a.langue, "fr", [](std::string_view) { return std::nullopt; });
    // All rights are granted and known. The shell's permission reader is left unset here, so a
    // question to the desktop would stop the test.
    a.etat.droits_connus.store(7);
    a.poser_dossier_donnees(dossier.chemin());
    a.poser_zone(&zone);
    a.lister_micros = [] { return std::vector<noyau::MicroDispo>{}; };  // no microphone
    actions.ouvrir_reglages = [this] { faits.push_back("reglages"); };
    actions.recoller = [this] { faits.push_back("recoller"); };
    actions.annuler = [this] { faits.push_back("annuler"); };
    actions.choisir_fichier = [this] { faits.push_back("fichier"); };
    actions.quitter = [this] { faits.push_back("quitter"); };
    actions.occupe = [this] { return occupe; };
    actions.installer_maj = [this](const std::string& adresse) { faits.push_back("maj " + adresse); };
    actions.enregistrer_carnet = [this](const noyau::Carnet& c) { carnets.push_back(c); };
  }
  // The menus the click rebuilt.
  int choisir(const std::string& id) {
    app::sur_menu(a, coquille, id, actions);
    // Counted from after the click to after the drain: a menu set directly inside the handler
    // would not show up in the result.
    const int avant = zone.menus;
    boucle.vider();
    return zone.menus - avant;
  }
  // The result is used without a check, so this suits only a readable file; the test on broken
  // settings reads the raw text instead.
  noyau::Reglages reglages() { return *noyau::charger_reglages(dossier / "reglages.json"); }
  void stocker(const noyau::Reglages& r) {
    // ASSERT_TRUE needs a function returning void, and a failure leaves this helper only, not the
    // test that called it.
    ASSERT_TRUE(noyau::enregistrer_reglages(r, dossier / "reglages.json").ok());
  }

  noyau::essai::DossierTemporaire dossier;
  essai::BoucleEssai boucle;
  app::EtatCoquille coquille;
  app::Application a{boucle};
  essai::ZoneEssai zone;
  app::ActionsMenu actions;
  std::vector<std::string> faits;
  std::vector<noyau::Carnet> carnets;
  bool occupe = false;
};

TEST_F(SurMenu, ElementsFixesSansReconstruction) {
  // Seven clicks but five actions: an unknown identifier is ignored, and so is "Reglages", since
  // case counts.
  for (const char* id : {"reglages", "recoller", "fichier", "annuler", "quitter", "inconnu", "Reglages"})
    EXPECT_EQ(choisir(id), 0) << id;
  EXPECT_EQ(faits, (std::vector<std::string>{"reglages", "recoller", "fichier", "annuler", "quitter"}));
  EXPECT_EQ(choisir("acces"), 0);
  EXPECT_TRUE(a.etat.montrer_autorisations.load());
  EXPECT_EQ(choisir("micro:ordre"), 1);
  EXPECT_TRUE(a.etat.montrer.load());
  // The two clicks made since the list was compared bring it from 5 to 7 actions.
  EXPECT_EQ(faits.size(), 7u);
}

TEST_F(SurMenu, MajOccupeAvertitEtNeLanceRien) {
  occupe = true;
  EXPECT_EQ(choisir("maj"), 0);
  // A refused update must leave the icon at its idle value, not merely skip the action.
  EXPECT_EQ(a.etat.etat_icone.load(), 0);
  EXPECT_TRUE(faits.empty());
  ASSERT_FALSE(zone.appels.empty());
  EXPECT_EQ(zone.appels.back().valeur, "Terminez d'abord la dictée en cours, puis relancez la mise à jour");
  // The busy question is answered from this field at each click, so the same item now goes
  // through.
  occupe = false;
  choisir("maj");
  EXPECT_EQ(faits, (std::vector<std::string>{"maj https://telechargement.quillora.fr/maj/latest.json"}));
}

TEST_F(SurMenu, LanguesMicrosEtStyles) {
  noyau::Reglages r = noyau::reglages_par_defaut();
  r.micros = {"Interne", "Casque"};
  stocker(r);
  struct Cas {
    std::string id;
    std::string langue;
  };
  // The cases share one file and their order matters: "xx" follows "auto", so reading "fr" proves
  // that an unknown code is replaced by French and not just ignored. "EN" shows that case counts
  // here too.
  for (const Cas& c : std::vector<Cas>{
           {"langue:it", "it"}, {"langue:auto", "auto"}, {"langue:xx", "fr"}, {"langue:", "fr"}, {"langue:EN", "fr"}}) {
    EXPECT_EQ(choisir(c.id), 1) << c.id;
    EXPECT_EQ(reglages().langue, c.langue) << c.id;
  }
  // The chosen microphone moves to the front and the other stays behind it, so the list remains an
  // order of preference.
  EXPECT_EQ(choisir("micro:nom:Casque"), 1);
  EXPECT_EQ(reglages().micros, (std::vector<std::string>{"Casque", "Interne"}));
  // The whole settings are compared as JSON, so a change to any written field would be noticed.
  const std::string avant = noyau::reglages_en_json(reglages());
  EXPECT_EQ(choisir("micro:systeme"), 1);  // changes no setting, shows the state again
  EXPECT_EQ(choisir("micro:quoi"), 1);
  EXPECT_EQ(noyau::reglages_en_json(reglages()), avant);

  // What follows the colon is the style's name, space included; an empty name clears the choice to
  // none instead of storing an empty string.
  EXPECT_EQ(choisir("style:Mail pro"), 1);
  EXPECT_EQ(a.etat.style_choisi.copie(), "Mail pro");
  EXPECT_EQ(choisir("style:"), 1);
  EXPECT_EQ(a.etat.style_choisi.copie(), std::nullopt);
}

TEST_F(SurMenu, ReglagesIllisiblesRienNeChange) {
  {
    // The inner block closes the stream, so the text has reached the file before the click reads
    // it.
    std::ofstream f(dossier / "reglages.json");
    f << "{ pas du json";
  }
  // The menu is still rebuilt, but the broken file must stay byte for byte: saving defaults over
  // it would lose what the user wrote.
  EXPECT_EQ(choisir("langue:de"), 1);
  std::ifstream f(dossier / "reglages.json");
  std::string texte((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(texte, "{ pas du json");
}

TEST_F(SurMenu, Profils) {
  noyau::Carnet carnet;
  carnet.signataires = {noyau::Signataire{"Moi", {}}, noyau::Signataire{"Équipe", {}}};
  ASSERT_TRUE(noyau::ecrire_carnet(dossier / "profils.json", carnet).ok());
  // Two profiles exist, so 7 is out of range. The others fail as text: no digits, a minus sign, a
  // trailing letter, a leading space, a value of 2^64 that does not fit, and a capital in the
  // prefix.
  for (const char* id :
       {"profil:7", "profil:", "profil:-1", "profil:1x", "profil: 1", "profil:18446744073709551616", "Profil:1"})
    choisir(id);
  EXPECT_TRUE(carnets.empty());
  // One leading plus sign is accepted, so this selects the second profile, counted from 0.
  choisir("profil:+1");
  ASSERT_EQ(carnets.size(), 1u);
  EXPECT_EQ(carnets[0].actif, 1u);
  choisir("profil:0");
  ASSERT_EQ(carnets.size(), 2u);
  EXPECT_EQ(carnets[1].actif, 0u);
}

TEST(IndexProfil, Lecture) {
  // The largest 64-bit value still reads; one more, ending in 616, is among the identifiers
  // refused above.
  EXPECT_EQ(app::index_profil("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(app::index_profil("+0"), 0u);
  // A sign needs digits right after it, so a lone or doubled plus gives no index.
  EXPECT_EQ(app::index_profil("+"), std::nullopt);
  EXPECT_EQ(app::index_profil("++1"), std::nullopt);
}

// An item whose work the shell did not hand over stops the program naming
// it, rather than a click that does nothing.
using SurMenuDeathTest = SurMenu;
// GoogleTest runs suites whose name ends in "DeathTest" before the others, hence the alias of the
// fixture.
TEST_F(SurMenuDeathTest, AnItemWhoseWorkWasNotGivenStopsWithItsName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& [id, besoin] : {std::pair{"reglages", "menu.ouvrir_reglages"}, std::pair{"quitter", "menu.quitter"},
                                   std::pair{"recoller", "menu.recoller"}}) {
    SCOPED_TRACE(id);
    // An empty set of actions replaces the fixture's filled one; the rest of the set-up stays, so
    // the missing action is what stops the program.
    EXPECT_DEATH(app::sur_menu(a, coquille, id, app::ActionsMenu{}),
                 std::string("moyen du bureau non fourni : ") + besoin);
  }
}

}  // namespace
