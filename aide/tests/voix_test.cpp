/*
 * Checks speech from the choice of voice and rate to the `dire` command and the watchdog that ends
 * a stuck reading. `dire` takes its text from entree, asks for its language, picks a voice from
 * the catalogue and hands text, voice and rate to the synthesis double, which keeps them in
 * paroles. The watchdog tests mix two times: silence is measured on a virtual clock that the test
 * advances, while short real sleeps let the other thread notice.
 */
#include <cmath>

#include "aide/tests/banc.h"
#include "aide/veilleur.h"

namespace aide::essai {
namespace {

using plateforme::Voix;
using namespace std::chrono_literals;

// Each voice is a name, a language tag and a quality, where 1 is the default grade. Quality above
// 1 decides first, then the preferred variant among equals; for sv, the exact tag "sv" of quality
// 1 loses to sv-SE of quality 2.
TEST(Voix, QualityFirstThenPreferredVariant) {
  struct Cas {
    const char* nom;
    std::vector<Voix> catalogue;
    std::string code;
    std::optional<std::string> attendu;
  };
  const std::vector<Cas> cas = {
      {"enhanced en-GB wins over an enhanced en-US listed first", {{"us", "en-US", 2}, {"gb", "en-GB", 2}}, "en", "gb"},
      {"premium of any variant wins", {{"us", "en-US", 3}, {"gb", "en-GB", 2}}, "en", "us"},
      {"default voices are no candidates: the preferred tag, case-insensitive",
       {{"us", "en-us", 1}, {"gb", "en-gb", 1}},
       "en",
       "gb"},
      {"base language when the preferred variant is missing", {{"fr", "fr-fr", 1}, {"de", "de", 1}}, "de", "de"},
      {"a variant of the base as the last resort", {{"br", "pt-br", 1}}, "pt", "br"},
      {"outside the table: first of the best quality in catalogue order",
       {{"a", "sv-SE", 2}, {"b", "sv-FI", 2}, {"c", "sv", 1}},
       "sv",
       "a"},
      {"nothing for the language", {{"fr", "fr-fr", 1}}, "ja", std::nullopt},
  };
  for (const auto& c : cas) {
    auto v = voix_pour(c.catalogue, c.code);
    EXPECT_EQ(v ? std::optional<std::string>(v->nom) : std::nullopt, c.attendu) << c.nom;
  }
}

// Above 1, half the speed's excess is applied to the gap up to the maximum, and stops growing at
// 2: 1.5 gives 175 + 0.25 × 275 = 243.75, and 2, 3 or NaN give 312.5. Below 1 the default is
// multiplied by the speed, never under half: 87.5.
TEST(Voix, RateFromSpeed) {
  const float d = 175, m = 450;
  struct Cas {
    float v, attendu;
  };
  for (const auto& c : {Cas{1, d}, Cas{2, d + (m - d) * 0.5f}, Cas{3, d + (m - d) * 0.5f}, Cas{NAN, d + (m - d) * 0.5f},
                        Cas{0.5f, d * 0.5f}, Cas{0.25f, d * 0.5f}, Cas{1.5f, d + 0.25f * (m - d)},
                        Cas{0.75f, d * 0.75f}, Cas{-INFINITY, d * 0.5f}})
    EXPECT_FLOAT_EQ(debit_pour(c.v, d, m), c.attendu) << c.v;
}

TEST(Dire, SpeaksTheTrimmedTextInTheDetectedLanguage) {
  Banc b;
  b.synthese.catalogue = {{"fr", "fr-fr", 1}, {"en", "en-gb", 1}};
  std::string vu;
  // Stands in for language detection and keeps what it was given. It answers "en" although the
  // French voice is listed first, so the voice must follow the language and not the catalogue
  // order.
  b.s.langue = [&](std::string_view t) {
    vu = std::string(t);
    return std::optional<std::string>("en");
  };
  std::string long_texte = "  Hello " + std::string(3000, 'a') + "\n";
  b.entree.str(long_texte);
  EXPECT_EQ(b.lancer({"dire", "--vitesse", "2"}), 0);
  EXPECT_EQ(b.sortie.str(), "");
  ASSERT_EQ(b.synthese.paroles.size(), 1u);
  EXPECT_EQ(b.synthese.paroles[0].texte, "Hello " + std::string(3000, 'a'));  // the whole text is spoken
  EXPECT_EQ(vu.size(), 2000u);                                                // only its start decides the language
  EXPECT_EQ(b.synthese.paroles[0].voix->nom, "en");
  EXPECT_FLOAT_EQ(b.synthese.paroles[0].debit, 312.5f);
}

// Digits give no language, and English is listed first, so picking "fr" is a real fallback. The
// unreadable speed counts as 1, hence the default rate of 175.
TEST(Dire, UnknownLanguageTakesTheFrenchChoice) {
  Banc b;
  b.synthese.catalogue = {{"en", "en-gb", 1}, {"fr", "fr-fr", 1}};
  b.entree.str("12345");
  EXPECT_EQ(b.lancer({"dire", "--vitesse", "vite"}), 0);
  ASSERT_EQ(b.synthese.paroles.size(), 1u);
  EXPECT_EQ(b.synthese.paroles[0].voix->nom, "fr");
  EXPECT_FLOAT_EQ(b.synthese.paroles[0].debit, 175.0f);
}

TEST(Dire, NothingToReadIsAnError) {
  // The last input is not valid UTF-8 (0xFF never occurs in it), and the whole text is refused,
  // including the readable word after it.
  for (std::string entree : {"", " \n\n\t ", "\xFF\xFE bonjour"}) {
    Banc b;
    b.entree.str(entree);
    EXPECT_EQ(b.lancer({"dire"}), 1);
    EXPECT_EQ(b.sortie.str(), "{\"erreur\":\"rien-a-lire\"}\n");
    EXPECT_TRUE(b.synthese.paroles.empty());
  }
}

TEST(Dire, GivesUpWithStatus1WhenSpeechStopsMoving) {
  Banc b;
  b.entree.str("Bonjour");
  b.synthese.bloque = true;
  // lancer blocks on this test's thread, so another one drives the clock. It waits for speech to
  // be pending before advancing, and unblocks the synthesis only once abandon is set; released
  // earlier, the reading could end normally.
  std::thread temps([&] {
    while (!b.synthese.en_attente) std::this_thread::sleep_for(1ms);
    // A minute of silence on the clock; the watchdog notices within its step.
    b.horloge.avancer(61s);
    while (b.abandon < 0) std::this_thread::sleep_for(1ms);
    b.synthese.bloque = false;
  });
  EXPECT_EQ(b.lancer({"dire"}), 1);
  temps.join();
  EXPECT_EQ(b.abandon, 1);
  EXPECT_EQ(b.sortie.str(), "");
}

// Twenty steps of 30 s make 600 s, but each signaler restarts the 60 s count, so only the final 61
// s without one counts as a failure.
TEST(Veilleur, FiresOnlyAfterASilenceLongerThanItsDelay) {
  plateforme::HorlogeVirtuelle horloge;
  std::atomic<int> pannes{0};
  {
    Veilleur v(horloge, 60s, [&] { ++pannes; });
    // Ten minutes in all, but never a minute without progress.
    for (int i = 0; i < 20; ++i) {
      horloge.avancer(30s);
      v.signaler();
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(pannes, 0);
    horloge.avancer(61s);
    // The watchdog acts on its own thread, so the test polls for up to about five real seconds
    // instead of expecting the count at once.
    for (int i = 0; i < 5000 && pannes == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(pannes, 1);
  }
}

}  // namespace
}  // namespace aide::essai
