#include "app/flux/notes_import.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "app/flux/tests/banc_notes.h"
#include "noyau/notes.h"
#include "plateforme/processus.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using essais::FichierAudio;
using essais::ton;

TEST_F(FichierAudio, AWavFileIsImportedWithoutConversion) {
  moyens->conversion.programme = (dossier.chemin / "absent").string();  // would fail if called
  transcrire(wav("memo.WAV"));
  EXPECT_EQ(sons.joues(), std::vector<std::string>{"Glass"});
  const auto d = dossiers_notes();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_TRUE(fs::exists(d[0] / "note.wav"));
  EXPECT_EQ(etats.copie_evenements(), std::vector<std::string>{"montrer-notes"});
  EXPECT_EQ(etats.fenetres, 1);
  EXPECT_EQ(etats.publications, 1);
  EXPECT_EQ(etats.copie_affiches().front(),
            (std::pair<std::string, std::string>{"…", "Transcription du fichier en cours"}));
}

TEST_F(FichierAudio, OtherFilesAreConvertedAndKeptAsTheNotesVoice) {
  const fs::path source = wav("source.wav");
  const fs::path m4a = dossier.chemin / "-interview.m4a";  // a name that looks like an option
  ASSERT_TRUE(plateforme::executer("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-i", source.string(), "-c:a",
                                                       "aac", "file:" + m4a.string()})
                  ->statut == 0);
  transcrire(m4a);
  ASSERT_EQ(sons.joues(), std::vector<std::string>{"Glass"});
  const auto d = dossiers_notes();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_TRUE(fs::exists(d[0] / "note.m4a"));
  EXPECT_FALSE(fs::exists(d[0] / "note.wav"));
  EXPECT_EQ(essais::lire(d[0] / "note.m4a"), essais::lire(m4a));
  EXPECT_EQ(convertis(), std::vector<std::string>{});

  // Without an extension the converted note.wav stays.
  fs::copy_file(m4a, dossier.chemin / "enregistrement");
  transcrire(dossier.chemin / "enregistrement");
  ASSERT_EQ(dossiers_notes().size(), 2u);
  int voix_convertie = 0;
  for (const auto& n : dossiers_notes()) voix_convertie += fs::exists(n / "note.wav") && !fs::exists(n / "note.m4a");
  EXPECT_EQ(voix_convertie, 1);
}

// The chosen file is kept under an audio name only, in lower case, and
// never over a file the note already has: whatever its name, the note keeps
// its card and its text, and its voice is the chosen file or the converted
// note.wav.
TEST_F(FichierAudio, TheChosenFileNeverTakesTheNameOfTheNotesOwnFiles) {
  const fs::path source = wav("source.wav");
  const fs::path mp3 = dossier.chemin / "source.mp3";
  ASSERT_TRUE(plateforme::executer("/usr/bin/ffmpeg",
                                   {"-nostdin", "-loglevel", "error", "-i", source.string(), "file:" + mp3.string()})
                  ->statut == 0);
  const std::string son = essais::lire(mp3);
  const struct {
    const char* nom;
    const char* voix;  // the note's voice file
    bool copie;        // the chosen file itself, else the converted WAV
  } cas[] = {
      {"reunion.json", "note.wav", false}, {"reunion.txt", "note.wav", false}, {"reunion.srt", "note.wav", false},
      {"reunion.md", "note.wav", false},   {"REUNION.MP3", "note.mp3", true},  {"reunion.Flac", "note.flac", true},
      {"reunion", "note.wav", false},      {".m4a", "note.wav", false},        {"reunion.mp3.", "note.wav", false},
      {"note.wav", "note.wav", false},     {"reunion.WAV", "note.wav", false}, {"reunion.pdf", "note.wav", false},
  };
  const std::vector<std::string> textes = {"note.json", "note.md", "note.srt", "note.txt", "note.vtt"};
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    fs::create_directories(dossier.chemin / "choisi");
    const fs::path choisi = dossier.chemin / "choisi" / c.nom;
    fs::copy_file(mp3, choisi);
    transcrire(choisi);
    fs::remove_all(dossier.chemin / "choisi");
    ASSERT_EQ(sons.joues().back(), "Glass");
    const auto d = dossiers_notes();
    ASSERT_EQ(d.size(), 1u);
    std::vector<std::string> fichiers;
    for (const auto& f : fs::directory_iterator(d[0])) fichiers.push_back(f.path().filename().string());
    std::sort(fichiers.begin(), fichiers.end());
    std::vector<std::string> attendus = textes;
    attendus.push_back(c.voix);
    std::sort(attendus.begin(), attendus.end());
    EXPECT_EQ(fichiers, attendus);
    const auto fiche = noyau::lire_fiche(essais::lire(d[0] / "note.json"));
    EXPECT_TRUE(fiche.ok());
    EXPECT_NE(essais::lire(d[0] / "note.txt").find("Réunion du matin"), std::string::npos);
    const std::string voix = essais::lire(d[0] / c.voix);
    if (c.copie) EXPECT_EQ(voix, son);
    else EXPECT_TRUE(voix.starts_with("RIFF")) << voix.substr(0, 16);
    fs::remove_all(d[0]);
  }
}

