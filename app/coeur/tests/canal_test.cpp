#include "app/coeur/canal.h"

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
  EXPECT_EQ(recepteur.recevoir_pendant(5ms).first, Reception::vide);
  EXPECT_TRUE(copie.envoyer(7));
  auto [etat, valeur] = recepteur.recevoir_pendant(1s);
  EXPECT_EQ(etat, Reception::valeur);
  EXPECT_EQ(valeur, 7);
  { auto fin = std::move(recepteur); }
  EXPECT_FALSE(copie.envoyer(8));
}

}  // namespace
}  // namespace app
