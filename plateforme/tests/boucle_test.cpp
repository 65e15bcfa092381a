// The hand-over to GLib's main loop, run here by the test's own thread (the
// first to ask for it, so the main thread).
#include "plateforme/boucle.h"

#include <glib.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace plateforme {
namespace {

using namespace std::chrono_literals;

// Runs the loop until `fait`, with a guard against a hang.
template <class F>
bool tourner_jusqu_a(F fait) {
  const auto limite = std::chrono::steady_clock::now() + 20s;
  while (!fait()) {
    if (std::chrono::steady_clock::now() > limite) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// Work that throws, posted or run from another thread, ends that work alone:
// the loop goes on with what was posted after it, and a caller that waits
// gets the throw back instead of waiting for ever.
TEST(BoucleGlib, WorkThatThrowsEndsThatWorkAlone) {
  Boucle& boucle = boucle_glib();
  ASSERT_TRUE(boucle.sur_fil_principal());
  int faits = 0;
  boucle.poster([] { throw std::runtime_error("posté"); });
  boucle.poster([&] { ++faits; });
  ASSERT_TRUE(tourner_jusqu_a([&] { return faits == 1; }));

  auto d_ailleurs = std::async(std::launch::async, [&]() -> std::string {
    try {
      boucle.executer([] { throw std::runtime_error("exécuté"); });
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "nothing thrown";
  });
  ASSERT_TRUE(tourner_jusqu_a([&] { return d_ailleurs.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(d_ailleurs.get(), "exécuté");

  boucle.poster([&] { ++faits; });
  ASSERT_TRUE(tourner_jusqu_a([&] { return faits == 2; }));
}

}  // namespace
}  // namespace plateforme
