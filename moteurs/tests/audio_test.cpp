/*
 * Checks microphone listing, opening, capture and waiting against an in-memory audio double, so no
 * sound server takes part. A test fills the double's sources, default and refusals, calls the
 * code, then reads back which configurations were asked for and which streams were built. Samples
 * and errors are injected by calling the callbacks stored in a stream, on the test's own thread,
 * so their effects can be asserted straight after the call. The waiting test uses a virtual clock
 * in the same spirit and measures the wait without spending it.
 */
#include "moteurs/audio.h"

#include <bit>
#include <cmath>

#include <gtest/gtest.h>

namespace moteurs {
namespace {

using namespace std::chrono_literals;
using plateforme::AudioDouble;
using plateforme::ConfigAudio;
using plateforme::FormatEchantillon;
using plateforme::GenreErreurAudio;
using plateforme::SourceAudio;

// The level the capture's callbacks left: the RMS of the latest buffer.
float niveau(const moteurs::Capture& capture) {
  // The atomic holds the bit pattern of a float, not a number to convert. Relaxed order is enough
  // because no other data is read on the strength of this value.
  return std::bit_cast<float>(capture.niveau->load(std::memory_order_relaxed));
}

// The defaults describe a source that opens without trouble, so a test spells out only the
// property it is about.
SourceAudio source(std::string id, std::string description, std::uint32_t frequence = 48000,
                   FormatEchantillon format = FormatEchantillon::f32, std::uint16_t canaux = 2) {
  SourceAudio s;
  s.id = std::move(id);
  s.description = std::move(description);
  s.config = ConfigAudio{frequence, canaux, format};
  return s;
}

// The complete text shown to the user, with the cause in the parentheses. Tests compare it whole,
// so a change of wording in the code must be made here too.
std::string inutilisable(const std::string& cause) {
  return "micro inutilisable (" + cause +
         ") : vérifiez qu'il est branché, ou choisissez-en un autre dans le menu Micro";
}

TEST(Micro, ListingKeepsServerOrderAndMarksDevices) {
  AudioDouble audio;
  auto bt = source("bt", "Casque BT", 48000);
  bt.bus_bluetooth = true;
  auto illisible = source("x", "Illisible");
  // Without a format there is no rate to judge by: the source must stay in the list, marked like
  // an ordinary wired one.
  illisible.config.reset();
  illisible.erreur_config = "Invalid sample specification";
  // Narrow rates count as Bluetooth up to and including 24000 Hz: 16000 and 24000 are marked,
  // 24001 is not. "bt" is marked at 48000 because of its bus alone. The source with an empty
  // description is left out, so eight sources give seven entries.
  audio.liste->sources = {
      source("usb", "USB"),           bt,        source("16k", "Étroit", 16000), source("24k", "Limite", 24000),
      source("24k1", "Large", 24001), illisible, source("anonyme", ""),          source("usb2", "USB")};
  audio.liste->nom_defaut = "USB";
  auto l = lister_micros(audio);
  std::vector<noyau::MicroDispo> attendu = {
      {"USB", false, true, true},     {"Casque BT", true, false, false}, {"Étroit", true, false, false},
      {"Limite", true, false, false}, {"Large", false, true, false},     {"Illisible", false, true, false},
      {"USB", false, true, true},  // every device carrying the default's name
  };
  EXPECT_EQ(l.micros, attendu);
  // Ids run parallel to the names above, so the nameless source must be missing from both lists or
  // every later index would shift.
  EXPECT_EQ(l.appareils, (std::vector<std::string>{"usb", "bt", "16k", "24k", "24k1", "x", "usb2"}));

  audio.liste->nom_defaut.reset();
  for (const auto& m : lister_micros(audio).micros) EXPECT_FALSE(m.systeme) << m.nom;
  audio.liste.reset();  // the server cannot be asked
  auto vide = lister_micros(audio);
  EXPECT_TRUE(vide.micros.empty());
  EXPECT_TRUE(vide.appareils.empty());
}

// The ids of the devices tried, in order.
std::vector<std::string> essayes(const AudioDouble& audio) { return audio.configurations_demandees; }

// Preferences are tried in their own order, then the default, and no device twice. With C and B
// preferred and A as default, refusals lead through c, b, a. The error returned is the first
// failure, since it concerns the device the user wanted most. When the preferred default A fails,
// B and C are not tried although they are listed.
TEST(Micro, CandidatesInPreferenceOrderThenTheDefault) {
  struct Cas {
    const char* nom;
    std::vector<std::string> preferes;
    std::optional<std::string> defaut;  // description of the default
    std::vector<std::pair<std::string, std::string>> refus;
    std::vector<std::string> essayes;
    std::string ouvert;  // its `nom`, or the error
    bool ok;
  } cas[] = {
      {"no preference: the default", {}, "B", {}, {"b"}, "B", true},
      {"no default: the first", {}, std::nullopt, {}, {"a"}, "A", true},
      {"preferred first", {"C", "B"}, "A", {}, {"c"}, "C", true},
      {"unknown name adds nothing", {"Z", "C"}, "A", {}, {"c"}, "C", true},
      {"failing preferred: next one", {"C", "B"}, "A", {{"c", "occupé"}}, {"c", "b"}, "B", true},
      {"preferred default tried once", {"A"}, "A", {{"a", "premier"}}, {"a"}, inutilisable("premier"), false},
      {"all fail: the first failure",
       {"C", "B"},
       "A",
       {{"c", "premier"}, {"b", "deuxième"}, {"a", "dernier"}},
       {"c", "b", "a"},
       inutilisable("premier"),
       false},
  };
  for (const auto& c : cas) {
    AudioDouble audio;
    audio.liste->sources = {source("a", "A"), source("b", "B"), source("c", "C")};
    audio.liste->nom_defaut = c.defaut;
    audio.refus_construction = c.refus;
    // The capture brackets the opening alone, because the text is compared exactly and must hold
    // one line for each refused device.
    testing::internal::CaptureStderr();
    auto capture = ouvrir_micro(c.preferes, audio);
    std::string lignes = testing::internal::GetCapturedStderr();
    std::string attendues;
    // Lines are expected in the order of `refus`, so a case must list its refusals in the order
    // the devices are tried. The name is rebuilt from the id: "c" gives "C", the description set
    // above.
    for (const auto& [id, raison] : c.refus)
      for (const auto& e : c.essayes)
        if (e == id)
          attendues += "micro « " + std::string(1, char(id[0] - 'a' + 'A')) + " » : " + inutilisable(raison) + "\n";
    EXPECT_EQ(lignes, attendues) << c.nom;
    EXPECT_EQ(essayes(audio), c.essayes) << c.nom;
    ASSERT_EQ(capture.ok(), c.ok) << c.nom;
    EXPECT_EQ(c.ok ? capture->nom : capture.message(), c.ouvert) << c.nom;
  }
}

TEST(Micro, NoListedDeviceFallsBackToTheServersDefault) {
  AudioDouble audio;
  // A source without a description cannot be matched by name, so it is reached only through the
  // server's default id, and the capture then carries an empty name.
  audio.liste->sources = {source("sans-nom", "")};
  audio.defaut = "sans-nom";
  auto capture = ouvrir_micro(std::vector<std::string>{"X"}, audio);
  ASSERT_TRUE(capture.ok()) << capture.message();
  EXPECT_EQ(capture->nom, "");
  EXPECT_EQ(essayes(audio), std::vector<std::string>{"sans-nom"});

  AudioDouble rien;
  rien.liste.reset();
  EXPECT_EQ(ouvrir_micro({}, rien).message(), "aucun micro trouvé");
}

TEST(Micro, OpeningFailures) {
  struct Cas {
    const char* nom;
    std::function<void(AudioDouble&)> regler;
    std::string erreur;
  } cas[] = {
      {"format unreadable",
       [](AudioDouble& a) {
         a.liste->sources[0].config.reset();
         a.liste->sources[0].erreur_config = "Invalid sample specification";
       },
       inutilisable("Invalid sample specification")},
      {"no channel", [](AudioDouble& a) { a.liste->sources[0].config->canaux = 0; },
       inutilisable("channel count must be at least 1")},
      {"no rate", [](AudioDouble& a) { a.liste->sources[0].config->frequence = 0; },
       inutilisable("sample rate must be at least 1 Hz")},
      {"build refused",
       [](AudioDouble& a) {
         a.refus_construction = {{"a", "Access denied"}};
       },
       inutilisable("Access denied")},
      {"start refused",
       [](AudioDouble& a) {
         a.refus_demarrage = {{"a", "Bad state"}};
       },
       inutilisable("Bad state")},
  };
  for (const auto& c : cas) {
    AudioDouble audio;
    audio.liste->sources = {source("a", "A")};
    // The source is installed first because several of these functions edit `sources[0]`.
    c.regler(audio);
    auto capture = ouvrir_flux_micro(audio, "a", "A");
    ASSERT_FALSE(capture.ok()) << c.nom;
    EXPECT_EQ(capture.message(), c.erreur) << c.nom;
    // A stream that was built is released again.
    for (const auto& f : audio.flux) EXPECT_TRUE(f->libere) << c.nom;
  }
}

TEST(Micro, FloatBuffersAreAppendedWithTheirLevel) {
  AudioDouble audio;
  audio.liste->sources = {source("a", "A", 44100, FormatEchantillon::f32, 2)};
  auto capture = ouvrir_flux_micro(audio, "a", "A");
  ASSERT_TRUE(capture.ok());
  EXPECT_EQ(capture->frequence, 44100u);
  EXPECT_EQ(capture->canaux, 2);
  EXPECT_EQ(niveau(*capture), 0.0f);
  auto& flux = *audio.flux.back();
  EXPECT_TRUE(flux.demarre);
  EXPECT_EQ(flux.config.format, FormatEchantillon::f32);
  std::vector<float> demi(6, 0.5f);
  flux.rappels.donnees_f32(demi);
  // Six samples of 0.5 have an RMS of exactly 0.5, so plain equality is possible.
  EXPECT_EQ(niveau(*capture), 0.5f);
  flux.rappels.donnees_f32({});  // an empty buffer changes nothing
  EXPECT_EQ(niveau(*capture), 0.5f);
  std::vector<float> b = {0.3f, -0.4f};
  flux.rappels.donnees_f32(b);
  // (0.09 + 0.16) / 2 = 0.125: the level covers the latest buffer only, not the eight samples
  // gathered so far.
  EXPECT_FLOAT_EQ(niveau(*capture), std::sqrt(0.125f));
  std::vector<float> attendu = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.3f, -0.4f};
  EXPECT_EQ(prendre_echantillons(*capture), attendu);
  // Taking the samples empties the buffer, so a second take must not return them again.
  EXPECT_TRUE(prendre_echantillons(*capture).empty());
  capture = noyau::Erreur{"lâché"};  // dropping the capture releases the stream
  EXPECT_TRUE(flux.libere);
}

// The divisor is 32767, not 32768, so 32767 gives exactly 1 while -32768 lands slightly below -1,
// at about -1.0000305. Code that consumes these samples must not assume a strict range of -1 to 1.
TEST(Micro, SixteenBitSamplesAreConvertedByFullScalePositive) {
  AudioDouble audio;
  audio.liste->sources = {source("a", "A", 16000, FormatEchantillon::i16, 1)};
  auto capture = ouvrir_flux_micro(audio, "a", "A");
  ASSERT_TRUE(capture.ok());
  auto& flux = *audio.flux.back();
  // Only the callback matching the stream's format is set, the other one stays empty.
  ASSERT_TRUE(flux.rappels.donnees_i16);
  EXPECT_FALSE(flux.rappels.donnees_f32);
  std::vector<std::int16_t> b = {-32768, 32767, 16384, 0};
  flux.rappels.donnees_i16(b);
  auto pris = prendre_echantillons(*capture);
  ASSERT_EQ(pris.size(), 4u);
  EXPECT_EQ(pris[0], -32768.0f / 32767.0f);
  EXPECT_FLOAT_EQ(pris[0], -1.0000305f);
  EXPECT_EQ(pris[1], 1.0f);
  EXPECT_FLOAT_EQ(pris[2], 0.50001526f);
  EXPECT_EQ(pris[3], 0.0f);
  // Summed as float and in sample order, since the comparison below is exact and another precision
  // could differ in the last bit. The result is about 0.75.
  float somme = 0;
  for (float x : pris) somme += x * x;
  EXPECT_EQ(niveau(*capture), std::sqrt(somme / 4.0f));
  flux.rappels.donnees_i16({});
  EXPECT_TRUE(prendre_echantillons(*capture).empty());
}

TEST(Micro, StreamErrorsSetLostOnlyForTheirKinds) {
  struct Cas {
    GenreErreurAudio genre;
    bool perdu;
  } cas[] = {{GenreErreurAudio::indisponible, true},
             {GenreErreurAudio::config_invalide, true},
             {GenreErreurAudio::autre, false}};
  for (const auto& c : cas) {
    AudioDouble audio;
    audio.liste->sources = {source("a", "A")};
    auto capture = ouvrir_flux_micro(audio, "a", "A");
    ASSERT_TRUE(capture.ok());
    // The message is the same for the three cases, so only the kind can decide whether the capture
    // counts as lost.
    audio.flux.back()->rappels.erreur(c.genre, "Device disconnected");
    EXPECT_EQ(capture->perdu->load(), c.perdu);
  }
}

TEST(Micro, PauseStopsAndRestartsTheSameStream) {
  AudioDouble audio;
  audio.liste->sources = {source("a", "A")};
  auto capture = ouvrir_flux_micro(audio, "a", "A");
  ASSERT_TRUE(capture.ok());
  ASSERT_TRUE(capture->suspendre().ok());
  EXPECT_TRUE(audio.flux.back()->suspendu);
  ASSERT_TRUE(capture->reprendre().ok());
  EXPECT_FALSE(audio.flux.back()->suspendu);
  // Still one stream: resuming restarts the existing one instead of opening the device again.
  EXPECT_EQ(audio.flux.size(), 1u);
  audio.refus_suspension = "Bad state";
  // A refused pause hands on the server's own words, without the "micro inutilisable" wrapping
  // used for opening failures.
  EXPECT_EQ(capture->suspendre().message(), "Bad state");
}

TEST(Micro, WaitingForTheFirstSamples) {
  TamponEchantillons tampon;
  plateforme::HorlogeVirtuelle horloge(true);
  auto debut = horloge.maintenant();
  attendre_premiers_echantillons(tampon, horloge);  // nothing comes
  EXPECT_GE(horloge.maintenant() - debut, 1500ms);
  // The wait gives up after 1.5 s, and may overshoot by less than 20 ms, the room left for its
  // last polling step.
  EXPECT_LT(horloge.maintenant() - debut, 1520ms);

  tampon.echantillons = {0.0f};  // silence is still samples
  debut = horloge.maintenant();
  attendre_premiers_echantillons(tampon, horloge);
  // With a sample already there the function returns before its first sleep, so the virtual clock
  // has not moved at all.
  EXPECT_EQ(horloge.maintenant(), debut);
}

}  // namespace
}  // namespace moteurs
