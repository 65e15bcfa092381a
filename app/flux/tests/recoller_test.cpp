#include "app/flux/recoller.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/flux/tache.h"
#include "app/flux/tests/banc_flux.h"

namespace app {
namespace {

using essai::BancFlux;

TEST(Recoller, EmptyOrBrokenHistoryIsRefused) {
  for (const char* contenu : {static_cast<const char*>(nullptr), "[{\"quand\":1}", "[]"}) {
    BancFlux b;
    if (contenu) {
      ASSERT_TRUE(noyau::ecrire_fichier_prive(b.dossier.chemin() / "historique.json", contenu).ok());
    }
    recoller_derniere(b.flux());
    EXPECT_EQ(b.sons, std::vector<std::string>{"Funk"});
    ASSERT_EQ(b.etats.size(), 1u);
    EXPECT_EQ(b.etats[0], (std::pair<std::string, std::string>{"⚠", "Aucune dictée à recoller pour l'instant"}));
  }
}

TEST(Recoller, PastesTheNewestEntryWhateverItsMode) {
  BancFlux b;
  ASSERT_TRUE(
      noyau::ajouter_historique(b.dossier.chemin() / "historique.json", {"2026-01-01T10:00:00", "dicter", "ancien"})
          .ok());
  ASSERT_TRUE(noyau::ajouter_historique(b.dossier.chemin() / "historique.json",
                                        {"2026-01-01T11:00:00", "publication", "Ma publication"})
                  .ok());
  recoller_derniere(b.flux());
  for (int i = 0; i < 1000 && b.sons_joues().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(b.sons_joues(), std::vector<std::string>{"Glass"});
  std::lock_guard v(b.verrou);
  EXPECT_EQ(b.colle, "Ma publication");
  EXPECT_TRUE(b.etats.empty());
  EXPECT_TRUE(b.historique.empty() && b.journal.empty() && b.compteur.empty());
}

TEST(Recoller, TextLeftOnTheClipboardSaysSo) {
  BancFlux b;
  b.droits = 0;
  b.droits_apres_rafraichissement = 4;
  fil_recoller(b.flux(), "merci");
  const std::string m = "Dernière dictée dans le presse-papier : collez avec Ctrl+V";
  EXPECT_EQ(b.sons, std::vector<std::string>{"Glass"});
  EXPECT_EQ(b.bande, std::vector<std::string>{m});
  EXPECT_EQ(b.etats, (std::vector<std::pair<std::string, std::string>>{{"📋 Ctrl+V", m}}));
  EXPECT_EQ(b.pp.lire_texte(), "merci");
}

// A bench that gives no double for a need stops the program naming it: the
// re-paste never falls back to the desktop's own clipboard or helper.
TEST(RecollerDeathTest, ANeedTheBenchDidNotGiveStopsWithItsName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Cas {
    const char* besoin;
    void (*retirer)(MoyensBureau&);
  };
  const Cas cas[] = {
      {"presse_papiers", [](MoyensBureau& m) { m.presse_papiers = nullptr; }},
      {"aide.coller", [](MoyensBureau& m) { m.aide = MoyensAide{}; }},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.besoin);
    EXPECT_DEATH(
        {
          BancFlux b;
          c.retirer(*b.services.moyens);
          fil_recoller(b.flux(), "Ma publication");
        },
        std::string("moyen du bureau non fourni : ") + c.besoin);
  }
}

}  // namespace
}  // namespace app
