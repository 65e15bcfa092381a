/*
 * Checks how a symbol text turns into an icon state and title, how these reach the tray item, and
 * how a shared sound level drives the icon animation. The state is an atomic that changes at once,
 * whereas calls to the tray item wait until the test loop is drained. The level is an atomic
 * 32-bit word holding the bits of a float, lent through a shared_ptr and withdrawn with nullptr.
 */
#include <bit>
#include <gtest/gtest.h>

#include "app/coquille/icone.h"
#include "app/coeur/application.h"
#include "app/coeur/tests/doubles.h"

namespace {

using app::AspectEtat;

TEST(AspectDuSymbole, EtatEtTitre) {
  struct Cas {
    const char* symbole;
    std::uint8_t etat;
    std::optional<std::string> titre;
  };
  // State 2 needs exactly "…", while "●" also counts with text after it. Only the leading run of
  // "✎" is dropped, then outer spaces: "✎✎ mot " gives "mot", but "✎ ✎" keeps its second pencil.
  const Cas cas[] = {
      {"● REC", 1, std::nullopt},
      {"●", 1, std::nullopt},
      {"● NOTE en cours", 1, std::nullopt},
      {"…", 2, std::nullopt},
      {"… ", 0, "…"},
      {"…x", 0, "…x"},
      {"⚠", 0, "⚠"},
      {"📋 Ctrl+V", 0, "📋 Ctrl+V"},
      {"✎", 0, std::nullopt},
      {"✎✎ mot ", 0, "mot"},
      {"✎ ✎", 0, "✎"},
      {"", 0, std::nullopt},
      {"a", 0, "a"},
      {"x●", 0, "x●"},
      {"\xE2\x97", 0, "\xE2\x97"},  // two bytes of "●" only
  };
  for (const auto& c : cas) {
    EXPECT_EQ(app::aspect_du_symbole(c.symbole), (AspectEtat{c.etat, c.titre})) << c.symbole;
  }
}

TEST(AfficherEtat, TitrePuisInfobulleSurLeFilPrincipal) {
  essai::BoucleEssai boucle;
  app::Application a(boucle);
  essai::ZoneEssai zone;
  a.poser_zone(&zone);

  app::afficher_etat(a, "⚠", "micro introuvable");
  EXPECT_EQ(a.etat.etat_icone.load(), 0);
  EXPECT_TRUE(zone.appels.empty());  // nothing before the main thread runs it
  boucle.vider();
  ASSERT_EQ(zone.appels.size(), 2u);
  EXPECT_EQ(zone.appels[0].quoi, "titre");
  EXPECT_EQ(zone.appels[0].valeur, "⚠");
  EXPECT_EQ(zone.appels[1].quoi, "infobulle");
  EXPECT_EQ(zone.appels[1].valeur, "micro introuvable");

  app::afficher_etat(a, "● REC", "");
  EXPECT_EQ(a.etat.etat_icone.load(), 1);
  boucle.vider();
  // Each display adds a title call and then a tooltip call, so the second one fills indexes 2 and
  // 3.
  EXPECT_EQ(zone.appels[2].valeur, std::nullopt);  // the title is removed
  EXPECT_EQ(zone.appels[3].valeur, "");
  app::afficher_etat(a, "✎", "Quillora");
  boucle.vider();
}

TEST(AfficherEtat, SansZoneSeulLEtatChange) {
  essai::BoucleEssai boucle;
  app::Application a(boucle);
  app::afficher_etat(a, "…", "Rédaction en cours");
  EXPECT_EQ(a.etat.etat_icone.load(), 2);
  EXPECT_EQ(boucle.vider(), 0);
}

TEST(NiveauIcone, SourceEtLissage) {
  app::EtatCoquille coquille;
  app::partager_niveau(coquille, nullptr);
  app::partager_niveau(coquille, nullptr);  // empty stays empty
  EXPECT_FLOAT_EQ(app::niveau_vise(coquille, 1), 1.0f);
  auto niveau = std::make_shared<std::atomic<std::uint32_t>>(std::bit_cast<std::uint32_t>(0.0f));
  app::partager_niveau(coquille, niveau);
  EXPECT_FLOAT_EQ(app::niveau_vise(coquille, 1), 0.0f);
  EXPECT_FLOAT_EQ(app::niveau_vise(coquille, 2), 1.0f);  // only recording reads the level
  niveau->store(std::bit_cast<std::uint32_t>(0.01f));    // -40 dB
  // 20·log10(0.01) is -40 dB, which is 5 dB above the point where the gauge is empty.
  EXPECT_NEAR(app::niveau_vise(coquille, 1), 0.2f, 1e-5);
  niveau->store(std::bit_cast<std::uint32_t>(2.0f));
  EXPECT_FLOAT_EQ(app::niveau_vise(coquille, 1), 1.0f);
  // A negative amplitude has no logarithm and must still give 0.
  niveau->store(std::bit_cast<std::uint32_t>(-1.0f));
  EXPECT_FLOAT_EQ(app::niveau_vise(coquille, 1), 0.0f);
  app::partager_niveau(coquille, nullptr);
  EXPECT_EQ(niveau.use_count(), 1);  // the slot's share is released

  // Rises pass at once; a fall loses at most 0.25 per call. From 0.9 towards 0 gives 0.65, while
  // 0.3 to 0.2 is a small enough step to land directly.
  EXPECT_FLOAT_EQ(app::lisser_niveau(0.2f, 0.9f), 0.9f);
  EXPECT_FLOAT_EQ(app::lisser_niveau(0.9f, 0.0f), 0.65f);
  EXPECT_FLOAT_EQ(app::lisser_niveau(0.3f, 0.2f), 0.2f);
}

}  // namespace

