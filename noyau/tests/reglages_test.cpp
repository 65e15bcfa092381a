/*
 * Checks that a settings record survives the trip to its JSON file and back, and that bad input
 * gives a precise error. Most cases go through the real file functions: contents are written to a
 * temporary folder, loaded, then compared with a record built from the defaults. The expected
 * default file doubles as the starting point for a file saved before the language choice was
 * stored. Later tests tie the modes, their shortcuts and the JSON keys together, partly at compile
 * time, and the last ones cover language codes and the lists typed as text.
 */
#include "noyau/reglages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "noyau/tests/dossier_temporaire.h"
#include "noyau/tests/reglages_imprimes.h"

namespace noyau {
namespace {

using essai::DossierTemporaire;

// Compared byte for byte with a saved file, so key order, the two-space indent, "1.0" rather than
// "1" and the lack of a final newline all count. The older-file test cuts the last key out of this
// text, so a key added after langue_choisie means changing that test too.
constexpr std::string_view fichier_par_defaut = R"({
  "raccourci": "Control+Alt+D",
  "raccourci_brut": "Control+Alt+B",
  "raccourci_lire": "Control+Alt+L",
  "raccourci_retoucher": "Control+Alt+R",
  "raccourci_note": "Control+Alt+N",
  "raccourci_pause": "Control+Alt+P",
  "raccourci_recoller": "Control+Alt+V",
  "garder_historique": true,
  "historique_jours": 30,
  "entree_apres_brut": false,
  "webhook_adresse": "",
  "webhook_dictees": false,
  "texte_en_direct": false,
  "annuler_avec_echap": true,
  "baisser_son": false,
  "remplacements": [],
  "dossier_notes": "",
  "langue": "fr",
  "micros": [],
  "vitesse_lecture": 1.0,
  "onboarding_termine": false,
  "sans_accessibilite": false,
  "lexique": [],
  "applications_exclues": [],
  "langue_interface": "",
  "langue_choisie": false
})";

// Loads contents through a file on disk rather than from memory, so that each case takes the same
// path as a real load. Each call makes its own DossierTemporaire.
Resultat<Reglages> charger_texte(std::string_view contenu) {
  DossierTemporaire d;
  essai::ecrire(d / "reglages.json", contenu);
  return charger_reglages(d / "reglages.json");
}

TEST(Reglages, LesValeursParDefautDonnentLeFichierAttendu) {
  DossierTemporaire d;
  // The "donnees" folder is not created here: saving has to create the missing parent itself.
  const auto chemin = d / "donnees/reglages.json";
  Reglages r = reglages_par_defaut();
  r.micro = "ancien micro";  // never written
  ASSERT_TRUE(enregistrer_reglages(r, chemin).ok());
  EXPECT_EQ(essai::lire(chemin), fichier_par_defaut);
  // Octal 600: the owner alone may read and write the file.
  EXPECT_EQ(essai::mode_de(chemin), 0600u);
}

