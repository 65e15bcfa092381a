#include "app/flux/notes_enregistrement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/flux/tests/banc_notes.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using essais::NoteFil;
using essais::moteur_factice;
using essais::ton;

TEST(CoupeNote, CutFallsInTheQuietestWindowWithinTheFirst28Seconds) {
  // A silent 12–28 s stretch: the earliest silent window, centred at 12.1 s.
  auto silence = ton(192000);
  silence.resize(448000, 0.0f);
  EXPECT_EQ(coupe_morceau_note(silence), 193600u);

  // One quiet window at 20 s is chosen over the loud rest.
  auto parole = ton(448000);
  std::fill(parole.begin() + 320000, parole.begin() + 323200, 0.0f);
  EXPECT_EQ(coupe_morceau_note(parole), 321600u);

  // A quieter stretch beyond 448,000 pending samples is never looked at.
  auto plus = parole;
  plus.resize(900000, 0.0f);
  EXPECT_EQ(coupe_morceau_note(plus), 321600u);

  // The last window starts at 444,800 and ends exactly at 448,000.
  auto fin = ton(448000);
  std::fill(fin.begin() + 444800, fin.end(), 0.0f);
  EXPECT_EQ(coupe_morceau_note(fin), 446400u);
}

TEST_F(NoteFil, PiecesAreCutAtTheQuietWindowAndTheSavedNoteIsComplete) {
  lancer_note();
  EXPECT_TRUE(app.etat.note_en_cours.avec([](auto& s) { return s.has_value(); }));
  EXPECT_EQ(etats.armements, 1);
  tic();  // takes the first 1,600 samples
  ASSERT_TRUE(sons.attendre(1));
  EXPECT_EQ(sons.joues(), std::vector<std::string>{"Tink"});

  // 1,600 + 446,399 = 447,999 pending, silent at 20.0-20.2 s: no piece yet.
  auto audio = ton(446399);
  std::fill(audio.begin() + (320000 - 1600), audio.begin() + (323200 - 1600), 0.0f);
  pousser(audio);
  tic();
  EXPECT_TRUE(transcription.copie().empty());

  // One more sample makes 448,000: one piece, cut in the silent window.
  pousser(ton(1));
  tic();
  ASSERT_EQ(transcription.copie().size(), 1u);
  EXPECT_EQ(transcription.copie()[0], 321600u);
  ASSERT_EQ(dossiers_notes().size(), 1u);
  EXPECT_TRUE(fs::exists(dossiers_notes()[0] / "note.txt"));

  ASSERT_TRUE(finir_note(false));
  EXPECT_FALSE(app.etat.note_en_cours.avec([](auto& s) { return s.has_value(); }));
  derniere_tic();
  fils.joindre();

  EXPECT_EQ(sons.joues(), (std::vector<std::string>{"Tink", "Pop", "Glass"}));
  const auto affiches = etats.copie_affiches();
  EXPECT_EQ(affiches.back().first, "✎");
  EXPECT_EQ(affiches.back().second.rfind("Note enregistrée : Réunion du matin", 0), 0u);
  EXPECT_EQ(etats.copie_evenements(), std::vector<std::string>{"notes-changees"});
  EXPECT_EQ(etats.publications, 1);
  EXPECT_EQ(etats.relachements, 1);

  const auto fini = dossiers_notes();
  ASSERT_EQ(fini.size(), 1u);
  EXPECT_NE(fini[0].filename().string().find("Réunion du matin"), std::string::npos);
  for (const char* f : {"note.wav", "note.txt", "note.srt", "note.json", "note.vtt", "note.md", "note.lrc"})
    EXPECT_TRUE(fs::exists(fini[0] / f)) << f;
  EXPECT_EQ(essais::lire(dossier.chemin / "args.log").rfind("incruster\n", 0), 0u);
  EXPECT_EQ(essais::lire(fini[0] / "note.lrc").rfind("[00:00.00]Réunion du matin\n", 0), 0u);
}

TEST_F(NoteFil, ASilentStretchEndsThePieceAtTheEarliestQuietWindow) {
  lancer_note();
  tic();
  auto audio = ton(192000 - 1600);
  audio.resize(448000 - 1600 + 16000, 0.0f);  // silent from 12 s, 1 s past the piece
  pousser(audio);
  tic();
  EXPECT_EQ(transcription.copie(), std::vector<std::size_t>{193600});
  ASSERT_TRUE(finir_note(false));
  derniere_tic();
  fils.joindre();
  // The silent rest holds no speech: the note is saved with the first piece.
  EXPECT_EQ(transcription.copie().front(), 193600u);
  EXPECT_EQ(sons.joues().back(), "Glass");
}

