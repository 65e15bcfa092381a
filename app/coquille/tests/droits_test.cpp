/*
 * Checks how the desktop's permission answers become one remembered byte, and what a refusal makes
 * the user hear and see. The fixture answers the permission question from a field and counts
 * questions, sounds and window openings, so a test sets the answer, calls the function and reads
 * the counters. Rebuilt menus are counted while the loop is drained, so a test must drain it
 * before looking at the tray. The death test works on bare records instead, to show that a service
 * nobody supplied stops the program.
 */
#include <gtest/gtest.h>

#include "app/coquille/droits.h"
#include "app/coquille/evenements_menu.h"
#include "app/coquille/icone.h"
#include "app/coquille/langue.h"
#include "app/coquille/menu.h"
#include "app/coeur/tests/doubles.h"
#include "noyau/tests/dossier_temporaire.h"

namespace {

// Application and shell records wired to counters. Left untouched, `reponse` grants nothing, so a
// test that sets no answer exercises the refusals.
class Droits : public ::testing::Test {
 protected:
  void SetUp() override {
    app::traduire_menus(a.langue, "fr", [](std::string_view) { return std::nullopt; });
    a.poser_dossier_donnees(dossier.chemin());
    a.poser_zone(&zone);
    coquille.lire_droits = [this] {
      ++questions;
      return reponse;
    };
    coquille.jouer_son = [this](std::string_view s) { sons.emplace_back(s); };
    a.ouvrir_reglages = [this] { ++ouvertures; };
    a.lister_micros = [] { return std::vector<noyau::MicroDispo>{}; };  // no microphone
  }
  int menus_reconstruits() {
    // Only menus sent during the drain count, so each call reports the rebuilds since the previous
    // one.
    const int avant = zone.menus;
    boucle.vider();
    return zone.menus - avant;
  }

