// A real note from the session's virtual microphone: speech played into the
// sink whose monitor is the default source is recorded, transcribed in
// pieces by a recording fake and saved with every file.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "app/flux/notes_enregistrement.h"
#include "app/flux/tests/banc_notes.h"
#include "app/flux/tests/essai_flux.h"
#include "moteurs/audio.h"
#include "noyau/reglages.h"
#include "plateforme/processus.h"

namespace app {
namespace {

namespace fs = std::filesystem;

TEST(NoteBureau, SpeechFromTheVirtualMicrophoneBecomesANote) {
  essais::DossierTemporaire dossier;
  essais::BoucleInerte boucle;
  Application app{boucle};
  plateforme::SonsDouble sons;
  essais::Etats etats;
  const Moyens moyens = essais::liens_essai(app, etats, sons);
  essais::FilsNote fils;
  fils.brancher(moyens);
  auto reglages = noyau::reglages_par_defaut();
  reglages.dossier_notes = (dossier.chemin / "notes").string();
  app.poser_dossier_donnees(dossier.chemin);
  // The settings go into the folder given to the app just above, before the note starts, so that
  // the note is saved under the temporary directory, where the checks below look for it.
  ASSERT_TRUE(noyau::enregistrer_reglages(reglages, dossier.chemin / "reglages.json").ok());
  const fs::path aide = essais::aide_factice(dossier.chemin, "exit 0");
  moyens->aide = essais::aide_au_chemin(aide);
  // This test opens the real microphone through the engine's own function; only the transcription
  // below is faked.
  moyens->son.ouvrir_micro = [](std::span<const std::string> preferes) { return moteurs::ouvrir_micro(preferes); };

  std::mutex verrou;
  std::size_t recus = 0;
  float crete = 0.0f;
  // The fake keeps its totals in locals captured by reference, under a lock because pieces may
  // arrive from another thread. The threads must therefore be joined before these locals go away.
  moyens->moteur.transcrire_note = [&](const moteurs::ContexteNote&,
                                       std::span<const float> s) -> noyau::Resultat<std::vector<moteurs::Segment>> {
    std::lock_guard v(verrou);
    recus += s.size();
    for (float x : s) crete = std::max(crete, std::fabs(x));
    // Whatever was heard, each piece gives this same text, which the folder name must contain at
    // the end.
    return std::vector<moteurs::Segment>{{"Essai du micro", 0, 500}};
  };

  const fs::path parole = dossier.chemin / "parole.wav";
  ASSERT_EQ(plateforme::executer("/usr/bin/espeak-ng", {"-v", "fr", "-w", parole.string(),
                                                        "Bonjour, ceci est une note enregistrée par le micro de test."})
                ->statut,
            0);

  fils.noter(app, moyens, essais::moteur_factice());
  // The start sound has to come first: speech played before the recording runs would be missing
  // from the note.
  ASSERT_TRUE(sons.attendre(1));
  ASSERT_EQ(sons.joues(), std::vector<std::string>{"Tink"});
  // paplay returns once the file has been played, so the note is ended after the sentence and not
  // in the middle of it.
  ASSERT_EQ(plateforme::executer("/usr/bin/paplay", {"--device=micsink", parole.string()})->statut, 0);
  ASSERT_TRUE(fils.finir(app, moyens, false));
  // Joining lets the saving finish before the sounds and files are checked.
  fils.joindre();

  ASSERT_EQ(sons.joues(), (std::vector<std::string>{"Tink", "Pop", "Glass"}))
      << (etats.copie_affiches().empty() ? "" : etats.copie_affiches().back().second);
  std::vector<fs::path> notes;
  for (const auto& e : fs::directory_iterator(dossier.chemin / "notes")) notes.push_back(e.path());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].filename().string().find("Essai du micro"), std::string::npos);
  for (const char* f : {"note.wav", "note.txt", "note.srt", "note.json", "note.lrc"})
    EXPECT_TRUE(fs::exists(notes[0] / f)) << f;
  std::lock_guard v(verrou);
  // At 16 kHz, 2 s make 32,000 samples, summed over all the pieces.
  EXPECT_GE(recus, 16000u * 2);  // the spoken sentence lasts well over 2 s
  EXPECT_GT(crete, 0.05f);       // and it was heard, not silence
}

}  // namespace
}  // namespace app
