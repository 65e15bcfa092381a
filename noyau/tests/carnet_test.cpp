/*
 * Checks a book of writer profiles: its JSON file, the older single-profile file it replaces, and
 * the edits made to it in memory. The file tests put text into a temporary folder, read it through
 * `lire_dans` and compare the book, the text or the error message. The editing tests start from
 * `carnet_de` and also look at what a refusal leaves behind. Two rules run through them: a loaded
 * book has at least one signatory, and its active index points at an existing one.
 */
#include "noyau/carnet.h"

#include <gtest/gtest.h>

#include <functional>

#include "noyau/tests/dossier_temporaire.h"

namespace noyau {
namespace {

using essai::DossierTemporaire;

// The first name is derived from the label, so a test can tell whose profile it got: "B" has
// "prénom de B". `actif` is stored unchecked.
Carnet carnet_de(std::initializer_list<std::string_view> libelles, std::uint64_t actif = 0) {
  Carnet c;
  c.actif = actif;
  for (auto l : libelles) {
    Signataire s;
    s.libelle = std::string(l);
    s.profil.prenom = "prénom de " + std::string(l);
    c.signataires.push_back(std::move(s));
  }
  return c;
}

// The first path is the current file; the second is the older single profile, which counts only
// when the first is absent.
Resultat<Carnet> lire_dans(const DossierTemporaire& d) { return lire_carnet(d / "profils.json", d / "profil.json"); }

// A book with every kind of field: written, read back and written again,
// byte for byte.
constexpr std::string_view fichier_complet = R"({
  "actif": 1,
  "signataires": [
    {
      "libelle": "Moi",
      "profil": {
        "prenom": "",
        "nom": "",
        "signature": "",
        "ajouter_signature": false,
        "formule_par_messagerie": false,
        "exemples": [],
        "contacts": [],
        "consignes": ""
      }
    },
    {
      "libelle": "Travail « pro »",
      "profil": {
        "prenom": "Marie",
        "nom": "Curie",
        "signature": "Marie Curie\nLaboratoire \"Radium\"",
        "ajouter_signature": true,
        "formule_par_messagerie": false,
        "exemples": [
          "Bonjour Paul,\n\nMerci !"
        ],
        "contacts": [
          {
            "prenom": "Paul",
            "nom": "Langevin",
            "email": "paul@exemple.fr",
            "tutoie": true
          }
        ],
        "tutoie": [
          "Pierre Curie"
        ],
        "consignes": "Phrases courtes.",
        "styles": [
          {
            "nom": "LinkedIn",
            "sites": [
              "linkedin",
              "com.linkedin"
            ],
            "exemples": [],
            "consignes": "Ton posé."
          }
        ]
      }
    }
  ]
})";

TEST(Carnet, LeFichierFaitLAllerRetourOctetPourOctet) {
  DossierTemporaire d;
  essai::ecrire(d / "profils.json", fichier_complet);
  auto c = lire_dans(d);
  ASSERT_TRUE(c.ok()) << c.message();
  EXPECT_EQ(c->actif, 1u);
  ASSERT_EQ(c->signataires.size(), 2u);
  EXPECT_EQ(c->signataires[1].profil.styles.at(0).sites.at(1), "com.linkedin");
  // Equality also fixes the key order and which empty lists are written: "Moi" shows `exemples`
  // and `contacts` as [] but has no `tutoie` or `styles` key, as these are left out when empty.
  EXPECT_EQ(carnet_en_json(*c), fichier_complet);

  // The folder `sous` does not exist yet, so the write has to create it.
  ASSERT_TRUE(ecrire_carnet(d / "sous/profils.json", *c).ok());
  EXPECT_EQ(essai::lire(d / "sous/profils.json"), fichier_complet);
  EXPECT_EQ(essai::mode_de(d / "sous/profils.json"), 0600u);
}