TEST(Reglages, UnEnregistrementCompletFaitLAllerRetour) {
  Reglages r;
  // The values are picked to strain the writer: quotes and a backslash to escape, a line break and
  // accents in a replacement, an empty replacement, and a negative number of days that must come
  // back without being clamped.
  r.raccourci = "Super+Shift+\"D\"";
  r.garder_historique = false;
  r.historique_jours = -5;
  r.webhook_adresse = "https://exemple.fr/crochet?x=1";
  r.remplacements = {{"kiwi", "Quillora"}, {"à bientôt", "À bientôt,\nMarie"}, {"euh", ""}};
  r.dossier_notes = "/home/marie/Notes vocales";
  r.langue = "de";
  r.micros = {"Micro USB", "Casque \\ Bluetooth"};
  // 1.25 has an exact binary form, so the file shows precisely "1.25" and the reread float
  // compares equal with no tolerance.
  r.vitesse_lecture = 1.25f;
  r.onboarding_termine = true;
  r.lexique = {"Quillora", "ggml"};
  r.applications_exclues = {"1Password", "banque.fr"};
  r.langue_interface = "pt-BR";
  r.langue_choisie = true;

  DossierTemporaire d;
  ASSERT_TRUE(enregistrer_reglages(r, d / "reglages.json").ok());
  // Kept to compare with the second save below: loading a file and saving it again must not change
  // a byte.
  const std::string premier = essai::lire(d / "reglages.json");
  // Objects inside a list are spread over several lines, indented two more spaces at each level.
  EXPECT_NE(
      premier.find("\"remplacements\": [\n    {\n      \"dit\": \"kiwi\",\n      \"ecrit\": \"Quillora\"\n    },"),
      std::string::npos)
      << premier;
  EXPECT_NE(premier.find("\"historique_jours\": -5,"), std::string::npos);
  EXPECT_NE(premier.find("\"vitesse_lecture\": 1.25,"), std::string::npos);

  auto relu = charger_reglages(d / "reglages.json");
  ASSERT_TRUE(relu.ok()) << relu.message();
  EXPECT_EQ(*relu, r);
  ASSERT_TRUE(enregistrer_reglages(*relu, d / "reglages.json").ok());
  EXPECT_EQ(essai::lire(d / "reglages.json"), premier);
}

// Each field changed alone comes back from the file: a field the record's
// table lacks, or writes under another key than it reads, comes back as its
// default.
TEST(Reglages, ChaqueChampSurvitLEcritureEtLaRelecture) {
  // One row per key of the default file; a new setting needs a row here. The champ text only
  // labels failures. The old single microphone has no row because it is not written.
  const struct {
    const char* champ;
    std::function<void(Reglages&)> changer;
  } cas[] = {
      {"raccourci", [](Reglages& r) { r.raccourci = "Super+1"; }},
      {"raccourci_brut", [](Reglages& r) { r.raccourci_brut = "Super+2"; }},
      {"raccourci_lire", [](Reglages& r) { r.raccourci_lire = "Super+3"; }},
      {"raccourci_retoucher", [](Reglages& r) { r.raccourci_retoucher = "Super+4"; }},
      {"raccourci_note", [](Reglages& r) { r.raccourci_note = "Super+5"; }},
      {"raccourci_pause", [](Reglages& r) { r.raccourci_pause = "Super+6"; }},
      {"raccourci_recoller", [](Reglages& r) { r.raccourci_recoller = "Super+7"; }},
      {"garder_historique", [](Reglages& r) { r.garder_historique = false; }},
      {"historique_jours", [](Reglages& r) { r.historique_jours = 7; }},
      {"entree_apres_brut", [](Reglages& r) { r.entree_apres_brut = true; }},
      {"webhook_adresse", [](Reglages& r) { r.webhook_adresse = "https://x/y"; }},
      {"webhook_dictees", [](Reglages& r) { r.webhook_dictees = true; }},
      {"texte_en_direct", [](Reglages& r) { r.texte_en_direct = true; }},
      {"annuler_avec_echap", [](Reglages& r) { r.annuler_avec_echap = false; }},
      {"baisser_son", [](Reglages& r) { r.baisser_son = true; }},
      {"remplacements",
       [](Reglages& r) {
         r.remplacements = {{"a", "b"}};
       }},
      {"dossier_notes", [](Reglages& r) { r.dossier_notes = "/n"; }},
      {"langue", [](Reglages& r) { r.langue = "it"; }},
      {"micros", [](Reglages& r) { r.micros = {"m"}; }},
      {"vitesse_lecture", [](Reglages& r) { r.vitesse_lecture = 0.75f; }},
      {"onboarding_termine", [](Reglages& r) { r.onboarding_termine = true; }},
      {"sans_accessibilite", [](Reglages& r) { r.sans_accessibilite = true; }},
      {"lexique", [](Reglages& r) { r.lexique = {"mot"}; }},
      {"applications_exclues", [](Reglages& r) { r.applications_exclues = {"appli"}; }},
      {"langue_interface", [](Reglages& r) { r.langue_interface = "es"; }},
      {"langue_choisie", [](Reglages& r) { r.langue_choisie = true; }},
  };
  for (const auto& c : cas) {
    Reglages r;
    c.changer(r);
    // A change that left the record equal to the defaults would prove nothing: a field lost on the
    // way would come back as its default and still compare equal.
    ASSERT_NE(r, reglages_par_defaut()) << c.champ;
    auto relu = charger_texte(reglages_en_json(r));
    ASSERT_TRUE(relu.ok()) << c.champ << ": " << relu.message();
    EXPECT_EQ(*relu, r) << c.champ;
  }
}

