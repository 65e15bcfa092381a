// Against the session's sound server: the virtual microphone "MicroTest"
// (default), fed through the sink "micsink", and the 16 kHz "CasqueBT".
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <thread>
#include <utility>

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

// The frames of the first channel whose level is that of the tone: the
// first and the last one, or none.
std::optional<std::pair<std::size_t, std::size_t>> bornes_du_ton(const std::vector<float>& pris, std::uint16_t canaux) {
  std::optional<std::pair<std::size_t, std::size_t>> bornes;
  for (std::size_t i = 0; i < pris.size() / canaux; ++i) {
    if (std::fabs(pris[i * canaux]) < 0.1f) continue;
    if (!bornes) bornes.emplace(i, i);
    bornes->second = i;
  }
  return bornes;
}

// The recording holds what was played, each frame once and none missing: the
// tone comes out as long as it went in. It is measured on the recording
// itself, never against a clock: on a loaded machine the capture's thread
// (unlike the sound server's) may run late, and what the server recorded
// before a take then arrives after it. The test makes it late at the start.
// The server plays the tone itself from its sample cache, so that no player
// of ours, late in turn, leaves a gap in it.
TEST(MicroBureau, RecordsWhatTheMicrophoneHears) {
  noyau::essai::DossierTemporaire d;
  ecrire_wav(d / "son.wav", 2.0);
  const std::string echantillon = "micro-essai-" + std::to_string(::getpid());
  commande("pactl", {"upload-sample", (d / "son.wav").string(), echantillon});
  auto capture = ouvrir_micro(std::vector<std::string>{"MicroTest"});
  ASSERT_TRUE(capture.ok()) << capture.message();
  EXPECT_EQ(capture->nom, "MicroTest");
  attendre_premiers_echantillons(*capture->echantillons);
  {
    // As a real microphone does, it answers within the capture's wait.
    std::lock_guard v(capture->echantillons->verrou);
    ASSERT_FALSE(capture->echantillons->echantillons.empty()) << "no sample within the wait for the first ones";
  }
  {
    // The capture's thread held back half a second, as a busy processor does.
    std::lock_guard retenue(capture->echantillons->verrou);
    std::this_thread::sleep_for(500ms);
  }
  static_cast<void>(prendre_echantillons(*capture));
  commande("pactl", {"play-sample", echantillon, "micsink"});

  // Everything up to a quarter second of silence after the tone.
  const double par_seconde = capture->frequence;
  std::vector<float> pris;
  const bool fini = attendre_que([&] {
    const auto suite = prendre_echantillons(*capture);
    pris.insert(pris.end(), suite.begin(), suite.end());
    const auto bornes = bornes_du_ton(pris, capture->canaux);
    return bornes && double(pris.size() / capture->canaux - bornes->second) > 0.25 * par_seconde;
  });
  commande("pactl", {"remove-sample", echantillon});
  ASSERT_TRUE(fini) << pris.size() << " samples, no tone then silence";
  const auto [debut, fin] = *bornes_du_ton(pris, capture->canaux);
  // A fragment (20 ms) counted twice or lost would show; the edges of the
  // resampled tone are within a period of it.
  EXPECT_NEAR(double(fin + 1 - debut) / par_seconde, 2.0, 0.005)
      << capture->frequence << " Hz, " << capture->canaux << " channels";
  double somme = 0;
  float crete = 0;
  std::size_t calme = 0, plus_long_calme = 0;
  for (std::size_t i = debut; i <= fin; ++i) {
    const float x = pris[i * capture->canaux];
    somme += double(x) * x;
    crete = std::max(crete, std::fabs(x));
    calme = std::fabs(x) < 0.1f ? calme + 1 : 0;
    plus_long_calme = std::max(plus_long_calme, calme);
  }
  EXPECT_GT(crete, 0.3f);  // the tone at about half scale came through
  EXPECT_GT(std::sqrt(somme / double(fin + 1 - debut)), 0.25);
  // No hole in it: near its zero crossings a 440 Hz tone stays low for a
  // fraction of a millisecond only.
  EXPECT_LT(double(plus_long_calme) / par_seconde, 0.001);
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
