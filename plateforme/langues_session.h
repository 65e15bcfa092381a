// The languages the desktop session asks for.
#pragma once

#include <string>
#include <vector>

namespace plateforme {

// The session's languages as language tags ("de-DE", "de"), most wanted
// first, read as gettext reads them (LANGUAGE, then LC_ALL, LC_MESSAGES and
// LANG). Empty when the session names none (the C locale). The web views'
// pages are given the same list, so a page and the native side see one
// language.
std::vector<std::string> langues_session();

// The language tags of locale names ("de_DE.UTF-8" gives "de-DE", "sr@latin"
// gives "sr"): encoding and modifier dropped, "_" written "-", the C and
// POSIX locales left out, each tag once, in order.
std::vector<std::string> etiquettes_de_langue(const std::vector<std::string>& noms);

}  // namespace plateforme
