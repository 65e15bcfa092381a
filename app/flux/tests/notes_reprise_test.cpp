#include "app/flux/notes_reprise.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/flux/notes_enregistrement.h"
#include "app/flux/tests/banc_notes.h"
#include "moteurs/wav.h"
#include "noyau/notes.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using essais::FichierAudio;
using essais::NoteFil;
using essais::moteur_factice;
using essais::ton;

// A quit right after a note's stop cuts its M4A export (the helper ends
// with the program): the note keeps its text and card, and the next start
// makes its M4A. Only a recorded note's: an imported note has none, and an
// export this run has under way is its own.
TEST_F(NoteFil, TheNextStartMakesTheM4AOfARecordedNoteWhoseExportAQuitCut) {
  // The helper makes the M4A, unless the quit kills it first.
  const fs::path tue = dossier.chemin / "tue";
  moyens->aide = essais::aide_au_chemin(
      essais::aide_factice(dossier.chemin, "[ -e '" + tue.string() +
                                               "' ] && exit 1\n"
                                               "[ \"$1\" = incruster ] && printf m4a > \"$5\"\n"
                                               "exit 0")
          .string());
  lancer_note();
  tic();
  ASSERT_EQ(dossiers_notes().size(), 1u);
  EXPECT_TRUE(fs::exists(dossiers_notes()[0] / "note.m4a.a-faire")) << "marked from its start";
  pousser(ton(16000));
  tic();
  app.etat.sortie_demandee.store(true);
  essais::ecrire(tue, "");
  ASSERT_TRUE(finir_note(false));
  derniere_tic();
  fils.joindre();
  ASSERT_EQ(sons.joues().back(), "Glass");
  const fs::path enregistree = dossiers_notes()[0];
  ASSERT_TRUE(fs::exists(enregistree / "note.json"));
  ASSERT_FALSE(fs::exists(enregistree / "note.m4a"));

  // The next start, beside an imported note and an export of its own.
  app.etat.sortie_demandee.store(false);
  fs::remove(tue);
  for (const auto& f : fs::directory_iterator(enregistree))
    fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(1));
  noyau::Fiche fiche{"2026-03-01T08:00:00", 2.0f, "Autre", "fr", 1};
  const fs::path importee = notes / "2026-03-01 08h00 - Autre", en_cours = notes / "2026-03-01 08h01 - Autre";
  for (const fs::path& d : {importee, en_cours}) {
    fs::create_directories(d);
    for (const char* f : {"note.wav", "note.srt", "note.txt"}) essais::ecrire(d / f, "");
    essais::ecrire(d / "note.json", noyau::fiche_en_json(fiche));
    fs::last_write_time(d / "note.json", fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  const auto debut = std::chrono::system_clock::now();
  essais::ecrire(en_cours / "note.m4a.a-faire", "");
  // Set to the instant, finer than the file system's own clock.
  fs::last_write_time(en_cours / "note.m4a.a-faire", fs::file_time_type::clock::now());
  reprendre_notes(app, moyens, debut);

  EXPECT_EQ(essais::lire(enregistree / "note.m4a"), "m4a");
  EXPECT_FALSE(fs::exists(enregistree / "note.m4a.a-faire"));
  EXPECT_FALSE(fs::exists(importee / "note.m4a"));
  EXPECT_FALSE(fs::exists(en_cours / "note.m4a"));
  EXPECT_TRUE(fs::exists(en_cours / "note.m4a.a-faire"));
}

// What a killed run left goes at the next start: in the data folder (a
// save's temporary file, the converted file of an audio file) and inside the
// note folders of the notes folder the settings name; a note's own files and
// the user's files stay, also those whose names look like leftovers, in a
// folder of their own beside the notes or in a note's folder.
TEST_F(FichierAudio, LeftoversOfAKilledRunAreRemovedAtStart) {
  const fs::path donnees = *app.dossier_donnees(), note = notes / "2026-03-01 09h15 - Bonjour";
  const std::vector<fs::path> restes = {donnees / ".profils.json.0123456789ab",
                                        donnees / "transcription-en-cours.wav",
                                        donnees / "transcription-en-cours-a1B2c3.wav",
                                        donnees / "transcription-en-cours-XXXXXX.wav",
                                        note / "note.m4a.partiel-4242",
                                        note / ".note.json.00000000abcd"};
  const std::vector<fs::path> gardes = {donnees / "profils.json",
                                        donnees / "transcription-en-cours-abc.wav",
                                        donnees / "transcription-en-cours-a1B2c3d.wav",
                                        donnees / "transcription-en-cours-a1B2c3.wav.txt",
                                        donnees / "transcription-en-cours-a1B-c3.wav",
                                        notes / "transcription-en-cours-a1B2c3.wav",
                                        note / "note.m4a",
                                        note / "note.json",
                                        note / "note.m4a.partiel-a",
                                        notes / "transcription-en-cours.wav",
                                        notes / "Cours" / "examen.partiel-2025",
                                        notes / "Cours" / ".these.odt.0123456789ab",
                                        note / "examen.partiel-2025",
                                        note / ".these.odt.0123456789ab"};
  const auto autrefois = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::create_directories(donnees);
  fs::create_directories(note);
  fs::create_directories(notes / "Cours");
  for (const auto& p : restes) essais::ecrire(p, "x");
  for (const auto& p : gardes) essais::ecrire(p, "x");
  for (const auto& p : restes) fs::last_write_time(p, autrefois);
  for (const auto& p : gardes) fs::last_write_time(p, autrefois);
  retirer_restes(app, moyens->dossiers, std::chrono::system_clock::now());
  for (const auto& p : restes) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : gardes) EXPECT_TRUE(fs::exists(p)) << p;
}