// A failing comparison of two records shows them as their files would
// hold them, so that the field that differs can be read.
TEST(Reglages, UnEchecDeComparaisonMontreLesReglagesEnJson) {
  Reglages r = reglages_par_defaut();
  r.langue = "en";
  // GoogleTest finds PrintTo by argument-dependent lookup, which is why that function has to live
  // in the same namespace as the record.
  const std::string imprime = ::testing::PrintToString(r);
  EXPECT_EQ(imprime, reglages_en_json(r));
  EXPECT_NE(imprime.find("\"langue\": \"en\""), std::string::npos) << imprime;
}

TEST(Reglages, LectureTolerante) {
  DossierTemporaire d;
  // A file that does not exist is a normal start, not an error, and gives the defaults. A path
  // that exists but cannot be read is refused, as a later test checks.
  auto absent = charger_reglages(d / "absent.json");
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(*absent, reglages_par_defaut());

  Reglages langue_en = reglages_par_defaut();
  langue_en.langue = "en";
  // In the array form values go by position: the first two places are raccourci and
  // raccourci_brut, and the places a short array does not fill keep their defaults.
  Reglages tableau = reglages_par_defaut();
  tableau.raccourci = "A";
  tableau.raccourci_brut = "B";
  Reglages vitesse = reglages_par_defaut();
  vitesse.vitesse_lecture = 2.0f;

  struct Cas {
    std::string_view contenu;
    Reglages attendu;
  };
  // An unknown key is skipped whatever its value, even when repeated, while a repeated known key
  // is an error. A whole number is accepted for the speed. 1e39 fits a double but passes the float
  // maximum of about 3.4e38.
  const Cas cas[] = {
      {"{}", reglages_par_defaut()},
      {"[]", reglages_par_defaut()},
      {" \t\r\n{}\n   \n", reglages_par_defaut()},
      {R"({"langue": "en", "inconnu": [1, {"x": null}], "inconnu": 2})", langue_en},
      {R"(["A", "B"])", tableau},
      {R"({"vitesse_lecture": 2})", vitesse},
      // Beyond the 32-bit range: the default, so that the next save writes
      // a number again instead of null.
      {R"({"vitesse_lecture": 1e39})", reglages_par_defaut()},
  };
  for (const auto& c : cas) {
    auto r = charger_texte(c.contenu);
    ASSERT_TRUE(r.ok()) << c.contenu << " → " << r.message();
    EXPECT_EQ(*r, c.attendu) << c.contenu;
  }
}

