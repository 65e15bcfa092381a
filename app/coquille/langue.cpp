/*
 * Maps a language code to its page script, has the caller's reader fetch that script, parses the
 * object inside it and hands the resulting table to TableLangue. It also picks the language a
 * start begins with. No state is kept here.
 */
#include "app/coquille/langue.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "noyau/json.h"

namespace app {

noyau::Traductions table_depuis_script(std::string_view texte) {
  const auto debut = texte.find('{');
  const auto fin = texte.rfind('}');
  // The order test comes before the subtraction below, which would wrap around for a text such as
  // "} {".
  if (debut == std::string_view::npos || fin == std::string_view::npos || fin < debut) return {};
  auto arbre = noyau::json::analyser(texte.substr(debut, fin - debut + 1), "table de traduction");
  if (!arbre || arbre->sorte != noyau::json::Valeur::Sorte::objet) return {};
  std::unordered_map<std::string, std::string> entrees;
  for (auto& [cle, valeur] : arbre->membres) {
    // One value that is not a string drops the whole table, not just its own entry.
    if (valeur.sorte != noyau::json::Valeur::Sorte::texte) return {};
    entrees.insert_or_assign(cle, valeur.texte);
  }
  return noyau::traductions(std::move(entrees));
}

std::optional<std::string> script_de_langue(std::string_view code) {
  if (code == "en") return "/i18n/en.js";
  if (code == "es") return "/i18n/es.js";
  if (code == "de") return "/i18n/de.js";
  if (code == "pt") return "/i18n/pt.js";
  if (code == "pt-BR") return "/i18n/pt-br.js";
  return std::nullopt;
}

std::string langue_de_depart(std::string_view stockee, const std::vector<std::string>& session) {
  static constexpr std::string_view codes[] = {"fr", "en", "es", "de", "pt", "pt-BR"};
  const auto connu = [](std::string_view c) {
    return std::find(std::begin(codes), std::end(codes), c) != std::end(codes);
  };
  if (connu(stockee)) return std::string(stockee);
  std::string premiere = session.empty() ? "en" : session.front();
  for (char& ch : premiere) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // Tested before the cut to two letters, which would turn it into "pt". "fr-CA" ends as "fr",
  // while "ja-JP" gives "ja", which is not a known code, and so "en".
  if (premiere == "pt-br") return "pt-BR";
  premiere = premiere.substr(0, 2);
  return connu(premiere) ? premiere : "en";
}

void traduire_menus(TableLangue& langue, std::string_view code,
                    const std::function<std::optional<std::string>(std::string_view)>& lire_page) {
  noyau::Traductions table;
  if (auto chemin = script_de_langue(code)) {
    if (auto texte = lire_page(*chemin)) table = table_depuis_script(*texte);
  }
  // Called even with an empty table, so no entry of the previous language remains.
  langue.charger(std::string(code), std::move(table));
}

}  // namespace app
