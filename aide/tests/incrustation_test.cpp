/*
 * Runs the "incruster" command through a Banc and checks its exit status, its JSON reply and the
 * files it leaves. The tests pair a Banc with a temporary Dossier, set the fields of export_audio
 * before calling lancer, then look at the reply and the directory. The stalled export needs a
 * second thread, because lancer keeps the test's own thread while the clock is moved and the
 * export released.
 */
#include <filesystem>
#include <fstream>

#include "aide/tests/banc.h"

namespace aide::essai {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Dossier {
  // The process id keeps parallel runs apart, and the object's address keeps apart two directories
  // alive in one process.
  fs::path chemin = fs::temp_directory_path() / ("aide-incruster-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  Dossier() { fs::create_directories(chemin); }
  ~Dossier() { fs::remove_all(chemin); }
  std::string ecrire(const std::string& nom, const std::string& contenu) {
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the path is returned.
    std::ofstream(chemin / nom, std::ios::binary) << contenu;
    return (chemin / nom).string();
  }
  // A missing file reads as an empty string, so tests check existence separately.
  static std::string lire(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
};

TEST(Incruster, TagsAndReplacedOutput) {
  Banc b;
  Dossier d;
  auto paroles = d.ecrire("p.txt", "");
  auto sortie = d.ecrire("note.m4a", "ancien");
  // The argument after the output path is surplus and must not make the command fail.
  EXPECT_EQ(b.lancer({"incruster", "a.wav", paroles, "Réunion d'été", sortie, "en trop"}), 0);
  EXPECT_EQ(b.sortie.str(), "{\"incruste\":true}\n");
  EXPECT_EQ(b.export_audio.etiquettes.titre, "Réunion d'été");
  EXPECT_EQ(b.export_audio.etiquettes.paroles, "");
  EXPECT_EQ(b.export_audio.etiquettes.outil, "Quillora");
  EXPECT_EQ(Dossier::lire(sortie), "m4a");
  EXPECT_EQ(std::distance(fs::directory_iterator(d.chemin), {}), 2);  // no partial file left
}

TEST(Incruster, ErrorsAndWhatTheyLeave) {
  struct Cas {
    const char* nom;
    std::string paroles;  // "" : a missing file
    bool lisible, reussite;
    const char* code;
    // Only a failed export loses the older output; errors found earlier leave "ancien" in place.
    bool sortie_gardee;
  };
  for (const auto& c : {Cas{"missing lyrics", "", true, true, "paroles-illisibles", true},
                        Cas{"lyrics not UTF-8", "\xC3\x28", true, true, "paroles-illisibles", true},
                        Cas{"no audio", "ok", false, true, "audio-illisible", true},
                        Cas{"export failed", "ok", true, false, "export-impossible", false}}) {
    Banc b;
    Dossier d;
    b.export_audio.lisible = c.lisible;
    b.export_audio.reussite = c.reussite;
    auto paroles = c.paroles.empty() ? (d.chemin / "absent.txt").string() : d.ecrire("p.txt", c.paroles);
    auto sortie = d.ecrire("note.m4a", "ancien");
    EXPECT_EQ(b.lancer({"incruster", "a.wav", paroles, "t", sortie}), 1) << c.nom;
    EXPECT_EQ(b.sortie.str(), std::string("{\"erreur\":\"") + c.code + "\"}\n") << c.nom;
    EXPECT_EQ(fs::exists(sortie), c.sortie_gardee) << c.nom;
    if (c.sortie_gardee) {
      EXPECT_EQ(Dossier::lire(sortie), "ancien") << c.nom;
    }
    for (auto& f : fs::directory_iterator(d.chemin))
      EXPECT_EQ(f.path().string().find(".partiel"), std::string::npos) << c.nom;
  }
  Banc trois;
  EXPECT_EQ(trois.lancer({"incruster", "a", "b", "c"}), 1);
  EXPECT_EQ(trois.sortie.str(), "{\"erreur\":\"arguments-manquants\"}\n");
}

TEST(Incruster, AStalledExportEndsWithExportImpossible) {
  Banc b;
  Dossier d;
  auto paroles = d.ecrire("p.txt", "ok");
  auto sortie = (d.chemin / "note.m4a").string();
  b.export_audio.bloque = true;
  std::thread temps([&] {
    while (!b.export_audio.en_attente) std::this_thread::sleep_for(1ms);
    // The clock moves only once the export is waiting, so the 31 s count against the export
    // itself.
    b.horloge.avancer(31s);
    while (b.abandon < 0) std::this_thread::sleep_for(1ms);
    // The export stays blocked until abandon has left its negative start value, which proves the
    // reply did not come from a finished export.
    b.export_audio.bloque = false;
  });
  EXPECT_EQ(b.lancer({"incruster", "a.wav", paroles, "t", sortie}), 1);
  temps.join();
  EXPECT_EQ(b.abandon, 1);
  // Answered once, by the watchdog, and the partial file is gone.
  EXPECT_EQ(b.sortie.str(), "{\"erreur\":\"export-impossible\"}\n");
  EXPECT_FALSE(fs::exists(sortie));
  EXPECT_FALSE(fs::exists(b.export_audio.ecrit_dans));
}

}  // namespace
}  // namespace aide::essai