// Whether the dictation language was chosen came later than the file: a file
// written before reads as no choice, whatever its language, and the array
// form takes it after every older field.
TEST(Reglages, LeChoixDeLaLangueDicteeSeLitAvecSonAbsence) {
  std::string ancien(fichier_par_defaut);
  // The comma before the key goes with it, since a trailing comma would be a syntax error. The
  // search text is a shorter beginning of the erased text, so both start at the same place.
  ancien.erase(ancien.find(",\n  \"langue_choisie\""), std::string_view(",\n  \"langue_choisie\": false").size());
  // These two checks make sure the cut removed the whole pair and left valid JSON, so that a
  // changed default file fails here and not in a puzzling way further down.
  ASSERT_EQ(ancien.find("langue_choisie"), std::string::npos) << ancien;
  ASSERT_TRUE(ancien.ends_with("\"langue_interface\": \"\"\n}")) << ancien;
  struct Cas {
    std::string contenu;
    std::string langue;
    bool choisie;
  };
  // Twenty-six values with the bracket left open, so that each case can close the array or add a
  // 27th. The 18th is the language, "de"; the 19th, "", is the place of the old single microphone,
  // which the array form still counts.
  const std::string positions =
      R"(["", "", "", "", "", "", "", true, 1, false, "", false, false, true, false, [], "", "de", "", [], 1.0, )"
      R"(false, false, [], [], "")";
  const Cas cas[] = {
      {ancien, "fr", false},
      {R"({"langue": "de"})", "de", false},
      {R"({"langue": "fr", "langue_choisie": true})", "fr", true},
      {positions + "]", "de", false},
      {positions + ", true]", "de", true},
  };
  for (const auto& c : cas) {
    auto r = charger_texte(c.contenu);
    ASSERT_TRUE(r.ok()) << c.contenu << " → " << r.message();
    EXPECT_EQ(r->langue, c.langue) << c.contenu;
    EXPECT_EQ(r->langue_choisie, c.choisie) << c.contenu;
  }
}

TEST(Reglages, LesErreursNommentLEnregistrementEtLaPosition) {
  struct Cas {
    std::string_view contenu;
    std::string_view message;  // whole text, or its beginning when it ends with "…"
  };
  // Columns count from 1 and point at the character where the fault is known. For the number 1.5
  // that is its last digit, column 24; for the missing `ecrit` it is the brace closing the inner
  // object, column 31; for the repeated `langue` it is the closing quote of the second key.
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds. The long array has
  // 28 values for 27 places. A byte order mark is not skipped.
  const Cas cas[] = {
      {"", "syntax error while parsing value - unexpected end of input…"},
      {"null", "invalid type: null, expected struct Reglages at line 1 column 4"},
      {"[", "syntax error while parsing value - unexpected end of input…"},
      {"{\n  \"langue\": \"fr\",\n  \"langue\": \"en\"\n}",
       "duplicate field `langue` in struct Reglages at line 3 column 10"},
      {R"({"historique_jours": 1.5})",
       "invalid type: floating point `1.5`, expected i64 (field `historique_jours` of struct Reglages) at line 1 column 24"},
      {R"({"historique_jours": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 (field `historique_jours` of struct Reglages)…"},
      {R"({"langue": null})", "invalid type: null, expected a string (field `langue` of struct Reglages)…"},
      {R"({"garder_historique": "oui"})", "invalid type: string \"oui\", expected a boolean…"},
      {"{}\n x", "trailing characters after struct Reglages at line 2 column 2"},
      {"{} {}", "trailing characters after struct Reglages at line 1 column 4"},
      {R"({"remplacements": [{"dit": "a"}]})", "missing field `ecrit` in struct Remplacement at line 1 column 31"},
      {R"({"remplacements": [{"dit": "a", "ecrit": "b", "dit": "c"}]})",
       "duplicate field `dit` in struct Remplacement…"},
      {R"({"remplacements": [["a"]]})", "invalid length 1, expected struct Remplacement with 2 elements…"},
      {R"({"remplacements": ["a"]})",
       "invalid type: string \"a\", expected struct Remplacement (field `remplacements` of struct Reglages)…"},
      {R"(["", "", "", "", "", "", "", true, 1, false, "", false, false, true, false, [], "", "fr", "", [], 1.0, false, false, [], [], "", false, 28])",
       "invalid length 28, expected struct Reglages with at most 27 elements…"},
      {"{\"langue\": \"fr\",}", "syntax error while parsing object key…"},
      {"\xEF\xBB\xBF{}", "expected value (struct Reglages) at line 1 column 1"},
  };
  for (const auto& c : cas) {
    auto r = charger_texte(c.contenu);
    ASSERT_FALSE(r.ok()) << c.contenu;
    // A shortened message is compared only by its beginning, but a position must still follow
    // somewhere. The ellipsis takes three bytes in UTF-8, so its length is taken from the string
    // and not assumed to be 1.
    if (c.message.ends_with("…")) {
      std::string_view debut = c.message.substr(0, c.message.size() - std::string_view("…").size());
      EXPECT_TRUE(r.message().starts_with(debut)) << c.contenu << " → " << r.message();
      EXPECT_NE(r.message().find(" at line "), std::string::npos) << r.message();
    } else {
      EXPECT_EQ(r.message(), c.message) << c.contenu;
    }
  }
}

