// Translation of the native texts: the table of the interface language,
// its loading, and the lookup.
//
// Native texts are written in French and passed through the application's
// table (`Application::langue`, `TableLangue::traduire`) when shown; placeholders ("{version}") are looked up as they stand and filled
// by the caller afterwards, so a table entry keeps its braces.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/coeur/table_langue.h"
#include "noyau/langues.h"

namespace app {

// The table of the interface language, built from the page's translation
// script `texte` ("window.I18N_EN = { ... };"): the object from its first
// "{" to its last "}", every value a string (the later of two equal keys
// wins). Anything else gives an empty table.
noyau::Traductions table_depuis_script(std::string_view texte);

// The page script that holds the table of `code` ("en", "es", "de", "pt",
// "pt-BR", compared exactly); none for French and every other code.
std::optional<std::string> script_de_langue(std::string_view code);

// The interface language a start loads, before the settings page has told
// its own: `stockee` when it is one of the interface languages ("fr", "en",
// "es", "de", "pt", "pt-BR"), else the one the page takes from the session's
// first language (`session`, language tags, most wanted first): "pt-BR" in
// any letter case, else its first two letters in lower case when they name
// an interface language, else "en".
std::string langue_de_depart(std::string_view stockee, const std::vector<std::string>& session);

// Loads the table of `code` into `langue`, replacing the previous one.
// `lire_page` gives an embedded page by path ("/i18n/en.js"); a page that
// cannot be read gives an empty table.
void traduire_menus(TableLangue& langue, std::string_view code,
                    const std::function<std::optional<std::string>(std::string_view)>& lire_page);

}  // namespace app
