/*
 * Checks the settings cache that sits between the application and reglages.json. The fixture swaps
 * in a loader that counts its calls, so each test can tell an answer read from the file from one
 * given out of memory. The tests then write the file, through the cache or behind it, and compare
 * both the values returned and the count. The last test builds the cache alone, over a folder
 * function that returns none.
 */
#include "app/coeur/fichier_reglages.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/coeur/application.h"
#include "app/coeur/tests/doubles.h"
#include "noyau/tests/dossier_temporaire.h"
#include "noyau/tests/reglages_imprimes.h"

namespace {

namespace fs = std::filesystem;

// The application's settings over a temporary data folder, each parse of
// the file counted.
struct FichierReglagesTest : ::testing::Test {
  noyau::essai::DossierTemporaire dossier;
  essai::BoucleEssai boucle;
  app::Application app{boucle};
  // Declared after `app`, `boucle` and `dossier`: members are destroyed in reverse order, so `app`
  // goes before the loop and the folder it works on.
  std::atomic<int> lectures{0};

  FichierReglagesTest() {
    app.poser_dossier_donnees(dossier.chemin());
    app.reglages.charger = [this](const fs::path& p) {
      ++lectures;
      return noyau::charger_reglages(p);
    };
  }
  fs::path fichier() const { return dossier.chemin() / "reglages.json"; }
  // ASSERT_TRUE leaves this helper only; after a failed save the test body carries on, already
  // marked as failed.
  void poser(const noyau::Reglages& r) { ASSERT_TRUE(noyau::enregistrer_reglages(r, fichier()).ok()); }
  // Gives the file the modification time `secondes` (whole seconds).
  void dater(long secondes) {
    // utimensat takes the access time first and the modification time second; with zero
    // nanoseconds, two calls with the same `secondes` give equal stamps.
    const timespec t[2] = {{secondes, 0}, {secondes, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, fichier().c_str(), t, 0), 0);
  }
};

TEST_F(FichierReglagesTest, AnUnchangedFileIsParsedOnce) {
  noyau::Reglages r = noyau::reglages_par_defaut();
  r.langue = "de";
  poser(r);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(app.reglages.actuels().langue, "de");
  EXPECT_EQ(lectures, 1);
  EXPECT_EQ(app.reglages.chemin(), fichier());
}

TEST_F(FichierReglagesTest, ASaveThroughItIsSeenByTheNextRead) {
  EXPECT_EQ(app.reglages.actuels(), noyau::reglages_par_defaut());
  auto fait = app.reglages.modifier([](noyau::Reglages& r) {
    r.texte_en_direct = !r.texte_en_direct;
    return true;
  });
  ASSERT_TRUE(fait) << fait.message();
  EXPECT_EQ(app.reglages.actuels().texte_en_direct, !noyau::reglages_par_defaut().texte_en_direct);
  // Loads straight from the disk, past the cache and its counter, to show that the change reached
  // the file and not just the memory.
  EXPECT_EQ(noyau::charger_reglages(fichier())->texte_en_direct, !noyau::reglages_par_defaut().texte_en_direct);
}

// Each way the file can change behind the application's back: its size,
// its modification time alone (rewritten in place at the same size), its
// inode alone (replaced by another file of the same size and time).
TEST_F(FichierReglagesTest, AFileChangedBehindItsBackIsReadAgain) {
  enum class Changement { taille, date, inode };
  for (const Changement changement : {Changement::taille, Changement::date, Changement::inode}) {
    SCOPED_TRACE(static_cast<int>(changement));
    noyau::Reglages avant = noyau::reglages_par_defaut();
    avant.langue = "fr";
    poser(avant);
    dater(1'000'000);
    EXPECT_EQ(app.reglages.actuels().langue, "fr");
    // The counter runs on through the three rounds, so the checks below compare with its value
    // after this round's first read.
    const int lues = lectures;

    noyau::Reglages apres = avant;
    switch (changement) {
      case Changement::taille:
        apres.langue = "auto";
        poser(apres);
        // Puts the date back to the one already seen, so that it cannot be what gives the new file
        // away.
        dater(1'000'000);
        break;
      case Changement::date:
        apres.langue = "en";
        // "en" is as long as "fr", so the size stays the same and the one-second step below has to
        // be noticed.
        noyau::essai::ecrire(fichier(), noyau::reglages_en_json(apres));
        dater(1'000'001);
        break;
      case Changement::inode: {
        apres.langue = "es";
        const fs::path autre = dossier.chemin() / "autre.json";
        noyau::essai::ecrire(autre, noyau::reglages_en_json(apres));
        const timespec t[2] = {{1'000'000, 0}, {1'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, autre.c_str(), t, 0), 0);
        fs::rename(autre, fichier());
        break;
      }
    }
    EXPECT_EQ(app.reglages.actuels().langue, apres.langue);
    EXPECT_EQ(lectures, lues + 1);
    // A second read with no change in between must leave the count at `lues + 1`: the new content
    // is kept in its turn.
    EXPECT_EQ(app.reglages.actuels().langue, apres.langue);
    EXPECT_EQ(lectures, lues + 1);
  }
}

TEST_F(FichierReglagesTest, AnUnreadableFileGivesTheDefaultsAndIsNeverReplaced) {
  noyau::essai::ecrire(fichier(), "{pas du json");
  EXPECT_FALSE(app.reglages.lus());
  EXPECT_EQ(app.reglages.actuels(), noyau::reglages_par_defaut());
  bool appele = false;
  auto refus = app.reglages.modifier(
      [&appele](noyau::Reglages&) {
        appele = true;
        return true;
      },
      "illisibles : ");
  ASSERT_FALSE(refus);
  // `rfind` from position 0 can match only at the start, so this tests that the message begins
  // with the prefix given to `modifier`.
  EXPECT_EQ(refus.message().rfind("illisibles : ", 0), 0u) << refus.message();
  EXPECT_FALSE(appele);
  EXPECT_EQ(noyau::essai::lire(fichier()), "{pas du json");
}

TEST(FichierReglages, WithoutADataFolderTheDefaultsAndNoChange) {
  essai::BoucleEssai boucle;
  app::FichierReglages reglages([] { return std::optional<fs::path>(); });
  EXPECT_FALSE(reglages.chemin());
  EXPECT_EQ(reglages.actuels(), noyau::reglages_par_defaut());
  // The change function accepts, yet the call fails because there is no folder to save in.
  EXPECT_FALSE(reglages.modifier([](noyau::Reglages&) { return true; }));
}

}  // namespace