TEST(Reglages, LAncienMicroDevientLaListe) {
  struct Cas {
    std::string_view contenu;
    std::vector<std::string> micros;
  };
  // The old value becomes a one-entry list only when it is not blank and the list is empty;
  // otherwise the list wins. With "Yeti" and ["Casque"], only "Casque" remains. In the array form
  // the old value sits in 19th place.
  const Cas cas[] = {
      {R"({"micro": " Yeti "})", {" Yeti "}},  // kept as stored
      {R"({"micro": "  \t"})", {}},
      {R"({"micro": "Yeti", "micros": ["Casque"]})", {"Casque"}},
      {R"({"micro": "Yeti", "micros": []})", {"Yeti"}},
      {R"(["", "", "", "", "", "", "", true, 1, false, "", false, false, true, false, [], "", "fr", "Yeti"])",
       {"Yeti"}},
  };
  for (const auto& c : cas) {
    auto r = charger_texte(c.contenu);
    ASSERT_TRUE(r.ok()) << c.contenu << " → " << r.message();
    EXPECT_EQ(r->micros, c.micros) << c.contenu;
    // The old field is emptied after loading in each case, even when its value was not used, so
    // the list is the one place left to read.
    EXPECT_EQ(r->micro, "") << c.contenu;
  }
  DossierTemporaire d;
  ASSERT_TRUE(enregistrer_reglages(*charger_texte(R"({"micro": "Yeti"})"), d / "r.json").ok());
  // The closing quote is part of the search, otherwise the "micros" key would match.
  EXPECT_EQ(essai::lire(d / "r.json").find("\"micro\""), std::string::npos);
}

TEST(Reglages, UneVitesseNonFinieNEstJamaisEcriteNull) {
  DossierTemporaire d;
  Reglages r;
  // JSON has no number for infinity, so saving writes 1.0 in its place, and the file stays
  // loadable.
  r.vitesse_lecture = std::numeric_limits<float>::infinity();
  ASSERT_TRUE(enregistrer_reglages(r, d / "r.json").ok());
  EXPECT_NE(essai::lire(d / "r.json").find("\"vitesse_lecture\": 1.0,"), std::string::npos);
  auto relu = charger_reglages(d / "r.json");
  ASSERT_TRUE(relu.ok()) << relu.message();
  EXPECT_EQ(relu->vitesse_lecture, 1.0f);
}

TEST(Reglages, UnFichierIllisibleEstUneErreur) {
  DossierTemporaire d;
  // A folder stands at the file's path: something exists there, so the answer must be an error and
  // not the defaults.
  std::filesystem::create_directories(d / "reglages.json");
  EXPECT_FALSE(charger_reglages(d / "reglages.json").ok());
  // 0xE7 is "ç" in Latin-1, but in UTF-8 it opens a three-byte sequence that the next letter does
  // not continue. That letter is written \x61 because a hex escape takes in as many hex digits as
  // follow: a plain "a" would join the E7.
  essai::ecrire(d / "latin1.json", "{\"langue\": \"fran\xE7\x61is\"}");
  EXPECT_FALSE(charger_reglages(d / "latin1.json").ok());
}

