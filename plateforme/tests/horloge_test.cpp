#include "plateforme/horloge.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace plateforme {
namespace {

using namespace std::chrono_literals;

TEST(HorlogeVirtuelle, UnDormeurNeSeReveilleQuAEcheance) {
  HorlogeVirtuelle horloge;
  const auto debut = horloge.maintenant();
  std::atomic<bool> reveille{false};
  std::thread dormeur([&] {
    horloge.dormir(600s);
    reveille = true;
  });
  ASSERT_TRUE(horloge.attendre_dormeurs(1));
  horloge.avancer(599s);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(reveille);
  EXPECT_EQ(horloge.dormeurs(), 1);
  horloge.avancer(1s);
  dormeur.join();
  EXPECT_TRUE(reveille);
  EXPECT_EQ(horloge.maintenant() - debut, 600s);
}

TEST(HorlogeVirtuelle, SommeilAvanceAjouteChaqueDureeEtLaDateSuit) {
  HorlogeVirtuelle horloge(true);
  const auto date0 = horloge.date();
  horloge.dormir(120ms);
  horloge.dormir(700ms);
  horloge.dormir(-5ms);  // nothing
  EXPECT_EQ(horloge.maintenant() - Horloge::Instant{}, 820ms);
  EXPECT_EQ(horloge.date() - date0, 820ms);
}

TEST(HorlogeSysteme, DortAuMoinsLaDureeDemandee) {
  auto& horloge = horloge_systeme();
  const auto debut = horloge.maintenant();
  horloge.dormir(15ms);
  EXPECT_GE(horloge.maintenant() - debut, 15ms);
}

}  // namespace
}  // namespace plateforme
