// The real program, where no desktop is needed: usage, the M4A export and
// the media sub-commands without their module.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "aide/tests/lanceur.h"

namespace aide::essai {
namespace {

namespace fs = std::filesystem;

struct Dossier {
  fs::path chemin = fs::temp_directory_path() / ("aide-programme-" + std::to_string(::getpid()));
  Dossier() { fs::create_directories(chemin); }
  ~Dossier() { fs::remove_all(chemin); }
  std::string operator/(const std::string& nom) const { return (chemin / nom).string(); }
};

void ecrire(const std::string& p, const std::string& contenu) { std::ofstream(p, std::ios::binary) << contenu; }
std::string lire(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The usage line is fixed text that callers compare: the field-only reading
// (`lire --champ`) is left out of it, as `incruster` is.
TEST(Programme, UsageOnStandardErrorWithStatus2) {
  const std::string usage =
      "usage: aide-merlodin droits [--demander] | demander-micro | lire [--bundle id] | coller "
      "[--bundle id] | selection | copier | entree | dire [--vitesse x]\n";
  ASSERT_EQ(usage.size(), 153u);
  // No argument, a word that is no sub-command, a sub-command in another case.
  for (std::vector<std::string> args :
       {std::vector<std::string>{AIDE}, {AIDE, "incruste"}, {AIDE, "Lire", "--champ"}}) {
    auto r = executer_programme(args);
    EXPECT_EQ(r.statut, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage);
  }
}

TEST(Programme, ExportsAnM4aWithItsTags) {
  Dossier d;
  auto wav = d / "note.wav";
  ASSERT_EQ(executer_programme({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1.5", "-ar",
                                "16000", "-ac", "1", "-c:a", "pcm_s16le", "file:" + wav})
                .statut,
            0);
  ecrire(d / "paroles.txt", "1\n00:00:00,000 --> 00:00:01,000\nBonjour / à tous\n");
  auto m4a = d / "note.m4a";
  ecrire(m4a, "ancien");
  auto r = executer_programme({AIDE, "incruster", wav, d / "paroles.txt", "Réunion d'été", m4a});
  EXPECT_EQ(r.statut, 0) << r.err;
  EXPECT_EQ(r.out, "{\"incruste\":true}\n");
  auto sonde = executer_programme({"ffprobe", "-v", "error", "-show_entries",
                                   "format=format_name,duration:format_tags:stream=codec_name", "-of", "json",
                                   "file:" + m4a});
  ASSERT_EQ(sonde.statut, 0) << sonde.err;
  EXPECT_NE(sonde.out.find("\"codec_name\": \"aac\""), std::string::npos) << sonde.out;
  EXPECT_NE(sonde.out.find("\"title\": \"Réunion d'été\""), std::string::npos) << sonde.out;
  EXPECT_NE(sonde.out.find("\"lyrics\": \"1\\n00:00:00,000 --> 00:00:01,000\\nBonjour / à tous\\n\""),
            std::string::npos)
      << sonde.out;
  EXPECT_NE(sonde.out.find("\"encoder\": \"Quillora\""), std::string::npos) << sonde.out;
  auto duree = sonde.out.find("\"duration\": \"");
  ASSERT_NE(duree, std::string::npos);
  EXPECT_NEAR(std::stod(sonde.out.substr(duree + 13)), 1.5, 0.1);
}

TEST(Programme, ExportFailuresAndTheOutputLeft) {
  Dossier d;
  ecrire(d / "paroles.txt", "ok");
  ecrire(d / "pas-du-son.wav", "ceci n'est pas un fichier audio");
  ecrire(d / "note.m4a", "ancien");
  auto r = executer_programme({AIDE, "incruster", d / "pas-du-son.wav", d / "paroles.txt", "t", d / "note.m4a"});
  EXPECT_EQ(r.statut, 1);
  EXPECT_EQ(r.out, "{\"erreur\":\"audio-illisible\"}\n");
  EXPECT_EQ(lire(d / "note.m4a"), "ancien");

  // A header claiming a rate no recording has (538,997,873 Hz), over four
  // bytes of samples: refused as unreadable, not resampled into gigabytes.
  ecrire(d / "frequence.wav",
         lire(std::string(QUILLORA_RACINE) + "/fuzz/reproductions/export_m4a/frequence_538997873_hz.wav"));
  ASSERT_EQ(fs::file_size(d / "frequence.wav"), 48u);
  r = executer_programme({AIDE, "incruster", d / "frequence.wav", d / "paroles.txt", "t", d / "note.m4a"});
  EXPECT_EQ(r.out, "{\"erreur\":\"audio-illisible\"}\n");
  EXPECT_EQ(lire(d / "note.m4a"), "ancien");

  ecrire(d / "mauvaises.txt", "\xFF\xFE");
  r = executer_programme({AIDE, "incruster", d / "pas-du-son.wav", d / "mauvaises.txt", "t", d / "note.m4a"});
  EXPECT_EQ(r.out, "{\"erreur\":\"paroles-illisibles\"}\n");
  EXPECT_EQ(lire(d / "note.m4a"), "ancien");

  // A readable audio file and an output that cannot be written.
  auto wav = d / "note.wav";
  ASSERT_EQ(executer_programme(
                {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.5", "-ar", "16000", "file:" + wav})
                .statut,
            0);
  r = executer_programme({AIDE, "incruster", wav, d / "paroles.txt", "t", d / "absent/note.m4a"});
  EXPECT_EQ(r.statut, 1);
  EXPECT_EQ(r.out, "{\"erreur\":\"export-impossible\"}\n");

  r = executer_programme({AIDE, "incruster", wav, d / "paroles.txt", "t"});
  EXPECT_EQ(r.out, "{\"erreur\":\"arguments-manquants\"}\n");
}

// A mono 16-bit WAV of `n` samples of a tone, declared at `frequence` Hz.
std::string wav_a(std::uint32_t frequence, std::uint32_t n) {
  auto u32 = [](std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::string f = "RIFF";
  u32(f, 36 + 2 * n);
  f += "WAVEfmt ";
  u32(f, 16);
  f += std::string("\x01\x00\x01\x00", 4);
  u32(f, frequence);
  u32(f, 2 * frequence);
  f += std::string("\x02\x00\x10\x00", 4);
  f += "data";
  u32(f, 2 * n);
  for (std::uint32_t i = 0; i < n; ++i) f += i % 2 ? std::string("\x00\x20", 2) : std::string("\x00\xe0", 2);
  return f;
}

// The work an export causes is bounded by the input's bytes: a rate no
// recording has is refused as unreadable at both ends of 8 kHz to 768 kHz
// (the ends themselves are exported), and so is more sound than the file's
// size can hold (an hour of digital silence in 14 KB of FLAC), instead of
// resampling or encoding hours of it.
TEST(Programme, ExportOfWhatTheBytesCannotHoldIsRefused) {
  Dossier d;
  ecrire(d / "paroles.txt", "ok");
  const struct {
    const char* nom;
    std::uint32_t frequence, echantillons;
    bool exporte;
  } cas[] = {{"1 Hz", 1, 200, false},
             {"7999 Hz", 7999, 4000, false},
             {"8000 Hz", 8000, 4000, true},
             {"768000 Hz", 768000, 76800, true},
             {"768001 Hz", 768001, 76800, false}};
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    ecrire(d / "note.wav", wav_a(c.frequence, c.echantillons));
    ecrire(d / "note.m4a", "ancien");
    auto r = executer_programme({AIDE, "incruster", d / "note.wav", d / "paroles.txt", "t", d / "note.m4a"});
    if (c.exporte) {
      EXPECT_EQ(r.out, "{\"incruste\":true}\n") << r.err;
      EXPECT_TRUE(lire(d / "note.m4a") != "ancien");
    } else {
      EXPECT_EQ(r.out, "{\"erreur\":\"audio-illisible\"}\n");
      EXPECT_TRUE(lire(d / "note.m4a") == "ancien");
    }
  }
  ASSERT_EQ(executer_programme({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "3600",
                                "-c:a", "flac", "-frame_size", "65535", "file:" + (d / "silence.flac")})
                .statut,
            0);
  ASSERT_LT(fs::file_size(d / "silence.flac"), 20000u);
  ecrire(d / "note.m4a", "ancien");
  auto r = executer_programme({AIDE, "incruster", d / "silence.flac", d / "paroles.txt", "t", d / "note.m4a"});
  EXPECT_EQ(r.out, "{\"erreur\":\"audio-illisible\"}\n");
  EXPECT_TRUE(lire(d / "note.m4a") == "ancien");
  // The same with its length left unsaid (STREAMINFO's 36-bit count of
  // samples at 0): the export gives up once it has decoded more than the
  // bytes can hold.
  std::string sans_longueur = lire(d / "silence.flac");
  ASSERT_EQ(sans_longueur.substr(0, 4), "fLaC");
  sans_longueur[21] = static_cast<char>(sans_longueur[21] & 0xF0);
  for (int i = 22; i < 26; ++i) sans_longueur[i] = 0;
  ecrire(d / "sans-longueur.flac", sans_longueur);
  r = executer_programme({AIDE, "incruster", d / "sans-longueur.flac", d / "paroles.txt", "t", d / "note.m4a"});
  EXPECT_EQ(r.out, "{\"erreur\":\"export-impossible\"}\n");
  for (const auto& f : fs::directory_iterator(d.chemin))
    EXPECT_EQ(f.path().filename().string().find("note.m4a"), std::string::npos) << f.path();
}

// An MP3 whose frames go from mono to stereo and back, and then to another
// rate: each change reaches the resampler, which follows it.
TEST(Programme, ExportsAudioWhoseFramesChangeLayoutOrRate) {
  Dossier d;
  auto duree = [](const std::string& fichier) {
    auto sonde = executer_programme(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", "file:" + fichier});
    return sonde.statut == 0 && !sonde.out.empty() ? std::stod(sonde.out) : -1.0;
  };
  std::string flux;
  double attendu = 0;  // each piece with its encoder's padding
  for (const auto& [nom, canaux, taux] : {std::tuple{"mono1.mp3", "1", "22050"},
                                          {"stereo.mp3", "2", "22050"},
                                          {"mono2.mp3", "1", "22050"},
                                          {"rapide.mp3", "2", "44100"}}) {
    ASSERT_EQ(executer_programme({"ffmpeg",
                                  "-v",
                                  "error",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  std::string("sine=frequency=440:sample_rate=") + taux + ":duration=0.5",
                                  "-ac",
                                  canaux,
                                  "-c:a",
                                  "libmp3lame",
                                  "-b:a",
                                  "32k",
                                  "-write_xing",
                                  "0",
                                  "-id3v2_version",
                                  "0",
                                  "-f",
                                  "mp3",
                                  "file:" + (d / nom)})
                  .statut,
              0);
    flux += lire(d / nom);
    attendu += duree(d / nom);
  }
  ecrire(d / "melange.mp3", flux);
  ecrire(d / "paroles.txt", "ok");
  auto m4a = d / "note.m4a";
  auto r = executer_programme({AIDE, "incruster", d / "melange.mp3", d / "paroles.txt", "t", m4a});
  EXPECT_EQ(r.statut, 0) << r.err;
  EXPECT_EQ(r.out, "{\"incruste\":true}\n");
  EXPECT_NEAR(duree(m4a), attendu, 0.1);
}

// The helper copied alone into a folder, its media module absent, then
// present but not a loadable library: `incruster` and `dire` answer as for
// an absent service, with the module's problem on standard error; the
// module is looked for beside the running program only.
TEST(Programme, MediaSubcommandsWithoutTheirModuleAnswerTheirError) {
  Dossier d;
  const std::string aide = d / "aide-merlodin";
  fs::copy_file(AIDE, aide);
  fs::permissions(aide, fs::perms(0755));
  auto wav = d / "note.wav";
  ASSERT_EQ(executer_programme(
                {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.5", "-ar", "16000", "file:" + wav})
                .statut,
            0);
  ecrire(d / "paroles.txt", "ok");
  for (const char* module : {"", "ceci n'est pas une bibliothèque"}) {
    SCOPED_TRACE(*module ? "unloadable module" : "no module");
    if (*module) ecrire(d / "aide-merlodin-media.so", module);

    auto r = executer_programme({aide, "incruster", wav, d / "paroles.txt", "t", d / "note.m4a"});
    EXPECT_EQ(r.statut, 1) << r.err;
    EXPECT_EQ(r.out, "{\"erreur\":\"audio-illisible\"}\n");
    EXPECT_NE(r.err.find("aide-merlodin: media module: " + (d / "aide-merlodin-media.so")), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(d / "note.m4a"));

    r = executer_programme({aide, "dire"}, "Bonjour à tous.");
    EXPECT_EQ(r.statut, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("aide-merlodin: media module: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("aide-merlodin: no speech engine\n"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace aide::essai
