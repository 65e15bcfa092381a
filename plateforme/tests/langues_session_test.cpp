/*
 * Checks how locale names become language tags, first by converting given lists, then by setting
 * the locale variables and reading the session's languages.
 */
#include "plateforme/langues_session.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace plateforme {
namespace {

TEST(LanguesSession, TagsOfLocaleNames) {
  struct Cas {
    std::vector<std::string> noms, etiquettes;
  };
  // Encoding and @ modifier are dropped and the underscore becomes a hyphen, so de_DE.UTF-8 and
  // de_DE both give de-DE, which is kept once at its first place. C and POSIX name no language and
  // give nothing.
  const Cas cas[] = {
      {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de-DE", "de"}},
      {{"pt_BR.utf8", "pt_BR", "pt", "C"}, {"pt-BR", "pt"}},
      {{"sr_RS@latin", "sr@latin", "sr", "C"}, {"sr-RS", "sr"}},
      {{"C.UTF-8", "C", "POSIX"}, {}},
      {{"es", "de", "C"}, {"es", "de"}},
      {{}, {}},
  };
  for (const Cas& c : cas) EXPECT_EQ(etiquettes_de_langue(c.noms), c.etiquettes) << testing::PrintToString(c.noms);
}

// GLib reads the variables again whenever they change: the list follows the
// session's environment, LANGUAGE first.
TEST(LanguesSession, ReadFromTheLocaleVariables) {
  struct Cas {
    const char *language, *lc_all, *lc_messages, *lang;
    std::vector<std::string> attendu;
  };
  // The cases rank LC_MESSAGES above LANG, LC_ALL above LANG, and LANGUAGE above LANG.
  const Cas cas[] = {
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", {"de-DE", "de"}},
      {nullptr, nullptr, "pt_BR.UTF-8", "en_US.UTF-8", {"pt-BR", "pt"}},
      {nullptr, "es_ES.UTF-8", nullptr, "de_DE.UTF-8", {"es-ES", "es"}},
      {"en:fr", nullptr, nullptr, "de_DE.UTF-8", {"en", "fr"}},
      {nullptr, nullptr, nullptr, "C.UTF-8", {}},
  };
  for (const Cas& c : cas) {
    const std::pair<const char*, const char*> variables[] = {
        {"LANGUAGE", c.language}, {"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}};
    // A null value unsets the variable, so nothing from the previous case or the outer environment
    // leaks in.
    for (auto [nom, valeur] : variables) {
      if (valeur) ::setenv(nom, valeur, 1);
      else ::unsetenv(nom);
    }
    EXPECT_EQ(langues_session(), c.attendu) << (c.lang ? c.lang : "");
  }
}

}  // namespace
}  // namespace plateforme
