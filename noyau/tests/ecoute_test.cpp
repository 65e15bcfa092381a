#include "noyau/ecoute.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using noyau::filtrer_transcription;
using noyau::normaliser_phrase;
using noyau::parole_presente;

TEST(Filtre, Transcriptions) {
  struct Cas {
    std::string entree, attendu;
  };
  const Cas cas[] = {
      {"Bonjour. Bonjour. Bonjour.", "Bonjour."},
      {"Bonjour. Bonjour.", "Bonjour. Bonjour."},
      {"Merci. merci ! Merci…", "Merci."},
      {"Il fait beau. Merci d\u2019avoir regardé !", "Il fait beau."},
      {"Sous-titres réalisés par la communauté d'Amara.org", ""},
      {"Thanks for watching! Thanks for watching!", ""},
      {"Bonjour. SOUS-TITRAGE SOCIÉTÉ RADIO-CANADA", "Bonjour."},
      {"A. B. A.", "A. B. A."},
      {"Le prix est 3.5 euros. Merci.", "Le prix est 3.5 euros. Merci."},
      {"Un.\nDeux.", "Un.\nDeux."},
      {"Un.\nUn.\nUn.\nDeux.", "Un. Deux."},
      {"  \t Bonjour  à   tous.\u00A0 ", "Bonjour  à   tous."},
      // a terminator glued to the next character closes nothing
      {"Quoi ?» Quoi ?» Quoi ?»", "Quoi ?» Quoi ?» Quoi ?»"},
      {"Oui ?» Non. Non. Non. Non.", "Oui ?» Non. Non."},
      {"Attends... attends... attends...", "Attends..."},
      {"", ""},
      {" \n ", ""},
      {"sans point final", "sans point final"},
  };
  for (const auto& c : cas) EXPECT_EQ(filtrer_transcription(c.entree), c.attendu) << c.entree;
}

TEST(Filtre, CleDePhrase) {
  EXPECT_EQ(normaliser_phrase("...Merci d\u2019avoir, regardé ?!..."), "merci d'avoir regardé");
  EXPECT_EQ(normaliser_phrase("  Ça\tva - 3.5 …"), "çava - 3.5");
  EXPECT_EQ(normaliser_phrase("!!!"), "");
}

namespace {

std::vector<float> trames(const std::vector<float>& niveaux) {
  // A square wave of amplitude v has RMS v.
  std::vector<float> s;
  for (float v : niveaux)
    for (int i = 0; i < 480; ++i) s.push_back(i % 2 ? v : -v);
  return s;
}

std::vector<float> repete(float v, int n) { return std::vector<float>(static_cast<std::size_t>(n), v); }

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(Parole, SeuilEtComptage) {
  struct Cas {
    const char* nom;
    std::vector<float> niveaux;
    bool attendu;
  };
  const Cas cas[] = {
      {"silence", repete(0.0f, 100), false},
      {"8 loud frames over silence", concat(repete(0.0f, 20), repete(0.1f, 8)), true},
      {"7 loud frames only", concat(repete(0.0f, 20), repete(0.1f, 7)), false},
      // floor 0.001: threshold raised to 0.004
      {"floor 0.001, frames at 0.0041", concat(repete(0.001f, 20), repete(0.0041f, 8)), true},
      {"floor 0.001, frames at 0.0039", concat(repete(0.001f, 20), repete(0.0039f, 8)), false},
      // floor 0.03: 3 x 0.03 lowered to 0.05
      {"floor 0.03, frames at 0.06", concat(repete(0.03f, 20), repete(0.06f, 8)), true},
      {"floor 0.03, frames at 0.045", concat(repete(0.03f, 20), repete(0.045f, 8)), false},
      // floor 0.01: threshold 0.03
      {"floor 0.01, frames at 0.035", concat(repete(0.01f, 20), repete(0.035f, 8)), true},
      {"floor 0.01, frames at 0.025", concat(repete(0.01f, 20), repete(0.025f, 8)), false},
      // steady noise: the floor follows the recording
      {"steady noise", repete(0.01f, 40), false},
      // the threshold never exceeds 0.05, so loud frames throughout count
      {"steady loud sound", repete(0.2f, 40), true},
  };
  for (const auto& c : cas) EXPECT_EQ(parole_presente(trames(c.niveaux)), c.attendu) << c.nom;
}

TEST(Parole, TrameEgaleAuSeuilNeComptePas) {
  // Binary fractions keep every sum exact: floor 1/64, threshold 3/64, and
  // frames whose RMS is exactly 3/64.
  const float plancher = 1.0f / 64, seuil = 3.0f / 64;
  const auto egales = concat(repete(plancher, 20), repete(seuil, 12));
  EXPECT_FALSE(parole_presente(trames(egales)));
  EXPECT_TRUE(parole_presente(trames(concat(egales, repete(seuil + 1.0f / 1024, 8)))));
}

TEST(Parole, TramesIncompletesIgnorees) {
  // All frames loud: with a floor 0 they would be speech if tested.
  std::vector<float> s(3839);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = (i % 480 < 240) ? 0.0f : 0.5f;
  EXPECT_FALSE(parole_presente(s));
  EXPECT_FALSE(parole_presente({}));
  // 3840 samples are 8 frames; a quiet first frame sets the floor at 0.
  auto huit = trames(concat(repete(0.0f, 1), repete(0.3f, 7)));
  EXPECT_FALSE(parole_presente(huit));  // only 7 above
  huit = trames(concat(repete(0.0f, 1), repete(0.3f, 8)));
  huit.resize(9 * 480 + 479, 0.0f);  // 9 frames and a partial one
  EXPECT_TRUE(parole_presente(huit));
}

TEST(Parole, EchantillonsNonFinis) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN frames never count as loud, and sort above every number, so that
  // they leave the noise floor of the real frames alone.
  EXPECT_FALSE(parole_presente(repete(nan, 480 * 50)));
  auto s = trames(concat(repete(0.0f, 20), repete(0.1f, 8)));
  const auto avec_nan = concat(s, repete(nan, 480 * 3));
  EXPECT_TRUE(parole_presente(avec_nan));
  auto nan_seul = trames(concat(repete(0.0f, 20), repete(0.1f, 7)));
  nan_seul = concat(nan_seul, repete(nan, 480));
  EXPECT_FALSE(parole_presente(nan_seul));
  // A NaN with its sign bit set (from a negative NaN sample) is no quieter
  // than any other: eight loud frames stay speech.
  const auto nan_negatif = concat(repete(-nan, 480), trames(repete(0.3f, 8)));
  ASSERT_TRUE(std::signbit(nan_negatif.front()));
  EXPECT_TRUE(parole_presente(nan_negatif));
}