namespace {

TEST(AnimationIcone, TicsEtUnSeulDessinAuRepos) {
  essai::BoucleEssai boucle;
  app::EtatCoquille coquille;
  app::Application a{boucle};
  essai::ZoneEssai zone;
  plateforme::HorlogeVirtuelle horloge;
  app::AnimationIcone animation(horloge);
  app::partager_niveau(coquille, nullptr);
  a.etat.etat_icone.store(1);
  EXPECT_FALSE(animation.tic(a, coquille));  // no tray item yet: nothing drawn
  a.poser_zone(&zone);

  auto niveau = std::make_shared<std::atomic<std::uint32_t>>(std::bit_cast<std::uint32_t>(1.0f));
  app::partager_niveau(coquille, niveau);
  horloge.avancer(std::chrono::milliseconds(80));
  auto d = animation.tic(a, coquille);
  ASSERT_TRUE(d);
  EXPECT_FLOAT_EQ(d->niveau, 1.0f);
  EXPECT_NEAR(d->temps, 0.08f, 1e-4);
  niveau->store(std::bit_cast<std::uint32_t>(0.005f));  // below -45 dBFS: empty, reached in four ticks
  std::vector<float> montres;
  // The clock stands still here, so the fall is counted in ticks, not elapsed time. In state 1 a
  // tick must return a drawing even when the level has not moved, or the dereference would fail.
  for (int i = 0; i < 5; ++i) montres.push_back(animation.tic(a, coquille)->niveau);
  EXPECT_EQ(montres, (std::vector<float>{0.75f, 0.5f, 0.25f, 0.0f, 0.0f}));

  a.etat.etat_icone.store(2);  // drafting: pinned at 1
  EXPECT_FLOAT_EQ(animation.tic(a, coquille)->niveau, 1.0f);

  a.etat.etat_icone.store(0);
  // Drains the drawings queued by earlier ticks, so that the count taken next grows only by the
  // idle image.
  boucle.vider();
  const auto images_avant = zone.appels.size();
  EXPECT_TRUE(animation.tic(a, coquille));                               // one idle image...
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(animation.tic(a, coquille));  // ...then quiet
  boucle.vider();
  EXPECT_EQ(zone.appels.size(), images_avant + 1);
  app::partager_niveau(coquille, nullptr);
}

}  // namespace
