// Against the session's sound server: its default source, the virtual
// microphone, delivers silence while it records.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "plateforme/serveur_son.h"

namespace plateforme {
namespace {

using namespace std::chrono_literals;

// What a stream's callbacks saw, on the server's thread.
struct Vu {
  std::mutex verrou;
  std::condition_variable change;
  int blocs = 0;
  std::vector<std::pair<GenreErreurAudio, std::string>> erreurs;

  template <class P>
  bool attendre(P predicat) {
    std::unique_lock v(verrou);
    // A guard against a hang only: the server delivers every 20 ms.
    return change.wait_for(v, 20s, [&] { return predicat(*this); });
  }
};

// Counts every block, whatever the source's format; with `jeter`, each
// throws, as taking it into a buffer that cannot grow would.
RappelsAudio rappels(Vu& vu, bool jeter) {
  auto bloc = [&vu, jeter] {
    {
      std::lock_guard v(vu.verrou);
      ++vu.blocs;
    }
    vu.change.notify_all();
    if (jeter) throw std::bad_alloc();
  };
  RappelsAudio r;
  r.donnees_f32 = [bloc](std::span<const float>) { bloc(); };
  r.donnees_i16 = [bloc](std::span<const std::int16_t>) { bloc(); };
  r.erreur = [&vu](GenreErreurAudio genre, const std::string& texte) {
    {
      std::lock_guard v(vu.verrou);
      vu.erreurs.emplace_back(genre, texte);
    }
    vu.change.notify_all();
  };
  return r;
}

std::unique_ptr<FluxAudio> ouvrir(Audio& audio, const RappelsAudio& r) {
  auto id = audio.source_defaut();
  if (!id) return nullptr;
  auto config = audio.configuration(*id);
  if (!config) return nullptr;
  auto flux = audio.construire(*id, *config, r);
  if (!flux || !(*flux)->demarrer()) return nullptr;
  return std::move(*flux);
}

// The owner's callback that throws (a buffer that cannot grow) on the
// server's own thread: the stream reports it once as its error and delivers
// nothing more; the process and the server's thread live on, and the next
// stream records.
TEST(ServeurSonPulse, AThrowOfTheOwnersCallbackEndsAsTheStreamsError) {
  Audio& audio = audio_pulse();
  Vu jete;
  auto flux = ouvrir(audio, rappels(jete, true));
  ASSERT_NE(flux, nullptr);
  ASSERT_TRUE(jete.attendre([](Vu& v) { return !v.erreurs.empty(); }));
  flux.reset();  // no callback runs once it is released
  EXPECT_EQ(jete.blocs, 1);
  ASSERT_EQ(jete.erreurs.size(), 1u);
  EXPECT_EQ(jete.erreurs[0].first, GenreErreurAudio::indisponible);
  EXPECT_NE(jete.erreurs[0].second.find("Recording stopped"), std::string::npos) << jete.erreurs[0].second;

  Vu suivant;
  auto autre = ouvrir(audio, rappels(suivant, false));
  ASSERT_NE(autre, nullptr);
  EXPECT_TRUE(suivant.attendre([](Vu& v) { return v.blocs >= 3; }));
  autre.reset();
  EXPECT_TRUE(suivant.erreurs.empty());
  EXPECT_TRUE(audio.lister().has_value());
}

}  // namespace
}  // namespace plateforme
