/*
 * Exercises a dictation history kept as a JSON file, a monthly counter of seconds kept in another,
 * and a helper that ends text with a newline. Most file cases write into a DossierTemporaire of
 * their own, call one function, then read the result back through the matching loader, so the
 * written and the read form are checked together. Stamps and limits are ISO-style text that sorts
 * in time order. The cases share no state except the process's TZ variable, which one fixture sets
 * and puts back.
 */
#include "noyau/historique.h"

#include <gtest/gtest.h>

#include <limits>

#include "noyau/tests/dossier_temporaire.h"

namespace noyau {
namespace {

using essai::DossierTemporaire;

// Seconds start at 10 to stay two digits wide, and the largest list used, 50 entries, ends at
// second 59, so each stamp is a valid time.
std::vector<Dictee> dictees(int n) {
  std::vector<Dictee> v;
  for (int i = 0; i < n; ++i)
    v.push_back({"2025-03-07T14:05:" + std::to_string(10 + i), "dicter", "texte " + std::to_string(i)});
  return v;
}

TEST(Historique, TexteCompact) {
  EXPECT_EQ(historique_en_json({}), "[]");
  EXPECT_EQ(
      historique_en_json({{"2025-03-07T14:05:09", "brut", "Il a dit \"oui\"\nà l'été\t\x01"},
                          {"2025-03-06T08:00:00", "publication", ""}}),
      "[{\"quand\":\"2025-03-07T14:05:09\",\"mode\":\"brut\",\"texte\":\"Il a dit \\\"oui\\\"\\nà l'été\\t\\u0001\"},"
      "{\"quand\":\"2025-03-06T08:00:00\",\"mode\":\"publication\",\"texte\":\"\"}]");
}

TEST(Historique, AjoutEnTeteEtPlafondDeCinquante) {
  // 0 starts with no file, 49 grows to exactly 50, and 50 has to push one entry out.
  for (int avant : {0, 49, 50}) {
    DossierTemporaire d;
    const auto chemin = d / "historique.json";
    if (avant > 0) essai::ecrire(chemin, historique_en_json(dictees(avant)));
    const Dictee neuve{"2025-03-08T09:00:00", "retoucher", "nouvelle"};
    ASSERT_TRUE(ajouter_historique(chemin, neuve).ok());
    auto lu = charger_historique(chemin);
    ASSERT_EQ(lu.size(), std::min(avant + 1, 50)) << avant;
    EXPECT_EQ(lu.front(), neuve);
    // With no earlier entry the list holds only the new one, so lu[1] would not exist.
    if (avant > 0) {
      EXPECT_EQ(lu[1], dictees(avant)[0]);
    }
    // Old entries move down by one: old index 48 lands on index 49, the last place kept.
    if (avant == 50) {
      EXPECT_EQ(lu.back(), dictees(50)[48]);  // the former 50th is gone
    }
    // Owner-only access must hold both for a file the call creates and for one that was already
    // there.
    EXPECT_EQ(essai::mode_de(chemin), 0600u);
    EXPECT_EQ(essai::lire(chemin), historique_en_json(lu));
  }
}

// Space, newline and no-break space all count as blank. The call still reports success, and it
// must not create the file.
TEST(Historique, UnTexteBlancNEstPasEnregistre) {
  DossierTemporaire d;
  ASSERT_TRUE(ajouter_historique(d / "historique.json", {"2025-03-08T09:00:00", "dicter", " \n\u00A0"}).ok());
  EXPECT_FALSE(std::filesystem::exists(d / "historique.json"));
}

TEST(Historique, UnFichierInvalideSeLitVideEtEstRemplace) {
  // One bad entry voids the whole list: a missing key, a key given twice, a null text, a short
  // array, text after the end, a byte that is not UTF-8, or an object at the root.
  const std::string_view invalides[] = {
      R"([{"quand": "2025-03-07T14:05:09", "texte": "sans mode"}])",
      R"([{"quand": "q", "mode": "m", "texte": "t", "mode": "n"}])",
      R"([{"quand": "q", "mode": "m", "texte": null}])",
      R"([["q", "m"]])",
      R"([] x)",
      "[{\"quand\": \"q\", \"mode\": \"m\", \"texte\": \"\xE9\"}]",
      R"({})",
  };
  for (auto contenu : invalides) {
    DossierTemporaire d;
    essai::ecrire(d / "historique.json", contenu);
    EXPECT_TRUE(charger_historique(d / "historique.json").empty()) << contenu;
    ASSERT_TRUE(ajouter_historique(d / "historique.json", {"q", "dicter", "seule"}).ok());
    // A size of 1 shows that nothing of the unreadable content was carried over.
    EXPECT_EQ(charger_historique(d / "historique.json").size(), 1u);
  }
  DossierTemporaire d;
  // An entry may be an array in the order quand, mode, texte, or an object with its keys in any
  // order; unknown keys are ignored.
  essai::ecrire(d / "h.json",
                R"( [ ["q", "brut", "t"], {"texte": "u", "mode": "dicter", "quand": "r", "autre": {}} ] )");
  EXPECT_EQ(charger_historique(d / "h.json"), (std::vector<Dictee>{{"q", "brut", "t"}, {"r", "dicter", "u"}}));
}

TEST(Historique, PurgeParLimite) {
  DossierTemporaire d;
  const auto chemin = d / "historique.json";
  // clang-format off
  const std::vector<Dictee> toutes = {
      {"2025-03-09T10:00:00", "dicter", "récente"},
      {"2025-03-02T10:00:00", "dicter", "pile à la limite"},
      {"2025-03-02T09:59:59", "brut", "juste avant"},
      {"2025-03-02", "brut", "préfixe, donc plus petit"},
      {"2025-02-01T00:00:00", "dicter", "ancienne"},
  };
  // clang-format on
  essai::ecrire(chemin, historique_en_json(toutes));
  // The limit itself is kept and only smaller text goes. "2025-03-02" is a prefix of the limit, so
  // it sorts before it and is removed.
  auto r = purger_historique(chemin, "2025-03-02T10:00:00");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_TRUE(*r);
  EXPECT_EQ(charger_historique(chemin), (std::vector<Dictee>{toutes[0], toutes[1]}));

  // Nothing to remove: the file is not rewritten.
  const auto date = std::filesystem::last_write_time(chemin);
  auto rien = purger_historique(chemin, "2025-03-01T00:00:00");
  ASSERT_TRUE(rien.ok());
  EXPECT_FALSE(*rien);
  EXPECT_EQ(std::filesystem::last_write_time(chemin), date);
}

// Local time drives the limit; the test pins the zone so that it is known.
class FuseauFixe : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string because the setenv below may invalidate the pointer from
    // getenv. In POSIX notation "CET-1" means one hour ahead of UTC, with no summer time; tzset
    // makes the C library take the change into account.
    if (const char* tz = std::getenv("TZ")) avant_ = tz;
    ::setenv("TZ", "CET-1", 1);
    ::tzset();
  }
  void TearDown() override {
    if (avant_) {
      ::setenv("TZ", avant_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // Empty when TZ was not set, in which case TearDown removes the variable instead of giving it a
  // value.
  std::optional<std::string> avant_;
};

TEST_F(FuseauFixe, PurgeParRetention) {
  // 14:05:09Z is 15:05:09 in the pinned zone, so seven days earlier is 2025-02-28T15:05:09, the
  // stamp of the second entry below.
  const auto maintenant = std::chrono::system_clock::from_time_t(1741356309);  // 2025-03-07T14:05:09Z
  EXPECT_EQ(heure_locale(maintenant), "2025-03-07T15:05:09");

  DossierTemporaire d;
  const auto chemin = d / "historique.json";
  const std::vector<Dictee> toutes = {
      {"2025-03-07T15:00:00", "dicter", "aujourd'hui"},
      {"2025-02-28T15:05:09", "brut", "sept jours pile"},
      {"2025-02-28T15:05:08", "dicter", "une seconde de trop"},
      {"2024-12-01T10:00:00", "dicter", "trois mois"},
  };
  essai::ecrire(chemin, historique_en_json(toutes));
  // A retention of 0 days means no limit, so nothing is removed.
  auto garde_tout = purger_par_retention(chemin, 0, maintenant);
  ASSERT_TRUE(garde_tout.ok());
  EXPECT_FALSE(*garde_tout);
  EXPECT_EQ(charger_historique(chemin).size(), 4u);
  // 90 days before 2025-03-07 is 2024-12-07, so only the entry of 2024-12-01 goes.
  auto trois_mois = purger_par_retention(chemin, 90, maintenant);
  ASSERT_TRUE(trois_mois.ok());
  EXPECT_TRUE(*trois_mois);
  EXPECT_EQ(charger_historique(chemin).size(), 3u);
  auto semaine = purger_par_retention(chemin, 7, maintenant);
  ASSERT_TRUE(semaine.ok());
  EXPECT_TRUE(*semaine);
  EXPECT_EQ(charger_historique(chemin), (std::vector<Dictee>{toutes[0], toutes[1]}));
  // Retentions beyond the clock's range keep everything.
  for (std::int64_t siecles : {std::int64_t{200000}, std::numeric_limits<std::int64_t>::max()}) {
    // The value is passed as days: 200000 is about 547 years, more than a 64-bit nanosecond clock
    // can go back from 2025. Plain subtraction could wrap round and give a limit that deletes
    // entries.
    auto longue = purger_par_retention(chemin, siecles, maintenant);
    ASSERT_TRUE(longue.ok());
    EXPECT_FALSE(*longue) << siecles;
  }
  EXPECT_EQ(charger_historique(chemin).size(), 2u);

  // 0, 1, 7, 30 and 90 pass through; the other stored values tried here, a negative one included,
  // fall back to 30.
  const std::pair<std::int64_t, std::int64_t> normalisees[] = {{0, 0},   {1, 1},   {7, 7},   {30, 30},
                                                               {90, 90}, {14, 30}, {-3, 30}, {365, 30}};
  for (auto [stockee, jours] : normalisees) EXPECT_EQ(retention_jours(stockee), jours) << stockee;
}

TEST(Compteur, Lecture) {
  DossierTemporaire d;
  // A missing file is a normal start and gives the default counter, whereas malformed content
  // below is an error, unlike the history, which reads as empty.
  auto absent = charger_compteur(d / "compteur.json");
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(*absent, Compteur{});

  struct Cas {
    std::string_view contenu;
    bool ok;
    Compteur attendu;
  };
  // Absent fields keep their defaults, also at the end of an array, and unknown keys are ignored.
  // A negative or fractional count, a repeated key, a fourth array element or trailing text is
  // refused.
  const Cas cas[] = {
      {R"({"secondes": 90})", true, {"", 90, false}},
      {R"(["2025-03", 18446744073709551615])", true, {"2025-03", 18446744073709551615u, false}},
      {R"({"mois": "2025-03", "secondes": 7, "avis_demande": true, "autre": 1})", true, {"2025-03", 7, true}},
      {R"({"secondes": -1})", false, {}},
      {R"({"secondes": 1.5})", false, {}},
      {R"({"mois": "a", "mois": "b"})", false, {}},
      {R"(["2025-03", 1, true, 4])", false, {}},
      {R"({} 1)", false, {}},
  };
  for (const auto& c : cas) {
    essai::ecrire(d / "compteur.json", c.contenu);
    auto lu = charger_compteur(d / "compteur.json");
    ASSERT_EQ(lu.ok(), c.ok) << c.contenu;
    if (c.ok) {
      EXPECT_EQ(*lu, c.attendu) << c.contenu;
    } else {
      EXPECT_NE(lu.message().find("struct Compteur"), std::string::npos) << lu.message();
    }
  }
}

TEST(Compteur, EcritCeQuIlRelit) {
  DossierTemporaire d;
  const Compteur c{"2025-03", 3725, true};
  ASSERT_TRUE(enregistrer_compteur(d / "compteur.json", c).ok());
  // The counter is written indented and without a final newline, unlike the compact history.
  EXPECT_EQ(essai::lire(d / "compteur.json"),
            "{\n  \"mois\": \"2025-03\",\n  \"secondes\": 3725,\n  \"avis_demande\": true\n}");
  EXPECT_EQ(essai::mode_de(d / "compteur.json"), 0600u);
  auto lu = charger_compteur(d / "compteur.json");
  ASSERT_TRUE(lu.ok());
  EXPECT_EQ(*lu, c);
}

TEST(Compteur, AjoutDuTempsGagne) {
  struct Cas {
    Compteur avant;
    std::uint64_t gagne;
    Compteur apres;
  };
  // The flag is set only when an addition crosses 3600: 3590 + 10 sets it, but 3600 + 10 leaves it
  // false. Once true it stays true, even into a new month. The last row stops at the 64-bit
  // maximum, where wrapping would give 94.
  const Cas cas[] = {
      {{}, 30, {"2025-03", 30, false}},
      {{"2025-02", 5000, true}, 10, {"2025-03", 10, true}},      // new month: from 0, request kept
      {{"2025-02", 3000, false}, 700, {"2025-03", 700, false}},  // the old total does not count
      {{"2025-03", 3590, false}, 10, {"2025-03", 3600, true}},   // reaches one hour
      {{"2025-03", 3600, false}, 10, {"2025-03", 3610, false}},  // was already there
      {{"2025-03", 18446744073709551610u, true}, 100, {"2025-03", 18446744073709551615u, true}},
  };
  for (const auto& c : cas) EXPECT_EQ(ajouter_temps_gagne(c.avant, "2025-03", c.gagne), c.apres) << c.avant.secondes;
}

TEST(Compteur, MoisEnUtc) {
  // The two values one second apart straddle the end of a leap day. The negative one is 40 days
  // before 1970 and would otherwise fall in November 1969.
  const std::pair<std::int64_t, std::string_view> cas[] = {
      {0, "1970-01"},
      {-86400 * 40, "1970-01"},  // a clock before 1970 counts as 0
      {1709251199, "2024-02"},   // 2024-02-29T23:59:59Z
      {1709251200, "2024-03"},   // one second later
      {1709247600, "2024-02"},   // 23:00Z: already March in Paris, still February in UTC
      {253402300799, "9999-12"},
      {951782400, "2000-02"},  // 2000-02-29T00:00:00Z
  };
  for (const auto& [secondes, mois] : cas) EXPECT_EQ(mois_de(secondes), mois) << secondes;
  // The result depends on the real clock, so only its YYYY-MM shape is checked.
  EXPECT_EQ(mois_courant().size(), 7u);
  EXPECT_EQ(mois_courant()[4], '-');
}

TEST(Compteur, TempsGagne) {
  // Minutes are rounded down, and from one hour on they take two digits. Hours never turn into
  // days: 99960 s is 27 × 3600 + 2760, hence "27 h 46".
  const std::pair<std::uint64_t, std::string_view> cas[] = {
      {0, "0 min"},     {59, "0 min"},    {60, "1 min"},    {3599, "59 min"},
      {3600, "1 h 00"}, {3660, "1 h 01"}, {7500, "2 h 05"}, {99960, "27 h 46"},
  };
  for (const auto& [secondes, texte] : cas)
    EXPECT_EQ(temps_gagne_texte({"2025-03", secondes, false}, "2025-03"), texte) << secondes;
  // A total from another month shows as zero, without the stored counter having to be reset first.
  EXPECT_EQ(temps_gagne_texte({"2025-02", 99960, false}, "2025-03"), "0 min");
  EXPECT_EQ(temps_gagne_texte(Compteur{}, "2025-03"), "0 min");
}

TEST(Journal, AvecRetourLigne) {
  // Only the end gains a newline; the one between the two records is left as it is.
  EXPECT_EQ(avec_retour_ligne("{\"a\":1}\n{\"b\":2}"), "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(avec_retour_ligne(""), "\n");
}

}  // namespace
}  // namespace noyau
