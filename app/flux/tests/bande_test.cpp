/*
 * Checks how the strip window is placed, shown and taken down, from pure position arithmetic to
 * the timers that hide a notice. Placements and notices act through a ServicesBande whose window,
 * event sink and thread starter are doubles, and their window changes wait in a loop until the
 * test empties it. A generation counter shared by placements and notices decides whether an older
 * timer may still hide the strip. Time is virtual, so a test must first see a timer asleep, then
 * advance the clock, then empty the loop before it reads the window's operations.
 */
#include "app/flux/bande.h"

#include "app/flux/etat_flux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/coeur/application.h"
#include "app/coeur/tests/doubles.h"
#include "plateforme/fenetres_web_double.h"
#include "plateforme/horloge.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using plateforme::Moniteur;
using plateforme::PointEcran;

// Position and size are in physical pixels. The arguments come position first, while the Moniteur
// initialiser takes the size first, so a swap here would still compile.
Moniteur moniteur(std::int32_t x, std::int32_t y, std::uint32_t l, std::uint32_t h, double echelle = 1) {
  return Moniteur{"m", l, h, x, y, echelle};
}

// The expected positions come from a strip of 640 x 96 logical pixels. Centred on 1440 x 900 it
// gets x = (1440 - 640) / 2 = 400, and y = 694 leaves 110 pixels under it. On the 1080-high
// monitor the same gap gives y = 874.
TEST(PositionBande, PlacementFollowsTheSavedPositionTheCursorAndTheScale) {
  const std::vector<Moniteur> un{moniteur(0, 0, 1440, 900)};
  // Side by side: a 1440 x 900 monitor and a 1920 x 1080 one on its right.
  const std::vector<Moniteur> deux{moniteur(0, 0, 1440, 900), moniteur(1440, 0, 1920, 1080)};
  // A scale-2 monitor right of a scale-1 one: its logical frame (720, 0,
  // 1440, 900) overlaps the first one's, so only the physical test tells
  // which one is under the cursor.
  const std::vector<Moniteur> meles{moniteur(0, 0, 1440, 900), moniteur(1440, 0, 2880, 1800, 2)};
  // The cursor is in physical pixels, while the saved and expected positions are in logical ones.
  // An empty expected position means that the strip must not be moved at all.
  struct Cas {
    const char* quoi;
    std::vector<Moniteur> moniteurs;
    std::optional<PointEcran> curseur;
    std::optional<PositionBande> sauvee;
    std::optional<PositionBande> attendue;
  };
  // A saved position counts only if the strip's centre lies on a monitor. From (1300, 850) the
  // centre is at x = 1620, past 1440, so the fallback applies. From (1000, 820) it is (1320, 868),
  // inside, so the corner is only pushed back to 1440 - 640 = 800 and 900 - 96 = 804. On the 500 x
  // 80 monitor that limit would be negative, and zero wins.
  const std::vector<Cas> cas{
      {"saved, inside", un, PointEcran{10, 10}, PositionBande{100, 50}, PositionBande{100, 50}},
      {"saved, centre off the right edge: fallback", un, PointEcran{10, 10}, PositionBande{1300, 850},
       PositionBande{400, 694}},
      {"saved, centre inside, pushed back", un, PointEcran{10, 10}, PositionBande{1000, 820}, PositionBande{800, 804}},
      {"saved on an unplugged monitor: centred on the one under the cursor", deux, PointEcran{2000, 500},
       PositionBande{3500, 300}, PositionBande{2080, 874}},
      {"saved across two monitors: pushed into the one holding the centre", deux, PointEcran{10, 10},
       PositionBande{1400, 850}, PositionBande{1440, 850}},
      {"scale 2", {moniteur(0, 0, 2880, 1800, 2)}, PointEcran{100, 100}, std::nullopt, PositionBande{400, 694}},
      {"scale 2, cursor on the scaled monitor (physical test)", meles, PointEcran{2000, 100}, std::nullopt,
       PositionBande{1120, 694}},
      {"scale 2, saved in logical pixels",
       {moniteur(0, 0, 2880, 1800, 2)},
       std::nullopt,
       PositionBande{1000, 820},
       PositionBande{800, 804}},
      {"no cursor: the first monitor", deux, std::nullopt, std::nullopt, PositionBande{400, 694}},
      {"cursor outside every monitor: the first", deux, PointEcran{-5, 10}, std::nullopt, PositionBande{400, 694}},
      {"cursor on the right edge belongs to the next monitor", deux, PointEcran{1440, 0}, std::nullopt,
       PositionBande{2080, 874}},
      {"centre exactly on the right edge is outside", un, std::nullopt, PositionBande{1120, 100},
       PositionBande{400, 694}},
      {"monitor smaller than the strip: left and top edges win",
       {moniteur(0, 0, 500, 80)},
       std::nullopt,
       PositionBande{10, 10},
       PositionBande{0, 0}},
      {"no monitor: no position, even when saved", {}, PointEcran{1, 1}, PositionBande{100, 50}, std::nullopt},
  };
  for (const Cas& c : cas) {
    const auto p = calculer_position_bande(c.moniteurs, c.curseur, c.sauvee);
    // Both sides must agree on having a value before either is dereferenced. The text of the case
    // names the failing row.
    ASSERT_EQ(p.has_value(), c.attendue.has_value()) << c.quoi;
    if (!p) continue;
    EXPECT_DOUBLE_EQ(p->x, c.attendue->x) << c.quoi;
    EXPECT_DOUBLE_EQ(p->y, c.attendue->y) << c.quoi;
  }
}

