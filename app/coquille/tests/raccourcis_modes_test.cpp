/*
 * Checks how mode shortcuts turn key gestures into actions, and how they are registered and
 * released. The press-or-hold tests feed presses and releases to `app::Appuis` on a virtual clock,
 * so durations are exact and no test waits, while a small flow double records the actions that
 * come out. The registration tests drive the shell against a desktop double whose stored callbacks
 * can be fired by hand. The last two tests read the shell's shortcut slots and drop the cancel
 * shortcuts.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "app/coquille/langue.h"
#include "app/coeur/application.h"
#include "app/coquille/etat_coquille.h"
#include "app/coquille/raccourcis_modes.h"
#include "app/coeur/tests/doubles.h"

namespace {

using plateforme::Geste;
using namespace std::chrono_literals;

using M = noyau::Mode;

// A flow stand-in: each action toggles its mode's recording, as the mode
// actions do; `brut` stops a running `dicter` instead of starting.
struct FluxEssai {
  std::set<M> enregistre;
  std::vector<M> actions;
  void lancer(M mode) {
    actions.push_back(mode);
    // This press is logged as `brut` but leaves nothing recording, so the release that follows
    // finds no active mode.
    if (mode == M::brut && enregistre.count(M::dicter)) {
      enregistre.erase(M::dicter);
      return;
    }
    if (mode == M::lire) return;  // reading aloud records nothing
    if (!enregistre.erase(mode)) enregistre.insert(mode);
  }
  bool actif(M mode) const {
    // The three modes answer as one group: with only `dicter` recording, `actif(brut)` is true as
    // well.
    if (mode == M::dicter || mode == M::brut || mode == M::retoucher)
      return enregistre.count(M::dicter) || enregistre.count(M::brut) || enregistre.count(M::retoucher);
    return enregistre.count(mode) > 0;
  }
};

// One `Appuis` lives through a whole test, so the effect of a press depends on what the earlier
// gestures left pending or recording.
class PresseOuTenue : public ::testing::Test {
 protected:
  plateforme::HorlogeVirtuelle horloge;
  FluxEssai flux;
  app::Appuis appuis;
  const app::Appuis::Actions actions{[this](M m) { flux.lancer(m); }, [this](M m) { return flux.actif(m); }, &horloge};
  void geste(M mode, Geste g) { appuis.sur_raccourci(actions, mode, g); }
  // Only the virtual clock moves between press and release, so `duree` is the exact hold time.
  void tenir(M mode, std::chrono::milliseconds duree) {
    geste(mode, Geste::appui);
    horloge.avancer(duree);
    geste(mode, Geste::relache);
  }
};

// The two durations sit on either side of the limit: a release after 599 ms leaves the recording
// on, one after 600 ms ends it.
TEST_F(PresseOuTenue, LaTenueDeSixCentsMillisecondesArrete) {
  tenir(M::dicter, 599ms);
  EXPECT_TRUE(flux.actif(M::dicter));  // a short press is a toggle: still recording
  tenir(M::dicter, 10ms);              // the next press stops it, its release does nothing
  EXPECT_FALSE(flux.actif(M::dicter));
  EXPECT_EQ(flux.actions, (std::vector<M>{M::dicter, M::dicter}));

  tenir(M::dicter, 600ms);  // held: the release stops what the press started
  EXPECT_FALSE(flux.actif(M::dicter));
  // Two actions came from the toggle pair above, then one from the held press and one from its
  // release: 2 + 2 = 4.
  EXPECT_EQ(flux.actions.size(), 4u);
}

TEST_F(PresseOuTenue, AppuiRepeteIgnoreEtReleveSansAppui) {
  geste(M::dicter, Geste::relache);  // no press pending: nothing
  geste(M::dicter, Geste::appui);
  geste(M::dicter, Geste::appui);  // auto-repeat or a lost release
  EXPECT_EQ(flux.actions.size(), 1u);
  // The hold lasts 800 ms, past the 600 ms limit, so the first release sends the second action.
  // That uses up the press, and the next release adds nothing.
  horloge.avancer(800ms);
  geste(M::dicter, Geste::relache);
  geste(M::dicter, Geste::relache);
  EXPECT_EQ(flux.actions.size(), 2u);
  EXPECT_FALSE(flux.actif(M::dicter));
}

TEST_F(PresseOuTenue, BrutPendantUneDicteeLArreteEtSaReleveNeFaitRien) {
  geste(M::dicter, Geste::appui);
  geste(M::dicter, Geste::relache);
  ASSERT_TRUE(flux.actif(M::dicter));
  // The press only ends the dictation. A second `brut` sent by the release after 900 ms would
  // start a recording, since `dicter` no longer runs.
  tenir(M::brut, 900ms);
  EXPECT_FALSE(flux.actif(M::brut));
  EXPECT_EQ(flux.actions, (std::vector<M>{M::dicter, M::brut}));

  tenir(M::lire, 900ms);  // reading aloud: the press starts it, the release never acts
  EXPECT_EQ(flux.actions, (std::vector<M>{M::dicter, M::brut, M::lire}));
}

class Enregistrement : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lookup returns no translation, and the assertions below expect French texts.
    app::traduire_menus(a.langue, "fr", [](std::string_view) { return std::nullopt; });
    coquille.raccourcis = &bureau;
    coquille.lancer_action = [this](M m) { lances.push_back(m); };
    a.poser_zone(&zone);
  }
  noyau::Resultat<void> poser(M mode, const std::string& texte) {
    return app::enregistrer_raccourci(a, coquille, mode, texte);
  }
  std::array<std::string, noyau::nombre_de_modes> textes() { return coquille.textes_raccourcis.copie(); }

  essai::BoucleEssai boucle;
  app::Application a{boucle};
  app::EtatCoquille coquille;
  essai::RaccourcisEssai bureau;
  essai::ZoneEssai zone;
  // The mode actions the registered grabs reached, through the shell's rule.
  std::vector<M> lances;
};

// A refused text must leave the earlier shortcut in its slot and on the desktop, whether it
// clashes with another mode or cannot be read.
TEST_F(Enregistrement, DoublonEtRefusGardentLAncien) {
  ASSERT_TRUE(poser(M::dicter, "Control+Alt+D").ok());
  ASSERT_TRUE(poser(M::brut, "Control+Alt+B").ok());
  // The tooltip still names the `dicter` shortcut although `brut` was registered last.
  EXPECT_EQ(zone.appels.back().valeur, "Quillora — Control+Alt+D pour dicter");

  auto r = poser(M::dicter, "Control+Alt+B");
  EXPECT_EQ(r.message(), "ce raccourci est déjà utilisé pour un autre mode");
  r = poser(M::dicter, "Control+Alt+Bof");
  EXPECT_EQ(r.message(), "raccourci « Control+Alt+Bof » refusé : raccourci illisible");
  EXPECT_EQ(textes()[0], "Control+Alt+D");
  ASSERT_TRUE(bureau.enregistre("Control+Alt+D"));  // registered again after the refusal
  // Firing the stored callback shows that the restored grab still leads to `dicter`, not merely
  // that its text is listed.
  bureau.actifs.at("Control+Alt+D")(Geste::appui);
  EXPECT_EQ(lances, std::vector<M>{M::dicter});

  ASSERT_TRUE(poser(M::dicter, "Control+Alt+F").ok());  // a change frees the old grab
  EXPECT_FALSE(bureau.enregistre("Control+Alt+D"));
}

// Each refused setting gets its own error line and its own default, without stopping the
// registration of the modes after it.
TEST_F(Enregistrement, DemarrageRetombeSurLeDefaut) {
  noyau::Reglages r = noyau::reglages_par_defaut();
  const noyau::Reglages defauts = r;
  noyau::raccourci_du_mode(r, noyau::Mode::dicter) = "Control+Alt+Machin";
  noyau::raccourci_du_mode(r, noyau::Mode::brut) = "";  // empty: equals a free mode
  std::ostringstream erreurs;
  app::enregistrer_raccourcis_modes(a, coquille, r, erreurs);
  EXPECT_EQ(erreurs.str(),
            "Quillora : raccourci « Control+Alt+Machin » refusé : raccourci illisible — retour au "
            "raccourci par défaut\n"
            "Quillora : ce raccourci est déjà utilisé pour un autre mode — retour au raccourci par "
            "défaut\n");
  for (const M m : noyau::tous_les_modes)
    EXPECT_EQ(textes()[noyau::indice_du_mode(m)], noyau::raccourci_du_mode(defauts, m)) << noyau::nom_du_mode(m);
}

}  // namespace

// Slots are indexed by mode: 0 holds `dicter` and 6 holds `recoller`.
TEST(RaccourciDuMode, CopieDuCreneau) {
  app::EtatCoquille coquille;
  coquille.textes_raccourcis.avec([](auto& t) {
    t[0] = "Control+Alt+D";
    t[6] = "F9";
  });
  EXPECT_EQ(app::raccourci_du_mode(coquille, noyau::Mode::dicter), "Control+Alt+D");
  EXPECT_EQ(app::raccourci_du_mode(coquille, noyau::Mode::recoller), "F9");
  EXPECT_EQ(app::raccourci_du_mode(coquille, noyau::Mode::retoucher), "");
}

TEST(DesarmerEchap, RetireLesDeuxSansRienSignaler) {
  app::EtatCoquille coquille;
  essai::RaccourcisEssai r;
  coquille.raccourcis = &r;
  app::desarmer_echap(coquille);  // neither registered: nothing happens
  // Both removals are requested, in this order, even when neither key is registered.
  EXPECT_EQ(r.retraits, (std::vector<std::string>{"Escape", "Control+Alt+Escape"}));

  ASSERT_TRUE(r.enregistrer("Escape", [](plateforme::Geste) {}));
  ASSERT_TRUE(r.enregistrer("Control+Alt+Escape", [](plateforme::Geste) {}));
  // This mode shortcut is the control: dropping the cancel keys must leave it in place.
  ASSERT_TRUE(r.enregistrer("Control+Alt+D", [](plateforme::Geste) {}));
  app::desarmer_echap(coquille);
  EXPECT_FALSE(r.enregistre("Escape"));
  EXPECT_FALSE(r.enregistre("Control+Alt+Escape"));
  EXPECT_TRUE(r.enregistre("Control+Alt+D"));
}
