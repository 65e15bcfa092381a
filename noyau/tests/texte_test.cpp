#include "noyau/texte.h"

#include <gtest/gtest.h>

namespace t = noyau::texte;

TEST(Texte, LongueurEtCoupesComptentLesCaracteres) {
  struct Cas {
    std::string texte;
    std::size_t longueur;
    std::string debut3;
  };
  // clang-format off
  const Cas cas[] = {
      {"", 0, ""},
      {"abc", 3, "abc"},
      {"été !", 5, "été"},
      {"😀a😀b", 4, "😀a😀"},
      {"ab", 2, "ab"},
  };
  // clang-format on
  for (const auto& c : cas) {
    EXPECT_EQ(t::longueur(c.texte), c.longueur) << c.texte;
    EXPECT_EQ(t::debut(c.texte, 3), c.debut3) << c.texte;
  }
  EXPECT_EQ(t::sous_texte("àbçdé", 1, 3), "bçd");
  EXPECT_EQ(t::sous_texte("àbçdé", 4), "é");
  EXPECT_EQ(t::sous_texte("àb", 9), "");
}

TEST(Texte, Utf8ValideRefuseLesFormesMalFaites) {
  EXPECT_TRUE(t::utf8_valide("été 😀"));
  EXPECT_FALSE(t::utf8_valide("\xC3"));              // truncated
  EXPECT_FALSE(t::utf8_valide("\xC0\xAF"));          // overlong
  EXPECT_FALSE(t::utf8_valide("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(t::utf8_valide("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_EQ(t::vers_u32("a\xFF"
                        "b"),
            (std::u32string{U'a', 0xFFFD, U'b'}));
  EXPECT_EQ(t::vers_utf8(std::u32string{U'é', 0xD800}), "é\xEF\xBF\xBD");
}

TEST(Texte, RognerEnleveLesEspacesUnicode) {
  EXPECT_EQ(t::rogner("  \t\u00A0\u3000mot composé\u2029\u202F "), "mot composé");
  EXPECT_EQ(t::rogner("\u200Bmot"), "\u200Bmot");  // zero-width space is not White_Space
  EXPECT_EQ(t::rogner(" \n "), "");
}

TEST(Texte, LignesCoupentAuSautDeLigne) {
  EXPECT_EQ(t::lignes("a\r\nb\nc"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(t::lignes("a\n"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(t::lignes("a\rb"), (std::vector<std::string>{"a\rb"}));
  EXPECT_EQ(t::lignes(""), (std::vector<std::string>{""}));
}

TEST(Texte, CassePleineUnicode) {
  EXPECT_EQ(t::minuscules("ÉTÉ İ"), "été i̇");
  EXPECT_EQ(t::minuscules("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(t::majuscules("straße"), "STRASSE");
  EXPECT_EQ(t::minuscules(U'İ'), (std::u32string{U'i', 0x0307}));
  EXPECT_EQ(t::minuscule_simple(U'Σ'), U'σ');
  EXPECT_EQ(t::minuscule_simple(U'-'), U'-');
}

TEST(Texte, ClassesDeCaracteres) {
  struct Cas {
    char32_t c;
    bool alpha, num, min;
  };
  const Cas cas[] = {
      {U'a', true, false, true}, {U'É', true, false, false},  {U'7', false, true, false},   {U'½', false, true, false},
      {U'Ⅻ', true, true, false}, {U'-', false, false, false}, {U'\'', false, false, false}, {U'中', true, false, false},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(t::est_alphabetique(c.c), c.alpha) << static_cast<uint32_t>(c.c);
    EXPECT_EQ(t::est_numerique(c.c), c.num) << static_cast<uint32_t>(c.c);
    EXPECT_EQ(t::est_minuscule(c.c), c.min) << static_cast<uint32_t>(c.c);
  }
  EXPECT_TRUE(t::est_controle(0x85));
  EXPECT_FALSE(t::est_controle(0xA0));
}
