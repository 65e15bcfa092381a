/*
 * Checks the WAV writer and reader by their bytes and values. The writer tests look at fixed
 * header offsets and at what has reached the disk after each step. The reader tests build small
 * files with `fichier_wav`, changing a field or cutting the bytes, and pass them through
 * `tout_lire`. That helper opens the file, reads it to the end and folds a failure of either step
 * into one result, so a refusal case gives only the expected message.
 */
#include "moteurs/wav.h"

#include <gtest/gtest.h>

#include <cstring>

#include "moteurs/tests/wav_fixture.h"
#include "tests/fixtures/gguf_fixture.h"

namespace fx = transcribe::fixtures;
using moteurs::essais::DescriptionWav;
using moteurs::essais::fichier_wav;

namespace {

// The bytes are copied because `p` may be unaligned for a 32-bit read. The value comes out in the
// host's byte order, so the comparisons suppose a little-endian machine.
std::uint32_t u32_a(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

TEST(EnteteWav, ChampsEtSaturation) {
  const auto e = moteurs::entete_wav(48000, 1000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data()), 4), "RIFF");
  // The RIFF size counts all that follows its own field: 44 header bytes less the first 8, plus
  // the data, so 36 + 1000.
  EXPECT_EQ(u32_a(e.data() + 4), 1036u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data() + 8), 8), "WAVEfmt ");
  EXPECT_EQ(u32_a(e.data() + 16), 16u);
  EXPECT_EQ(e[20] | (e[21] << 8), 1);  // PCM
  EXPECT_EQ(e[22] | (e[23] << 8), 1);  // mono
  EXPECT_EQ(u32_a(e.data() + 24), 48000u);
  // Bytes per second: 48000 samples of one channel at 2 bytes each.
  EXPECT_EQ(u32_a(e.data() + 28), 96000u);
  EXPECT_EQ(e[32] | (e[33] << 8), 2);
  EXPECT_EQ(e[34] | (e[35] << 8), 16);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data() + 36), 4), "data");
  EXPECT_EQ(u32_a(e.data() + 40), 1000u);

  // Past 4 GiB both sizes stay at the largest value instead of wrapping.
  struct Cas {
    std::uint64_t donnees;
    std::uint32_t riff, data;
  };
  // The first case is the largest whose RIFF size still fits, landing exactly on 0xFFFFFFFF. In
  // the second the data size fits but adding 36 passes the limit by 26, so only the RIFF field is
  // capped. In the last two both are capped; wrapped, 0x100000002 would read as 2.
  for (const Cas& c :
       {Cas{0xFFFFFFFFull - 36, 0xFFFFFFFFu, 0xFFFFFFDBu}, Cas{0xFFFFFFFFull - 10, 0xFFFFFFFFu, 0xFFFFFFF5u},
        Cas{0x100000000ull + 2, 0xFFFFFFFFu, 0xFFFFFFFFu}, Cas{5'000'000'000ull, 0xFFFFFFFFu, 0xFFFFFFFFu}}) {
    SCOPED_TRACE(c.donnees);
    const auto s = moteurs::entete_wav(16000, c.donnees);
    EXPECT_EQ(u32_a(s.data() + 4), c.riff);
    EXPECT_EQ(u32_a(s.data() + 40), c.data);
  }
}

TEST(EcrivainWav, FichierCompletApresChaqueMiseAJour) {
  fx::TempDir dir;
  const std::string chemin = dir.file("v.wav");
  auto w = moteurs::EcrivainWav::creer(chemin, 8000);
  ASSERT_TRUE(w.ok()) << w.message();
  EXPECT_TRUE(fx::read_file(chemin).empty());  // nothing before the first flush
  // More than one buffer's worth.
  for (int i = 0; i < 5000; ++i) w->ecrire(static_cast<std::int16_t>(i - 2500));
  // The 5000 samples and the header make 10044 bytes, more than the 8192-byte buffer, so `ecrire`
  // has already flushed once. This call writes the rest and brings the two sizes up to date.
  w->mettre_a_jour();
  std::vector<uint8_t> f = fx::read_file(chemin);
  ASSERT_EQ(f.size(), 44u + 10000u);
  EXPECT_EQ(u32_a(f.data() + 4), 36u + 10000u);
  EXPECT_EQ(u32_a(f.data() + 40), 10000u);
  // Samples are stored in two's complement, low byte first: -2500 is 0xF63C, so byte 44 is 0x3C
  // and byte 45 is 0xF6.
  EXPECT_EQ(f[44] | (f[45] << 8), static_cast<std::uint16_t>(-2500));
  // This sample is only in the buffer until the writer is closed. Moving the writer into a
  // block-local variable forces that close while `w` is still in scope.
  w->ecrire(7);
  { auto fin = std::move(*w); }  // closing completes the header
  f = fx::read_file(chemin);
  ASSERT_EQ(f.size(), 44u + 10002u);
  EXPECT_EQ(u32_a(f.data() + 40), 10002u);
  // Sample number 5001 follows 10000 data bytes, hence offset 44 + 10000.
  EXPECT_EQ(f[10044], 7);

  // Opening creates the file but not its directory.
  EXPECT_FALSE(moteurs::EcrivainWav::creer(dir.file("absent/v.wav"), 8000).ok());
}

// Reads every sample of a file.
noyau::Resultat<std::vector<float>> tout_lire(const std::string& chemin) {
  auto l = moteurs::LecteurWav::ouvrir(chemin);
  if (!l) return noyau::Erreur{l.message()};
  std::vector<float> tout, bloc(3);
  for (;;) {
    auto n = l->lire(bloc);
    if (!n) return noyau::Erreur{n.message()};
    if (*n == 0) return tout;
    // Only the first `*n` values belong to this read; the tail of `bloc` may hold values of the
    // block before.
    tout.insert(tout.end(), bloc.begin(), bloc.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

std::string octets(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

TEST(LecteurWav, DispositionsDesEchantillons) {
  struct Cas {
    const char* nom;
    DescriptionWav d;
    std::string donnees;
    std::vector<float> attendus;
  };
  // `bits` is the width that counts and `octets` the room a sample takes, so 24 bits can come in 3
  // or in 4 bytes.
  DescriptionWav u8{.bits = 8, .octets = 1};
  DescriptionWav s16{};
  DescriptionWav s24{.bits = 24, .octets = 3};
  DescriptionWav s24_32{.bits = 24, .octets = 4};
  DescriptionWav s32{.bits = 32, .octets = 4};
  DescriptionWav f32{.etiquette = 3, .bits = 32, .octets = 4};
  // The header says 32 bits here, and the 24 valid bits must win over it.
  DescriptionWav ext24{.etiquette = 0xFFFE, .bits = 32, .octets = 4, .sous_format = 1, .bits_valides = 24};
  DescriptionWav extf{.etiquette = 0xFFFE, .bits = 32, .octets = 4, .sous_format = 3, .bits_valides = 32};
  // The "LIST" chunk placed first has an odd size, 3, so the reader must also skip its padding
  // byte to find "fmt ".
  DescriptionWav stereo{.canaux = 2, .chunk_avant = true};
  float quart = 0.25f;
  std::string quart_octets(reinterpret_cast<const char*>(&quart), 4);
  // The expected floats compare exactly because each scale is a power of two: 0x4000 is 16384 /
  // 32768 = 0.5, and 0xC0000000 is -2^30 / 2^31 = -0.5.
  const Cas cas[] = {
      {"8 bits", u8, octets({128, 0, 255}), {0.0f, -1.0f, 127.0f / 128.0f}},
      {"16 bits", s16, octets({0x00, 0x80, 0x00, 0x40}), {-1.0f, 0.5f}},
      {"24 bits", s24, octets({0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF}), {-1.0f, -1.0f / 8388608.0f}},
      {"24 bits dans 32, quatrième octet ignoré", s24_32, octets({0x00, 0x00, 0x40, 0x7F}), {0.5f}},
      {"32 bits", s32, octets({0x00, 0x00, 0x00, 0xC0}), {-0.5f}},
      {"flottant", f32, quart_octets, {0.25f}},
      {"extensible 24 dans 32", ext24, octets({0x00, 0x00, 0x40, 0x00}), {0.5f}},
      {"extensible flottant", extf, quart_octets, {0.25f}},
      {"stéréo après un autre bloc", stereo, octets({0x00, 0x40, 0x00, 0xC0}), {0.5f, -0.5f}},
  };
  fx::TempDir dir;
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    const std::string chemin = dir.file("f.wav");
    fx::write_file(chemin, fichier_wav(c.d, c.donnees));
    auto r = tout_lire(chemin);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(*r, c.attendus);
  }
  // Each case rewrote the same path, so the file still holds the last one, the stereo case; the
  // order of the table matters here.
  auto l = moteurs::LecteurWav::ouvrir(dir.file("f.wav"));
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->format().canaux, 2);
  EXPECT_EQ(l->format().frequence, 16000u);
}

TEST(LecteurWav, Refus) {
  struct Cas {
    const char* nom;
    std::string fichier;
    std::string message;
  };
  // In this file "WAVE" is at 8, "fmt " at 12, its size at 16, its fields at 20 to 35, and "data"
  // at 36. The cuts below rely on those offsets.
  const std::string bon = fichier_wav({}, octets({1, 0, 2, 0}));
  std::string sans_wave = bon;
  sans_wave.replace(8, 4, "WAVX");
  // The chunk claims 100 bytes and 4 follow. Opening succeeds; the first read asks for 3 samples,
  // 6 bytes, and fails.
  const std::string tronque = fichier_wav({}, octets({1, 0, 2, 0}), 100);
  std::string sans_fmt = "RIFF";
  moteurs::essais::ajouter_32(sans_fmt, 12);
  sans_fmt += std::string("WAVEdata\x00\x00\x00\x00", 12);
  // A fmt chunk that claims almost 4 GiB.
  std::string fmt_geant = bon.substr(0, 16);
  moteurs::essais::ajouter_32(fmt_geant, 0xFFFFFF00u);
  fmt_geant += bon.substr(20, 16);
  // The structural faults are refused by `ouvrir`, the unsupported sample formats by the first
  // `lire`. The latter cases carry at least one whole sample, since `lire` reports the end before
  // it looks at the format when less than one is left.
  const Cas cas[] = {
      {"fmt géant", fmt_geant, "Ill-formed WAVE file: fmt chunk cut short"},
      {"vide", "", "Ill-formed WAVE file: no RIFF tag found"},
      {"pas RIFF", "RIFX" + bon.substr(4), "Ill-formed WAVE file: no RIFF tag found"},
      {"pas WAVE", sans_wave, "Ill-formed WAVE file: no WAVE tag found"},
      {"pas de fmt", sans_fmt, "Ill-formed WAVE file: missing fmt chunk"},
      {"en-tête seul", bon.substr(0, 12), "Ill-formed WAVE file: missing fmt chunk"},
      {"fmt sans data", bon.substr(0, 36), "Ill-formed WAVE file: missing data chunk"},
      {"zéro canal", fichier_wav({.canaux = 0}, ""), "Ill-formed WAVE file: file contains zero channels"},
      {"données tronquées", tronque, "Ill-formed WAVE file: data chunk cut short"},
      {"64 bits flottants", fichier_wav({.etiquette = 3, .bits = 64, .octets = 8}, std::string(8, '\0')),
       "The sample has more bits than the destination type."},
      {"12 bits", fichier_wav({.bits = 12}, std::string(2, '\0')), "The wave format of the file is not supported."},
      {"ADPCM", fichier_wav({.etiquette = 2, .bits = 4}, std::string(2, '\0')),
       "The wave format of the file is not supported."},
      {"flottant 16 bits", fichier_wav({.etiquette = 3}, std::string(2, '\0')),
       "The wave format of the file is not supported."},
      {"sous-format inconnu", fichier_wav({.etiquette = 0xFFFE, .sous_format = 9}, std::string(2, '\0')),
       "The wave format of the file is not supported."},
  };
  fx::TempDir dir;
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    const std::string chemin = dir.file("f.wav");
    fx::write_file(chemin, c.fichier);
    auto r = tout_lire(chemin);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), c.message);
  }
  auto absent = moteurs::LecteurWav::ouvrir(dir.file("absent.wav"));
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.message(), "No such file or directory");
}

// The rates recordings have, 8 kHz to 768 kHz, are read; a header claiming
// another is refused before any sample is, at both ends: one sample
// declared at 1 Hz would be a second of sound, 16,000 samples for the
// speech engine.
TEST(LecteurWav, FrequencesDesEnregistrements) {
  // Both bounds are themselves accepted, and their neighbours 7999 and 768001 are refused.
  const struct {
    std::uint32_t frequence;
    bool lue;
  } cas[] = {{0, false}, {1, false}, {7999, false}, {8000, true}, {768000, true}, {768001, false}};
  fx::TempDir dir;
  for (const auto& c : cas) {
    SCOPED_TRACE(c.frequence);
    const std::string chemin = dir.file("f.wav");
    fx::write_file(chemin, fichier_wav({.frequence = c.frequence}, octets({0x00, 0x40})));
    auto r = tout_lire(chemin);
    if (c.lue) {
      ASSERT_TRUE(r.ok()) << r.message();
      EXPECT_EQ(*r, std::vector<float>{0.5f});
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.message(), "Ill-formed WAVE file: sample rate out of range");
    }
  }
}

}  // namespace
