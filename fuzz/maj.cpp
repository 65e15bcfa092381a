// Fuzz target: the update's readers. The first byte chooses: the manifest
// (`lire_manifeste`); a signature text and the archive it covers, split at
// the first NUL byte (`verifier_signature` against a throw-away key made
// for these seeds); an archive installed by `InstallateurArchive` into an
// install folder of the process, whose restart is a double. A failed
// install leaves the old install as it was and nothing beside it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/coquille/installateur_maj.h"
#include "app/coquille/maj.h"
#include "fuzz/dossier_temporaire.h"
#include "fuzz/entree.h"

namespace {

namespace fs = std::filesystem;

using quillora::fuzz::verifier;
// Base64 of the minisign public key file of the seeds' key pair.
constexpr const char* CLE_PUBLIQUE =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjNBRDExNjcxQjA2MkNCQgpSV1M3TEFZYlp4R3RzM3QvUWRZZXMvSEU5"
    "NFRickdHcjJETVo4Vk5YWFFXMTRCVGMvMHJ5SC9oVAo=";

void ecrire(const fs::path& p, std::string_view contenu, fs::perms droits) {
  std::ofstream(p, std::ios::binary) << contenu;
  fs::permissions(p, droits);
}

std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void installer(const std::string& archive) {
  static quillora::fuzz::DossierTemporaire racine;
  const fs::path dossier = racine.chemin / "quillora";
  std::error_code ec;
  fs::remove_all(dossier, ec);
  fs::create_directories(dossier);
  ecrire(dossier / "merlodin", "ancien", fs::perms::owner_all);
  ecrire(dossier / app::FICHIERS_INSTALLES,
         dossier.string() + "/\n" + (dossier / "merlodin").string() + "\n" +
             (dossier / app::FICHIERS_INSTALLES).string() + "\n",
         fs::perms::owner_read | fs::perms::owner_write);
  bool relance = false;
  app::InstallateurArchive installateur(
      dossier,
      [&](const fs::path& programme) -> noyau::Resultat<void> {
        verifier(programme == dossier / "merlodin");
        relance = true;
        return {};
      },
      [] { return false; });  // idle
  auto r = installateur.installer(app::MiseAJour{"0.2.0", "https://exemple.org/a.tar.gz", ""}, archive);
  if (r.ok()) {
    verifier(relance);
    struct stat s {};
    verifier(::lstat((dossier / "merlodin").c_str(), &s) == 0 && S_ISREG(s.st_mode) && (s.st_mode & S_IXUSR));
  } else {
    verifier(!relance && !r.message().empty());
    verifier(lire(dossier / "merlodin") == "ancien");
  }
  // Nothing is left beside the install folder.
  std::size_t voisins = 0;
  for (const auto& e : fs::directory_iterator(racine.chemin)) voisins += e.path() != dossier;
  verifier(voisins == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string reste(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto m = app::lire_manifeste(reste);
      if (!m.ok()) verifier(!m.message().empty());
      break;
    }
    case 1: {
      const std::size_t nul = reste.find('\0');
      const std::string_view signature = std::string_view(reste).substr(0, nul);
      const std::string_view archive = nul == std::string::npos ? std::string_view()
                                                                : std::string_view(reste).substr(nul + 1);
      auto r = app::verifier_signature(archive, signature, CLE_PUBLIQUE);
      if (!r.ok()) verifier(!r.message().empty());
      break;
    }
    case 2: installer(reste); break;
  }
  return 0;
}