TEST(Reglages, UnEchecDEcritureEstRenduEtRienNEstEcrit) {
  DossierTemporaire d;
  // An ordinary file takes the name the parent folder needs, so the folder cannot be created. The
  // error must name the path, and that file must keep its contents.
  essai::ecrire(d / "donnees", "un fichier, pas un dossier");
  auto r = enregistrer_reglages(reglages_par_defaut(), d / "donnees/reglages.json");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("donnees"), std::string::npos) << r.message();
  EXPECT_EQ(essai::lire(d / "donnees"), "un fichier, pas un dossier");
}

TEST(Modes, NomsEtRaccourcis) {
  const std::pair<std::string_view, Mode> noms[] = {
      {"dicter", Mode::dicter}, {"brut", Mode::brut},   {"lire", Mode::lire},         {"retoucher", Mode::retoucher},
      {"noter", Mode::noter},   {"pause", Mode::pause}, {"recoller", Mode::recoller},
  };
  Reglages r;
  for (const auto& [nom, mode] : noms) {
    EXPECT_EQ(mode_depuis_nom(nom), mode) << nom;
    EXPECT_EQ(nom_du_mode(mode), nom);
    // Each shortcut carries its mode's name, so the checks after the loops can tell which field
    // received it.
    ranger_raccourci(r, mode, std::string("Ctrl+") + std::string(nom));
  }
  // Names match exactly: no change of case, no trimming, and no match for an unknown or empty
  // name.
  for (std::string_view autre : {"Dicter", " dicter", "publication", ""})
    EXPECT_EQ(mode_depuis_nom(autre), std::nullopt) << autre;
  EXPECT_EQ(r.raccourci, "Ctrl+dicter");
  // The mode is called "noter" but its field ends in "note", so the field cannot be derived from
  // the mode's name.
  EXPECT_EQ(r.raccourci_note, "Ctrl+noter");
  EXPECT_EQ(r.raccourci_recoller, "Ctrl+recoller");
}

// A member's key is asked of the compiler: a member with no key of its own
// (the legacy microphone) cannot be asked at all.
template <auto membre>
concept cle_demandable = requires {
  cle_reglage<membre>();
};
static_assert(cle_reglage<&Reglages::langue_choisie>() == "langue_choisie");
static_assert(cle_demandable<&Reglages::baisser_son>);
// This holds only if cle_reglage refuses the member in its declaration: a failure inside its body
// would not make the concept false.
static_assert(!cle_demandable<&Reglages::micro>);

// The file's table and the key table agree: every field of a member stands
// under that member's key, in the same order, and no member is left out.
TEST(Modes, LaTableDuFichierSuitLesCles) {
  // Members have different types, so each one is represented by an untyped address that serves as
  // its identity, paired with its key.
  std::vector<std::pair<const void*, std::string_view>> du_fichier, des_cles;
  // Rows with a null membre have no identity to compare and are left out.
  for (const auto& champ : champs_reglages())
    if (champ.membre != nullptr) du_fichier.emplace_back(champ.membre, champ.cle);
  // The tuple is indexed at compile time, which a plain loop cannot do. The fold over the comma
  // operator runs from left to right, so the keys are added in table order, which the comparison
  // below depends on.
  [&]<std::size_t... i>(std::index_sequence<i...>) {
    (des_cles.emplace_back(json::identite_membre<std::get<i>(cles_reglages).membre>(), std::get<i>(cles_reglages).cle),
     ...);
  }
  (std::make_index_sequence<nombre_de_cles>{});
  EXPECT_EQ(du_fichier, des_cles);
}

