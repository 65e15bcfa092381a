// The flow as the start-up joins it: the shell's entry points that
// `brancher_flux` sets, driven as the shortcuts and the audio-file dialog
// drive them, with the tray seen through a recording icon.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "app/coeur/tests/doubles.h"
#include "app/demarrage/branchement.h"
#include "app/demarrage/demarrage.h"
#include "noyau/tests/dossier_temporaire.h"
#include "plateforme/sons.h"

namespace app {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t MODE_NOTER = 4;

struct Banc {
  ::essai::BoucleEssai boucle;
  Coquille c{boucle};
  ::essai::ZoneEssai zone;
  plateforme::SonsDouble sons;
  noyau::essai::DossierTemporaire dossier;

  Banc() {
    c.app.poser_dossier_donnees(dossier.chemin());
    c.app.poser_zone(&zone);
    OptionsFlux options;
    options.sons = &sons;
    brancher_flux(c, options);
  }
  ~Banc() { c.app.poser_zone(nullptr); }

  // The last tooltip the tray was given, once the main thread has run what
  // the flow posted; waits (real time) for a worker's post.
  std::optional<std::string> infobulle(std::size_t appels_avant = 0) {
    const auto fin = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      boucle.vider();
      std::optional<std::string> derniere;
      std::size_t n = 0;
      for (const auto& a : zone.appels)
        if (a.quoi == "infobulle") {
          ++n;
          derniere = a.valeur;
        }
      if (n > appels_avant || std::chrono::steady_clock::now() > fin) return derniere;
      std::this_thread::sleep_for(10ms);
    }
  }
  std::size_t infobulles() const {
    std::size_t n = 0;
    for (const auto& a : zone.appels) n += a.quoi == "infobulle";
    return n;
  }
};

TEST(FluxBranche, WithoutAnEngineANoteAndAnAudioFileSayWhyOnceTheModelFailed) {
  const struct {
    const char* nom;
    std::optional<std::string> erreur;  // the model manager's error
    std::string attendu;
  } cas[] = {
      {"still downloading", std::nullopt, "le moteur de transcription se prépare encore (premier lancement)"},
      {"download failed", "téléchargement impossible : hôte introuvable",
       "téléchargement impossible : hôte introuvable"},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.nom);
    Banc b;
    b.c.app.etat.chargement_modele.poser(ProgresModele{4096, 1 << 20, k.erreur});

    b.c.lancer_action(MODE_NOTER);
    EXPECT_EQ(b.sons.joues(), std::vector<std::string>{"Basso"});
    EXPECT_EQ(b.infobulle(), k.attendu);
    EXPECT_FALSE(b.c.mode_actif(MODE_NOTER));

    const std::size_t avant = b.infobulles();
    b.c.fichier_audio_choisi(std::string((b.dossier.chemin() / "memo.wav").string()));
    ASSERT_TRUE(b.sons.attendre(2));
    EXPECT_EQ(b.sons.joues().back(), "Basso");
    EXPECT_EQ(b.infobulle(avant), k.attendu);
    EXPECT_FALSE(b.c.app.etat.redaction_en_cours.copie());
  }
}

}  // namespace
}  // namespace app
