/*
 * Runs language detection on four sentences and on bare digits, then checks that the espeak
 * catalogue, searched through aide::voix_pour, yields a voice for seven two-letter codes.
 */
#include <gtest/gtest.h>

#include "aide/aide.h"
#include "plateforme/synthese.h"

namespace plateforme {
namespace {

TEST(LangueDuTexte, DominantLanguageOrNone) {
  struct Cas {
    const char* texte;
    std::optional<std::string> attendu;
  };
  for (const auto& c : {
           Cas{"Bonjour à tous, merci pour votre message de ce matin, je vous réponds dès que possible.", "fr"},
           Cas{"Thank you for your message this morning, I will get back to you as soon as I can.", "en"},
           Cas{"Vielen Dank für Ihre Nachricht von heute Morgen, ich melde mich so bald wie möglich.", "de"},
           Cas{"Muchas gracias por su mensaje de esta mañana, le responderé lo antes posible.", "es"},
           Cas{"12345", std::nullopt},
       })
    EXPECT_EQ(langue_du_texte(c.texte), c.attendu) << c.texte;
}

TEST(Synthese, TheEngineCatalogueGivesAVoiceForEachTableLanguage) {
  auto s = synthese_espeak();
  ASSERT_TRUE(s);
  auto catalogue = s->voix();
  ASSERT_FALSE(catalogue.empty());
  // espeak spells "en-gb" and "fr-fr" but plain "de": both must be found.
  for (const char* code : {"fr", "en", "de", "es", "it", "pt", "nl"}) {
    auto v = aide::voix_pour(catalogue, code);
    ASSERT_TRUE(v) << code;
    // Only the first two letters are compared, so "en-gb" passes for "en" and "fr-fr" for "fr".
    EXPECT_EQ(v->langue.substr(0, 2), code) << v->nom;
  }
  // The prefix check above accepts any English variant; this pins one. The loop already asserted a
  // voice for "en", so the dereference holds.
  EXPECT_EQ(aide::voix_pour(catalogue, "en")->langue, "en-gb");
}

}  // namespace
}  // namespace plateforme
