#include "plateforme/documents.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "noyau/tests/dossier_temporaire.h"

namespace plateforme {
namespace {

namespace fs = std::filesystem;

// GLib reads the user directories once per process: each case sets up its
// home and configuration before the first lookup (each test runs in a
// process of its own).
void preparer(const fs::path& maison, const char* ligne) {
  fs::create_directories(maison / ".config");
  ::setenv("HOME", maison.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (maison / ".config").c_str(), 1);
  if (ligne) std::ofstream(maison / ".config" / "user-dirs.dirs") << "# xdg-user-dirs\n" << ligne << "\n";
}

TEST(DossierDocuments, TheDesktopsOwnFolder) {
  noyau::essai::DossierTemporaire d;
  preparer(d.chemin(), "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"");
  EXPECT_EQ(dossier_documents(), d.chemin() / "Dokumente");
}

// Not set, or set to the home (the way to turn the folder off): none, or
// the home itself, as the GLib version has it.
bool aucun_ou_maison(const std::optional<fs::path>& docs, const fs::path& maison) {
  return !docs || fs::path(*docs).lexically_normal() == (maison / "").lexically_normal() ||
         fs::path(*docs).lexically_normal() == maison.lexically_normal();
}

TEST(DossierDocuments, NoneSet) {
  noyau::essai::DossierTemporaire d;
  preparer(d.chemin(), nullptr);
  EXPECT_TRUE(aucun_ou_maison(dossier_documents(), d.chemin()));
}

TEST(DossierDocuments, SetToTheHome) {
  noyau::essai::DossierTemporaire d;
  preparer(d.chemin(), "XDG_DOCUMENTS_DIR=\"$HOME/\"");
  EXPECT_TRUE(aucun_ou_maison(dossier_documents(), d.chemin()));
}

}  // namespace
}  // namespace plateforme
