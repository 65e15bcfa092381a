/*
 * Checks JSON in both directions: numbers, strings and Ecrivain calls turned into text, and text
 * turned by analyser into a Valeur tree that can be searched, located in its source or written out
 * again. Several cases chain the two, so that what is written must read back the same. The name
 * given to analyser as its second argument appears in its error messages.
 */
#include "noyau/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace noyau::json {
namespace {

TEST(Json, NombresLesPlusCourtsQuiSeRelisent) {
  // Each text has the fewest digits that still identify the float, with ".0" added to whole
  // numbers. 123456789 is stored as 123456792, and 12345679 followed by a zero is enough to find
  // it again. JSON has no NaN or infinity, so these become null.
  const std::pair<float, std::string_view> f32[] = {
      {1.0f, "1.0"},
      {12.3f, "12.3"},
      {-0.5f, "-0.5"},
      {0.0f, "0.0"},
      {0.0001f, "0.0001"},
      {1e-7f, "1e-7"},
      {1e20f, "1e20"},
      {123456789.0f, "123456790.0"},
      {1.5e-10f, "1.5e-10"},
      {3.4028235e38f, "3.4028235e38"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [x, texte] : f32) {
    EXPECT_EQ(nombre_f32(x), texte);
    // "null" is not a number to read back, and NaN would not equal itself anyway.
    if (std::isfinite(x)) {
      EXPECT_EQ(std::strtof(std::string(texte).c_str(), nullptr), x) << texte;
    }
  }
  // Widened to double, 12.3f needs more digits, because neighbouring doubles lie much closer
  // together. The next two lines show the exponent form starting between 1e15 and 1e16.
  EXPECT_EQ(nombre_f64(static_cast<double>(12.3f)), "12.300000190734863");
  EXPECT_EQ(nombre_f64(1e16), "1e16");
  EXPECT_EQ(nombre_f64(1e15), "1000000000000000.0");
  EXPECT_EQ(nombre_f64(0.1 + 0.2), "0.30000000000000004");
}

// A float written in its shortest form reads back as the same float, also
// where reading through a double would round twice (7.0385306e-26), and
// values out of the float's range still give the infinity or the zero.
TEST(Json, FlottantRelu) {
  auto relu = [](std::string_view texte) {
    auto arbre = analyser(texte, "f32");
    EXPECT_TRUE(arbre.ok()) << texte;
    return lire_f32(arbre.valeur());
  };
  // Includes the smallest subnormal, the smallest normal and the largest magnitude. 16777217 is
  // 2^24 + 1, which a float cannot hold, so the literal is already 16777216.
  const float aller_retour[] = {7.0385306e-26f,  1.0f,        0.1f,   -3.4028235e38f, 1.4e-45f,
                                1.17549435e-38f, 16777217.0f, 2.5e-8f};
  for (const float x : aller_retour) {
    const std::string texte = nombre_f32(x);
    // Comparing bits makes even a difference of one unit in the last place fail.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(relu(texte)), std::bit_cast<std::uint32_t>(x)) << texte;
  }
  EXPECT_EQ(relu("7"), 7.0f);
  EXPECT_EQ(relu("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(relu("-1e39"), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(relu("1e-50"), 0.0f);
}

TEST(Json, ChainesEchappees) {
  std::string s;
  ajouter_chaine(s, "a\"b\\c\n\r\t\b\f\x1F\x7F/é€");
  EXPECT_EQ(s, "\"a\\\"b\\\\c\\n\\r\\t\\b\\f\\u001f\x7F/é€\"");
  s.clear();
  ajouter_chaine(s, "x\xFFy");  // ill-formed bytes never reach a file
  // The bad byte alone is replaced by U+FFFD; its neighbours are kept.
  EXPECT_EQ(s, "\"x\uFFFDy\"");
}

TEST(Json, MiseEnPageIndenteeEtCompacte) {
  // One sequence of calls serves both layouts, so only the spacing may differ. Each key is
  // directly followed by its value, and each opening call has its closing one. Empty arrays and
  // objects stay on one line even when indented.
  auto ecrire = [](Ecrivain e) {
    e.debut_objet().cle("a").debut_tableau().fin_tableau().cle("b").debut_objet().fin_objet();
    e.cle("c").debut_tableau().entier(-1).non_signe(2).booleen(true).nul().fin_tableau().fin_objet();
    return e.prendre();
  };
  EXPECT_EQ(ecrire(Ecrivain(Ecrivain::Mise::indentee)),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    -1,\n    2,\n    true,\n    null\n  ]\n}");
  EXPECT_EQ(ecrire(Ecrivain(Ecrivain::Mise::compacte)), R"({"a":[],"b":{},"c":[-1,2,true,null]})");
}

TEST(Json, ProfondeurBornee) {
  // 200 levels must give an error and 100 must pass; the exact bound between them is not fixed
  // here.
  const std::string profond = std::string(200, '[') + std::string(200, ']');
  auto r = analyser(profond, "struct X");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.message().starts_with("recursion limit exceeded (struct X) at line 1 column ")) << r.message();
  EXPECT_TRUE(analyser(std::string(100, '[') + std::string(100, ']'), "struct X").ok());
}

TEST(Json, PositionsSurPlusieursLignes) {
  const std::string_view texte = "{\n  \"a\": 1,\n  \"b\": 23\n}";
  auto arbre = analyser(texte, "struct X");
  ASSERT_TRUE(arbre.ok());
  // fin and fins_cles mark the last character, not the one after it, and fins_cles runs parallel
  // to membres. In `  "b": 23` the key's closing quote is column 5 and the 3 is column 9, counting
  // from 1.
  const Valeur& b = arbre->membres.at(1).second;
  EXPECT_EQ(position_texte(texte, b.fin), " at line 3 column 9");  // the last digit of 23
  EXPECT_EQ(position_texte(texte, arbre->fins_cles.at(1)), " at line 3 column 5");
}

TEST(Json, ValeurGeneriqueCompacteAClesTriees) {
  Valeur corps = valeur_objet({
      {"compte", valeur_entier(42)},
      {"adresse", valeur_texte("https://x/\"y\"")},
      {"zz", valeur_tableau({valeur_objet({{"b", valeur_booleen(true)}, {"a", Valeur{}}}), valeur_f64(0.3)})},
      {"decision", valeur_entier(-1)},
  });
  // Sorting also reaches objects inside arrays, while array elements keep their order.
  EXPECT_EQ(ecrire_trie(corps),
            R"({"adresse":"https://x/\"y\"","compte":42,"decision":-1,"zz":[{"a":null,"b":true},0.3]})");

  // A parsed reply: keys sorted at every level, of a key given twice the last.
  auto lu = analyser(R"({"b":{"y":1,"x":2.50},"a":"un","b2":[],"a":"deux"})", "reponse");
  ASSERT_TRUE(lu.ok()) << lu.message();
  // Numbers are written from their value, not their source text, so 2.50 becomes 2.5.
  EXPECT_EQ(ecrire_trie(*lu), R"({"a":"deux","b":{"x":2.5,"y":1},"b2":[]})");
  // The lookup agrees with the sorted output in taking the last of two equal keys. It gives null
  // for an absent key and for a value that is not an object.
  ASSERT_NE(membre(*lu, "a"), nullptr);
  EXPECT_EQ(membre(*lu, "a")->texte, "deux");
  EXPECT_EQ(membre(*lu, "absent"), nullptr);
  EXPECT_EQ(membre(valeur_texte("x"), "a"), nullptr);
  EXPECT_EQ(ecrire_trie(valeur_texte("x")), R"("x")");
}

// A page's event payload goes back out as it came in: members in their
// order at every level, a key given twice written twice.
TEST(Json, ValeurGeneriqueCompacteTelleQuelle) {
  auto lu = analyser(R"({"b":{"y":1,"x":2.50},"a":"un \"q\"","b2":[true,null,-3],"a":"deux"})", "charge");
  ASSERT_TRUE(lu.ok()) << lu.message();
  // Order and duplicates survive, but numbers are still rewritten: 2.50 becomes 2.5, while the
  // integer -3 gains no decimal point.
  EXPECT_EQ(ecrire_compact(*lu), R"({"b":{"y":1,"x":2.5},"a":"un \"q\"","b2":[true,null,-3],"a":"deux"})");
  EXPECT_EQ(ecrire_compact(Valeur{}), "null");
  EXPECT_EQ(chaine("a\nb"), R"("a\nb")");
}

}  // namespace
}  // namespace noyau::json
