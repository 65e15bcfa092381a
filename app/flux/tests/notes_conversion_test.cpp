#include "app/flux/notes_conversion.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/coeur/arret.h"
#include "app/flux/notes_import.h"
#include "app/flux/tests/banc_notes.h"
#include "plateforme/disque.h"
#include "plateforme/processus.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using essais::FichierAudio;

// A live HLS playlist (no end tag) named like an MP3: a converter that
// followed it would wait for its next segment forever.
TEST_F(FichierAudio, APlaylistIsRefusedAtOnce) {
  essais::ecrire(dossier.chemin / "piege.mp3",
                 "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:10.0,\na.ts\n");
  ASSERT_EQ(fs::file_size(dossier.chemin / "piege.mp3"), 76u);
  transcrire(dossier.chemin / "piege.mp3");
  EXPECT_EQ(sons.joues().back(), "Basso");
  EXPECT_EQ(etats.copie_affiches().back(),
            (std::pair<std::string, std::string>{"⚠", "fichier audio illisible : format non reconnu"}));
}

// A process that runs (a zombie waiting for its reaper does not).
bool tourne(pid_t pid) {
  const std::string etat = essais::lire("/proc/" + std::to_string(pid) + "/stat");
  const auto fin = etat.rfind(')');
  return fin != std::string::npos && fin + 2 < etat.size() && etat[fin + 2] != 'Z';
}

// A converter that starts a grandchild in its process group, notes its pid,
// reports progress `rapports` times every 0.2 s, its output time moving on,
// then either converts with the real one or waits in silence.
fs::path convertisseur(const fs::path& dossier, int rapports, bool convertir) {
  const fs::path script = dossier / (convertir ? "convertit.sh" : "muet.sh");
  essais::ecrire(script, "#!/bin/sh\nsleep 600 &\necho $! > '" + (dossier / "petit-enfant").string() +
                             "'\ni=0\nwhile [ $i -lt " + std::to_string(rapports) +
                             " ]; do echo out_time_us=${i}000000; echo progress=continue; sleep 0.2; "
                             "i=$((i+1)); done\n" +
                             (convertir ? "kill $!\nexec /usr/bin/ffmpeg \"$@\"\n" : "wait\n"));
  fs::permissions(script, fs::perms(0755));
  return script;
}

TEST_F(FichierAudio, ASilentConversionIsEndedWithItsGroup) {
  const fs::path source = wav("source.wav");
  const fs::path mp3 = dossier.chemin / "long.mp3";
  ASSERT_TRUE(plateforme::executer("/usr/bin/ffmpeg",
                                   {"-nostdin", "-loglevel", "error", "-i", source.string(), "file:" + mp3.string()})
                  ->statut == 0);
  moyens->conversion.silence = std::chrono::milliseconds(3000);

  // Silent past the limit: ended, with what it started, and the flow is free.
  moyens->conversion.programme = convertisseur(dossier.chemin, 1, false).string();
  transcrire(mp3);
  EXPECT_EQ(sons.joues().back(), "Basso");
  EXPECT_EQ(etats.copie_affiches().back(),
            (std::pair<std::string, std::string>{"⚠", "fichier audio illisible : conversion interrompue"}));
  const pid_t petit_enfant = std::stoi(essais::lire(dossier.chemin / "petit-enfant"));
  EXPECT_TRUE(essais::attendre_que([&] { return !tourne(petit_enfant); }));
  EXPECT_EQ(convertis(), std::vector<std::string>{});
  EXPECT_TRUE(dossiers_notes().empty());

  // Reporting while its output time stands still (an endless input that
  // never decodes), far longer than the limit: ended the same way, long
  // before it would give up by itself.
  const fs::path immobile = dossier.chemin / "immobile.sh";
  essais::ecrire(immobile,
                 "#!/bin/sh\ni=0\nwhile [ $i -lt 100 ]; do echo out_time_us=0; echo progress=continue; "
                 "sleep 0.2; i=$((i+1)); done\nexit 1\n");
  fs::permissions(immobile, fs::perms(0755));
  moyens->conversion.programme = immobile.string();
  transcrire(mp3);
  EXPECT_EQ(etats.copie_affiches().back(),
            (std::pair<std::string, std::string>{"⚠", "fichier audio illisible : conversion interrompue"}));

  // Reporting progress for longer than the limit: it goes on to the end.
  moyens->conversion.programme = convertisseur(dossier.chemin, 25, true).string();
  transcrire(mp3);
  EXPECT_EQ(sons.joues().back(), "Glass");
  EXPECT_EQ(dossiers_notes().size(), 1u);
}

// A converter that would not end before the disk is full: its output time
// moves on and its output grows, for far longer than the test waits for it
// (it gives up after 2,000 reports, failing).
fs::path convertisseur_sans_fin(const fs::path& dossier) {
  const fs::path script = dossier / "sans-fin.sh";
  essais::ecrire(script,
                 "#!/bin/sh\neval sortie=\\${$#}\nsortie=${sortie#file:}\ni=0\n"
                 "while [ $i -lt 2000 ]; do i=$((i+1)); echo out_time_us=${i}000000; echo progress=continue; "
                 "head -c 32000 /dev/zero >> \"$sortie\"; sleep 0.01; done\nexit 1\n");
  fs::permissions(script, fs::perms(0755));
  return script;
}

