// The native lookup against the table of cases that the settings page's own
// lookup runs too: both sides must pick the same translation for one text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "noyau/json.h"
#include "noyau/langues.h"

namespace {

namespace json = noyau::json;

// Reads in binary so that the parser gets the bytes unchanged. A failure is recorded with
// ADD_FAILURE, since ASSERT macros cannot be used in a function that returns a value; the caller
// then gets a null Valeur.
json::Valeur lire_cas() {
  const auto chemin = std::filesystem::path(QUILLORA_RACINE) / "dist-fenetre" / "tests" / "message_cas.json";
  std::ifstream f(chemin, std::ios::binary);
  std::ostringstream contenu;
  contenu << f.rdbuf();
  auto arbre = json::analyser(contenu.str(), "message_cas");
  if (!arbre) ADD_FAILURE() << chemin << ": " << arbre.message();
  return arbre ? *arbre : json::Valeur{};
}

TEST(MessageCas, LaRechercheNativeChoisitCommeLaPage) {
  const json::Valeur racine = lire_cas();
  const json::Valeur* table = json::membre(racine, "table");
  const json::Valeur* cas = json::membre(racine, "cas");
  ASSERT_NE(table, nullptr);
  ASSERT_NE(cas, nullptr);
  std::unordered_map<std::string, std::string> entrees;
  // emplace keeps the first translation if a key appears twice in the table.
  for (const auto& [cle, valeur] : table->membres) entrees.emplace(cle, json::lire_texte(valeur));
  const noyau::Traductions traductions = noyau::traductions(std::move(entrees));
  // Without this check an empty list would pass with nothing compared.
  ASSERT_FALSE(cas->elements.empty());
  for (const auto& un : cas->elements) {
    // Each case must have "texte" and "attendu"; "pourquoi" is read only when the comparison
    // fails, to explain the case.
    const std::string& texte = json::lire_texte(*json::membre(un, "texte"));
    EXPECT_EQ(noyau::chercher_traduction(traductions, texte), json::lire_texte(*json::membre(un, "attendu")))
        << texte << " (" << json::lire_texte(*json::membre(un, "pourquoi")) << ")";
  }
}

}  // namespace
