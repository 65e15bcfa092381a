// The audio-file dialog from the menu item or the page: the dialog opens on
// the main thread, and its answer reaches the flow on a thread of its own;
// a cancel starts nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/demarrage/demarrage.h"
#include "app/flux/moyens.h"
#include "app/flux/tests/moyens_essai.h"
#include "app/flux/notes_import.h"
#include "app/coeur/tests/doubles.h"
#include "plateforme/dialogue_fichier_double.h"
#include "plateforme/sons.h"

namespace app {
namespace {

using namespace std::chrono_literals;

struct Banc {
  ::essai::BoucleEssai boucle;
  Racine c{boucle};
  plateforme::DialogueFichierDouble* dialogue = new plateforme::DialogueFichierDouble;
  plateforme::SonsDouble sons;
  Moyens moyens = essais::moyens_inertes();

  std::mutex verrou;
  std::condition_variable reveil;
  std::vector<std::optional<std::string>> reponses;
  std::vector<std::string> etats;

  Banc() {
    c.dialogue.reset(dialogue);
    moyens->son.jouer = [this](std::string_view nom) { sons.jouer_son(nom); };
    moyens->icone.afficher_etat = [this](std::string_view s, std::string_view m) {
      std::lock_guard v(verrou);
      etats.push_back(std::string(s) + " " + std::string(m));
      reveil.notify_all();
    };
    // The shell's wiring: the flow's own answer handler, then a record.
    c.fichier_audio_choisi = [this](std::optional<std::string> chemin) {
      fichier_audio_choisi(c.app, moyens, chemin);
      std::lock_guard v(verrou);
      reponses.push_back(std::move(chemin));
      reveil.notify_all();
    };
  }
  // Opens the dialog as the menu does and answers it with `choix`; waits for
  // the answer to have gone through the flow's handler.
  std::optional<std::string> repondre(std::optional<std::string> choix) {
    const std::size_t avant = reponses.size();
    choisir_fichier_audio(c);
    EXPECT_EQ(dialogue->filtres.size(), avant) << "opened off the main thread";
    boucle.vider();
    EXPECT_EQ(dialogue->filtres.size(), avant + 1);
    EXPECT_TRUE(dialogue->repondre(std::move(choix)));
    std::unique_lock v(verrou);
    EXPECT_TRUE(reveil.wait_for(v, 20s, [&] { return reponses.size() > avant; }));
    return reponses.size() > avant ? reponses.back() : std::optional<std::string>("(no answer)");
  }
};

TEST(DialogueFichierAudio, CancelAnswersNoneAndTheFlowDoesNothing) {
  Banc b;
  EXPECT_EQ(b.repondre(std::nullopt), std::nullopt);
  EXPECT_EQ(b.dialogue->filtres.back().nom, "Fichiers audio");
  EXPECT_EQ(b.dialogue->filtres.back().extensions,
            (std::vector<std::string>{"wav", "m4a", "mp3", "aiff", "aif", "caf", "mp4", "mov", "flac"}));
  EXPECT_TRUE(b.sons.joues().empty());
  EXPECT_TRUE(b.etats.empty());
  EXPECT_FALSE(b.c.app.etat.redaction_en_cours.copie());

  // A chosen file does reach the worker along the same path: without an
  // engine it is refused with its sound and message.
  EXPECT_EQ(b.repondre("/tmp/memo.wav"), "/tmp/memo.wav");
  ASSERT_TRUE(b.sons.attendre(1));
  EXPECT_EQ(b.sons.joues(), std::vector<std::string>{"Basso"});
  // The worker shows its message after the sound: wait for it, so the
  // worker is done before the bench goes.
  std::unique_lock v(b.verrou);
  ASSERT_TRUE(b.reveil.wait_for(v, 20s, [&] { return !b.etats.empty(); }));
  ASSERT_EQ(b.etats.size(), 1u);
  EXPECT_EQ(b.etats[0], "⚠ le moteur de transcription se prépare encore (premier lancement)");
}

}  // namespace
}  // namespace app
