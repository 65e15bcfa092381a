// Against the session's sound server: the virtual microphone "MicroTest"
// (default), fed through the sink "micsink", and the 16 kHz "CasqueBT".
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "moteurs/audio.h"
#include "noyau/tests/dossier_temporaire.h"
#include "plateforme/processus.h"

namespace moteurs {
namespace {

using namespace std::chrono_literals;
using Montre = std::chrono::steady_clock;

std::string commande(const std::string& programme, const std::vector<std::string>& arguments) {
  plateforme::OptionsProcessus o;
  o.limite = 60s;
  auto r = plateforme::executer(programme, arguments, o);
  EXPECT_TRUE(r.ok()) << programme << ": " << r.message();
  if (!r.ok()) return "";
  EXPECT_EQ(r->statut, 0) << programme << ": " << r->erreurs;
  return r->sortie;
}

// 0.5 s of silence, then a 440 Hz tone: 16-bit mono at 48 kHz.
void ecrire_wav(const std::filesystem::path& chemin, double secondes_son) {
  const std::uint32_t frequence = 48000;
  std::vector<std::int16_t> e(static_cast<std::size_t>(frequence * (0.5 + secondes_son)), 0);
  for (std::size_t i = frequence / 2; i < e.size(); ++i)
    e[i] = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 440.0 * double(i) / frequence));
  std::ofstream f(chemin, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  std::uint32_t octets = static_cast<std::uint32_t>(e.size() * 2);
  f.write("RIFF", 4);
  u32(36 + octets);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(frequence);
  u32(frequence * 2);
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(octets);
  f.write(reinterpret_cast<const char*>(e.data()), octets);
}

template <class F>
bool attendre_que(F condition, std::chrono::seconds limite = 20s) {
  auto fin = Montre::now() + limite;
  while (!condition()) {
    if (Montre::now() > fin) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

const noyau::MicroDispo* trouver(const ListeMicros& l, const std::string& nom) {
  for (const auto& m : l.micros)
    if (m.nom == nom) return &m;
  return nullptr;
}

TEST(MicroBureau, ListsSourcesWithoutMonitors) {
  auto l = lister_micros();
  ASSERT_EQ(l.micros.size(), l.appareils.size());
  const noyau::MicroDispo* test = trouver(l, "MicroTest");
  ASSERT_NE(test, nullptr);
  EXPECT_TRUE(test->systeme);
  EXPECT_FALSE(test->bluetooth);
  const noyau::MicroDispo* casque = trouver(l, "CasqueBT");
  ASSERT_NE(casque, nullptr);
  EXPECT_TRUE(casque->bluetooth);
  EXPECT_FALSE(casque->systeme);
  for (const auto& m : l.micros) EXPECT_EQ(m.nom.find("Monitor"), std::string::npos) << m.nom;
  for (const auto& a : l.appareils) EXPECT_EQ(a.find(".monitor"), std::string::npos) << a;
}

TEST(MicroBureau, RecordsWhatTheMicrophoneHears) {
  noyau::essai::DossierTemporaire d;
  ecrire_wav(d / "son.wav", 2.0);
  auto capture = ouvrir_micro(std::vector<std::string>{"MicroTest"});
  ASSERT_TRUE(capture.ok()) << capture.message();
  EXPECT_EQ(capture->nom, "MicroTest");
  attendre_premiers_echantillons(*capture->echantillons);
  static_cast<void>(prendre_echantillons(*capture));
  auto debut = Montre::now();
  commande("paplay", {"--latency-msec=200", "-d", "micsink", (d / "son.wav").string()});
  std::this_thread::sleep_for(300ms);
  auto pris = prendre_echantillons(*capture);
  double ecoule = std::chrono::duration<double>(Montre::now() - debut).count();
  // Every frame of the elapsed time, less what the sound server may still
  // hold on a busy machine (a few fragments), and no more than elapsed but
  // for the fragment it had already captured when the clock started (on a
  // loaded machine it may come after the first take): a frame counted twice
  // would pass that by far.
  const double par_seconde = double(capture->frequence) * capture->canaux;
  EXPECT_LE(double(pris.size()), (ecoule + 0.25) * par_seconde)
      << capture->frequence << " Hz, " << capture->canaux << " channels, " << ecoule << " s";
  EXPECT_GE(double(pris.size()), (ecoule - 0.5) * par_seconde)
      << capture->frequence << " Hz, " << capture->canaux << " channels, " << ecoule << " s";
  double somme = 0;
  float crete = 0;
  for (float x : pris) {
    somme += double(x) * x;
    crete = std::max(crete, std::fabs(x));
  }
  EXPECT_GT(crete, 0.3f);  // the tone at about half scale came through
  EXPECT_GT(std::sqrt(somme / double(pris.size())), 0.05);
  EXPECT_FALSE(capture->perdu->load());
}

TEST(MicroBureau, NarrowBandHeadsetRecordsAtItsOwnRate) {
  auto capture = ouvrir_micro(std::vector<std::string>{"CasqueBT"});
  ASSERT_TRUE(capture.ok()) << capture.message();
  EXPECT_EQ(capture->nom, "CasqueBT");
  EXPECT_EQ(capture->frequence, 16000u);
  // The capture's own wait gives up after 1.5 s; a loaded sound server can
  // take longer to start a resampled source.
  EXPECT_TRUE(attendre_que([&] {
    std::lock_guard v(capture->echantillons->verrou);
    return !capture->echantillons->echantillons.empty();
  }));
  EXPECT_FALSE(prendre_echantillons(*capture).empty());
}

TEST(MicroBureau, UnloadedSourceSetsLost) {
  std::string module = commande("pactl", {"load-module", "module-remap-source", "source_name=perte",
                                          "master=micsink.monitor", "source_properties=device.description=MicroPerdu"});
  while (!module.empty() && (module.back() == '\n' || module.back() == ' ')) module.pop_back();
  ASSERT_FALSE(module.empty());
  auto capture = ouvrir_micro(std::vector<std::string>{"MicroPerdu"});
  ASSERT_TRUE(capture.ok()) << capture.message();
  EXPECT_EQ(capture->nom, "MicroPerdu");
  attendre_premiers_echantillons(*capture->echantillons);
  EXPECT_FALSE(capture->perdu->load());
  commande("pactl", {"unload-module", module});
  EXPECT_TRUE(attendre_que([&] { return capture->perdu->load(); }));
}

TEST(MicroBureau, PauseThenResumeKeepsRecordingIntoTheSameCapture) {
  auto capture = ouvrir_micro(std::vector<std::string>{"MicroTest"});
  ASSERT_TRUE(capture.ok()) << capture.message();
  attendre_premiers_echantillons(*capture->echantillons);
  ASSERT_TRUE(capture->suspendre().ok());
  std::this_thread::sleep_for(100ms);  // what was on its way still lands
  static_cast<void>(prendre_echantillons(*capture));
  std::this_thread::sleep_for(500ms);
  // Nothing of the paused half second is recorded (a fragment in flight at
  // most).
  double par_seconde = double(capture->frequence) * capture->canaux;
  EXPECT_LT(double(prendre_echantillons(*capture).size()), 0.1 * par_seconde);
  ASSERT_TRUE(capture->reprendre().ok());
  EXPECT_TRUE(attendre_que([&] {
    std::lock_guard v(capture->echantillons->verrou);
    return capture->echantillons->echantillons.size() > std::size_t(0.2 * par_seconde);
  }));
  EXPECT_FALSE(capture->perdu->load());
}

}  // namespace
}  // namespace moteurs
