#include "app/coquille/baisse_volume.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using plateforme::VolumeDouble;

TEST(BaisseVolume, BaisseAuCinquiemeEtRetablitExactement) {
  struct Cas {
    unsigned depart, baisse, retabli;
  };
  // Above 100 the level is saved as read but set back within 0–100.
  const Cas cas[] = {{100, 20, 100}, {4, 0, 4}, {99, 19, 99}, {0, 0, 0}, {150, 20, 100}, {255, 20, 100}};
  for (const Cas& c : cas) {
    VolumeDouble sortie(c.depart);
    app::BaisseVolume baisse(sortie);
    baisse.baisser_volume(true);
    EXPECT_EQ(sortie.niveau, c.baisse) << c.depart;
    baisse.retablir_volume();
    EXPECT_EQ(sortie.niveau, c.retabli) << c.depart;
    EXPECT_EQ(sortie.reglages, (std::vector<unsigned>{c.baisse, c.retabli}));
  }
}

TEST(BaisseVolume, DeuxBaissesGardentLePremierNiveau) {
  VolumeDouble sortie(80u);
  app::BaisseVolume baisse(sortie);
  baisse.baisser_volume(true);  // a note lowers
  baisse.baisser_volume(true);  // then a dictation starts
  EXPECT_EQ(sortie.niveau, 16u);
  EXPECT_EQ(sortie.lectures, 1);
  baisse.retablir_volume();
  EXPECT_EQ(sortie.niveau, 80u);
  baisse.retablir_volume();  // nothing saved any more: the server is not asked
  EXPECT_EQ(sortie.reglages, (std::vector<unsigned>{16, 80}));

  // Pause and resume: the level then current is lowered again.
  baisse.baisser_volume(true);
  sortie.niveau = 50;  // the user turns it up during the recording...
  baisse.retablir_volume();
  EXPECT_EQ(sortie.niveau, 80u);  // ...the saved level wins
}

TEST(BaisseVolume, RienQuandDesactiveOuIllisible) {
  {
    VolumeDouble sortie(100u);
    app::BaisseVolume baisse(sortie);
    baisse.baisser_volume(false);
    baisse.retablir_volume();
    EXPECT_EQ(sortie.lectures, 0);
    EXPECT_TRUE(sortie.reglages.empty());
  }
  for (std::optional<unsigned> lu : {std::optional<unsigned>{}, std::optional<unsigned>{256}}) {
    VolumeDouble sortie(lu);
    app::BaisseVolume baisse(sortie);
    baisse.baisser_volume(true);
    baisse.retablir_volume();
    EXPECT_EQ(sortie.lectures, 1);
    EXPECT_TRUE(sortie.reglages.empty());
  }
}

}  // namespace
