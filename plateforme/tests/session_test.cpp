#include "plateforme/session.h"

#include <gio/gio.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

namespace plateforme {
namespace {

using Issue = InstanceUnique::Issue;

// Runs the main context until `fait` or 20 s.
template <class F>
bool iterer_jusqu_a(F fait) {
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fait() && std::chrono::steady_clock::now() < fin) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return fait();
}

// A later start finds the name held, wakes the holder and is told so; once
// the holder is gone, the next start holds the name.
TEST(InstanceSession, ASecondStartWakesTheFirstAndTheNameGoesWithIt) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "pas de bus de session";
  const std::string nom = "fr.quillora.essai.instance" + std::to_string(::getpid());
  int reveils = 0;
  auto premiere = instance_bus_session(nom);
  ASSERT_EQ(premiere->prendre([&] { ++reveils; }), Issue::premiere);

  for (int essai = 0; essai < 2; ++essai) {
    // The later start waits for the holder's answer: the holder's main
    // context runs meanwhile, on this thread.
    std::atomic<bool> fini{false};
    Issue seconde = Issue::premiere;
    std::thread autre([&] {
      auto i = instance_bus_session(nom);
      seconde = i->prendre([] { ADD_FAILURE() << "réveil d'un programme qui ne tient pas le nom"; });
      fini = true;
    });
    ASSERT_TRUE(iterer_jusqu_a([&] { return fini.load(); }));
    autre.join();
    EXPECT_EQ(seconde, Issue::deja_lancee);
    EXPECT_EQ(reveils, essai + 1);
  }

  premiere.reset();
  std::unique_ptr<InstanceUnique> suivante;
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  Issue issue = Issue::deja_lancee;
  while (issue != Issue::premiere && std::chrono::steady_clock::now() < fin) {
    suivante = instance_bus_session(nom);
    issue = suivante->prendre([] {});
  }
  EXPECT_EQ(issue, Issue::premiere);
  EXPECT_EQ(reveils, 2);
}

// A holder that does not answer the later start, because it hangs or is not
// this program, is told apart from a running one that shows itself, and
// holds the later start no longer than the bound on its answer (2 s; the
// limit below leaves the rest to a loaded machine).
TEST(InstanceSession, AHolderThatDoesNotAnswerIsNotTakenForTheRunningProgram) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "pas de bus de session";
  enum class Hote { bloque, autre_programme };
  for (Hote hote : {Hote::bloque, Hote::autre_programme}) {
    SCOPED_TRACE(hote == Hote::bloque ? "a holder that hangs" : "another program");
    const std::string nom = "fr.quillora.essai.muet" + std::to_string(::getpid()) + "_" +
                            std::to_string(static_cast<int>(hote));
    std::unique_ptr<InstanceUnique> premiere;
    guint autre = 0;
    std::atomic<bool> tenu{false};
    if (hote == Hote::bloque) {
      // Its main context is this thread's, which does not run during the start.
      premiere = instance_bus_session(nom);
      ASSERT_EQ(premiere->prendre([] {}), Issue::premiere);
    } else {
      autre = g_bus_own_name(
          G_BUS_TYPE_SESSION, nom.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
          [](GDBusConnection*, const gchar*, gpointer t) { static_cast<std::atomic<bool>*>(t)->store(true); }, nullptr,
          &tenu, nullptr);
      ASSERT_TRUE(iterer_jusqu_a([&] { return tenu.load(); }));
    }
    Issue seconde = Issue::premiere;
    std::string raison;
    const auto debut = std::chrono::steady_clock::now();
    std::thread([&] {
      auto i = instance_bus_session(nom);
      seconde = i->prendre([] { ADD_FAILURE() << "réveil d'un programme qui ne tient pas le nom"; });
      raison = i->raison();
    }).join();
    EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(10));
    EXPECT_EQ(seconde, Issue::sans_reponse);
    EXPECT_FALSE(raison.empty());
    if (autre) g_bus_unown_name(autre);
    // The request the holder never answered is served now, and dropped.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  }
}

TEST(InstanceSession, WithoutASessionBusNothingIsHeld) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillora-bus", 1);
  EXPECT_EQ(instance_bus_session("fr.quillora.essai.sansbus")->prendre([] {}), Issue::sans_bus);
  EXPECT_EQ(instance_bus_session("pas un nom")->prendre([] {}), Issue::sans_bus);
}

// The end of a session reaches the main loop, as often as it is signalled,
// and the process goes on.
TEST(FinDeSession, TermIntAndHupRunTheEndOnTheMainLoop) {
  int fins = 0;
  sur_fin_de_session([&] { ++fins; });
  int attendu = 0;
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGTERM}) {
    ::raise(s);
    ++attendu;
    EXPECT_TRUE(iterer_jusqu_a([&] { return fins == attendu; })) << "signal " << s;
  }
}

}  // namespace
}  // namespace plateforme