TEST_F(FichierAudio, FailuresAndRefusals) {
  essais::ecrire(dossier.chemin / "faux.mp3", "ceci n'est pas du son\n");
  transcrire(dossier.chemin / "faux.mp3");
  EXPECT_EQ(sons.joues().back(), "Basso");
  EXPECT_EQ(etats.copie_affiches().back(),
            (std::pair<std::string, std::string>{"⚠", "fichier audio illisible : format non reconnu"}));

  transcription.muet = true;
  transcrire(wav("silence.wav"));
  EXPECT_EQ(etats.copie_affiches().back(), (std::pair<std::string, std::string>{"⚠", "rien entendu"}));
  EXPECT_TRUE(dossiers_notes().empty());

  app.etat.note_en_cours.poser(EmetteurNote(1, std::make_shared<CanalNote>()));  // a note records
  const auto avant = etats.copie_affiches().size();
  transcrire(wav("memo.wav"));
  EXPECT_EQ(sons.joues().back(), "Funk");
  EXPECT_EQ(etats.copie_affiches().size(), avant);
  app.etat.note_en_cours.poser(std::nullopt);

  app.etat.sortie_demandee = true;  // the quit waits for what is under way
  transcrire(wav("memo.wav"));
  EXPECT_EQ(sons.joues().back(), "Funk");
  EXPECT_EQ(etats.copie_affiches().back(),
            (std::pair<std::string, std::string>{"⚠", "Quillora se ferme : relancez-le pour dicter de nouveau"}));
  EXPECT_TRUE(dossiers_notes().empty());
  app.etat.sortie_demandee = false;

  app.etat.moteur.poser(nullptr);
  transcrire(wav("memo.wav"));
  EXPECT_EQ(sons.joues().back(), "Basso");
  EXPECT_EQ(etats.copie_affiches().back().second, "le moteur de transcription se prépare encore (premier lancement)");
  EXPECT_TRUE(etats.copie_evenements().empty());
  EXPECT_EQ(sons.joues().size(), 5u);
}

