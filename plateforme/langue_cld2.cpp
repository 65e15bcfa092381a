// The language of a text through CLD2; an unreliable guess counts as none.
#include <cstdio>

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include "plateforme/synthese.h"

namespace plateforme {

std::optional<std::string> langue_du_texte(std::string_view texte) {
  bool fiable = false;
  CLD2::Language l = CLD2::DetectLanguage(texte.data(), static_cast<int>(texte.size()), true, &fiable);
  if (!fiable || l == CLD2::UNKNOWN_LANGUAGE) return std::nullopt;
  std::string code = CLD2::LanguageCode(l);
  if (code.empty() || code == "un") return std::nullopt;
  return code;
}

}  // namespace plateforme
