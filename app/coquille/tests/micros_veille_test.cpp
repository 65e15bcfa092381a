// Its own program: the watcher starts once per process, with the first
// menu build.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/coquille/langue.h"
#include "app/coeur/application.h"
#include "app/coquille/micros_veille.h"
#include "app/coeur/tests/doubles.h"
#include "noyau/tests/dossier_temporaire.h"

namespace {

using namespace std::chrono_literals;

noyau::MicroDispo micro(std::string nom, bool systeme = false, bool bluetooth = false) {
  noyau::MicroDispo m;
  m.nom = std::move(nom);
  m.systeme = systeme;
  m.bluetooth = bluetooth;
  return m;
}

TEST(VeilleMicros, ChangementEtDefautReconstruisentPasLeBluetooth) {
  // Left alive (and reachable) for the watcher, which outlives the test.
  static auto* dossier = new noyau::essai::DossierTemporaire;
  // Its folder still goes, at exit: the watcher sleeps then on a virtual
  // clock that nothing moves any more.
  std::atexit([] {
    std::error_code e;
    std::filesystem::remove_all(dossier->chemin(), e);
  });
  static auto* horloge = new plateforme::HorlogeVirtuelle;
  static auto* boucle = new essai::BoucleEssai;
  static auto* a = new app::Application(*boucle);
  static auto* zone = new essai::ZoneEssai;
  static auto* verrou = new std::mutex;
  static auto* presents = new std::vector<noyau::MicroDispo>{micro("Interne", true)};
  app::traduire_menus(a->langue, "fr", [](std::string_view) { return std::nullopt; });
  a->etat.droits_connus.store(7);  // no permission question of the menu's own
  a->poser_dossier_donnees(dossier->chemin());
  a->poser_horloge(*horloge);
  static auto* listes = new std::atomic<int>{0};
  static auto* panne = new std::atomic<bool>{false};
  a->lister_micros = [] {
    std::lock_guard v(*verrou);
    ++*listes;
    if (panne->exchange(false)) throw std::runtime_error("serveur de son en panne");
    return *presents;
  };
  a->poser_zone(zone);
  auto changer = [&](std::vector<noyau::MicroDispo> m) {
    std::lock_guard v(*verrou);
    *presents = std::move(m);
  };
  // One tick of the watcher, then what it posted, run as the main thread would.
  auto tour = [&] {
    EXPECT_TRUE(horloge->attendre_dormeurs(1));
    const int vues = listes->load();
    horloge->avancer(app::PERIODE_VEILLE_MICROS);
    // The watcher has looked (and posted) once it has listed and sleeps again.
    const auto limite = std::chrono::steady_clock::now() + 10s;
    while ((listes->load() == vues || horloge->dormeurs() == 0) && std::chrono::steady_clock::now() < limite)
      std::this_thread::sleep_for(1ms);
    const int avant = zone->menus;
    boucle->vider();
    return zone->menus - avant;
  };

  (void)app::demarrer_micros(*a);
  (void)app::demarrer_micros(*a);  // several builds, one watcher
  ASSERT_TRUE(horloge->attendre_dormeurs(1));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(horloge->dormeurs(), 1);

  EXPECT_EQ(tour(), 0);  // nothing changed
  changer({micro("Interne", true), micro("CasqueBT")});
  EXPECT_EQ(tour(), 1);  // plugged in: rebuilt, and the rebuild records the list
  EXPECT_EQ(tour(), 0);
  changer({micro("Interne"), micro("CasqueBT", true)});
  EXPECT_EQ(tour(), 1);  // only the system's default input changed
  changer({micro("Interne"), micro("CasqueBT", true, true)});
  EXPECT_EQ(tour(), 0);  // the Bluetooth flag alone does not count

  // A rebuild that does not happen (no tray item): asked for again next time.
  a->poser_zone(nullptr);
  changer({micro("CasqueBT", true, true), micro("Interne")});
  EXPECT_EQ(tour(), 0);
  a->poser_zone(zone);
  EXPECT_EQ(tour(), 1);

  // A round that throws ends that round alone: the watcher goes on.
  panne->store(true);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(tour(), 0);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("« micros » arrêté : serveur de son en panne"),
            std::string::npos);
  changer({micro("Interne", true)});
  EXPECT_EQ(tour(), 1);
}

}  // namespace
