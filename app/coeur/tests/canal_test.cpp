#include "app/coeur/canal.h"

#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace app {
namespace {

using namespace std::chrono_literals;

TEST(Canal, LesValeursArriventDansLOrdreEtLaFinDesEmetteursSeVoit) {
  auto [emetteur, recepteur] = canal<std::string>();
  std::thread producteur([e = std::move(emetteur)] {
    e.envoyer("Tink");
    e.envoyer("Pop");
  });
  EXPECT_EQ(recepteur.recevoir(), "Tink");
  EXPECT_EQ(recepteur.recevoir(), "Pop");
  producteur.join();
  EXPECT_EQ(recepteur.recevoir(), std::nullopt);
  EXPECT_EQ(recepteur.essayer_recevoir().first, Reception::deconnecte);
}

TEST(Canal, UnEmetteurCopieGardeLeCanalOuvertEtUnRecepteurPartiRefuse) {
  auto [emetteur, recepteur] = canal<int>();
  auto copie = emetteur;
  { auto perdu = std::move(emetteur); }
  EXPECT_EQ(recepteur.recevoir_pendant(plateforme::horloge_systeme(), 5ms).first, Reception::vide);
  EXPECT_TRUE(copie.envoyer(7));
  auto [etat, valeur] = recepteur.recevoir_pendant(plateforme::horloge_systeme(), 1s);
  EXPECT_EQ(etat, Reception::valeur);
  EXPECT_EQ(valeur, 7);
  { auto fin = std::move(recepteur); }
  EXPECT_FALSE(copie.envoyer(8));
}

// A receiver waiting on the test clock: a value ends the wait while the time
// stands still; without one, the wait ends when the time has moved its length.
TEST(Canal, UneAttenteSurLHorlogeFinitALaValeurOuAEcheance) {
  plateforme::HorlogeVirtuelle horloge;
  auto [emetteur, recepteur] = canal<int>();
  auto attendre = [&, &recepteur = recepteur] {
    return std::async(std::launch::async, [&] { return recepteur.recevoir_pendant(horloge, 600s); });
  };
  // Ends a wait that went on, so that the test fails instead of hanging.
  auto finie = [&](std::future<std::pair<Reception, std::optional<int>>>& attente) {
    if (attente.wait_for(30s) == std::future_status::ready) return true;
    horloge.avancer(600s);
    return false;
  };

  auto attente = attendre();
  ASSERT_TRUE(horloge.attendre_dormeurs(1));
  const auto debut = horloge.maintenant();
  EXPECT_TRUE(emetteur.envoyer(7));
  EXPECT_TRUE(finie(attente)) << "the value did not end the wait";
  EXPECT_EQ(attente.get(), (std::pair<Reception, std::optional<int>>{Reception::valeur, 7}));
  EXPECT_EQ(horloge.maintenant(), debut);

  attente = attendre();
  ASSERT_TRUE(horloge.attendre_dormeurs(1));
  horloge.avancer(300s);
  horloge.avancer(300s);
  EXPECT_TRUE(finie(attente)) << "the time passed and the wait went on";
  EXPECT_EQ(attente.get().first, Reception::vide);
}

}  // namespace
}  // namespace app
