// The pages of the two windows, built into the program: every file of the
// page folder, compressed with Brotli at build time, decompressed when
// served.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct PageComprimee {
  const char* chemin;  // "/index.html", "/i18n/en.js", ...
  const unsigned char* octets;
  std::size_t taille;
};

// The table written by the build.
const std::vector<PageComprimee>& pages_comprimees();

// The decompressed file at `chemin` (with its leading "/"); none when there
// is no such page or its bytes do not decompress.
std::optional<std::string> lire_page(std::string_view chemin);

// The media type announced for a page, from its extension.
std::string type_de_page(std::string_view chemin);

}  // namespace app
