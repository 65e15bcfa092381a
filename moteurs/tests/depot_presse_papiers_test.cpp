/*
 * Exercises clipboard copies, concealed deposits, their delayed clearing, blank normalisation and
 * the paste check. An in-memory clipboard and a virtual clock stand in for the real ones, so a 600
 * s delay passes at once. A deposit starts a detached thread that sleeps on the clock, so tests
 * wait for the sleeper, advance the clock, then poll in real time for the effect. The clearing
 * function is also called directly, with a clock that moves itself forward. The last two tests are
 * plain tables and use neither.
 */
#include "moteurs/depot_presse_papiers.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace moteurs {
namespace {

using namespace std::chrono_literals;
using plateforme::HorlogeVirtuelle;
using plateforme::PressePapiersMemoire;

// A fixed prefix followed by the clipboard's own words; the failure test compares the whole text.
const std::string NON_PRIS_EN_CHARGE =
    "presse-papier inaccessible : The selected clipboard is not supported with the current "
    "system configuration.";
const std::string REFUS =
    "presse-papier inaccessible : Unknown error while interacting with the clipboard: the "
    "clipboard refused the write";

TEST(PressePapier, CopyIsPlainAndDepositIsConcealed) {
  PressePapiersMemoire pp;
  ASSERT_TRUE(copier_presse_papier("note copiée", pp).ok());
  EXPECT_EQ(pp.lire_texte(), "note copiée");
  EXPECT_FALSE(pp.est_masque());

  static HorlogeVirtuelle horloge;  // outlives the detached clearing thread
  ASSERT_TRUE(deposer_presse_papier("dictée", pp, horloge).ok());
  EXPECT_EQ(pp.lire_texte(), "dictée");
  EXPECT_TRUE(pp.est_masque());
  // The thread must be asleep before the clock moves; if it began its wait afterwards, it could
  // count 600 s from the later time and never wake.
  ASSERT_TRUE(horloge.attendre_dormeurs(1));
  horloge.avancer(600s);
  // The clearing runs on another thread, so it is polled with a real-time limit: a fault ends in a
  // failed check, not a hang.
  auto limite = std::chrono::steady_clock::now() + 30s;
  while (pp.lire_texte() && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pp.lire_texte(), std::nullopt);
}

TEST(PressePapier, FailuresOfDepositAndCopy) {
  PressePapiersMemoire absent;
  absent.disponible = false;
  // This clock can be local because no deposit here succeeds, so no detached thread is left using
  // it.
  HorlogeVirtuelle horloge;
  EXPECT_EQ(deposer_presse_papier("x", absent, horloge).message(), NON_PRIS_EN_CHARGE);
  EXPECT_EQ(copier_presse_papier("x", absent).message(), NON_PRIS_EN_CHARGE);

  PressePapiersMemoire refuse;
  refuse.refuser_ecriture = true;
  EXPECT_EQ(deposer_presse_papier("x", refuse, horloge).message(), REFUS);
  EXPECT_TRUE(refuse.est_masque());  // the marker is still added
  EXPECT_EQ(copier_presse_papier("x", refuse).message(), REFUS);
  // A refused deposit starts no clearing thread.
  EXPECT_EQ(horloge.dormeurs(), 0);
}

// Clearing needs both conditions: the clipboard is still ours and still holds the deposited text.
// "dictée" copied elsewhere stays because its owner changed, and "nouveau" stays because our own
// text did.
TEST(PressePapier, ClearingTakesAwayOnlyOurUnchangedText) {
  struct Cas {
    const char* nom;
    std::function<void(PressePapiersMemoire&)> entre_temps;
    std::optional<std::string> apres;
  } cas[] = {
      {"untouched", [](PressePapiersMemoire&) {}, std::nullopt},
      {"another copy", [](PressePapiersMemoire& p) { p.copie_externe("autre"); }, "autre"},
      {"same words copied elsewhere", [](PressePapiersMemoire& p) { p.copie_externe("dictée"); }, "dictée"},
      {"emptied", [](PressePapiersMemoire& p) { p.vider(); }, std::nullopt},
      {"our newer text", [](PressePapiersMemoire& p) { (void)p.ecrire_texte("nouveau", true); }, "nouveau"},
  };
  for (const auto& c : cas) {
    PressePapiersMemoire pp;
    // With true, a sleeper moves the clock itself, so the clearing can run on the test's own
    // thread.
    HorlogeVirtuelle horloge(true);
    ASSERT_TRUE(pp.ecrire_texte("dictée", true).ok());
    c.entre_temps(pp);
    auto avant = horloge.maintenant();
    effacer_presse_papier_plus_tard("dictée", pp, horloge);
    // The full delay is waited in every row, even when the clipboard changed before it began.
    EXPECT_EQ(horloge.maintenant() - avant, 600s) << c.nom;
    EXPECT_EQ(pp.lire_texte(), c.apres) << c.nom;
  }
  PressePapiersMemoire absent;
  absent.disponible = false;
  HorlogeVirtuelle horloge(true);
  effacer_presse_papier_plus_tard("dictée", absent, horloge);  // ends quietly
  EXPECT_EQ(absent.lectures, 0);
}

// Deposits fall at 0 s and 300 s. At 600 s the first thread finds its own words, cannot tell the
// second deposit from the first, and clears a text only 300 s old.
TEST(PressePapier, SameTextDepositedTwiceIsClearedByTheFirstThread) {
  // Static because the detached threads may still use both objects after the test body ends.
  static PressePapiersMemoire pp;
  static HorlogeVirtuelle horloge;
  ASSERT_TRUE(deposer_presse_papier("même", pp, horloge).ok());
  ASSERT_TRUE(horloge.attendre_dormeurs(1));
  horloge.avancer(300s);
  ASSERT_TRUE(deposer_presse_papier("même", pp, horloge).ok());
  ASSERT_TRUE(horloge.attendre_dormeurs(2));
  horloge.avancer(300s);  // 600 s after the first deposit
  auto limite = std::chrono::steady_clock::now() + 30s;
  while (pp.lire_texte() && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pp.lire_texte(), std::nullopt);
  // The second thread is still waiting for 900 s; when it wakes, the clipboard is already empty.
  EXPECT_EQ(horloge.dormeurs(), 1);
  horloge.avancer(300s);  // let the second thread end
  limite = std::chrono::steady_clock::now() + 30s;
  while (horloge.dormeurs() > 0 && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(5ms);
}

// Each run of blanks becomes one space and the ends are trimmed. No-break, em and zero-width
// spaces count as blanks, while letter case is kept.
TEST(PressePapier, WhiteSpaceNormalised) {
  struct Cas {
    std::string entree, sortie;
  } cas[] = {
      {"  Bonjour\u00A0\n\tMarie\u200B ", "Bonjour Marie"},
      {"", ""},
      {" \u2003\u200B\n", ""},
      {"Un  DEUX\r\ntrois", "Un DEUX trois"},
      {"x", "x"},
  };
  for (const auto& c : cas) EXPECT_EQ(normaliser_blancs(c.entree), c.sortie) << c.entree;
}

// An unchanged field with text in it fails, while an empty one passes because it proves nothing.
// For long texts partial evidence can do: the last 360 of 400 characters pass uncut, and a middle
// slice passes only when the field was read cut.
TEST(PressePapier, PasteCheck) {
  std::string quatre_cents;
  // The numbers differ in each piece, so a long slice can match at one place only.
  for (int i = 0; i < 40; ++i) quatre_cents += "mot-" + std::to_string(100000 + i);  // 40 × 10
  ASSERT_EQ(quatre_cents.size(), 400u);
  // Characters 40 to 359, so both the start and the end of the text are missing.
  std::string milieu = quatre_cents.substr(40, 320);
  // One character below the length at which a partial match is accepted, so its rows fail with or
  // without the cut flag.
  std::string trois_cent_99 = quatre_cents.substr(0, 399);
  struct Cas {
    std::string avant, apres, colle;
    bool coupee, verifie;
  } cas[] = {
      {"", "", "peu importe", false, true},
      {"", " \n", "peu importe", false, true},  // blank reads as empty
      {"Bonjour", "Bonjour", "Bonjour", false, false},
      {"", "deux  mots", "deux mots", false, true},
      {"Cher Paul,", "Cher Paul, merci", "merci", false, true},
      {"", "Merci", "merci", false, false},  // no case folding
      {"avant", "autre chose", "merci", false, false},
      {"", "", "", false, true},
      {"x", "x y", "", false, true},  // an empty prefix is in every field
      {"avant", milieu, quatre_cents, false, false},
      {"avant", milieu, quatre_cents, true, true},
      {"avant", milieu + quatre_cents.substr(360), quatre_cents, false, true},
      {"avant", trois_cent_99.substr(40), trois_cent_99, true, false},
      {"avant", trois_cent_99.substr(40), trois_cent_99, false, false},
      {milieu, milieu, quatre_cents, true, false},  // unchanged field
  };
  for (const auto& c : cas)
    EXPECT_EQ(collage_verifie(c.avant, c.apres, c.colle, c.coupee), c.verifie)
        << "avant=[" << c.avant << "] apres=[" << c.apres.substr(0, 60) << "] colle=[" << c.colle.substr(0, 60)
        << "] coupee=" << c.coupee;
}

}  // namespace
}  // namespace moteurs
