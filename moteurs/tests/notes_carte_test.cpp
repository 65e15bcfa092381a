/*
 * Runs the title, folder suffix and duration helpers over tables of input and expected output,
 * then checks one Markdown card whole.
 */
#include "moteurs/notes_carte.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

TEST(TitreNote, Regles) {
  struct Cas {
    std::string texte, titre;
  };
  // A one-word "Oui." does not end the title, which then runs on to eight words, while "Bonjour à
  // tous." does end it.
  const Cas cas[] = {
      {"Bonjour à tous. Aujourd'hui nous parlons de la météo", "Bonjour à tous"},
      {"Oui. Alors voilà ce que je voulais dire sur ce projet", "Oui. Alors voilà ce que je voulais dire"},
      {"Bon, alors, voilà,", "Bon, alors, voilà"},
      {"Un deux …", "Un deux "},
      {"Quoi ?! Vraiment", "Quoi ?! Vraiment"},
      {"  un\tdeux\n trois. quatre", "un deux trois"},
      {"", ""},
  };
  for (const Cas& c : cas) EXPECT_EQ(moteurs::titre_note(c.texte), c.titre) << c.texte;
}

TEST(SuffixeDossier, Regles) {
  std::string cent;
  // 100 characters in all. The 60th is a space, so the 59 expected below end on a whole word.
  for (int i = 0; i < 20; ++i) cent += "abcd ";
  struct Cas {
    std::string titre, suffixe;
  };
  const Cas cas[] = {
      {"L'été, c'est (enfin) là", "L'été, c'est enfin là"},
      {"...?!", ""},
      {"-- 'Salut' --", "Salut"},
      {"a/b\\c:d", "a b c d"},
      {cent, cent.substr(0, 59)},
      {"Numéro ٣ ②", "Numéro ٣ ②"},
  };
  for (const Cas& c : cas) EXPECT_EQ(moteurs::suffixe_dossier(c.titre), c.suffixe) << c.titre;
}

TEST(DureeTexte, Arrondis) {
  struct Cas {
    float s;
    const char* texte;
  };
  // 59.5 rounds up to 60 and so moves to minutes; 3725 s is 62 × 60 + 5, since hours are not split
  // off.
  for (const Cas& c : {Cas{59.4f, "59 s"}, Cas{59.5f, "1 min 00 s"}, Cas{185.0f, "3 min 05 s"}, Cas{0.5f, "1 s"},
                       Cas{-3.0f, "0 s"}, Cas{NAN, "0 s"}, Cas{3725.0f, "62 min 05 s"}})
    EXPECT_EQ(moteurs::duree_texte(c.s), c.texte) << c.s;
}

TEST(MarkdownNote, TitreVide) {
  // With an empty title the heading falls back to the date.
  const noyau::Fiche f{"2026-03-01T09:15:42", 185.0f, "", "fr", 2};
  EXPECT_EQ(moteurs::markdown_note(f, "  deux mots \n"),
            "# Note du 2026-03-01 09:15\n\n*2026-03-01 09:15 · 3 min 05 s*\n\ndeux mots\n");
}