// Each field of the book, of a profile, a contact and a style changed alone
// comes back from the file: a field a record's table lacks, or writes under
// another key than it reads, comes back as its default.
TEST(Carnet, ChaqueChampSurvitLEcritureEtLaRelecture) {
  // Built anew for each case, so changes do not add up. Two signatories are needed for an `actif`
  // of 1 to survive loading, which pulls an index past the end back into range; the default
  // contact and style give later cases an element to change.
  const auto depart = [] {
    Carnet c = carnet_de({"Moi", "Autre"});
    c.signataires[1].profil.contacts = {Contact{}};
    c.signataires[1].profil.styles = {Style{}};
    return c;
  };
  // The explicit reference return matters: without it the lambda would give back a copy of the
  // profile.
  const auto profil = [](Carnet& c) -> Profil& { return c.signataires[1].profil; };
  const struct {
    const char* champ;
    std::function<void(Carnet&)> changer;
  } cas[] = {
      {"actif", [](Carnet& c) { c.actif = 1; }},
      {"libelle", [](Carnet& c) { c.signataires[1].libelle = "Bureau"; }},
      {"prenom", [&](Carnet& c) { profil(c).prenom = "Marie"; }},
      {"nom", [&](Carnet& c) { profil(c).nom = "Curie"; }},
      {"signature", [&](Carnet& c) { profil(c).signature = "M.\nC."; }},
      {"ajouter_signature", [&](Carnet& c) { profil(c).ajouter_signature = true; }},
      {"formule_par_messagerie", [&](Carnet& c) { profil(c).formule_par_messagerie = true; }},
      {"exemples", [&](Carnet& c) { profil(c).exemples = {"Bonjour"}; }},
      {"tutoie", [&](Carnet& c) { profil(c).tutoie = {"Paul Langevin"}; }},
      {"consignes", [&](Carnet& c) { profil(c).consignes = "Court."; }},
      {"contact prenom", [&](Carnet& c) { profil(c).contacts[0].prenom = "Paul"; }},
      {"contact nom", [&](Carnet& c) { profil(c).contacts[0].nom = "Langevin"; }},
      {"contact email", [&](Carnet& c) { profil(c).contacts[0].email = "p@l.fr"; }},
      {"contact tutoie", [&](Carnet& c) { profil(c).contacts[0].tutoie = true; }},
      {"style nom", [&](Carnet& c) { profil(c).styles[0].nom = "LinkedIn"; }},
      {"style sites", [&](Carnet& c) { profil(c).styles[0].sites = {"linkedin"}; }},
      {"style exemples", [&](Carnet& c) { profil(c).styles[0].exemples = {"Post"}; }},
      {"style consignes", [&](Carnet& c) { profil(c).styles[0].consignes = "Posé."; }},
  };
  for (const auto& c : cas) {
    Carnet carnet = depart();
    c.changer(carnet);
    // Guards the case itself: a change that set a field to its default would pass the round trip
    // even if the field were lost.
    ASSERT_NE(carnet, depart()) << c.champ;
    DossierTemporaire d;
    essai::ecrire(d / "profils.json", carnet_en_json(carnet));
    auto relu = lire_dans(d);
    ASSERT_TRUE(relu.ok()) << c.champ << ": " << relu.message();
    EXPECT_EQ(*relu, carnet) << c.champ;
  }
}

// Loading repairs instead of refusing: index 5 with two signatories becomes 1, and an empty list
// becomes one signatory labelled "Moi". Records may also be arrays read by position, so [3, [["
// ", []]]] is index 3, brought back to 0, and one signatory whose blank label stays. Object keys
// may come in any order, and unknown ones are skipped.
TEST(Carnet, LectureEtInvariant) {
  struct Cas {
    std::string_view contenu;
    std::uint64_t actif;
    std::vector<std::string> libelles;
  };
  const Cas cas[] = {
      {R"({"actif": 5, "signataires": [{"libelle": "A", "profil": {}}, {"libelle": "B", "profil": {}}]})",
       1,
       {"A", "B"}},
      {R"({"actif": 0, "signataires": []})", 0, {"Moi"}},
      {R"([3, [["  ", []]]])", 0, {"  "}},  // array forms; labels read as they are
      {R"({"signataires": [{"profil": {"x": 1}, "libelle": "A", "extra": [1]}], "actif": 0})", 0, {"A"}},
  };
  for (const auto& c : cas) {
    DossierTemporaire d;
    essai::ecrire(d / "profils.json", c.contenu);
    auto lu = lire_dans(d);
    ASSERT_TRUE(lu.ok()) << c.contenu << " → " << lu.message();
    EXPECT_EQ(lu->actif, c.actif) << c.contenu;
    std::vector<std::string> libelles;
    for (const auto& s : lu->signataires) libelles.push_back(s.libelle);
    EXPECT_EQ(libelles, c.libelles) << c.contenu;
    EXPECT_EQ(lu->signataires[0].profil, Profil{}) << c.contenu;
  }
}

