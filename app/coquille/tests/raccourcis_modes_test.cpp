#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "app/coquille/langue.h"
#include "app/coeur/application.h"
#include "app/coquille/raccourcis_modes.h"
#include "app/coeur/tests/doubles.h"

namespace {

using plateforme::Geste;
using namespace std::chrono_literals;

// A flow stand-in: each action toggles its mode's recording, as the mode
// actions do; `brut` (1) stops a running `dicter` (0) instead of starting.
struct FluxEssai {
  std::set<std::size_t> enregistre;
  std::vector<std::size_t> actions;
  void lancer(std::size_t mode) {
    actions.push_back(mode);
    if (mode == 1 && enregistre.count(0)) {
      enregistre.erase(0);
      return;
    }
    if (mode == 2) return;  // reading aloud records nothing
    if (!enregistre.erase(mode)) enregistre.insert(mode);
  }
  bool actif(std::size_t mode) const {
    if (mode <= 1 || mode == 3) return enregistre.count(0) || enregistre.count(1) || enregistre.count(3);
    return enregistre.count(mode) > 0;
  }
};

class PresseOuTenue : public ::testing::Test {
 protected:
  plateforme::HorlogeVirtuelle horloge;
  FluxEssai flux;
  app::Appuis appuis{app::Appuis::Actions{[this](std::size_t m) { flux.lancer(m); },
                                          [this](std::size_t m) { return flux.actif(m); },
                                          &horloge}};
  void tenir(std::size_t mode, std::chrono::milliseconds duree) {
    appuis.sur_raccourci(mode, Geste::appui);
    horloge.avancer(duree);
    appuis.sur_raccourci(mode, Geste::relache);
  }
};

TEST_F(PresseOuTenue, LaTenueDeSixCentsMillisecondesArrete) {
  tenir(0, 599ms);
  EXPECT_TRUE(flux.actif(0));  // a short press is a toggle: still recording
  tenir(0, 10ms);              // the next press stops it, its release does nothing
  EXPECT_FALSE(flux.actif(0));
  EXPECT_EQ(flux.actions, (std::vector<std::size_t>{0, 0}));

  tenir(0, 600ms);  // held: the release stops what the press started
  EXPECT_FALSE(flux.actif(0));
  EXPECT_EQ(flux.actions.size(), 4u);
}

TEST_F(PresseOuTenue, AppuiRepeteIgnoreEtReleveSansAppui) {
  appuis.sur_raccourci(0, Geste::relache);  // no press pending: nothing
  appuis.sur_raccourci(0, Geste::appui);
  appuis.sur_raccourci(0, Geste::appui);  // auto-repeat or a lost release
  EXPECT_EQ(flux.actions.size(), 1u);
  horloge.avancer(800ms);
  appuis.sur_raccourci(0, Geste::relache);
  appuis.sur_raccourci(0, Geste::relache);
  EXPECT_EQ(flux.actions.size(), 2u);
  EXPECT_FALSE(flux.actif(0));
}

TEST_F(PresseOuTenue, BrutPendantUneDicteeLArreteEtSaReleveNeFaitRien) {
  appuis.sur_raccourci(0, Geste::appui);
  appuis.sur_raccourci(0, Geste::relache);
  ASSERT_TRUE(flux.actif(0));
  tenir(1, 900ms);
  EXPECT_FALSE(flux.actif(1));
  EXPECT_EQ(flux.actions, (std::vector<std::size_t>{0, 1}));

  tenir(2, 900ms);  // reading aloud: the press starts it, the release never acts
  EXPECT_EQ(flux.actions, (std::vector<std::size_t>{0, 1, 2}));
}

class Enregistrement : public ::testing::Test {
 protected:
  void SetUp() override {
    app::traduire_menus("fr", [](std::string_view) { return std::nullopt; });
    a.poser_raccourcis(&bureau);
    a.poser_zone(&zone);
  }
  noyau::Resultat<void> poser(std::size_t mode, const std::string& texte) {
    return app::enregistrer_raccourci(a, mode, texte, gestionnaire);
  }
  std::array<std::string, app::NOMBRE_MODES> textes() { return a.etat.raccourcis.copie(); }

  essai::BoucleEssai boucle;
  app::Application a{boucle};
  essai::RaccourcisEssai bureau;
  essai::ZoneEssai zone;
  std::vector<std::pair<std::size_t, Geste>> recus;
  app::GestionnaireRaccourci gestionnaire = [this](std::size_t m, Geste g) { recus.emplace_back(m, g); };
};

TEST_F(Enregistrement, DoublonEtRefusGardentLAncien) {
  ASSERT_TRUE(poser(0, "Control+Alt+D").ok());
  ASSERT_TRUE(poser(1, "Control+Alt+B").ok());
  EXPECT_EQ(zone.appels.back().valeur, "Quillora — Control+Alt+D pour dicter");

  auto r = poser(0, "Control+Alt+B");
  EXPECT_EQ(r.message(), "ce raccourci est déjà utilisé pour un autre mode");
  r = poser(0, "Control+Alt+Bof");
  EXPECT_EQ(r.message(), "raccourci « Control+Alt+Bof » refusé : raccourci illisible");
  EXPECT_EQ(textes()[0], "Control+Alt+D");
  ASSERT_TRUE(bureau.enregistre("Control+Alt+D"));  // registered again after the refusal
  bureau.actifs.at("Control+Alt+D")(Geste::appui);
  EXPECT_EQ(recus, (std::vector<std::pair<std::size_t, Geste>>{{0, Geste::appui}}));

  ASSERT_TRUE(poser(0, "Control+Alt+F").ok());  // a change frees the old grab
  EXPECT_FALSE(bureau.enregistre("Control+Alt+D"));
}

TEST_F(Enregistrement, DemarrageRetombeSurLeDefaut) {
  noyau::Reglages r = noyau::reglages_par_defaut();
  const noyau::Reglages defauts = r;
  noyau::raccourci_du_mode(r, noyau::Mode::dicter) = "Control+Alt+Machin";
  noyau::raccourci_du_mode(r, noyau::Mode::brut) = "";  // empty: equals a free mode
  std::ostringstream erreurs;
  app::enregistrer_raccourcis_modes(a, r, gestionnaire, erreurs);
  EXPECT_EQ(erreurs.str(),
            "Quillora : raccourci « Control+Alt+Machin » refusé : raccourci illisible — retour au "
            "raccourci par défaut\n"
            "Quillora : ce raccourci est déjà utilisé pour un autre mode — retour au raccourci par "
            "défaut\n");
  for (std::size_t m = 0; m < app::NOMBRE_MODES; ++m)
    EXPECT_EQ(textes()[m], noyau::raccourci_du_mode(defauts, static_cast<noyau::Mode>(m))) << m;
}

}  // namespace
