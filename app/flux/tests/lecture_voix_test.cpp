/*
 * Checks reading a selection aloud: how the text and the speed are prepared, then whole runs of
 * fil_lecture_voix with a small shell script in the helper's place. Tests compare the arguments
 * and the text the script received with the sounds, icon states and shortcut changes recorded by
 * the doubles. The reading under way lives in app.etat.lecture_en_cours; fil_lecture_voix fills
 * it, and either the helper's end or arreter_lecture_voix empties it.
 */
#include "app/flux/lecture_voix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/flux/tests/essai_flux.h"
#include "noyau/reglages.h"
#include "noyau/texte.h"

namespace app {
namespace {

using essais::Etats;
namespace fs = std::filesystem;

// Blank lines at both ends go, spaces around lines are trimmed, \r\n becomes \n, and a run of
// blank lines, even ones holding spaces or tabs, shrinks to a single paragraph break.
TEST(LectureVoix, TextIsPreparedAsTheHelperReadsIt) {
  struct Cas {
    std::string selection, attendu;
  } cas[] = {
      {"\n \n  Premier paragraphe.  \r\nsuite\n\n\n \t\nSecond.\n\n", "Premier paragraphe.\nsuite\n\nSecond."},
      {"un\n\ndeux", "un\n\ndeux"},
      {" \n\t\n\u00a0", ""},  // white space only counts as nothing selected
      {"", ""},
  };
  for (const auto& c : cas) EXPECT_EQ(preparer_texte_lecture(c.selection), c.attendu) << c.selection;

  // The limit is in characters, not bytes: this text has 30,000 characters in 45,000 bytes, and
  // the 20,000 kept take 30,000 bytes.
  std::string long_texte;
  for (int i = 0; i < 30000; ++i) long_texte += (i % 2) ? "é" : "a";
  const auto coupe = preparer_texte_lecture(long_texte);
  EXPECT_EQ(noyau::texte::longueur(coupe), 20000u);
  EXPECT_EQ(coupe, noyau::texte::debut(long_texte, 20000));
}

// Finite speeds are held between 0.50 and 2.00. Infinities are not clamped to the nearer bound:
// like NaN, they fall back to 1.00.
TEST(LectureVoix, SpeedIsClampedAndWrittenWithTwoDecimals) {
  struct Cas {
    float vitesse;
    const char* attendu;
  } cas[] = {{3.0f, "2.00"},
             {0.1f, "0.50"},
             {1.234f, "1.23"},
             {1.25f, "1.25"},
             {std::numeric_limits<float>::quiet_NaN(), "1.00"},
             {std::numeric_limits<float>::infinity(), "1.00"},
             {-std::numeric_limits<float>::infinity(), "1.00"}};
  for (const auto& c : cas) EXPECT_EQ(texte_vitesse(c.vitesse), c.attendu) << c.vitesse;
}

// Order of the members matters: app is built on boucle, and moyens on app, etats and sons, so each
// must be declared after what it uses.
class LectureFil : public ::testing::Test {
 protected:
  essais::DossierTemporaire dossier;
  essais::BoucleInerte boucle;
  Application app{boucle};
  plateforme::SonsDouble sons;
  Etats etats;
  Moyens moyens = essais::liens_essai(app, etats, sons);
  std::optional<std::string> selection = "Bonjour\n\n\nà tous";