// The work a file causes is bounded by its bytes, not by what its header
// claims. A WAV declaring a rate no recording has is refused as unreadable
// before any conversion (the converter here does not exist: reaching it
// would give another text), at both ends of the range 8 kHz to 768 kHz;
// the ends themselves are imported. A file the converter makes more sound
// of than its size can hold is refused before its import: the same WAV at
// 1 Hz under another name, an hour of silence in a few kilobytes of FLAC.
TEST_F(FichierAudio, TheWorkAFileCausesIsBoundedByItsBytes) {
  const std::string refus =
      "fichier audio illisible : fréquence d'échantillonnage hors des limites (8 000 à 768 000 Hz)";
  auto a_la_frequence = [&](const std::string& nom, std::uint32_t frequence, std::size_t n) {
    const fs::path p = dossier.chemin / nom;
    auto e = moteurs::EcrivainWav::creer(p, frequence);
    EXPECT_TRUE(e.ok());
    for (float x : ton(n)) e->ecrire(static_cast<std::int16_t>(x * 32767));
    e->mettre_a_jour();
    return p;
  };
  const struct {
    std::uint32_t frequence;
    std::size_t echantillons;
    bool importe;
  } cas[] = {{1, 1500, false}, {7999, 7999, false}, {8000, 8000, true}, {768000, 768000, true}, {768001, 1000, false}};
  moyens->conversion.programme = (dossier.chemin / "absent").string();
  for (const auto& c : cas) {
    SCOPED_TRACE(c.frequence);
    transcription.morceaux.clear();
    transcrire(a_la_frequence("memo.wav", c.frequence, c.echantillons));
    if (c.importe) {
      EXPECT_EQ(sons.joues().back(), "Glass");
      // One second of sound, as 16 kHz samples.
      const auto morceaux = transcription.copie();
      EXPECT_NEAR(static_cast<double>(std::accumulate(morceaux.begin(), morceaux.end(), std::size_t{0})), 16000.0,
                  16.0);
    } else {
      EXPECT_EQ(sons.joues().back(), "Basso");
      EXPECT_EQ(etats.copie_affiches().back(), (std::pair<std::string, std::string>{"⚠", refus}));
      EXPECT_TRUE(transcription.copie().empty());
    }
  }
  ASSERT_EQ(dossiers_notes().size(), 2u);
  for (const auto& d : dossiers_notes()) fs::remove_all(d);

  // Through the real converter: 3 KB declared at 1 Hz (1,500 s of sound),
  // and an hour of digital silence in 14 KB of FLAC.
  moyens->conversion.programme = std::string("/usr/bin/ffmpeg");
  const fs::path lent = dossier.chemin / "lent.mp3";
  fs::rename(a_la_frequence("lent.wav", 1, 1500), lent);
  const fs::path silence = dossier.chemin / "silence.flac";
  ASSERT_EQ(plateforme::executer("/usr/bin/ffmpeg",
                                 {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono",
                                  "-t", "3600", "-c:a", "flac", "-frame_size", "65535", "file:" + silence.string()})
                ->statut,
            0);
  ASSERT_LT(fs::file_size(silence), 20000u);
  for (const fs::path& fichier : {lent, silence}) {
    SCOPED_TRACE(fichier.filename().string());
    transcription.morceaux.clear();
    transcrire(fichier);
    EXPECT_EQ(sons.joues().back(), "Basso");
    EXPECT_EQ(etats.copie_affiches().back(),
              (std::pair<std::string, std::string>{
                  "⚠", "fichier audio illisible : durée impossible pour la taille du fichier"}));
    EXPECT_TRUE(transcription.copie().empty());
    EXPECT_EQ(convertis(), std::vector<std::string>{});
  }
  EXPECT_TRUE(dossiers_notes().empty());
}

// Only regular files are read, links to them included: a FIFO with an
// endless writer or none, a device and a folder are refused before the
// import waits on them and before any converter starts (the converter here
// does not exist, so reaching it would give another text). Each run has a
// bound, past which the test releases the FIFOs so that it ends anyway.
TEST_F(FichierAudio, OnlyRegularFilesAreRead) {
  moyens->conversion.programme = (dossier.chemin / "absent").string();
  const fs::path sans_ecrivain = dossier.chemin / "flux.wav", avec_ecrivain = dossier.chemin / "flux.mp3";
  ASSERT_EQ(::mkfifo(sans_ecrivain.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(avec_ecrivain.c_str(), 0600), 0);
  int ecrivain = ::open(avec_ecrivain.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(ecrivain, 0);
  ASSERT_EQ(::write(ecrivain, "ID3", 3), 3);
  fs::create_symlink("/dev/urandom", dossier.chemin / "bruit.mp3");
  fs::create_directory(dossier.chemin / "dossier.m4a");
  for (const fs::path& chemin :
       {sans_ecrivain, avec_ecrivain, dossier.chemin / "bruit.mp3", dossier.chemin / "dossier.m4a"}) {
    SCOPED_TRACE(chemin.filename().string());
    auto fin = std::async(std::launch::async, [&] { transcrire(chemin); });
    if (fin.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "still waiting on the file";
      if (ecrivain >= 0) ::close(std::exchange(ecrivain, -1));
      ::close(::open(sans_ecrivain.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    }
    fin.get();
    EXPECT_EQ(sons.joues().back(), "Basso");
    EXPECT_EQ(etats.copie_affiches().back(),
              (std::pair<std::string, std::string>{"⚠", "fichier audio illisible : pas un fichier ordinaire"}));
  }
  if (ecrivain >= 0) ::close(ecrivain);
  EXPECT_TRUE(dossiers_notes().empty());
}

}  // namespace
}  // namespace app
