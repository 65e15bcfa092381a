// UTF-16 texts for the tests' fields: the accessibility bus hands the
// helper UTF-16, and the tests build theirs from UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "noyau/texte.h"

namespace aide::essai {

inline std::u16string vers_utf16(std::string_view s) {
  std::u16string r;
  for (const char32_t c : noyau::texte::vers_u32(s)) {
    if (c < 0x10000) {
      r += static_cast<char16_t>(c);
    } else {
      r += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      r += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return r;
}

}  // namespace aide::essai