// The whole content must be one array of exactly two numbers. Blanks around it are accepted, but a
// third element, trailing text, a quoted number or a cut-off array gives no position rather than a
// partial one.
TEST(PositionBande, OnlyAnArrayOfTwoNumbersIsASavedPosition) {
  struct Cas {
    const char* contenu;
    std::optional<PositionBande> attendue;
  };
  for (const Cas& c :
       {Cas{"[412.5, 788]", PositionBande{412.5, 788}}, Cas{" \n[412.5,788.0]\n ", PositionBande{412.5, 788}},
        Cas{"[-5e2, 0]", PositionBande{-500, 0}}, Cas{R"({"x": 1, "y": 2})", std::nullopt}, Cas{"[1]", std::nullopt},
        Cas{"[1, 2, 3]", std::nullopt}, Cas{"[1, 2] x", std::nullopt}, Cas{"[1, 2][3, 4]", std::nullopt},
        Cas{R"([1, "2"])", std::nullopt}, Cas{"[1, null]", std::nullopt}, Cas{"", std::nullopt},
        Cas{"[1, 2", std::nullopt}}) {
    const auto p = lire_position_sauvee(c.contenu);
    ASSERT_EQ(p.has_value(), c.attendue.has_value()) << c.contenu;
    if (!p) continue;
    // Exact equality holds because each expected number, 412.5 included, has an exact binary form.
    EXPECT_EQ(p->x, c.attendue->x) << c.contenu;
    EXPECT_EQ(p->y, c.attendue->y) << c.contenu;
  }
}

// The window operations of one showing, compared as an exact sequence. Decorations go on before
// the window is shown and off after it, so moving or dropping a step fails each test that uses
// this list.
const std::vector<std::string> PREPARATION{"bureaux oui",   "devant oui",      "ignorer souris non",
                                           "focusable non", "sans activation", "decorations oui",
                                           "montrer",       "decorations non"};

// Puts the preparation after the given operations, since a placement moves the window before it
// prepares and shows it.
std::vector<std::string> avec_preparation(std::vector<std::string> debut) {
  debut.insert(debut.end(), PREPARATION.begin(), PREPARATION.end());
  return debut;
}