// A conversion never takes the last room of the data folder's disk (the
// larger of 200 MB and 5 %): it is ended, its file removed, and the user is
// told the disk is full rather than that the format is unknown.
TEST_F(FichierAudio, AConversionStopsBeforeTheDiskIsFull) {
  const fs::path source = wav("source.wav");
  const fs::path mp3 = dossier.chemin / "dix-heures.mp3";
  ASSERT_TRUE(plateforme::executer("/usr/bin/ffmpeg",
                                   {"-nostdin", "-loglevel", "error", "-i", source.string(), "file:" + mp3.string()})
                  ->statut == 0);
  constexpr std::uint64_t Mo = 1000000;
  struct Cas {
    const char* nom;
    bool reel;             // the real converter, else one that never ends
    int questions_libres;  // answers with room before the disk reads full
    plateforme::EspaceDisque plein;
  } cas[] = {
      {"endless converter, 200 MB margin", false, 3, {150 * Mo, 2000 * Mo}},
      {"endless converter, 5 % of a large disk", false, 3, {40000 * Mo, 1000000 * Mo}},
      {"real converter", true, 1, {150 * Mo, 2000 * Mo}},
      {"nearly full before the start", false, 0, {150 * Mo, 2000 * Mo}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    int questions = 0;
    moyens->conversion.disque = std::make_shared<plateforme::DisqueDouble>(
        [&]() -> std::optional<plateforme::EspaceDisque> {
          if (questions++ < c.questions_libres) return plateforme::EspaceDisque{100000 * Mo, 200000 * Mo};
          return c.plein;
        });
    moyens->conversion.programme = c.reel ? "/usr/bin/ffmpeg" : convertisseur_sans_fin(dossier.chemin).string();
    transcrire(mp3);
    EXPECT_EQ(sons.joues().back(), "Basso");
    EXPECT_EQ(etats.copie_affiches().back(),
              (std::pair<std::string, std::string>{"⚠", "fichier audio non converti : disque plein"}));
    EXPECT_EQ(questions, c.questions_libres + 1);
    EXPECT_EQ(convertis(), std::vector<std::string>{});
    EXPECT_TRUE(dossiers_notes().empty());
  }
  // With room, the same file converts.
  moyens->conversion.disque = std::make_shared<plateforme::DisqueDouble>([] {
    return std::optional<plateforme::EspaceDisque>{{100000 * Mo, 200000 * Mo}};
  });
  moyens->conversion.programme = "/usr/bin/ffmpeg";
  transcrire(mp3);
  EXPECT_EQ(sons.joues().back(), "Glass");
}

// The converter carries its own bound on what it writes, which holds
// without our watch (a converter that reports no progress stands here for
// one whose parent was killed): 12,500 bytes hold 100 s of sound at most,
// 3.2 MB of 16 kHz samples, and 50 MB are written. Whether the converter
// ends on its bound or goes on, the file is refused for its duration.
TEST_F(FichierAudio, TheConverterCannotWriteMoreThanTheSourceAllows) {
  const fs::path source = dossier.chemin / "long.mp3";
  essais::ecrire(source, "ID3" + std::string(12497, '\0'));
  const fs::path taille = dossier.chemin / "taille";
  const struct {
    const char* nom;
    const char* ecriture;
  } cas[] = {
      {"ends on its bound", "exec head -c 50000000 /dev/zero >> \"$sortie\"\n"},
      {"goes on after it", "head -c 50000000 /dev/zero >> \"$sortie\"\n"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const fs::path script = dossier.chemin / "bavard.sh";
    essais::ecrire(
        script, std::string("#!/bin/sh\neval sortie=\\${$#}\nsortie=${sortie#file:}\nstat -L -c %s \"$sortie\" > '") +
                    taille.string() + "'\n" + c.ecriture + "stat -L -c %s \"$sortie\" > '" + taille.string() +
                    "'\nexit 0\n");
    fs::permissions(script, fs::perms(0755));
    moyens->conversion.programme = script.string();
    transcrire(source);
    EXPECT_EQ(sons.joues().back(), "Basso");
    EXPECT_EQ(etats.copie_affiches().back(),
              (std::pair<std::string, std::string>{
                  "⚠", "fichier audio illisible : durée impossible pour la taille du fichier"}));
    EXPECT_LT(std::stoull(essais::lire(taille)), 5'000'000u);
    EXPECT_EQ(convertis(), std::vector<std::string>{});
    EXPECT_TRUE(dossiers_notes().empty());
  }
}

// Quitting ends a conversion still running, and what it started.
TEST_F(FichierAudio, QuittingEndsTheConversion) {
  essais::ecrire(dossier.chemin / "long.mp3", "ID3");
  moyens->conversion.programme = convertisseur(dossier.chemin, 0, false).string();
  std::thread import([&] { fil_transcription_fichier(app, moyens, dossier.chemin / "long.mp3"); });
  ASSERT_TRUE(essais::attendre_que([&] { return !essais::lire(dossier.chemin / "petit-enfant").empty(); }));
  const pid_t petit_enfant = std::stoi(essais::lire(dossier.chemin / "petit-enfant"));
  sur_evenement_application(app, EvenementApplication::sortie);
  import.join();
  EXPECT_EQ(sons.joues().back(), "Basso");
  EXPECT_FALSE(app.etat.redaction_en_cours.copie());
  EXPECT_TRUE(essais::attendre_que([&] { return !tourne(petit_enfant); }));
}

}  // namespace
}  // namespace app
