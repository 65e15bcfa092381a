#include "noyau/remplacements.h"

#include <gtest/gtest.h>

using noyau::Remplacement;
using noyau::appliquer_remplacements;
using noyau::remplacements_depuis_texte;
using noyau::remplacements_en_texte;

TEST(Remplacements, LectureDuTexteDesReglages) {
  const auto regles = remplacements_depuis_texte(
      "  Lorvan  =>  Lorvane \r\n"
      "sans fleche\n"
      "=> rien avant\n"
      "   => blanc avant\n"
      "a => b => c\n"
      "LORVAN => doublon\n"
      "signature =>\n"
      "fin => sans saut");
  const std::vector<Remplacement> attendu = {
      {"Lorvan", "Lorvane"}, {"a", "b => c"}, {"signature", ""}, {"fin", "sans saut"}};
  EXPECT_EQ(regles, attendu);
}

TEST(Remplacements, LectureGardeAuPlus200Regles) {
  std::string texte;
  for (int i = 0; i < 201; ++i) texte += "mot" + std::to_string(i) + " => x\n";
  const auto regles = remplacements_depuis_texte(texte);
  ASSERT_EQ(regles.size(), 200u);
  EXPECT_EQ(regles.back().dit, "mot199");
}

TEST(Remplacements, DoublonsSelonLaMemeFormeQueLaRecherche) {
  // "ΟΔΟΣ" and "οδος" hear the same words, and so do "İL" and "il": the
  // second of each is a repeat; "i̇l", with its combining dot, is another rule.
  const auto regles = remplacements_depuis_texte("ΟΔΟΣ => a\nοδος => b\nİL => c\nil => d\ni̇l => e");
  const std::vector<Remplacement> attendu = {{"ΟΔΟΣ", "a"}, {"İL", "c"}, {"i̇l", "e"}};
  EXPECT_EQ(regles, attendu);
}

TEST(Remplacements, FormeTexteRelue) {
  const std::vector<Remplacement> regles = {{"ça va", "très bien"}, {"efface", ""}, {"x", "a => b"}};
  const std::string texte = remplacements_en_texte(regles);
  EXPECT_EQ(texte, "ça va => très bien\nefface => \nx => a => b");
  EXPECT_EQ(remplacements_depuis_texte(texte), regles);
  EXPECT_EQ(remplacements_en_texte({}), "");
  EXPECT_TRUE(remplacements_depuis_texte("").empty());
}

TEST(Remplacements, Application) {
  struct Cas {
    std::string texte;
    std::vector<Remplacement> regles;
    std::string attendu;
  };
  const std::vector<Remplacement> chat = {{"chat", "CHAT"}};
  const Cas cas[] = {
      // whole words only
      {"chat chaton achat lechat chat2 chat", chat, "CHAT chaton achat lechat chat2 CHAT"},
      // boundaries: apostrophe, hyphen, punctuation, ends of text
      {"l'chat, chat-huant (chat).", chat, "l'CHAT, CHAT-huant (CHAT)."},
      // any letter case heard, written as stored
      {"Chat CHAT cHaT", {{"chat", "Minou"}}, "Minou Minou Minou"},
      {"le chat", {{"CHAT", "minou"}}, "le minou"},
      // deletion keeps the blanks around
      {"euh bonjour euh", {{"euh", ""}}, " bonjour "},
      // longest first, then list order
      {"new york city", {{"new", "N"}, {"new york", "NY"}}, "NY city"},
      {"abc", {{"abc", "1"}, {"ABC", "2"}}, "1"},
      // never chained
      {"un deux", {{"un", "deux"}, {"deux", "trois"}}, "deux trois"},
      // after a match ending in a word character, no rule starts right away
      {"aa", {{"a", "b"}}, "aa"},
      {"a a", {{"a", "b"}}, "b b"},
      // several words, inner spacing must match exactly
      {"ça va  ça va", {{"ça va", "ok"}}, "ok  ok"},
      // nothing to do
      {"rien ici", chat, "rien ici"},
      {"rien ici", {}, "rien ici"},
      {"", chat, ""},
      {"chat", {{"", "vide"}}, "chat"},
      // letters outside ASCII, both sides in any case
      // each character compared through the first character of its
      // lower-case form: "İ" is a plain "i", either side
      {"à İstanbul", {{"istanbul", "Constantinople"}}, "à Constantinople"},
      {"à istanbul", {{"İstanbul", "Constantinople"}}, "à Constantinople"},
      {"à İSTANBUL", {{"İstanbul", "Constantinople"}}, "à Constantinople"},
      {"à İstanbul", {{"İSTANBUL", "Constantinople"}}, "à Constantinople"},
      // the spelling with a combining dot is another word for a plain "i"
      {"à i̇stanbul", {{"istanbul", "Constantinople"}}, "à i̇stanbul"},
      // final sigma folded to the ordinary one, either side
      {"ΟΔΟΣ ΟΔΟΣ.", {{"οδος", "rue"}}, "rue rue."},
      {"οδος", {{"ΟΔΟΣ", "rue"}}, "rue"},
      {"οδοσ", {{"οδος", "rue"}}, "rue"},
      {"ÉCOLE", {{"école", "École"}}, "École"},
      // "ß" lowers to itself; "SS" does not hear it
      {"Straße", {{"STRASSE", "rue"}}, "Straße"},
  };
  for (const auto& c : cas) EXPECT_EQ(appliquer_remplacements(c.texte, c.regles), c.attendu) << c.texte;
}
