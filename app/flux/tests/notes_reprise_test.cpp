#include "app/flux/notes_reprise.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "app/flux/notes_enregistrement.h"
#include "app/flux/tests/banc_notes.h"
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
  std::thread fil = lancer_note(app, moyens, moteur_factice());
  tic();
  ASSERT_EQ(dossiers_notes().size(), 1u);
  EXPECT_TRUE(fs::exists(dossiers_notes()[0] / "note.m4a.a-faire")) << "marked from its start";
  pousser(ton(16000));
  tic();
  app.etat.sortie_demandee.store(true);
  essais::ecrire(tue, "");
  ASSERT_TRUE(demander_fin_note(app, false));
  derniere_tic();
  fil.join();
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

}  // namespace
}  // namespace app