// Sets every entry of the folder to an hour ago: left by an earlier run.
void vieillir(const fs::path& d) {
  const auto autrefois = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& f : fs::directory_iterator(d)) fs::last_write_time(f.path(), autrefois);
}

// Each entry of each folder, with its content ("FIFO" for a FIFO,
// "dossier" for a folder).
std::map<std::string, std::map<std::string, std::string>> inventaire(const fs::path& notes) {
  std::map<std::string, std::map<std::string, std::string>> tout;
  for (const auto& d : fs::directory_iterator(notes))
    for (const auto& f : fs::directory_iterator(d.path()))
      tout[d.path().filename().string()][f.path().filename().string()] = fs::is_fifo(f.symlink_status()) ? "FIFO"
                                                                         : fs::is_directory(f.symlink_status())
                                                                             ? "dossier"
                                                                             : essais::lire(f.path());
  return tout;
}

// At a start, each folder an earlier run may have left unfinished is taken
// up by what it holds: a cut import whose card was written is a whole note
// (only its mark goes); one without its card goes, file by file; a cut
// recording is completed, or removed when silent. A folder that also holds
// anything else (a user's own folder named like a note, a FIFO under a
// note's name) is left as it is and said once; it never holds up the
// folders after it.
TEST_F(FichierAudio, AtAStartOnlyTheProgramsOwnFilesGoAndAFolderWithMoreIsLeftAndSaidOnce) {
  const std::string voix = essais::lire(wav("voix.wav"));
  std::string silence;
  {
    auto e = moteurs::EcrivainWav::creer(dossier.chemin / "silence.wav", 16000);
    ASSERT_TRUE(e.ok());
    for (int i = 0; i < 32000; ++i) e->ecrire(0);
    e->mettre_a_jour();
  }
  silence = essais::lire(dossier.chemin / "silence.wav");
  const noyau::Fiche fiche{"2026-03-01T09:15:00", 2.0f, "Réunion du matin", "fr", 3};
  const std::string carte = noyau::fiche_en_json(fiche);
  enum Sort { Garde, MarqueRetiree, Retire, Complete };
  const struct {
    const char* nom;
    std::map<std::string, std::string> fichiers;  // "FIFO" makes a FIFO
    Sort sort;
    bool dit;  // named in the notice of folders left
  } cas[] = {
      {"2026-03-01 09h15",
       {{"note.import", "/home/u/reunion.mp3"},
        {"note.wav", voix},
        {"note.txt", "Réunion du matin"},
        {"note.srt", "1\n"},
        {"note.json", carte}},
       MarqueRetiree,
       false},
      {"2026-03-01 09h16",
       {{"note.import", "/home/u/cours.mp3"}, {"note.wav", voix}, {"note.txt", "Réu"}, {".note.txt.0123456789ab", "R"}},
       Retire,
       false},
      {"2026-03-01 09h17", {{"note.import", "mes notes"}, {"photo.jpg", "jpg"}, {"rapport.pdf", "pdf"}}, Garde, true},
      {"2026-03-01 09h18", {{"note.wav", silence}, {"vacances.jpg", "jpg"}}, Garde, true},
      {"2026-03-01 09h19", {{"note.wav", voix}, {"note.txt", "Réu"}, {"Sons", ""}}, Garde, true},
      {"2026-03-01 09h20", {{"note.import", "/home/u/fifo.mp3"}, {"note.wav", "FIFO"}}, Garde, true},
      {"2026-03-01 09h21", {{"note.wav", "FIFO"}}, Garde, false},
      {"2026-03-01 09h22 - Exportée",
       {{"note.json", "FIFO"}, {"note.wav", voix}, {"note.m4a.a-faire", ""}},
       Garde,
       false},
      {"2026-03-01 09h23", {{"note.wav", voix}, {"note.txt", "Réu"}}, Complete, false},
      {"2026-03-01 09h24", {{"note.wav", silence}}, Retire, false},
  };
  fs::create_directories(notes);
  for (const auto& k : cas) {
    fs::create_directory(notes / k.nom);
    for (const auto& [nom, contenu] : k.fichiers) {
      const fs::path p = notes / k.nom / nom;
      if (nom == "Sons") fs::create_directory(p);
      else if (contenu == "FIFO") ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
      else essais::ecrire(p, contenu);
    }
    vieillir(notes / k.nom);
  }
  // A start, given a bound; past it the test opens both ends of each FIFO
  // once, so that a waiting opening ends.
  auto demarrer = [&] {
    const auto debut = std::chrono::system_clock::now();
    auto reprise = std::async(std::launch::async, [&] { reprendre_notes(app, moyens, debut); });
    if (reprise.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the start's note work is held";
      for (const auto& k : cas)
        for (const auto& [nom, contenu] : k.fichiers)
          if (contenu == "FIFO") ::close(::open((notes / k.nom / nom).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    }
    reprise.get();
  };
  const auto avant = inventaire(notes);
  demarrer();

  const auto apres = inventaire(notes);
  for (const auto& k : cas) {
    SCOPED_TRACE(k.nom);
    switch (k.sort) {
      case Garde:
        ASSERT_EQ(apres.count(k.nom), 1u);
        EXPECT_EQ(apres.at(k.nom), avant.at(k.nom));
        break;
      case MarqueRetiree: {
        auto sans_marque = avant.at(k.nom);
        sans_marque.erase("note.import");
        ASSERT_EQ(apres.count(k.nom), 1u);
        EXPECT_EQ(apres.at(k.nom), sans_marque);
        break;
      }
      case Retire: EXPECT_FALSE(fs::exists(notes / k.nom)); break;
      case Complete:
        EXPECT_FALSE(fs::exists(notes / k.nom));
        ASSERT_EQ(apres.count(std::string(k.nom) + " - Réunion du matin"), 1u);
        EXPECT_EQ(apres.at(std::string(k.nom) + " - Réunion du matin").count("note.json"), 1u);
        break;
    }
  }
  // What each notice said that those before it had not: its last line.
  auto dits = [this](const std::string& debut_texte) {
    std::vector<std::string> vus;
    for (const auto& [icone, texte] : etats.copie_affiches()) {
      const std::string ligne = texte.substr(texte.rfind('\n') + 1);
      if (ligne.starts_with(debut_texte)) vus.push_back(ligne);
    }
    return vus;
  };
  const std::vector<std::string> laisses = {
      "Dossier laissé tel quel (il contient d'autres fichiers que ceux d'une note) : 2026-03-01 09h17, 2026-03-01 "
      "09h18, 2026-03-01 09h19, 2026-03-01 09h20"};
  EXPECT_EQ(dits("Dossier laissé"), laisses);
  EXPECT_EQ(dits("Transcription interrompue"),
            std::vector<std::string>{"Transcription interrompue par l'arrêt de Quillora, aucune note n'a été faite de "
                                     ": cours.mp3 (le fichier est toujours à sa place : choisissez-le de nouveau)"});

  // The next start says nothing again of the folders still left, only of a
  // new one; one the user emptied of their files drops out of the list.
  fs::remove(notes / "2026-03-01 09h17" / "photo.jpg");
  fs::remove(notes / "2026-03-01 09h17" / "rapport.pdf");
  fs::remove(notes / "2026-03-01 09h17" / "note.import");
  fs::create_directory(notes / "2026-03-01 09h25");
  essais::ecrire(notes / "2026-03-01 09h25" / "note.import", "x");
  essais::ecrire(notes / "2026-03-01 09h25" / "lettre.odt", "odt");
  vieillir(notes / "2026-03-01 09h25");
  demarrer();
  EXPECT_EQ(dits("Dossier laissé"),
            (std::vector<std::string>{laisses[0],
                                      "Dossier laissé tel quel (il contient d'autres fichiers que ceux "
                                      "d'une note) : 2026-03-01 09h25"}));
  EXPECT_EQ(essais::lire(dossier.chemin / "donnees" / "dossiers-laisses"),
            "2026-03-01 09h18\n2026-03-01 09h19\n2026-03-01 09h20\n2026-03-01 09h25\n");
}

// The tray names a cut import's file by its name, its control characters
// and escape sequences made harmless and cut to a tooltip's size, whatever
// bytes the mark holds.
TEST_F(FichierAudio, TheTrayNamesACutImportsFileCleanedAndCut) {
  const struct {
    std::string marque, montre;
  } cas[] = {
      {"/home/u/Réunion du 3 mars.m4a", "Réunion du 3 mars.m4a"},
      {"/home/u/\x1b]0;titre\x07\x1b[31mrouge\r\n.mp3", "\uFFFD]0;titre\uFFFD\uFFFD[31mrouge\uFFFD\uFFFD.mp3"},
      {"/home/u/\xe9t\xe9\xc2\x9b.wav", "\uFFFDt\uFFFD\uFFFD.wav"},
      {"/a/" + std::string(6000, 'x') + "/" + std::string(5000, 'y'), std::string(79, 'x') + "…"},
      {"", "2026-03-01 09h15"},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.montre);
    const fs::path d = notes / "2026-03-01 09h15";
    fs::create_directories(d);
    essais::ecrire(d / "note.import", k.marque);
    essais::ecrire(d / "note.wav", "");
    vieillir(d);
    reprendre_notes(app, moyens, std::chrono::system_clock::now());
    EXPECT_FALSE(fs::exists(d));
    const auto affiches = etats.copie_affiches();
    ASSERT_FALSE(affiches.empty());
    EXPECT_EQ(affiches.back().second,
              "Transcription interrompue par l'arrêt de Quillora, aucune note n'a été faite "
              "de : " +
                  k.montre + " (le fichier est toujours à sa place : choisissez-le de nouveau)");
  }
}

}  // namespace
}  // namespace app
