#include "noyau/langues.h"

#include <gtest/gtest.h>

namespace {

using noyau::Motif;

const noyau::Traductions& table() {
  static const noyau::Traductions t = noyau::traductions({
      {"Enregistrer", "Save"},
      {"3", "three"},
      {"disque plein", "disk full"},
      {"{n} étapes restantes", "{n} steps left"},
      {"Note enregistrée : {titre}", "Note saved: {titre}"},
      {"micro perdu ({raison})", "microphone lost ({raison})"},
      {"Fichier {nom}", "File {nom}"},
      {"Fichier {nom} introuvable", "File {nom} not found"},
      {"{x} sur {y}", "{y} of {x}"},
      {"échec : {cause}", "failure: {cause}"},
      {"{a}{b}", "adjacent"},
      {"Total : {n}", "Sum: {n}"},
      {"Total : 3", "Sum: exactly three"},
      {"{} vide", "{} empty"},
      {"{deux mots} ici", "{deux mots} here"},
  });
  return t;
}

TEST(Traduction, MotifsConstruitsEtOrdonnes) {
  const auto& m = table().motifs;
  // Keys without a valid placeholder give no pattern.
  for (const auto& motif : m) {
    EXPECT_NE(motif.modele, "{} empty");
    EXPECT_NE(motif.modele, "{deux mots} here");
  }
  ASSERT_EQ(m.size(), 9u);
  EXPECT_EQ(m.front(), (Motif{{"Fichier ", " introuvable"}, {"nom"}, "File {nom} not found"}));
  // The literal characters decide; equal totals go by their pieces.
  EXPECT_EQ(m[1].morceaux, (std::vector<std::string>{"Note enregistrée : ", ""}));
  EXPECT_EQ(m[2].morceaux, (std::vector<std::string>{"", " étapes restantes"}));
  EXPECT_EQ(m[3].morceaux, (std::vector<std::string>{"micro perdu (", ")"}));
  EXPECT_EQ(m[4].morceaux, (std::vector<std::string>{"Fichier ", ""}));
  EXPECT_EQ(m[5].morceaux, (std::vector<std::string>{"Total : ", ""}));
  EXPECT_EQ(m[6].morceaux, (std::vector<std::string>{"échec : ", ""}));
  EXPECT_EQ(m[7].morceaux, (std::vector<std::string>{"", " sur ", ""}));
  EXPECT_EQ(m[8].morceaux, (std::vector<std::string>{"", "", ""}));
}

TEST(Traduction, AnalyseDesAccolades) {
  struct Cas {
    const char* cle;
    std::vector<std::string> morceaux, noms;
  };
  const Cas cas[] = {
      {"{{n} ok", {"{", " ok"}, {"n"}},
      {"{a b} {c}", {"{a b} ", ""}, {"c"}},
      {"{n}{n} é{_été2}", {"", "", " é", ""}, {"n", "n", "_été2"}},
      {"} {x", {}, {}},
      {"{a-b}", {}, {}},
  };
  for (const auto& c : cas) {
    const auto motifs = noyau::motifs_traduction({{c.cle, "v"}});
    if (c.noms.empty()) {
      EXPECT_TRUE(motifs.empty()) << c.cle;
      continue;
    }
    ASSERT_EQ(motifs.size(), 1u) << c.cle;
    EXPECT_EQ(motifs[0].morceaux, c.morceaux) << c.cle;
    EXPECT_EQ(motifs[0].noms, c.noms) << c.cle;
  }
}

TEST(Traduction, Recherche) {
  struct Cas {
    const char* texte;
    const char* attendu;
  };
  const Cas cas[] = {
      {"Enregistrer", "Save"},
      {"Inconnu", "Inconnu"},
      {"", ""},
      // An exact entry wins over a pattern that also matches.
      {"Total : 3", "Sum: exactly three"},
      {"Total : 12", "Sum: 12"},
      // The captured prefix is looked up in turn.
      {"3 étapes restantes", "three steps left"},
      {"12 étapes restantes", "12 steps left"},
      {" étapes restantes", " étapes restantes"},
      // Literal text at both ends: nothing extra before or after.
      {"micro perdu (câble)", "microphone lost (câble)"},
      {"Le micro perdu (câble)", "Le micro perdu (câble)"},
      {"micro perdu (câble)!", "micro perdu (câble)!"},
      {"micro perdu ()", "micro perdu ()"},
      // A placeholder at the end takes all the rest; never an empty value.
      {"Note enregistrée : Réunion (lundi)", "Note saved: Réunion (lundi)"},
      {"Note enregistrée : ", "Note enregistrée : "},
      // More literal characters win between two matching patterns.
      {"Fichier a.txt introuvable", "File a.txt not found"},
      {"Fichier a.txt", "File a.txt"},
      // Values go where the translated template puts them.
      {"3 sur 7", "7 of three"},
      // A value up to the first occurrence of the next piece.
      {"a sur b sur c", "c of b of a"},
      // Two levels of nested translation; the third stays in French.
      {"échec : disque plein", "failure: disk full"},
      {"échec : échec : disque plein", "failure: failure: disk full"},
      {"échec : échec : échec : disque plein", "failure: failure: failure: disque plein"},
      {"échec : Fichier 3 introuvable", "failure: File three not found"},
      // Literal braces in keys are exact entries only.
      {"{} vide", "{} empty"},
      {"x vide", "x vide"},
  };
  for (const auto& c : cas) EXPECT_EQ(noyau::chercher_traduction(table(), c.texte), c.attendu) << c.texte;
}

TEST(Traduction, PlaceholdersAdjacentsNeCorrespondentJamais) {
  const auto t = noyau::traductions({{"{a}{b}", "adjacent"}, {"{a}-{b}", "{b}+{a}"}});
  for (const char* texte : {"ab", "xy", "a", "{a}{b}x"})
    EXPECT_EQ(noyau::chercher_traduction(t, texte), texte) << texte;
  EXPECT_EQ(noyau::chercher_traduction(t, "x-y"), "y+x");
  EXPECT_EQ(noyau::chercher_traduction(t, "-y"), "-y");
}

TEST(Traduction, Remplissage) {
  using P = std::vector<noyau::PaireModele>;
  struct Cas {
    const char* modele;
    P paires;
    const char* attendu;
  };
  const Cas cas[] = {
      {"Note enregistrée : {titre}", {}, "Note enregistrée : {titre}"},
      {"Note enregistrée : {titre}", {{"titre", "Réunion"}}, "Note enregistrée : Réunion"},
      {"{a}, {a} et {b}", {{"a", "1"}}, "1, 1 et {b}"},
      {"{a}", {{"z", "9"}}, "{a}"},
      // A value holding its own placeholder is filled once.
      {"{a} et {a}", {{"a", "<{a}>"}}, "<{a}> et <{a}>"},
      // A value holding a later pair's placeholder gets it filled.
      {"{a}", {{"a", "x{b}"}, {"b", "y"}}, "xy"},
      {"{b}{a}", {{"b", "{a}"}, {"a", "!"}}, "!!"},
      {"{{a}}", {{"a", "v"}}, "{v}"},
  };
  for (const auto& c : cas) EXPECT_EQ(noyau::remplir_modele(c.modele, c.paires), c.attendu) << c.modele;
}

}  // namespace