  void SetUp() override {
    auto reglages = noyau::reglages_par_defaut();
    // Above the highest speed on purpose: the helper must be given 2.00, which shows that the
    // clamping also applies to a stored setting.
    reglages.vitesse_lecture = 3.0f;
    app.poser_dossier_donnees(dossier.chemin);
    ASSERT_TRUE(noyau::enregistrer_reglages(reglages, dossier.chemin / "reglages.json").ok());
    poser_aide(dossier.chemin / "aide-absente");
  }
  // The helper at `chemin`, the selection it copies being `selection`.
  void poser_aide(const fs::path& chemin) {
    // Replaces the whole helper, so lire_selection has to be set again after it. The lambda reads
    // the member when called, which lets a test change selection after choosing the helper.
    moyens->aide = essais::aide_au_chemin(chemin);
    moyens->aide.lire_selection = [this] { return selection; };
  }
  void aide(const std::string& corps) { poser_aide(essais::aide_factice(dossier.chemin, corps)); }
  bool lecture_enregistree() {
    return app.etat.lecture_en_cours.avec([](auto& s) { return s.has_value(); });
  }
};

// The script sleeps so that the reading is still under way when it is stopped. fil_lecture_voix
// returns only once the reading is over, hence the separate thread.
TEST_F(LectureFil, HelperGetsTheTextAndSpeedAndASecondPressStopsIt) {
  aide("exec sleep 30");
  std::thread fil([&] { fil_lecture_voix(app, *moyens); });
  ASSERT_TRUE(essais::attendre_que([&] { return lecture_enregistree(); }));
  // The log can exist before anything is written to it, so its size is awaited too.
  ASSERT_TRUE(essais::attendre_que([&] {
    return fs::exists(dossier.chemin / "entree.log") && essais::lire(dossier.chemin / "entree.log").size() > 0;
  }));
  // The reading is stored before it is announced: on a loaded machine the
  // announcement may come a moment later.
  ASSERT_TRUE(essais::attendre_que([&] { return !etats.copie_affiches().empty(); }));
  EXPECT_EQ(essais::lire(dossier.chemin / "args.log"), "dire\n--vitesse\n2.00\n");
  EXPECT_EQ(essais::lire(dossier.chemin / "entree.log"), "Bonjour\n\nà tous");
  EXPECT_EQ(moyens->etat->lectures_lancees.load(), 1u);
  EXPECT_EQ(etats.armements, 1);

  // The first stop finds a reading and returns true. The second, below, finds the slot empty,
  // returns false and must add no sound, icon change or release of the shortcut.
  EXPECT_TRUE(arreter_lecture_voix(app, moyens->son, moyens->icone, moyens->echap));
  fil.join();  // the watcher sees the empty slot and ends quietly
  EXPECT_FALSE(lecture_enregistree());
  EXPECT_FALSE(arreter_lecture_voix(app, moyens->son, moyens->icone, moyens->echap));
  EXPECT_EQ(sons.joues(), std::vector<std::string>{"Bottle"});
  const auto affiches = etats.copie_affiches();
  ASSERT_EQ(affiches.size(), 2u);
  EXPECT_EQ(affiches[0].first, "🔊");
  EXPECT_EQ(affiches[1], (std::pair<std::string, std::string>{"✎", "Quillora — F9 pour dicter"}));
  EXPECT_EQ(etats.relachements, 1);
}

// The helper's exit code 3 is not reported as a failure: once it has taken the text, its end
// counts as the end of the reading.
TEST_F(LectureFil, AReadingThatEndsByItselfReturnsToIdleWithoutSound) {
  aide("exit 3");
  fil_lecture_voix(app, *moyens);
  EXPECT_FALSE(lecture_enregistree());
  EXPECT_TRUE(sons.joues().empty());
  EXPECT_EQ(etats.copie_affiches().back().second, "Quillora — F9 pour dicter");
  EXPECT_EQ(etats.relachements, 1);
}

TEST_F(LectureFil, AHelperGoneBeforeItReadTheTextIsAFailedReading) {
  // It exits at once without reading: the text, more than a pipe holds,
  // meets a broken pipe, which must neither end this process nor pass for
  // a reading under way.
  const fs::path script = dossier.chemin / "aide-merlodin";
  essais::ecrire(script, "#!/bin/sh\nexit 0\n");
  ::chmod(script.c_str(), 0755);
  poser_aide(script);
  std::string long_texte;
  // 20,000 characters of four bytes make 80,000 bytes, and the count is just at the character
  // limit, so the preparation cuts nothing.
  for (int i = 0; i < 20000; ++i) long_texte += "\U0001F600";
  selection = long_texte;
  fil_lecture_voix(app, *moyens);
  EXPECT_EQ(sons.joues(), std::vector<std::string>{"Basso"});
  // The warning is the sole state shown: the reading icon never appeared and the cancel shortcut
  // was never armed, so there is nothing to undo.
  EXPECT_EQ(etats.copie_affiches(),
            (std::vector<std::pair<std::string, std::string>>{{"⚠", "lecture à voix haute impossible : Broken pipe"}}));
  EXPECT_FALSE(lecture_enregistree());
  EXPECT_EQ(etats.armements, 0);
}

// The recording already uses the cancel shortcut. If the reading armed or released it, the note
// could no longer be cancelled.
TEST_F(LectureFil, WhileARecordingRunsTheCancelShortcutIsLeftAlone) {
  aide("exit 0");
  app.etat.note_en_cours.poser(EmetteurNote(1, std::make_shared<CanalNote>()));  // a note records
  fil_lecture_voix(app, *moyens);
  EXPECT_EQ(etats.armements, 0);
  EXPECT_EQ(etats.relachements, 0);
}

TEST_F(LectureFil, NothingSelectedOrNoHelper) {
  aide("exit 0");
  selection = "  \n ";
  fil_lecture_voix(app, *moyens);
  EXPECT_EQ(sons.joues(), std::vector<std::string>{"Funk"});
  EXPECT_EQ(etats.copie_affiches().back(),
            (std::pair<std::string, std::string>{"✎", "Sélectionnez d'abord le texte à lire"}));
  // No arguments logged means the helper was never started for a selection of white space.
  EXPECT_FALSE(fs::exists(dossier.chemin / "args.log"));

  // No right granted: the refusal check has shown its own notice.
  moyens->droits.refus_si_sans_droits = [](noyau::Mode) { return false; };
  // With no selection and the check answering false, no sound is added to the first one, so the
  // user doesn't get two notices.
  selection.reset();
  fil_lecture_voix(app, *moyens);
  EXPECT_EQ(sons.joues().size(), 1u);

  // The check still answers false, yet the reading goes as far as starting the helper: once there
  // is text to read, that answer doesn't hold it back.
  selection = "texte";
  poser_aide(dossier.chemin / "absent");
  fil_lecture_voix(app, *moyens);
  EXPECT_EQ(sons.joues().back(), "Basso");
  EXPECT_EQ(etats.copie_affiches().back().first, "⚠");
  // Only the start is compared, as the rest gives the reason for the failure.
  EXPECT_EQ(etats.copie_affiches().back().second.rfind("lecture à voix haute impossible : ", 0), 0u);
  EXPECT_FALSE(lecture_enregistree());
}

}  // namespace
}  // namespace app