// Bench for the strip with real threads on virtual time. The test's own thread plays the main
// thread when it empties the loop, so a queued window change stays visible as not yet done.
class Bande : public ::testing::Test {
 protected:
  Bande() {
    // The process number and the test's name keep parallel runs apart, and the removal below
    // clears what an interrupted run with the same name left.
    dossier_ = std::filesystem::temp_directory_path() /
               ("bande-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dossier_);
    std::filesystem::create_directories(dossier_);
    app.poser_dossier_donnees(dossier_);
    app.poser_horloge(horloge);
    fenetre.taille = {640, 96};
    fenetre.coin_logique = PointEcran{12.5, 30};
    fenetre.ecrans = {moniteur(0, 0, 1440, 900)};
    fenetre.pointeur = PointEcran{700, 400};
    // The flag is read at each request, so a test can take the window away after the bench is
    // built.
    s.fenetre = [this]() -> plateforme::FenetreWeb* { return avec_fenetre ? &fenetre : nullptr; };
    s.emettre = [this](const std::string& e, const std::string& json) {
      std::lock_guard v(verrou_);
      evenements.push_back(e + " " + json);
    };
    // The start is counted before the thread exists, so the finished count never exceeds it. The
    // end is counted once the body has returned, when a timer has already queued its hide or given
    // it up.
    s.lancer_fil = [this](std::function<void()> corps) {
      ++fils_lances;
      fils_.emplace_back([this, corps = std::move(corps)] {
        corps();
        ++fils_finis;
      });
      return true;
    };
    s.etat = &flux;
  }
  ~Bande() override {
    // Lets every pending timer run out so its thread can be joined.
    while (fils_finis.load() < fils_lances.load()) {
      // Repeated because a thread may begin its wait only after an advance, and would then need
      // the next one. Without this a sleeping timer would block the join forever.
      horloge.avancer(1h);
      std::this_thread::sleep_for(5ms);
    }
    // The threads use the clock, the loop and the counters of this bench, so they must end before
    // those members are destroyed.
    for (auto& f : fils_) f.join();
    std::filesystem::remove_all(dossier_);
  }

  // The temporary stream closes at the end of the statement, so the file is complete before a
  // placement reads it.
  void ecrire_position(const std::string& contenu) { std::ofstream(dossier_ / "bande.json") << contenu; }
  // Moves the virtual time and waits until `n` timers in all have ended.
  void avancer(std::chrono::milliseconds duree, int n_finis) {
    horloge.avancer(duree);
    // Real time bounds this wait to about ten seconds. The count covers the whole test, not this
    // advance alone, so a second timer is awaited with 2.
    for (int i = 0; i < 2000 && fils_finis.load() < n_finis; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(fils_finis.load(), n_finis);
    // Runs what the finished timers queued, otherwise a hide would not yet show in the window's
    // operations.
    boucle.vider();
  }
  // Waits until `n` timers sleep, so that an advance reaches all of them.
  void dormeurs(int n) { ASSERT_TRUE(horloge.attendre_dormeurs(n)); }
  std::vector<std::string> evenements_lus() {
    std::lock_guard v(verrou_);
    return evenements;
  }

  // Declared before the application, which is built on it and must be destroyed first.
  essai::BoucleEssai boucle;
  plateforme::HorlogeVirtuelle horloge;
  Application app{boucle};
  EtatFlux flux;
  plateforme::FenetreWebDouble fenetre{"direct"};
  bool avec_fenetre = true;
  ServicesBande s;
  std::vector<std::string> evenements;
  std::atomic<int> fils_lances{0}, fils_finis{0};

 private:
  std::filesystem::path dossier_;
  // Guards the recorded events, which may be read while a timer's thread still runs.
  std::mutex verrou_;
  std::vector<std::thread> fils_;
};

// The saved (1000, 820) comes back as (800, 804). The generation and the emptied text take effect
// during the call, while the move and the showing wait for the main thread.
TEST_F(Bande, APlacementCountsClearsPlacesPreparesAndShowsInThatOrder) {
  ecrire_position("[1000, 820]");
  const auto p = placer_bande(app, s);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, 800);
  EXPECT_EQ(p->y, 804);
  EXPECT_EQ(flux.generation_bande.load(), 1u);
  EXPECT_EQ(evenements_lus(), (std::vector<std::string>{"texte-direct \"\""}));
  EXPECT_TRUE(fenetre.operations.empty()) << "window changes go through the main thread";
  boucle.vider();
  EXPECT_EQ(fenetre.operations, avec_preparation({"deplacer 800,804"}));
}

// No monitor gives no position, so the operations hold the preparation without a move.
TEST_F(Bande, WithoutMonitorsTheStripIsShownWhereItWas) {
  fenetre.ecrans.clear();
  ecrire_position("[100, 50]");
  EXPECT_FALSE(placer_bande(app, s));
  boucle.vider();
  EXPECT_EQ(fenetre.operations, PREPARATION);
  // A saved position of another form is the fallback, and the file stays.
  fenetre.ecrans = {moniteur(0, 0, 1440, 900)};
  // Without a cursor the fallback takes the first monitor, which gives (400, 694).
  fenetre.pointeur.reset();
  ecrire_position(R"({"x": 100, "y": 50})");
  fenetre.operations.clear();
  const auto p = placer_bande(app, s);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, 400);
  boucle.vider();
  EXPECT_EQ(fenetre.operations, avec_preparation({"deplacer 400,694"}));
}

