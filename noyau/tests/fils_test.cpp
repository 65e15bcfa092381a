#include "noyau/fils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Set when its owner is destroyed: what a body's captures hold.
struct Temoin {
  std::shared_ptr<std::atomic<bool>> fini = std::make_shared<std::atomic<bool>>(false);
  Temoin() = default;
  Temoin(const Temoin&) = delete;
  ~Temoin() { fini->store(true); }
};

bool attendre(const std::atomic<bool>& drapeau) {
  const auto limite = std::chrono::steady_clock::now() + 10s;
  while (!drapeau.load() && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(1ms);
  return drapeau.load();
}

// Each way of starting a thread runs a body that throws: the process goes
// on, the standard error names the thread and what it threw, and what the
// body captured is let go of (its guards run).
TEST(Fils, ABodyThatThrowsEndsItsThreadAloneAndLetsGoOfItsCaptures) {
  struct Cas {
    const char* nom;
    void (*lancer)(std::function<void()> corps);
  };
  const Cas cas[] = {
      {"detache", [](std::function<void()> corps) { ASSERT_TRUE(noyau::lancer_fil("essai", std::move(corps))); }},
      {"joint", [](std::function<void()> corps) { noyau::fil_joignable("essai", std::move(corps)).join(); }},
      {"arretable",
       [](std::function<void()> corps) {
         noyau::fil_arretable("essai", [corps = std::move(corps)](std::stop_token) { corps(); }).join();
       }},
      {"sur pile", [](std::function<void()> corps) { ASSERT_TRUE(noyau::executer_sur_pile("essai", 1 << 20, corps)); }},
  };
  for (const Cas& k : cas) {
    SCOPED_TRACE(k.nom);
    auto temoin = std::make_shared<Temoin>();
    const auto fini = temoin->fini;
    ::testing::internal::CaptureStderr();
    // Its captures go once the body is over, after the line is written.
    k.lancer([temoin = std::move(temoin)] {
      (void)temoin;
      throw std::runtime_error("panne");
    });
    ASSERT_TRUE(attendre(*fini)) << "the body's captures were let go of";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Quillora : fil « essai » arrêté : panne\n");
  }
  // Something that is no exception of the library's.
  ::testing::internal::CaptureStderr();
  noyau::executer_fil("essai", [] { throw 42; });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Quillora : fil « essai » arrêté\n");
}

// A detached body that ends normally is run and then let go of.
TEST(Fils, ADetachedBodyRunsThenLetsGoOfItsCaptures) {
  auto temoin = std::make_shared<Temoin>();
  const auto fini = temoin->fini;
  std::atomic<bool> couru{false};
  ASSERT_TRUE(noyau::lancer_fil("essai", [temoin = std::move(temoin), &couru] { couru = true; }));
  ASSERT_TRUE(attendre(*fini));
  EXPECT_TRUE(couru.load());
}

}  // namespace