TEST(Carnet, UnStyleAvecUneCleInconnueEstRelueSansElle) {
  DossierTemporaire d;
  essai::ecrire(
      d / "profils.json",
      R"({"actif": 0, "signataires": [{"libelle": "A", "profil": {"styles": [{"nom": "X", "couleur": "bleu"}]}}]})");
  auto c = lire_dans(d);
  ASSERT_TRUE(c.ok()) << c.message();
  EXPECT_EQ(c->signataires[0].profil.styles.at(0).nom, "X");
  // The unknown key is gone from the text as well: loading and saving a file drops what the
  // records do not know.
  EXPECT_EQ(carnet_en_json(*c).find("couleur"), std::string::npos);
}

TEST(Carnet, ErreursDeLecture) {
  struct Cas {
    std::string_view contenu;
    // The start of the message, as a position usually follows it. The first case spells its
    // position out: column 19 is the closing brace of {"signataires": []}, where the missing key
    // is noticed.
    std::string_view debut;
  };
  const Cas cas[] = {
      {R"({"signataires": []})", "missing field `actif` in struct Carnet at line 1 column 19"},
      {R"({"actif": -1, "signataires": []})",
       "invalid value: integer `-1`, expected u64 (field `actif` of struct Carnet)"},
      {R"({"actif": 0.5, "signataires": []})", "invalid type: floating point `0.5`, expected u64"},
      {R"({"actif": 0, "signataires": [{"libelle": "A"}]})", "missing field `profil` in struct Signataire"},
      {R"({"actif": 0, "signataires": [{"libelle": "A", "profil": {"nom": "X", "nom": "Y"}}]})",
       "duplicate field `nom` in struct Profil"},
      {R"({"actif": 0, "signataires": [{"libelle": "A", "profil": {"contacts": [{"tutoie": "oui"}]}}]})",
       "invalid type: string \"oui\", expected a boolean (field `tutoie` of struct Contact)"},
      {R"({"actif": 0, "signataires": [{"libelle": "A", "profil": {"styles": [["n", [], [], "", 5]]}}]})",
       "invalid length 5, expected struct Style with at most 4 elements"},
      {R"([0])", "invalid length 1, expected struct Carnet with 2 elements"},
      {R"({"actif": 0, "signataires": [["A"]]})", "invalid length 1, expected struct Signataire with 2 elements"},
      {R"({"actif": 0, "signataires": [{"libelle": null, "profil": {}}]})", "invalid type: null, expected a string"},
      {R"({"actif": 0, "signataires": []} ,)", "trailing characters after struct Carnet"},
  };
  for (const auto& c : cas) {
    DossierTemporaire d;
    essai::ecrire(d / "profils.json", c.contenu);
    // A valid older profile lies beside the broken file: falling back to it would load without
    // error and fail the assertion below.
    essai::ecrire(d / "profil.json", R"({"prenom": "Ancien"})");  // never consulted
    auto lu = lire_dans(d);
    ASSERT_FALSE(lu.ok()) << c.contenu;
    EXPECT_TRUE(lu.message().starts_with(c.debut)) << c.contenu << " → " << lu.message();
    EXPECT_NE(lu.message().find(" at line 1 column "), std::string::npos) << lu.message();
  }
}

