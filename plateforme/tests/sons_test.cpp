/*
 * Checks that seven sound names each resolve to a regular file on disk, while an unknown name
 * resolves to none and can still be played.
 */
#include "plateforme/sons.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace plateforme {
namespace {

TEST(Sons, EveryFlowSoundHasAThemeFile) {
  for (const char* nom : {"Tink", "Pop", "Glass", "Bottle", "Funk", "Basso", "Submarine"}) {
    const auto fichier = fichier_son(nom);
    ASSERT_TRUE(fichier) << nom;
    EXPECT_TRUE(std::filesystem::is_regular_file(*fichier)) << nom << " " << *fichier;
  }
  EXPECT_FALSE(fichier_son("Sosumi"));
  sons_systeme().jouer_son("Sosumi");  // unknown: nothing, and no wait
}

}  // namespace
}  // namespace plateforme