  noyau::essai::DossierTemporaire dossier;
  // Declared before the application, which is built on it and must be destroyed first.
  essai::BoucleEssai boucle;
  app::EtatCoquille coquille;
  app::Application a{boucle};
  essai::ZoneEssai zone;
  app::DroitsAide reponse;
  int questions = 0, ouvertures = 0;
  std::vector<std::string> sons;
};

TEST_F(Droits, OctetEtReconstructionSeulementQuandConnusEtChanges) {
  struct Cas {
    bool accessibilite;
    std::optional<bool> touches;
    std::uint8_t octet;
  };
  // Any answer sets 4, which keeps 0 for "never asked". The keys right alone adds 2, giving 6;
  // accessibility gives 7 whatever the keys answer is, even false or unknown.
  for (const Cas& c : std::vector<Cas>{
           {false, std::nullopt, 4}, {false, false, 4}, {false, true, 6}, {true, std::nullopt, 7}, {true, false, 7}})
    EXPECT_EQ(app::octet_des_droits({c.accessibilite, c.touches}), c.octet);

  app::rafraichir_droits(a, coquille);  // the first answer of the run: 0 -> 4
  EXPECT_EQ(a.etat.droits_connus.load(), 4);
  EXPECT_EQ(menus_reconstruits(), 0);
  app::rafraichir_droits(a, coquille);  // unchanged
  EXPECT_EQ(menus_reconstruits(), 0);
  reponse = {true, std::nullopt};  // accessibility granted meanwhile
  app::rafraichir_droits(a, coquille);
  EXPECT_EQ(a.etat.droits_connus.load(), 7);
  EXPECT_EQ(menus_reconstruits(), 1);
  for (const auto& n : zone.menu) EXPECT_NE(n.id, "acces");  // the permission item is gone

  // Going from 0 to 7 rebuilds nothing, whereas 4 to 7 did above: a rebuild needs an earlier known
  // answer to differ from.
  a.etat.droits_connus.store(0);  // a first refresh straight to all rights
  app::rafraichir_droits(a, coquille);
  EXPECT_EQ(menus_reconstruits(), 0);
}

TEST_F(Droits, ToucheSeuleAutoriseEtRedemandeChaqueFois) {
  // The keys right without accessibility is enough for both modes, but leaves the byte at 6, so
  // each check asks the desktop again.
  reponse = {false, true};
  EXPECT_TRUE(app::verifier_droits_mode(a, coquille, noyau::Mode::retoucher));
  EXPECT_TRUE(app::verifier_droits_mode(a, coquille, noyau::Mode::lire));
  EXPECT_EQ(questions, 2);  // bit 0 missing: no fast path
  EXPECT_EQ(a.etat.droits_connus.load(), 6);
  EXPECT_TRUE(sons.empty());

  reponse = {true, std::nullopt};
  // This check still starts from 6 and asks, the third question; it stores 7, and the next check
  // is answered from memory.
  EXPECT_TRUE(app::verifier_droits_mode(a, coquille, noyau::Mode::retoucher));
  EXPECT_TRUE(app::verifier_droits_mode(a, coquille, noyau::Mode::retoucher));
  EXPECT_EQ(questions, 3);  // all rights known: not asked again
  // True means the mode may go on, despite the function's name. Here a remembered 7 does not spare
  // the question.
  EXPECT_TRUE(app::refus_si_sans_droits(a, coquille, noyau::Mode::lire));
  EXPECT_EQ(questions, 4);  // always asks
}

TEST_F(Droits, DeuxRefusUneSeuleOuverture) {
  EXPECT_FALSE(app::verifier_droits_mode(a, coquille, noyau::Mode::retoucher));
  EXPECT_FALSE(app::refus_si_sans_droits(a, coquille, noyau::Mode::lire));
  // Every refusal has its sound and its own tooltip; only the opening of the window is limited to
  // one.
  EXPECT_EQ(sons, (std::vector<std::string>{"Funk", "Funk"}));
  EXPECT_EQ(ouvertures, 1);
  EXPECT_TRUE(a.etat.montrer_autorisations.load());
  boucle.vider();
  std::vector<std::string> infobulles;
  // The tray double logs its calls in one list, so the tooltips are picked out before being
  // counted.
  for (const auto& appel : zone.appels)
    if (appel.quoi == "infobulle") infobulles.push_back(*appel.valeur);
  ASSERT_EQ(infobulles.size(), 2u);
  EXPECT_EQ(infobulles[0], app::message_refus(noyau::Mode::retoucher));
  EXPECT_EQ(infobulles[1], app::message_refus(noyau::Mode::lire));
  EXPECT_NE(infobulles[0], infobulles[1]);
  EXPECT_TRUE(infobulles[0].starts_with("La retouche a besoin"));

  a.etat.autorisations_proposees.store(true);  // the start-up already offered the window
  // Cleared first, so that a refusal raising the flag again would be seen below.
  a.etat.montrer_autorisations.store(false);
  app::signaler_refus_acces(a, coquille, app::message_refus(noyau::Mode::retoucher));
  EXPECT_EQ(ouvertures, 1);
  EXPECT_FALSE(a.etat.montrer_autorisations.load());
}

// The services the start-up gives the application's and the shell's records
// are needs: a record nobody gave one stops the program naming it, rather than a
// permission question answered "nothing granted", no microphone listed or a
// refusal told with no sound.
TEST(DroitsDeathTest, AServiceOfTheRecordNobodyGaveStopsWithItsName) {
  // This style runs the test program again for each death check instead of continuing in a bare
  // fork, which matters when threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Cas {
    const char* besoin;
    void (*appeler)(app::Application&, app::EtatCoquille&);
  };
  // Each call reaches one missing service, and the message must name that one.
  const Cas cas[] = {
      {"coquille.lire_droits",
       [](app::Application& a, app::EtatCoquille& coquille) { (void)app::rafraichir_droits(a, coquille); }},
      {"application.lister_micros", [](app::Application& a, app::EtatCoquille&) { (void)app::contexte_menu(a); }},
      {"coquille.jouer_son",
       [](app::Application& a, app::EtatCoquille& coquille) { app::signaler_refus_acces(a, coquille, "refus"); }},
      {"application.ouvrir_reglages",
       [](app::Application& a, app::EtatCoquille& coquille) {
         // The sound is asked for before the window, as the case above shows, so it has to be
         // supplied for the missing window opener to be reached.
         coquille.jouer_son = [](std::string_view) {};
         app::signaler_refus_acces(a, coquille, "refus");
       }},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.besoin);
    // The records are built inside the statement, hence in the child process, without the services
    // the fixture would give. The expected text is a regular expression, in which the dot of the
    // name matches itself.
    EXPECT_DEATH(
        {
          essai::BoucleEssai boucle;
          noyau::essai::DossierTemporaire dossier;
          app::Application a{boucle};
          app::EtatCoquille coquille;
          a.poser_dossier_donnees(dossier.chemin());
          c.appeler(a, coquille);
        },
        std::string("moyen du bureau non fourni : ") + c.besoin);
  }
}

}  // namespace
