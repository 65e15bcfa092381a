/*
 * Checks the journal, the time-saved counter and the history purge by running them on real files
 * in a temporary folder. A test that needs files builds a Fixture and passes the result of suivi()
 * to the function under test: a folder, a virtual clock, a settings file and two callbacks that
 * count their calls. It then reads back what was left on disk, so content, size and access mode
 * are checked together. Where a month or an age matters, the dates come from the fixture's clock,
 * so the real date has no effect on the outcome.
 */
#include "app/flux/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "noyau/historique.h"
#include "noyau/reglages.h"
#include "noyau/tests/dossier_temporaire.h"
#include "noyau/tests/faux_debordements.h"

namespace {

using noyau::essai::DossierTemporaire;
using noyau::essai::lire;
using noyau::json::Valeur;

// A parse failure is recorded without stopping the test, since gtest's ASSERT macros can't be used
// in a function that returns a value. The caller then goes on with a default Valeur.
Valeur analyser(std::string_view texte) {
  auto v = noyau::json::analyser(texte, "entrée");
  EXPECT_TRUE(v.ok()) << v.message();
  return v.ok() ? *v : Valeur{};
}

// The Suivi made here points at this object's clock and settings, and its callbacks capture this,
// so it must not outlive the fixture, and the fixture must stay where it was built. Every call to
// suivi() makes a new Suivi, but the counters are shared: avis and ouvertures add up over all the
// calls of one test.
struct Fixture {
  DossierTemporaire dossier;
  plateforme::HorlogeVirtuelle horloge;
  int avis = 0, ouvertures = 0;
  app::FichierReglages reglages{[this] { return std::optional<std::filesystem::path>(dossier.chemin()); }};
  app::Suivi suivi() {
    app::Suivi s;
    s.dossier = dossier.chemin();
    s.horloge = &horloge;
    s.reglages = &reglages;
    s.lever_avis = [this] { ++avis; };
    s.ouvrir_reglages = [this] { ++ouvertures; };
    return s;
  }
};

// --- the journal line -------------------------------------------------------------

TEST(Journal, LigneDeDicteeTrieeSansTexte) {
  // A dictation job's entry, handed in unsorted and with what the journal
  // must never keep: the dictated text and the screen text.
  Valeur entree = analyser(
      R"({"texte":"Bonjour Marc","mode":"dicter","langue":"fr","contexte_caracteres":120,)"
      R"("ecran":"mail de Marc","fournisseur":"OpenRouter","transcription_s":0.5,)"
      R"("redaction_s":null,"jetons_entree":900,"jetons_sortie":40,"erreur_lecture":null,)"
      R"("collage_verifie":true,"app_reactivee":false,"touches_tenues":false,"saisie_securisee":false,)"
      R"("champ_role_apres":"entry","champ_car_avant":0,"champ_car_apres":12})");
  // These two are added after parsing because JSON has no way to write NaN. 10.4f is a float,
  // whose nearest value widened to double prints as 10.399999618530273; NaN is expected as null.
  entree.membres.emplace_back("duree_dictee_s", app::nombre_journal(10.4f));
  entree.membres.emplace_back("duree_appui_s", app::nombre_journal(std::nanf("")));
  // Keys come out in byte order, so champ_car_apres comes before champ_car_avant. Fields that are
  // null on input, such as redaction_s, stay in the line as null instead of being dropped.
  EXPECT_EQ(app::ligne_journal(entree),
            R"({"app_reactivee":false,"champ_car_apres":12,"champ_car_avant":0,"champ_role_apres":"entry",)"
            R"("collage_verifie":true,"contexte_caracteres":120,"duree_appui_s":null,)"
            R"("duree_dictee_s":10.399999618530273,"erreur_lecture":null,"fournisseur":"OpenRouter",)"
            R"("jetons_entree":900,"jetons_sortie":40,"langue":"fr","mode":"dicter","redaction_s":null,)"
            R"("saisie_securisee":false,"touches_tenues":false,"transcription_s":0.5})");
  EXPECT_EQ(app::nombre_journal(std::numeric_limits<float>::infinity()).sorte, Valeur::Sorte::nul);
}

// Rows pair a raw entry with the line expected from it. An error's text is reduced to a flag,
// because the message could quote what was dictated.
TEST(Journal, Filtre) {
  struct Cas {
    const char* entree;
    const char* ligne;
  };
  // When erreur and erreur_survenue are both given, one key remains and the error wins over the
  // false. erreur_lecture is dropped when it holds text but kept when it is false. An entry left
  // with no field still gives a line, {}, and a top-level array goes through unchanged.
  const Cas cas[] = {
      {R"({"erreur":"transcription impossible : x"})", R"({"erreur_survenue":true})"},
      {R"({"erreur_survenue":false,"erreur":"x"})", R"({"erreur_survenue":true})"},
      {R"({"erreur_lecture":"accessibilite-refusee","mode":"brut"})", R"({"mode":"brut"})"},
      {R"({"erreur_lecture":false})", R"({"erreur_lecture":false})"},
      {R"({"mode":"lire","caracteres":12})", R"({"caracteres":12,"mode":"lire"})"},
      {R"({"refus":"accessibilite"})", "{}"},
      {R"({"erreur_collage":"texte collé : Bonjour"})", "{}"},
      {R"([1,"deux",null])", R"([1,"deux",null])"},
  };
  for (const Cas& c : cas) EXPECT_EQ(app::ligne_journal(analyser(c.entree)), c.ligne) << c.entree;
}

TEST(Journal, FichierPriveEtAjouts) {
  Fixture f;
  app::journaliser(f.suivi(), analyser(R"({"erreur":"x"})"));
  EXPECT_EQ(noyau::essai::mode_de(f.dossier / "journal.jsonl"), 0600u);
  // A journal left wider by someone else is narrowed.
  ::chmod((f.dossier / "journal.jsonl").c_str(), 0644);
  // This second append has to do two things: add its line after the first without touching it, and
  // bring the mode back from 0644 to 0600.
  app::journaliser(f.suivi(), analyser(R"({"mode":"lire","caracteres":3})"));
  EXPECT_EQ(lire(f.dossier / "journal.jsonl"), "{\"erreur_survenue\":true}\n{\"caracteres\":3,\"mode\":\"lire\"}\n");
  EXPECT_EQ(noyau::essai::mode_de(f.dossier / "journal.jsonl"), 0600u);
}

// Tries both sides of the limit: a file that reaches exactly 1,000,000 bytes is left whole, and
// one byte more cuts it down to at most 500,000.
TEST(Journal, CoupeAuDelaDUnMillionDOctets) {
  const Valeur entree = analyser(R"({"mode":"lire","caracteres":3})");
  // This line is 31 bytes with its newline, so the file before the append must be 999,969 bytes
  // for the first case and 999,970 for the second.
  const std::string nouvelle = app::ligne_journal(entree) + "\n";
  FAUX_DEBORDEMENTS_DEBUT
  const std::string ancienne = std::string(99, 'a') + "\n";  // 100 bytes a line
  FAUX_DEBORDEMENTS_FIN
  for (std::size_t exces : {0, 1}) {
    Fixture f;
    // Lines of 100 bytes, the oldest one shortened so that the file after the
    // append is exactly 1,000,000 bytes (+ exces).
    const std::size_t avant = 1'000'000 + exces - nouvelle.size();
    // For 999,969 bytes this gives 9,999 full lines, and the remaining 69 bytes become the
    // shortened first line: 68 letters and a newline.
    const std::size_t pleines = avant / 100;
    // The newline counts in the remainder, hence the minus one. The 99 keeps a remainder of zero
    // from wrapping round to a huge unsigned length; the next line then empties the string, as no
    // short line is needed.
    std::string contenu = std::string(avant % 100 == 0 ? 99 : avant % 100 - 1, 'p') + "\n";
    if (avant % 100 == 0) contenu.clear();
    for (std::size_t i = 0; i < pleines; ++i) contenu += ancienne;
    ASSERT_EQ(contenu.size(), avant);
    noyau::essai::ecrire(f.dossier / "journal.jsonl", contenu);
    app::journaliser(f.suivi(), entree);
    const std::string apres = lire(f.dossier / "journal.jsonl");
    // Exactly at the limit nothing is cut, so the size alone settles this case.
    if (exces == 0) {
      EXPECT_EQ(apres.size(), 1'000'000u);
      continue;
    }
    // The newest line and as many whole older lines as fit in 500,000.
    const std::size_t gardees = (500'000 - nouvelle.size()) / 100;
    // (500,000 - 31) / 100 gives 4,999 older lines, so the trimmed file is 499,900 + 31 = 499,931
    // bytes. A 5,000th line would pass 500,000, and no line is kept in part.
    std::string attendu;
    for (std::size_t i = 0; i < gardees; ++i) attendu += ancienne;
    EXPECT_EQ(apres.size(), attendu.size() + nouvelle.size());
    // Compared with == inside EXPECT_TRUE so that a failure doesn't print two texts of half a
    // megabyte.
    EXPECT_TRUE(apres == attendu + nouvelle);
    EXPECT_EQ(noyau::essai::mode_de(f.dossier / "journal.jsonl"), 0600u);
  }
}

// Two limits of the trimming: the newest line is kept even when it is larger than the size aimed
// at, and a file that isn't valid UTF-8 gets its new line but is not cut.
TEST(Journal, CoupeGardeLaDerniereLigneEtLaisseUnFichierIllisible) {
  {
    Fixture f;
    FAUX_DEBORDEMENTS_DEBUT
    noyau::essai::ecrire(f.dossier / "journal.jsonl", std::string(600'000, 'a') + "\r\n");
    FAUX_DEBORDEMENTS_FIN
    Valeur enorme;
    // The new line alone passes 600,000 bytes. With the 600,002 already there the file goes over
    // 1,000,000, the older line is dropped, and the newest stays whole although it exceeds
    // 500,000.
    enorme.sorte = Valeur::Sorte::objet;
    Valeur langue;
    langue.sorte = Valeur::Sorte::texte;
    langue.texte = std::string(600'000, 'x');
    enorme.membres.emplace_back("langue", langue);
    app::journaliser(f.suivi(), enorme);
    EXPECT_EQ(lire(f.dossier / "journal.jsonl"), app::ligne_journal(enorme) + "\n");
  }
  {
    Fixture f;
    FAUX_DEBORDEMENTS_DEBUT
    const std::string illisible = std::string(1'000'000, '\xff') + "\n";
    FAUX_DEBORDEMENTS_FIN
    noyau::essai::ecrire(f.dossier / "journal.jsonl", illisible);
    app::journaliser(f.suivi(), analyser(R"({"mode":"brut"})"));
    // The file grows from 1,000,001 to 1,000,017 bytes: the 16 new ones are added and nothing is
    // removed, although the total is past the limit.
    EXPECT_EQ(lire(f.dossier / "journal.jsonl").size(), illisible.size() + std::string("{\"mode\":\"brut\"}\n").size());
  }
}

// A line a full disk cut midway, inside a character: the next line goes on
// a line of its own, and the trimming goes on (the cut line dropped), where
// the cut once stopped it for good.
TEST(Journal, UneLigneCoupeeNArretePasLaCoupe) {
  const Valeur entree = analyser(R"({"mode":"lire","caracteres":3})");
  const std::string nouvelle = app::ligne_journal(entree) + "\n";
  // The small file stays under the limit, so its cut line remains and only gains a newline. The
  // large one is trimmed, and neither its line of a million letters nor the cut line is kept.
  for (const bool gros : {false, true}) {
    SCOPED_TRACE(gros ? "past the trimming size" : "small");
    Fixture f;
    FAUX_DEBORDEMENTS_DEBUT
    std::string avant = gros ? std::string(1'000'000, 'a') + "\n" : std::string();
    FAUX_DEBORDEMENTS_FIN
    avant += "{\"fournisseur\":\"\xC3";
    noyau::essai::ecrire(f.dossier / "journal.jsonl", avant);
    app::journaliser(f.suivi(), entree);
    const std::string apres = lire(f.dossier / "journal.jsonl");
    EXPECT_EQ(apres, gros ? nouvelle : avant + "\n" + nouvelle);
    // The file now ends with a newline, so this append must not add another: a blank line between
    // the two entries would fail the comparison.
    app::journaliser(f.suivi(), entree);
    EXPECT_EQ(lire(f.dossier / "journal.jsonl"), apres + nouvelle);
  }
}

// --- the time-saved counter ---------------------------------------------------------

std::string mots(int n) {
  std::string t;
  // Words are separated in turn by a no-break space, a tab, and a newline followed by a space. The
  // counter must take each of them as a break, and the last pair as a single one.
  for (int i = 0; i < n; ++i) t += i % 3 == 0 ? "mot\u00A0" : (i % 3 == 1 ? "été\t" : "x\n ");
  return t;
}

// Typing is reckoned at 1.5 s a word, and the recording is rounded to whole seconds before it is
// taken off: 30 words and 10.4 s give 45 - 10 = 35, while 10.5 s rounds to 11 and gives 34.
// Negative and NaN durations count as zero; an infinite one leaves nothing gained.
TEST(Compteur, SecondesGagnees) {
  struct Cas {
    int mots;
    float duree;
    std::uint64_t gagne;
  };
  // clang-format off
  const Cas cas[] = {
      {30, 10.4f, 35},  // 45 s of typing less 10 s of recording
      {5, 12.0f, 0},    // recording longer than typing: nothing, not negative
      {30, 10.5f, 34},  // halves away from zero
      {30, -3.0f, 45},
      {30, std::nanf(""), 45},
      {30, std::numeric_limits<float>::infinity(), 0},
      {0, 0.0f, 0},
      {3, 0.0f, 4},  // 4.5 rounded down
  };
  // clang-format on
  EXPECT_EQ(app::nombre_mots(" un\u2003deux\u00A0\u00A0trois\r\nquatre "), 4u);
  // A new folder for each row makes the counter start from nothing, so the stored total is that
  // row's gain alone.
  for (const Cas& c : cas) {
    Fixture f;
    app::compter_temps_gagne(f.suivi(), mots(c.mots), c.duree);
    auto compteur = noyau::charger_compteur(f.dossier / "compteur.json");
    ASSERT_TRUE(compteur.ok()) << compteur.message();
    EXPECT_EQ(compteur->secondes, c.gagne) << c.mots << " words, " << c.duree << " s";
    EXPECT_EQ(noyau::essai::mode_de(f.dossier / "compteur.json"), 0600u);
  }
}

// The notice and the settings window come when the total passes one hour, and the stored flag
// keeps them from coming again, even in a later month.
TEST(Compteur, AvisUneSeuleFoisEtMoisSuivant) {
  Fixture f;
  // Read from the virtual clock at each call, so its answer changes once the clock is moved
  // forward below.
  const auto mois = [&] {
    return noyau::mois_de(
        std::chrono::duration_cast<std::chrono::seconds>(f.horloge.date().time_since_epoch()).count());
  };
  // Starts ten seconds short of 3,600. Forty words are 60 s of typing less 10 s of recording, so
  // the next call adds 50 and ends at 3,640.
  ASSERT_TRUE(noyau::enregistrer_compteur(f.dossier / "compteur.json", {mois(), 3590, false}).ok());
  app::compter_temps_gagne(f.suivi(), mots(40), 10.0f);  // +50
  EXPECT_EQ(*noyau::charger_compteur(f.dossier / "compteur.json"), (noyau::Compteur{mois(), 3640, true}));
  EXPECT_EQ(f.avis, 1);
  EXPECT_EQ(f.ouvertures, 1);

  // The total is still above the hour, but the flag is already set, so the window is not opened
  // again.
  app::compter_temps_gagne(f.suivi(), mots(40), 10.0f);
  EXPECT_EQ(f.ouvertures, 1);

  const std::string ancien = mois();
  // 32 days are longer than any month, so the month changes whatever day the clock started on.
  f.horloge.avancer(std::chrono::hours(24 * 32));
  ASSERT_NE(mois(), ancien);
  app::compter_temps_gagne(f.suivi(), mots(40), 10.0f);
  // A new month drops the old seconds, leaving just the 50 of this call, but carries the flag
  // over.
  EXPECT_EQ(*noyau::charger_compteur(f.dossier / "compteur.json"), (noyau::Compteur{mois(), 50, true}));
  EXPECT_EQ(f.ouvertures, 1);
}

// The hour passed with no way to open the settings window given: the
// program stops naming it, rather than a feedback request nobody sees.
TEST(CompteurDeathTest, TheHourPassedWithoutTheWindowsMeansStopsWithItsName) {
  // In this style gtest runs the test binary again for the statement that must die, instead of
  // only forking, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Fixture f;
  // Seeded just under the hour so that the 50 s gained below cross it; the missing callback is
  // needed only then.
  ASSERT_TRUE(noyau::enregistrer_compteur(
                  f.dossier / "compteur.json",
                  {noyau::mois_de(
                       std::chrono::duration_cast<std::chrono::seconds>(f.horloge.date().time_since_epoch()).count()),
                   3590, false})
                  .ok());
  // lever_avis is given, so the callback named in the expected message is the one left out.
  EXPECT_DEATH(
      {
        app::Suivi s;  // no way to open the settings window
        s.dossier = f.dossier.chemin();
        s.horloge = &f.horloge;
        s.lever_avis = [] {};
        app::compter_temps_gagne(s, mots(40), 10.0f);
      },
      "moyen du bureau non fourni : suivi.ouvrir_reglages");
}

TEST(Compteur, MoisAncienOuFichierIllisibleRepartDeZero) {
  // A counter from another month and a file that doesn't parse end the same way: the old content
  // is replaced and the count is 45 - 10 = 35, not 3,035.
  for (const char* contenu : {R"({"mois":"2001-01","secondes":3000,"avis_demande":false})", "pas du json"}) {
    Fixture f;
    noyau::essai::ecrire(f.dossier / "compteur.json", contenu);
    app::compter_temps_gagne(f.suivi(), mots(30), 10.4f);
    auto compteur = noyau::charger_compteur(f.dossier / "compteur.json");
    ASSERT_TRUE(compteur.ok()) << contenu;
    EXPECT_EQ(compteur->secondes, 35u) << contenu;
    EXPECT_FALSE(compteur->avis_demande);
    EXPECT_EQ(f.ouvertures, 0);
  }
}

// --- the history purge -----------------------------------------------------------------

TEST(Historique, PurgeSelonLaRetention) {
  struct Cas {
    const char* reglages;  // null: no readable settings
    std::size_t gardees;
  };
  // Entries half a day, 10, 40 and 100 days old.
  const Cas cas[] = {{"0", 4}, {"1", 1}, {"7", 1}, {"14", 2}, {"90", 3}, {nullptr, 2}};
  // A retention of 0 keeps everything. Otherwise entries older than that many days go: 14 keeps
  // those of half a day and 10 days, 90 also the one of 40. Unreadable settings don't stop the
  // purge, and two entries remain, as with 14.
  for (const Cas& c : cas) {
    Fixture f;
    const auto maintenant = f.horloge.date();
    std::vector<noyau::Dictee> dictees;
    // Listed newest first. The product is cast because std::chrono::seconds takes whole numbers:
    // half a day becomes 43,200 s.
    for (double jours : {0.5, 10.0, 40.0, 100.0})
      dictees.push_back({noyau::heure_locale(maintenant - std::chrono::seconds(static_cast<long>(jours * 86400))),
                         "dicter", "texte"});
    noyau::essai::ecrire(app::chemin_historique(f.suivi()), noyau::historique_en_json(dictees));
    if (c.reglages != nullptr) {
      noyau::Reglages r = noyau::reglages_par_defaut();
      r.historique_jours = std::stoll(c.reglages);
      ASSERT_TRUE(noyau::enregistrer_reglages(r, f.dossier / "reglages.json").ok());
    } else {
      noyau::essai::ecrire(f.dossier / "reglages.json", "{");
    }
    app::purger_historique(f.suivi());
    const auto restantes = noyau::charger_historique(app::chemin_historique(f.suivi()));
    EXPECT_EQ(restantes.size(), c.gardees) << (c.reglages ? c.reglages : "unreadable");
    // The purge removes from the old end, so what remains must equal the start of the original
    // list, in the same order.
    for (std::size_t i = 0; i < restantes.size(); ++i) EXPECT_EQ(restantes[i], dictees[i]);
  }
}

}  // namespace