TEST(Carnet, SansAucunFichierUnSeulProfilMoi) {
  DossierTemporaire d;
  // Two ways of having no file: paths in a real folder where nothing was written, and empty paths.
  for (auto [profils, ancien] : {std::pair{d / "profils.json", d / "profil.json"},
                                 std::pair{std::filesystem::path(), std::filesystem::path()}}) {
    auto c = lire_carnet(profils, ancien);
    ASSERT_TRUE(c.ok()) << c.message();
    EXPECT_EQ(c->actif, 0u);
    ASSERT_EQ(c->signataires.size(), 1u);
    EXPECT_EQ(c->signataires[0].libelle, "Moi");
    EXPECT_EQ(c->signataires[0].profil, Profil{});
  }
  EXPECT_FALSE(std::filesystem::exists(d / "profils.json"));
}

// The older profile becomes the single signatory, labelled with its full name. The names in its
// `tutoie` list turn into contacts marked `tutoie`, after those already there. They are trimmed
// and cut at the first space: "Ève Denise Curie" gives "Ève" and "Denise Curie", and the blank one
// still yields an empty contact.
TEST(Carnet, LAncienProfilUniqueEstMigre) {
  DossierTemporaire d;
  essai::ecrire(d / "profil.json", R"({
    "prenom": "Marie", "nom": "Curie",
    "contacts": [{"prenom": "Paul", "nom": "Langevin", "email": "p@l.fr"}],
    "tutoie": ["Pierre Curie", "  Irène  ", "Ève Denise Curie", " "]
  })");
  auto c = lire_dans(d);
  ASSERT_TRUE(c.ok()) << c.message();
  ASSERT_EQ(c->signataires.size(), 1u);
  EXPECT_EQ(c->signataires[0].libelle, "Marie Curie");
  const Profil& p = c->signataires[0].profil;
  const std::vector<Contact> attendus = {
      {"Paul", "Langevin", "p@l.fr", false},
      {"Pierre", "Curie", "", true},
      {"Irène", "", "", true},
      {"Ève", "Denise Curie", "", true},
      {"", "", "", true},
  };
  EXPECT_EQ(p.contacts, attendus);
  EXPECT_TRUE(p.tutoie.empty());
  // The bracket is part of the search: contacts have a `tutoie` key too, holding true or false,
  // and that one remains.
  EXPECT_EQ(carnet_en_json(*c).find("\"tutoie\": ["), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(d / "profils.json"));  // written at the next save only

  DossierTemporaire vide;
  essai::ecrire(vide / "profil.json", R"({"prenom": " ", "nom": ""})");
  auto moi = lire_dans(vide);
  ASSERT_TRUE(moi.ok());
  EXPECT_EQ(moi->signataires[0].libelle, "Moi");

  DossierTemporaire casse;
  essai::ecrire(casse / "profil.json", R"({"prenom": 3})");
  // An older file with a wrong type is an error too, not a reason to start from an empty profile.
  auto erreur = lire_dans(casse);
  ASSERT_FALSE(erreur.ok());
  EXPECT_TRUE(
      erreur.message().starts_with("invalid type: integer `3`, expected a string (field `prenom` of struct Profil)"))
      << erreur.message();
}

TEST(Carnet, Libelles) {
  const Carnet c = carnet_de({"Travail", "Perso"});
  struct Cas {
    std::string_view propose;
    // The entry being renamed, left out of the comparison: "perso" is accepted with 1, its own
    // index, and refused with 0.
    std::optional<std::size_t> sauf;
    std::string_view attendu;  // stored label, or the refusal
    bool accepte;
  };
  const Cas cas[] = {
      {"  Famille ", std::nullopt, "Famille", true},
      {"  TRAVAIL ", std::nullopt, "un profil s'appelle déjà « TRAVAIL »", false},
      {"perso", std::nullopt, "un profil s'appelle déjà « perso »", false},
      {"perso", 1, "perso", true},
      {"perso", 0, "un profil s'appelle déjà « perso »", false},
      {" \t\u00A0", std::nullopt, "donnez un nom à ce profil", false},
  };
  for (const auto& k : cas) {
    auto r = valider_libelle(c.signataires, k.propose, k.sauf);
    ASSERT_EQ(r.ok(), k.accepte) << k.propose;
    // A refusal quotes the proposed label after trimming, not the stored one: "  TRAVAIL " against
    // "Travail" gives « TRAVAIL ».
    EXPECT_EQ(r.ok() ? *r : r.message(), k.attendu) << k.propose;
  }
}