// With no window each call must return before any side effect: no generation advance, no event, no
// thread and nothing queued. The last check reads the number of tasks the loop ran.
TEST_F(Bande, WithoutTheWindowNothingHappens) {
  avec_fenetre = false;
  EXPECT_FALSE(placer_bande(app, s));
  montrer_avis_bande(app, s, "Texte prêt");
  masquer_bande(app, s);
  EXPECT_FALSE(position_bande(app, s));
  EXPECT_EQ(flux.generation_bande.load(), 0u);
  EXPECT_TRUE(evenements_lus().empty());
  EXPECT_EQ(fils_lances.load(), 0);
  EXPECT_EQ(boucle.vider(), 0);
}

// Two advances answer 0 then 1 and leave 2. The position read back is the window's own logical
// corner, fractions kept.
TEST_F(Bande, TheGenerationAdvanceAnswersTheValueBefore) {
  EXPECT_EQ(avancer_generation_bande(s), 0u);
  EXPECT_EQ(avancer_generation_bande(s), 1u);
  EXPECT_EQ(flux.generation_bande.load(), 2u);
  const auto p = position_bande(app, s);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, 12.5);
  EXPECT_EQ(p->y, 30);
}

TEST_F(Bande, ANoticeShowsItsTextAndHidesAfterFiveSeconds) {
  montrer_avis_bande(app, s, "Texte prêt : collez avec \"⌘V\"");
  // The live text is emptied before the notice is sent, and the notice travels as a JSON string,
  // so its inner quotes are escaped.
  EXPECT_EQ(evenements_lus(),
            (std::vector<std::string>{"texte-direct \"\"", R"(avis-direct "Texte prêt : collez avec \"⌘V\"")"}));
  boucle.vider();
  EXPECT_EQ(std::count(fenetre.operations.begin(), fenetre.operations.end(), "cacher"), 0) << "shown, not hidden";
  fenetre.operations.clear();
  // The timer must be asleep before the clock moves, or its five seconds would start from the
  // later time. Then 4999 ms leaves it waiting and one more ends it.
  dormeurs(1);
  avancer(4999ms, 0);
  EXPECT_TRUE(fenetre.operations.empty());
  avancer(1ms, 1);
  EXPECT_EQ(fenetre.operations, (std::vector<std::string>{"cacher"}));
}

// A notice whose timer's thread cannot be made, or ends before its wait, is
// taken down at once rather than left on the screen until the next dictation.
TEST_F(Bande, ANoticeWhoseTimerFailsIsHiddenAtOnce) {
  for (const bool refuse : {true, false}) {
    SCOPED_TRACE(refuse ? "refused" : "ended early");
    // This replaces the bench's starter, so no thread is counted and the destructor has none to
    // wait for. In the second pass the start reports success, so only the destruction of the
    // captures can tell that the timer never ran.
    s.lancer_fil = [refuse](std::function<void()> corps) {
      // What it captured goes, unrun, here or on the thread that failed.
      corps = nullptr;
      return !refuse;
    };
    montrer_avis_bande(app, s, "avis");
    boucle.vider();
    ASSERT_FALSE(fenetre.operations.empty());
    EXPECT_EQ(fenetre.operations.back(), "cacher");
    fenetre.operations.clear();
  }
}

// The first timer is due at 5 s and the second, started at 3 s, at 8 s. Advancing 2 s ends the
// first, whose generation is out of date, and 3 s more ends the second, which hides the strip.
TEST_F(Bande, ASecondNoticeKeepsTheStripUntilFiveSecondsAfterIt) {
  montrer_avis_bande(app, s, "un");
  dormeurs(1);
  horloge.avancer(3s);
  montrer_avis_bande(app, s, "deux");
  dormeurs(2);
  boucle.vider();
  fenetre.operations.clear();
  avancer(2s, 1);  // the first notice's timer: voided
  EXPECT_TRUE(fenetre.operations.empty());
  avancer(3s, 2);
  EXPECT_EQ(fenetre.operations, (std::vector<std::string>{"cacher"}));
}

TEST_F(Bande, ARecordingAfterANoticeVoidsItsTimer) {
  // With the strip on: the recording places the strip again.
  montrer_avis_bande(app, s, "avis");
  dormeurs(1);
  horloge.avancer(2s);
  (void)placer_bande(app, s);
  boucle.vider();
  fenetre.operations.clear();
  // Reaches the notice's fifth second. The placement at 2 s advanced the generation, so the timer
  // ends without a hide.
  avancer(3s, 1);
  EXPECT_TRUE(fenetre.operations.empty()) << "the live strip stays";

  // With the strip off: the recording's start hides it, the timer then does
  // nothing more.
  montrer_avis_bande(app, s, "avis");
  dormeurs(1);
  horloge.avancer(2s);
  ASSERT_NE(avancer_generation_bande(s), 0u);
  masquer_bande(app, s);
  boucle.vider();
  // Drops the hide asked for by the recording itself, so that a second one from the timer would
  // show.
  fenetre.operations.clear();
  avancer(3s, 2);
  EXPECT_TRUE(fenetre.operations.empty());
}

TEST_F(Bande, AHideQueuedBeforeAPlacementGivesWay) {
  montrer_avis_bande(app, s, "avis");
  dormeurs(1);
  boucle.vider();
  fenetre.operations.clear();
  // The timer has checked its generation and queued the hide; a placement
  // comes before the main thread runs it.
  horloge.avancer(5s);
  // Waits by hand because the bench's own advance would also empty the loop, and the queued hide
  // would run before the placement.
  for (int i = 0; i < 2000 && fils_finis.load() < 1; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(fils_finis.load(), 1);
  (void)placer_bande(app, s);
  boucle.vider();
  // No hide appears although it was queued first, so the generation has to be checked again when
  // the main thread runs it, not only when the timer ends.
  EXPECT_EQ(fenetre.operations, avec_preparation({"deplacer 400,694"}));
}

TEST_F(Bande, NoNoticeWhileADictationOrANoteRecords) {
  auto [commande, attente] = canal<Arret>();
  auto [envoi, resultat] = canal<ResultatCapture>();
  app.etat.dictee_en_cours.poser(SessionDictee{noyau::Mode::dicter, {}, std::move(commande), std::move(resultat), {}});
  montrer_avis_bande(app, s, "avis");
  // The dictation is cleared before the note is set, so the second refusal can come from the note
  // alone.
  app.etat.dictee_en_cours.poser(std::nullopt);
  app.etat.note_en_cours.poser(EmetteurNote{1, std::make_shared<CanalNote>()});
  montrer_avis_bande(app, s, "avis");
  EXPECT_TRUE(evenements_lus().empty());
  EXPECT_EQ(flux.generation_bande.load(), 0u);
  EXPECT_EQ(fils_lances.load(), 0);
  EXPECT_EQ(boucle.vider(), 0);
}

// A strip whose window or page the start-up did not give stops the program
// naming it, rather than a strip never shown.
TEST(BandeDeathTest, AServiceNobodyGaveStopsWithItsName) {
  // This style runs the binary again for the dying statement instead of only forking, which
  // matters in a program that has started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        essai::BoucleEssai boucle;
        Application app{boucle};
        (void)placer_bande(app, ServicesBande{});
      },
      "moyen du bureau non fourni : bande.fenetre");
}

}  // namespace
}  // namespace app
