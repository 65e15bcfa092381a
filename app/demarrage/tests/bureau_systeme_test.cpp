#include "app/demarrage/bureau_systeme.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "noyau/tests/dossier_temporaire.h"

namespace {

namespace fs = std::filesystem;
using noyau::essai::ecrire;
using noyau::essai::lire;

// The real opener, with a stand-in xdg-open first on the search path that
// records its arguments and then stays until the test lets it go.
TEST(OuvrirAvecLeBureau, StartsXdgOpenWithThePathAloneAndDoesNotWait) {
  noyau::essai::DossierTemporaire d;
  const fs::path script = d / "bin" / "xdg-open";
  ecrire(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + (d / "arguments").string() + ".tmp\"\nmv \"" +
                     (d / "arguments").string() + ".tmp\" \"" + (d / "arguments").string() + "\"\nwhile [ ! -e \"" +
                     (d / "libre").string() + "\" ] && [ -d \"" + d.chemin().string() +
                     "\" ]; do sleep 0.05; done\n: > \"" + (d / "fini").string() + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  const std::string chemin_avant = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ((d / "bin").string() + ":" + chemin_avant).c_str(), 1);
  const fs::path cible = d / "une note; rm -rf $HOME" / "note.wav";
  const auto r = app::ouvrir_avec_le_bureau(cible, plateforme::horloge_systeme());
  // Without an opener on the path, the system's reason.
  ::setenv("PATH", (d / "vide").c_str(), 1);
  const auto absent = app::ouvrir_avec_le_bureau(cible, plateforme::horloge_systeme());
  ::setenv("PATH", chemin_avant.c_str(), 1);

  ASSERT_TRUE(r) << r.message();
  for (int i = 0; i < 400 && !fs::exists(d / "arguments"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(lire(d / "arguments"), "1\n" + cible.string() + "\n");
  ecrire(d / "libre", "");
  // The stand-in is let go and ends before its folder is removed (it also
  // ends on its own once the folder is gone).
  for (int i = 0; i < 400 && !fs::exists(d / "fini"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists(d / "fini"));
  EXPECT_FALSE(absent);
  EXPECT_EQ(absent.message(), "No such file or directory");
}

}  // namespace
