// Build-time tool: writes a C++ source holding every given page file,
// compressed with Brotli, keyed by its path under the page folder with a
// leading "/".
//
//   embarquer_pages <output.cpp> -d <folder> <file>... [-d <folder> <file>...]
//
// Each file is named by its path under the folder given before it.
#include <brotli/encode.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: embarquer_pages <output.cpp> -d <folder> <file>...\n";
    return 2;
  }
  fs::path dossier;
  std::ostringstream sortie;
  sortie << "// Generated at build time from the page folder; do not edit.\n"
            "#include \"app/coquille/pages.h\"\n\nnamespace app {\nnamespace {\n";
  std::vector<std::pair<std::string, std::size_t>> entrees;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "-d" && i + 1 < argc) {
      dossier = fs::weakly_canonical(argv[++i]);
      continue;
    }
    const fs::path fichier = fs::weakly_canonical(argv[i]);
    std::ifstream flux(fichier, std::ios::binary);
    if (!flux) {
      std::cerr << "embarquer_pages: cannot read " << fichier << "\n";
      return 1;
    }
    const std::string contenu{std::istreambuf_iterator<char>(flux), {}};
    std::vector<std::uint8_t> comprime(BrotliEncoderMaxCompressedSize(contenu.size()) + 16);
    std::size_t taille = comprime.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, contenu.size(),
                               reinterpret_cast<const std::uint8_t*>(contenu.data()), &taille, comprime.data())) {
      std::cerr << "embarquer_pages: cannot compress " << fichier << "\n";
      return 1;
    }
    const std::size_t n = entrees.size();
    sortie << "const unsigned char page_" << n << "[] = {";
    for (std::size_t k = 0; k < taille; ++k) sortie << (k % 24 == 0 ? "\n" : "") << int(comprime[k]) << ",";
    sortie << "0};\n";
    entrees.emplace_back("/" + fichier.lexically_relative(dossier).generic_string(), taille);
  }
  sortie << "}  // namespace\n\nconst std::vector<PageComprimee>& pages_comprimees() {\n"
            "  static const std::vector<PageComprimee> pages{\n";
  for (std::size_t n = 0; n < entrees.size(); ++n) {
    sortie << "      {\"";
    for (char c : entrees[n].first) {
      if (c == '"' || c == '\\') sortie << '\\';
      sortie << c;
    }
    sortie << "\", page_" << n << ", " << entrees[n].second << "},\n";
  }
  sortie << "  };\n  return pages;\n}\n\n}  // namespace app\n";
  std::ofstream ecrit(argv[1], std::ios::binary | std::ios::trunc);
  ecrit << sortie.str();
  return ecrit ? 0 : 1;
}
