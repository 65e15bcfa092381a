// Replays the files given on the command line (or every file of the folders
// given) through a fuzz target's entry, as the tests do without libFuzzer.
// A fault aborts the process under the sanitizers; a clean pass prints the
// count.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/entree.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<fs::path> fichiers;
  for (int i = 1; i < argc; ++i) {
    const fs::path p = argv[i];
    if (fs::is_directory(p)) {
      for (const auto& e : fs::directory_iterator(p))
        if (e.is_regular_file()) fichiers.push_back(e.path());
    } else if (fs::is_regular_file(p)) {
      fichiers.push_back(p);
    } else {
      std::fprintf(stderr, "rejouer: %s is neither a file nor a folder\n", argv[i]);
      return 2;
    }
  }
  std::sort(fichiers.begin(), fichiers.end());
  if (fichiers.empty()) {
    std::fprintf(stderr, "rejouer: no input\n");
    return 2;
  }
  for (const fs::path& f : fichiers) {
    std::ifstream in(f, std::ios::binary);
    const std::vector<char> octets((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
      std::fprintf(stderr, "rejouer: cannot read %s\n", f.c_str());
      return 2;
    }
    std::fprintf(stderr, "rejouer: %s (%zu bytes)\n", f.filename().c_str(), octets.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(octets.data()), octets.size());
  }
  std::printf("rejouer: %zu inputs replayed\n", fichiers.size());
  return 0;
}