TEST(Carnet, ChoisirRenommer) {
  Carnet c = carnet_de({"Travail", "Perso"});
  EXPECT_TRUE(carnet_choisir(c, 1).ok());
  EXPECT_EQ(c.actif, 1u);
  // With two signatories, index 2 is one past the end: refused, and the active index stays at 1.
  auto refus = carnet_choisir(c, 2);
  EXPECT_EQ(refus.message(), "ce profil n'existe pas");
  EXPECT_EQ(c.actif, 1u);

  // A signatory may take its own label again in another letter case, as it is not compared with
  // itself.
  EXPECT_TRUE(carnet_renommer(c, 0, " TRAVAIL ").ok());
  EXPECT_EQ(c.signataires[0].libelle, "TRAVAIL");
  EXPECT_EQ(carnet_renommer(c, 0, "perso").message(), "un profil s'appelle déjà « perso »");
  EXPECT_EQ(carnet_renommer(c, 0, "").message(), "donnez un nom à ce profil");
  EXPECT_EQ(carnet_renommer(c, 7, "X").message(), "ce profil n'existe pas");
  EXPECT_EQ(c.signataires[0].libelle, "TRAVAIL");
}

// Removal shifts the later entries down. With C active at 2, removing index 0 moves the active
// index to 1, still C. Removing the active entry hands over to the one that takes its place, or to
// the new last one when there is none.
TEST(Carnet, SupprimerGardeLeBonProfilActif) {
  struct Cas {
    std::size_t index;
    std::uint64_t actif_avant;
    std::uint64_t actif_apres;
    std::string_view libelle_actif;
  };
  const Cas cas[] = {
      {0, 2, 1, "C"},  // an earlier entry goes: same profile
      {1, 1, 1, "C"},  // the active one goes: the one taking its place
      {2, 2, 1, "B"},  // the active last one goes: the new last
      {2, 0, 0, "A"},
  };
  for (const auto& k : cas) {
    Carnet c = carnet_de({"A", "B", "C"}, k.actif_avant);
    ASSERT_TRUE(carnet_supprimer(c, k.index).ok());
    EXPECT_EQ(c.signataires.size(), 2u);
    EXPECT_EQ(c.actif, k.actif_apres) << k.index << " " << k.actif_avant;
    EXPECT_EQ(c.signataires[c.actif].libelle, k.libelle_actif);
    EXPECT_EQ(profil_actif(c).prenom, "prénom de " + std::string(k.libelle_actif));
  }
  Carnet seul = carnet_de({"A"});
  EXPECT_EQ(carnet_supprimer(seul, 0).message(), "il faut garder au moins un profil");
  // The index is judged before the count: with one signatory left, 3 is answered as missing, not
  // with the refusal to remove the last one.
  EXPECT_EQ(carnet_supprimer(seul, 3).message(), "ce profil n'existe pas");
  EXPECT_EQ(carnet_choisir(seul, 1).message(), "ce profil n'existe pas");
  EXPECT_EQ(seul.signataires.size(), 1u);
}

TEST(Carnet, NomComplet) {
  EXPECT_EQ(nom_complet("Marie", "Curie"), "Marie Curie");
  EXPECT_EQ(nom_complet("Marie", ""), "Marie");
  EXPECT_EQ(nom_complet("", "Curie"), "Curie");
  EXPECT_EQ(nom_complet("", ""), "");
  // The parts are joined first and the result trimmed once, so the blank after "Marie", the
  // joining one and the blank before "Curie" stay as three spaces.
  EXPECT_EQ(nom_complet(" Marie ", " Curie\n"), "Marie   Curie");
}

}  // namespace
}  // namespace noyau
