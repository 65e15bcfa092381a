#include "plateforme/horloge.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <future>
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

// A wait with a wake ends at the signal, on either clock, however far its
// deadline: given before the wait, it ends it at once.
TEST(Horloge, UneAttenteFinitAuSignal) {
  HorlogeVirtuelle virtuelle;
  HorlogeVirtuelle avance(true);
  struct Cas {
    const char* nom;
    Horloge& horloge;
    bool attend;  // a wait without a signal lasts (sleeps that move the time end at once)
  } cas[] = {
      {"virtual", virtuelle, true}, {"virtual, sleeps move it", avance, false}, {"system", horloge_systeme(), true}};
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Reveil reveil;
    const auto debut = c.horloge.maintenant();
    reveil.signaler();
    EXPECT_TRUE(c.horloge.attendre(600s, reveil));
    EXPECT_LT(c.horloge.maintenant() - debut, 600s);
    // Taken: the next wait lasts its time.
    EXPECT_FALSE(c.horloge.attendre(Horloge::Duree::zero(), reveil));
    if (!c.attend) continue;

    auto attente = std::async(std::launch::async, [&] { return c.horloge.attendre(600s, reveil); });
    if (&c.horloge == &virtuelle) {
      ASSERT_TRUE(virtuelle.attendre_dormeurs(1));
    }
    reveil.signaler();
    if (attente.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the signal did not end the wait";
      virtuelle.avancer(600s);
    }
    EXPECT_TRUE(attente.get());
  }
}

// Without a signal, a wait on the test clock ends when the test moves the
// time to its deadline, not before.
TEST(HorlogeVirtuelle, UneAttenteSansSignalFinitAEcheance) {
  HorlogeVirtuelle horloge;
  Reveil reveil;
  auto attente = std::async(std::launch::async, [&] { return horloge.attendre(600s, reveil); });
  ASSERT_TRUE(horloge.attendre_dormeurs(1));
  horloge.avancer(599s);
  EXPECT_EQ(attente.wait_for(20ms), std::future_status::timeout);
  horloge.avancer(1s);
  if (attente.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the time reached the deadline and the wait went on";
    reveil.signaler();
  }
  EXPECT_FALSE(attente.get());
  EXPECT_EQ(horloge.dormeurs(), 0);
}

// A wait on descriptors ends when one is ready, or at its deadline on the
// clock: on the test clock, when the test moves the time there.
TEST(Horloge, UneAttenteDeDescripteursFinitAuPretOuAEcheance) {
  int tube[2];
  ASSERT_EQ(::pipe2(tube, O_CLOEXEC | O_NONBLOCK), 0);
  HorlogeVirtuelle virtuelle;
  struct Cas {
    const char* nom;
    Horloge& horloge;
  } cas[] = {{"virtual", virtuelle}, {"system", horloge_systeme()}};
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    pollfd pfd{tube[0], POLLIN, 0};
    EXPECT_EQ(c.horloge.attendre_descripteurs({&pfd, 1}, c.horloge.maintenant()), 0);  // already due
    ASSERT_EQ(::write(tube[1], "x", 1), 1);
    EXPECT_EQ(c.horloge.attendre_descripteurs({&pfd, 1}, c.horloge.maintenant() + 600s), 1);
    EXPECT_TRUE(pfd.revents & POLLIN);
    char lu;
    ASSERT_EQ(::read(tube[0], &lu, 1), 1);
  }

  // Nothing ready: the waiter looks at its deadline each time the clock moves.
  const auto echeance = virtuelle.maintenant() + 30s;
  auto attente = std::async(std::launch::async, [&] {
    int r = 0;
    pollfd pfd{tube[0], POLLIN, 0};
    while (r == 0 && virtuelle.maintenant() < echeance) r = virtuelle.attendre_descripteurs({&pfd, 1}, echeance);
    return r;
  });
  ASSERT_TRUE(virtuelle.attendre_dormeurs(1));
  virtuelle.avancer(10s);
  virtuelle.avancer(20s);
  if (attente.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the time reached the deadline and the wait went on";
    ASSERT_EQ(::write(tube[1], "x", 1), 1);
  }
  EXPECT_EQ(attente.get(), 0);
  EXPECT_EQ(virtuelle.dormeurs(), 0);
  ::close(tube[0]);
  ::close(tube[1]);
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
