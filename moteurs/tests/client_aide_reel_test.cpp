// The client against the real helper program, in the desktop session: what
// `lire_fenetre` returns is what the front window holds.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "moteurs/client_aide.h"
#include "noyau/tests/dossier_temporaire.h"
#include "plateforme/processus.h"

namespace moteurs {
namespace {

using namespace std::chrono_literals;

TEST(ClientAideReel, LireFenetreRendLeChampDeLaFenetreDevant) {
  noyau::essai::DossierTemporaire d;
  const auto fixture = std::filesystem::path(QUILLORA_RACINE) / "moteurs" / "tests" / "fixture_entree.py";
  auto fenetre = plateforme::Enfant::demarrer("/usr/bin/python3",
                                              {fixture.string(), (d / "pret").string(), "Cher client, merci"});
  ASSERT_TRUE(fenetre.ok()) << fenetre.message();
  const auto fin = std::chrono::steady_clock::now() + 60s;
  while (!std::filesystem::exists(d / "pret") && std::chrono::steady_clock::now() < fin)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(std::filesystem::exists(d / "pret"));

  // A window that has just appeared may not be known to the accessibility
  // registry yet: ask again until the entry shows, as a loaded machine needs.
  std::optional<noyau::LectureBrute> lue;
  while (std::chrono::steady_clock::now() < fin) {
    auto r = lire_fenetre(AIDE_REEL, OptionsAide{});
    if (r.ok() && r->champ_actif && r->champ_actif->valeur == "Cher client, merci") {
      lue = *r;
      break;
    }
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(lue.has_value()) << "the helper never read the fixture's entry";
  EXPECT_EQ(lue->titre_fenetre, "Fixture entrée Quillora");
  EXPECT_FALSE(lue->identifiant.empty());
  EXPECT_FALSE(lue->erreur.has_value());
  fenetre->tuer();
}

}  // namespace
}  // namespace moteurs
