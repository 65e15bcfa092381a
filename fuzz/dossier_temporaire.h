// A folder of the fuzz target's process (in memory when /dev/shm is there),
// removed with everything in it when the object goes.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace quillora::fuzz {

struct DossierTemporaire {
  std::filesystem::path chemin;
  DossierTemporaire() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path parent = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string modele = (parent / "quillora-fuzz-XXXXXX").string();
    if (::mkdtemp(modele.data()) == nullptr) std::abort();
    chemin = modele;
  }
  ~DossierTemporaire() {
    std::error_code ec;
    std::filesystem::remove_all(chemin, ec);
  }
  DossierTemporaire(const DossierTemporaire&) = delete;
  DossierTemporaire& operator=(const DossierTemporaire&) = delete;
};

}  // namespace quillora::fuzz
