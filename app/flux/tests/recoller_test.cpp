#include "app/flux/recoller.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/flux/dictee.h"
#include "app/flux/notes_import.h"
#include "app/flux/notes_noms.h"
#include "app/flux/publication_webhook.h"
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
    recoller_derniere(b.app, b.moyens);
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
  const std::vector<noyau::Dictee> avant = b.historique();
  recoller_derniere(b.app, b.moyens);
  for (int i = 0; i < 1000 && b.sons_joues().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(b.sons_joues(), std::vector<std::string>{"Glass"});
  std::lock_guard v(b.verrou);
  EXPECT_EQ(b.colle, "Ma publication");
  EXPECT_TRUE(b.etats.empty());
  EXPECT_TRUE(b.historique() == avant && b.journal().empty() && !b.secondes_gagnees());
}

TEST(Recoller, TextLeftOnTheClipboardSaysSo) {
  BancFlux b;
  b.app.etat.droits_connus.store(0);
  b.droits_apres_rafraichissement = 4;
  fil_recoller(b.app, *b.moyens, "merci");
  const std::string m = "Dernière dictée dans le presse-papier : collez avec Ctrl+V";
  EXPECT_EQ(b.sons, std::vector<std::string>{"Glass"});
  EXPECT_EQ(b.bande, std::vector<std::string>{m});
  EXPECT_EQ(b.etats, (std::vector<std::pair<std::string, std::string>>{{"📋 Ctrl+V", m}}));
  EXPECT_EQ(b.pp.lire_texte(), "merci");
}

// A bench that gives no double for a need stops the program naming it: the
// re-paste never falls back to the desktop's own clipboard or helper, the
// mode actions to the flow's own activities, the notes to the user's
// folders, an audio file to the system's disk, the drafting step to the
// keyring, the account to the data folder.
TEST(RecollerDeathTest, ANeedTheBenchDidNotGiveStopsWithItsName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Cas {
    const char* besoin;
    void (*lancer)(BancFlux&);
  };
  const Cas cas[] = {
      {"presse_papiers",
       [](BancFlux& b) {
         b.moyens->presse_papiers = nullptr;
         fil_recoller(b.app, *b.moyens, "Ma publication");
       }},
      {"aide.coller",
       [](BancFlux& b) {
         b.moyens->aide = MoyensAide{};
         fil_recoller(b.app, *b.moyens, "Ma publication");
       }},
      {"activites.arreter_lecture", [](BancFlux& b) { lancer_action(b.app, b.moyens, noyau::Mode::lire); }},
      {"dossiers.maison", [](BancFlux& b) { (void)resoudre_dossier_notes(b.app, b.moyens->dossiers); }},
      {"conversion.disque",
       [](BancFlux& b) {
         b.app.etat.moteur.poser(essais::moteur_factice());
         b.moyens->fils.lancer = [](const char*, std::function<void()> corps) {
           corps();
           return true;
         };
         b.moyens->dossiers.maison = [] { return std::optional<std::filesystem::path>(); };
         b.moyens->dossiers.documents = [] { return std::optional<std::filesystem::path>(); };
         noyau::essai::ecrire(b.dossier.chemin() / "memo.mp3", "ID3");
         fichier_audio_choisi(b.app, b.moyens, (b.dossier.chemin() / "memo.mp3").string());
       }},
      {"redaction.choisir",
       [](BancFlux& b) {
         b.moyens->redaction = MoyensRedaction{};
         tache_dictee(essai::entrees(b, noyau::Mode::dicter, essai::enregistrement(1.0)));
       }},
      {"compte.app", [](BancFlux&) { (void)etat_webhook_equipe(MoyensCompte{}, false); }},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.besoin);
    EXPECT_DEATH(
        {
          BancFlux b;
          c.lancer(b);
        },
        std::string("moyen du bureau non fourni : ") + c.besoin);
  }
}

}  // namespace
}  // namespace app