// Each mode's shortcut goes to that mode's key in the file.
TEST(Modes, ChaqueRaccourciSousLaCleDeSonMode) {
  // Written out by hand, so that a shortcut stored in the wrong field shows up even if it survives
  // a save and a load.
  const std::pair<Mode, std::string_view> cles[] = {
      {Mode::dicter, cle_reglage<&Reglages::raccourci>()},
      {Mode::brut, cle_reglage<&Reglages::raccourci_brut>()},
      {Mode::lire, cle_reglage<&Reglages::raccourci_lire>()},
      {Mode::retoucher, cle_reglage<&Reglages::raccourci_retoucher>()},
      {Mode::noter, cle_reglage<&Reglages::raccourci_note>()},
      {Mode::pause, cle_reglage<&Reglages::raccourci_pause>()},
      {Mode::recoller, cle_reglage<&Reglages::raccourci_recoller>()},
  };
  Reglages r;
  for (Mode mode : tous_les_modes) ranger_raccourci(r, mode, "Ctrl+" + std::string(nom_du_mode(mode)));
  const auto fichier = json::analyser(reglages_en_json(r), "reglages");
  ASSERT_TRUE(fichier.ok()) << fichier.message();
  for (const auto& [mode, cle] : cles) {
    const json::Valeur* v = json::membre(*fichier, cle);
    // Stops before the pointer is used: a key absent from the file gives null.
    ASSERT_NE(v, nullptr) << cle;
    EXPECT_EQ(json::lire_texte(*v), "Ctrl+" + std::string(nom_du_mode(mode))) << cle;
  }
}

TEST(Modes, CodeDeLangue) {
  // Codes are matched exactly and anything else falls back to "fr": "PT" is not lowered, " en" is
  // not trimmed, and "pt-br" is not cut down to "pt". "auto" is accepted as it is.
  const std::pair<std::string_view, std::string_view> cas[] = {
      {"pt", "pt"}, {"PT", "fr"}, {"auto", "auto"}, {"en", "en"},  {"nl", "nl"},
      {"fr", "fr"}, {"", "fr"},   {"pt-br", "fr"},  {" en", "fr"}, {"ja", "fr"},
  };
  for (const auto& [code, attendu] : cas) EXPECT_EQ(code_langue_dictee(code), attendu) << code;
}

TEST(ListesDepuisTexte, LexiqueEtApplications) {
  const std::string l80(80, 'x'), l81(81, 'y');
  // The first spelling of a repeated entry is kept, blank lines go, and the carriage return is
  // trimmed. An entry of 81 characters is dropped whole, not cut to 80.
  EXPECT_EQ(liste_depuis_texte("Kiwi\r\nkiwi\n\n  Mangue \n" + l81 + "\n" + l80),
            (std::vector<std::string>{"Kiwi", "Mangue", l80}));
  // Characters, not bytes: 80 accented letters stay.
  std::string accents;
  // Each "é" takes two bytes, so this entry is 160 bytes long but 80 characters.
  for (int i = 0; i < 80; ++i) accents += "é";
  EXPECT_EQ(liste_depuis_texte(accents).size(), 1u);
  // Repeats are found without regard to case beyond ASCII, and trimming also removes the no-break
  // space and the em space.
  EXPECT_EQ(liste_depuis_texte("Été\nÉTÉ\n\u00A0été\u2003"), std::vector<std::string>{"Été"});

  // The 500-entry cap comes before the length filter: 300 two-letter entries
  // take their place among the first 500, leaving 200 long ones.
  std::string texte;
  // Two letters counted in base 26, from "aa" to "ln" for i = 299, so the 300 entries all differ
  // and none is lost as a repeat before the cap.
  for (int i = 0; i < 300; ++i) texte += std::string{char('a' + i / 26), char('a' + i % 26), '\n'};
  for (int i = 0; i < 300; ++i) texte += "appli" + std::to_string(i) + "\n";
  EXPECT_EQ(liste_depuis_texte(texte).size(), 500u);
  const auto applis = applications_depuis_texte(texte);
  ASSERT_EQ(applis.size(), 200u);
  EXPECT_EQ(applis.front(), "appli0");
  // Order is kept: of the 600 lines the first 500 stay, 300 short ones and appli0 to appli199, and
  // then the short ones are removed.
  EXPECT_EQ(applis.back(), "appli199");
  EXPECT_EQ(applications_depuis_texte("ab\nbanque\n"), std::vector<std::string>{"banque"});
  EXPECT_EQ(applications_depuis_texte("1P\nSlack"), std::vector<std::string>{"Slack"});
}

}  // namespace
}  // namespace noyau
