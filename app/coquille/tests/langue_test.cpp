/*
 * Runs tables of cases through three pieces of logic: translating menu texts, choosing the
 * starting language, and parsing a shortcut's text. The translation scripts come from a function
 * in memory, which makes malformed and unreadable ones easy to supply. The French text is itself
 * the lookup key, so a missing translation shows French instead of failing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/coquille/langue.h"
#include "app/coeur/application.h"
#include "app/coeur/tests/doubles.h"
#include "noyau/tests/dossier_temporaire.h"

namespace {

// Serves scripts by path, with nullopt for one that cannot be read. The paths are in lower case
// while language codes are not: "pt-BR" is looked up as /i18n/pt-br.js.
std::optional<std::string> pages_essai(std::string_view chemin) {
  if (chemin == "/i18n/en.js")
    return std::string(
        "window.I18N_EN = {\n\"Quitter Quillora\": \"Quit Quillora\",\n"
        "\"Installer la version {version} et redémarrer\": \"Install version {version} and restart\",\n"
        "\"Micro\": \"Mic\",\n\"Micro\": \"Microphone\"\n};\n");
  if (chemin == "/i18n/pt-br.js") return std::string("window.I18N_PT_BR = {\"Micro\": \"Microfone\"};");
  if (chemin == "/i18n/de.js") return std::string("window.I18N_DE = {\"Micro\": 3};");
  if (chemin == "/i18n/es.js") return std::string("window.I18N_ES = \"sans objet\";");
  return std::nullopt;
}

TEST(Traduire, TablesParLangue) {
  struct Cas {
    const char* code;
    const char* texte;
    const char* attendu;
  };
  const Cas cas[] = {
      {"fr", "Quitter Quillora", "Quitter Quillora"},
      {"fr", "Installer la version {version} et redémarrer", "Installer la version {version} et redémarrer"},
      {"en", "Quitter Quillora", "Quit Quillora"},
      {"en", "Installer la version {version} et redémarrer", "Install version {version} and restart"},
      {"en", "Micro", "Microphone"},  // the later of two equal keys
      {"en", "Inconnu", "Inconnu"},
      {"pt-BR", "Micro", "Microfone"},
      {"pt-br", "Micro", "Micro"},  // codes compare exactly
      {"PT", "Micro", "Micro"},
      {"de", "Micro", "Micro"},  // a value that is not a string: empty table
      {"es", "Micro", "Micro"},  // no object at all
      {"pt", "Micro", "Micro"},  // a script that cannot be read
  };
  // Before a first load the table has no code and hands texts back as they came.
  app::TableLangue langue;
  EXPECT_EQ(langue.code(), std::nullopt);
  EXPECT_EQ(langue.traduire("Quitter Quillora"), "Quitter Quillora");
  // One table serves all the rows, so a load must drop the entries of the one before: after
  // "pt-BR" gave "Microfone", the "pt-br" row has to give "Micro" again.
  for (const auto& c : cas) {
    app::traduire_menus(langue, c.code, pages_essai);
    EXPECT_EQ(langue.traduire(c.texte), c.attendu) << c.code << " " << c.texte;
    // The code asked for is recorded even when it is unknown or its script yields nothing.
    EXPECT_EQ(langue.code(), c.code);
  }
  // Each application's table is its own: loading one leaves another as it was.
  app::TableLangue autre;
  app::traduire_menus(langue, "en", pages_essai);
  EXPECT_EQ(langue.traduire("Quitter Quillora"), "Quit Quillora");
  EXPECT_EQ(autre.code(), std::nullopt);
  EXPECT_EQ(autre.traduire("Quitter Quillora"), "Quitter Quillora");
}

// The same choice as the settings page's, so that the first menu is already
// in the language the page will tell.
TEST(Traduire, LangueDeDepart) {
  struct Cas {
    const char* stockee;
    std::vector<std::string> session;
    const char* attendu;
  };
  // A stored code wins only if it is known and matches exactly: "xx" and "PT-BR" are passed over.
  // Then the first session locale decides, whatever its case, and loses its region except for
  // pt-BR. Later locales are not tried: "ja-JP" followed by "de" gives English, not German.
  const Cas cas[] = {
      {"pt-BR", {"de-DE"}, "pt-BR"},
      {"fr", {"de-DE"}, "fr"},
      {"", {"de-DE", "de"}, "de"},
      {"xx", {"de-DE"}, "de"},
      {"PT-BR", {"es-ES"}, "es"},
      {"", {"pt-PT"}, "pt"},
      {"", {"pT-bR"}, "pt-BR"},
      {"", {"fr-CA", "en"}, "fr"},
      {"", {"EN"}, "en"},
      {"", {"ja-JP", "de"}, "en"},
      {"", {}, "en"},
  };
  for (const auto& c : cas)
    EXPECT_EQ(app::langue_de_depart(c.stockee, c.session), c.attendu)
        << c.stockee << " / " << testing::PrintToString(c.session);
}

TEST(AnalyserRaccourci, Textes) {
  using plateforme::Combinaison;
  struct Cas {
    const char* texte;
    std::optional<Combinaison> attendu;
  };
  // The first flag is Control and the second Alt; Shift and Super together set the other two.
  // Modifiers may be in any case, must come before the key and may not repeat, and exactly one key
  // must end the text, its letter kept in upper case. An empty part, as in "Control++D", refuses
  // the whole text, and so do F0 and F25, just outside the function keys' range.
  const Cas cas[] = {
      {"Control+Alt+D", Combinaison{true, true, false, false, "D"}},
      {"ctrl+alt+d", Combinaison{true, true, false, false, "D"}},
      {"Escape", Combinaison{false, false, false, false, "Escape"}},
      {"Control+Alt+Escape", Combinaison{true, true, false, false, "Escape"}},
      {"Shift+Super+F9", Combinaison{false, false, true, true, "F9"}},
      {"F24", Combinaison{false, false, false, false, "F24"}},
      {"Alt+7", Combinaison{false, true, false, false, "7"}},
      {"F25", std::nullopt},
      {"F0", std::nullopt},
      {"Control+Alt", std::nullopt},
      {"Control+D+E", std::nullopt},
      {"Control+Control+D", std::nullopt},
      {"D+Control", std::nullopt},
      {"", std::nullopt},
      {"Control++D", std::nullopt},
      {"Hyper+D", std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(plateforme::analyser_raccourci(c.texte), c.attendu) << c.texte;
}

}  // namespace