TEST_F(NoteFil, EscapeDiscardsTheFolder) {
  lancer_note();
  tic();
  ASSERT_TRUE(sons.attendre(1));
  ASSERT_EQ(dossiers_notes().size(), 1u);
  ASSERT_TRUE(finir_note(true));
  derniere_tic();
  fils.joindre();
  EXPECT_EQ(sons.joues(), (std::vector<std::string>{"Tink", "Bottle"}));
  EXPECT_EQ(etats.copie_affiches().back(), (std::pair<std::string, std::string>{"✎", "Note annulée"}));
  EXPECT_TRUE(dossiers_notes().empty());
  EXPECT_TRUE(etats.copie_evenements().empty());
}

// A file the user put in the note's folder while it recorded (the window's
// "Files" button opens it) stays when the note is discarded, with the
// folder, and the tray names it.
TEST_F(NoteFil, DiscardingKeepsTheFilesAUserPutInTheFolder) {
  lancer_note();
  tic();
  ASSERT_TRUE(sons.attendre(1));
  ASSERT_EQ(dossiers_notes().size(), 1u);
  const fs::path d = dossiers_notes()[0];
  essais::ecrire(d / "tableau.jpg", "jpg");
  fs::create_directory(d / "pieces");
  pousser(ton(16000));
  tic();
  ASSERT_TRUE(finir_note(true));
  derniere_tic();
  fils.joindre();
  EXPECT_EQ(sons.joues(), (std::vector<std::string>{"Tink", "Bottle"}));
  EXPECT_EQ(etats.copie_affiches().back(),
            (std::pair<std::string, std::string>{
                "✎", "Note annulée ; les autres fichiers du dossier sont restés : pieces, tableau.jpg"}));
  ASSERT_EQ(dossiers_notes(), std::vector<fs::path>{d});
  std::vector<std::string> restes;
  for (const auto& f : fs::directory_iterator(d)) restes.push_back(f.path().filename().string());
  std::sort(restes.begin(), restes.end());
  EXPECT_EQ(restes, (std::vector<std::string>{"pieces", "tableau.jpg"}));
  EXPECT_EQ(essais::lire(d / "tableau.jpg"), "jpg");
}

TEST_F(NoteFil, NothingUnderstoodRemovesTheNote) {
  transcription.muet = true;
  lancer_note();
  tic();
  pousser(ton(32000));
  tic();
  ASSERT_TRUE(finir_note(false));
  derniere_tic();
  fils.joindre();
  EXPECT_EQ(sons.joues(), (std::vector<std::string>{"Tink", "Pop", "Basso"}));
  EXPECT_EQ(etats.copie_affiches().back(), (std::pair<std::string, std::string>{"⚠", "rien entendu"}));
  EXPECT_TRUE(dossiers_notes().empty());
  EXPECT_EQ(etats.publications, 0);
}

TEST_F(NoteFil, AnOlderNoteEndingLeavesTheNewerRecordingAlone) {
  moyens->son.ouvrir_micro = [](std::span<const std::string>) -> noyau::Resultat<moteurs::Capture> {
    return noyau::Erreur{"aucun micro trouvé"};
  };
  // Note 2 records (its sending end in the slot, paused) when note 1 fails.
  auto canal_recent = std::make_shared<CanalNote>();
  moyens->etat->notes_lancees.store(2);
  app.etat.note_en_cours.poser(EmetteurNote(2, canal_recent));
  moyens->etat->en_pause.store(true);
  fil_note(app, moyens, std::make_shared<CanalNote>(), 1, moteur_factice());

  EXPECT_EQ(sons.joues(), std::vector<std::string>{"Basso"});
  EXPECT_EQ(etats.copie_affiches().back().second, "aucun micro trouvé");
  EXPECT_TRUE(app.etat.note_en_cours.avec([](auto& s) { return s && s->numero() == 2; }));
  EXPECT_TRUE(moyens->etat->en_pause.load());
  EXPECT_EQ(etats.relachements, 0);
  EXPECT_TRUE(dossiers_notes().empty());

  // The same failure for the newest note releases everything.
  moyens->etat->notes_lancees.store(3);
  fil_note(app, moyens, std::make_shared<CanalNote>(), 3, moteur_factice());
  EXPECT_FALSE(moyens->etat->en_pause.load());
  EXPECT_EQ(etats.relachements, 1);
}

}  // namespace
}  // namespace app
