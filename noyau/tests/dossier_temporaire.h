// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace noyau::essai {

class DossierTemporaire {
 public:
  DossierTemporaire() {
    std::string modele = (std::filesystem::temp_directory_path() / "quillora-XXXXXX").string();
    // mkdtemp creates the folder with mode 0700 and replaces the six X in place, so modele holds
    // the real path only after this call.
    if (::mkdtemp(modele.data()) == nullptr) std::abort();
    chemin_ = modele;
  }
  ~DossierTemporaire() {
    std::error_code ec;
    // A test may leave the folder at 0500, where an ordinary user cannot delete entries; owner
    // rights come back first so that remove_all can empty it.
    std::filesystem::permissions(chemin_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(chemin_, ec);
  }
  // A copy would delete the same folder a second time, possibly while the other object still uses
  // it.
  DossierTemporaire(const DossierTemporaire&) = delete;
  DossierTemporaire& operator=(const DossierTemporaire&) = delete;

  const std::filesystem::path& chemin() const { return chemin_; }
  std::filesystem::path operator/(std::string_view nom) const { return chemin_ / nom; }

 private:
  std::filesystem::path chemin_;
};

inline void ecrire(const std::filesystem::path& chemin, std::string_view contenu) {
  std::filesystem::create_directories(chemin.parent_path());
  std::ofstream f(chemin, std::ios::binary);
  f << contenu;
}

// A file that cannot be opened reads as an empty string.
inline std::string lire(const std::filesystem::path& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline unsigned mode_de(const std::filesystem::path& chemin) {
  struct stat s {};
  ::stat(chemin.c_str(), &s);
  // Drops the file type bits: 0100600 becomes 0600.
  return s.st_mode & 0777;
}

}  // namespace noyau::essai
