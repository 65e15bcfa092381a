// The notes' test bench: a note thread against doubles (a capture whose
// buffer the test fills, a step clock, a recording transcription, a helper
// script), and the same bench with a data folder of its own and the real
// converter for audio files.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/coeur/application.h"
#include "app/coeur/occupation.h"
#include "app/flux/annulation.h"
#include "app/flux/dictee.h"
#include "app/flux/moyens.h"
#include "app/flux/notes_import.h"
#include "app/flux/tests/essai_flux.h"
#include "moteurs/wav.h"
#include "noyau/reglages.h"

namespace app::essais {

inline std::vector<float> ton(std::size_t n, float amplitude = 0.3f) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = amplitude * std::sin(static_cast<float>(i) * 0.05f);
  return s;
}

// Records the size of every piece handed to transcription and answers one
// segment per piece, or nothing when `muet`.
struct TranscriptionFactice {
  std::mutex verrou;
  std::vector<std::size_t> morceaux;
  bool muet = false;

  moteurs::FonctionTranscription fonction() {
    return [this](const moteurs::ContexteNote&,
                  std::span<const float> s) -> noyau::Resultat<std::vector<moteurs::Segment>> {
      std::lock_guard v(verrou);
      morceaux.push_back(s.size());
      if (muet) return std::vector<moteurs::Segment>{};
      return std::vector<moteurs::Segment>{{"Réunion du matin", 0, 1000}};
    };
  }
  std::vector<std::size_t> copie() {
    std::lock_guard v(verrou);
    return morceaux;
  }
};

// The flow's thread starts for a notes test: each runs at once on the
// caller's thread, but the one `noter` starts goes on a thread of its own,
// which `joindre` waits for.
class FilsNote {
 public:
  FilsNote() = default;
  FilsNote(const FilsNote&) = delete;
  FilsNote& operator=(const FilsNote&) = delete;
  ~FilsNote() { joindre(); }

  // Fills the flow's starts and activities of `moyens`.
  void brancher(const Moyens& moyens) {
    moyens->activites = activites_du_flux();
    moyens->fils.lancer = [this](const char*, std::function<void()> corps) {
      if (!a_part_.exchange(false)) {
        corps();
        return true;
      }
      std::lock_guard v(verrou_);
      fils_.emplace_back(std::move(corps));
      return true;
    };
  }
  // A press of the note shortcut as the program takes it: the note mode's
  // action, with `moteur` as the loaded engine.
  void noter(Application& app, const Moyens& moyens, std::shared_ptr<moteurs::Moteur> moteur) {
    app.etat.moteur.poser(std::move(moteur));
    a_part_ = true;
    lancer_action(app, moyens, noyau::Mode::noter);
    a_part_ = false;
  }
  // The note shortcut pressed again (the note ends and is kept) or Escape
  // (it is discarded), as the program takes them; false when no note records.
  [[nodiscard]] bool finir(Application& app, const Moyens& moyens, bool jeter) {
    if (!note_enregistre(app)) return false;
    if (jeter) annuler_en_cours(app, moyens);
    else lancer_action(app, moyens, noyau::Mode::noter);
    return true;
  }
  void joindre() {
    std::vector<std::thread> fils;
    {
      std::lock_guard v(verrou_);
      fils.swap(fils_);
    }
    for (auto& f : fils) f.join();
  }

 private:
  std::atomic<bool> a_part_{false};
  std::mutex verrou_;
  std::vector<std::thread> fils_;
};

class NoteFil : public ::testing::Test {
 protected:
  essais::DossierTemporaire dossier;
  essais::BoucleInerte boucle;
  Application app{boucle};
  plateforme::SonsDouble sons;
  essais::HorlogePas horloge;
  Etats etats;
  TranscriptionFactice transcription;
  Moyens moyens = essais::liens_essai(app, etats, sons);
  std::shared_ptr<moteurs::TamponEchantillons> tampon = std::make_shared<moteurs::TamponEchantillons>();
  fs::path notes = dossier.chemin / "notes";
  FilsNote fils;  // joined before the bench it uses ends

  void SetUp() override {
    fils.brancher(moyens);
    auto reglages = noyau::reglages_par_defaut();
    reglages.dossier_notes = notes.string();
    // Every finished note goes to the webhook.
    reglages.webhook_adresse = "https://exemple.test/crochet";
    app.poser_dossier_donnees(dossier.chemin);
    ASSERT_TRUE(noyau::enregistrer_reglages(reglages, dossier.chemin / "reglages.json").ok());
    app.poser_horloge(horloge);
    moyens->moteur.transcrire_note = transcription.fonction();
    const fs::path aide = essais::aide_factice(dossier.chemin, "exit 0");
    moyens->aide = essais::aide_au_chemin(aide);
    // The capture double: 16 kHz mono, its buffer filled by the test.
    moyens->son.ouvrir_micro = [this](std::span<const std::string>) -> noyau::Resultat<moteurs::Capture> {
      moteurs::Capture c;
      c.echantillons = tampon;
      c.niveau = std::make_shared<std::atomic<std::uint32_t>>(0);
      c.perdu = std::make_shared<std::atomic<bool>>(false);
      c.frequence = 16000;
      c.canaux = 1;
      pousser(ton(1600));
      return c;
    };
  }
  // The note shortcut pressed (the recording starts on its own thread).
  void lancer_note() { fils.noter(app, moyens, moteur_factice()); }
  [[nodiscard]] bool finir_note(bool jeter) { return fils.finir(app, moyens, jeter); }
  void pousser(const std::vector<float>& s) {
    std::lock_guard v(tampon->verrou);
    tampon->echantillons.insert(tampon->echantillons.end(), s.begin(), s.end());
  }
  // One whole tick of the note thread: from its wait to its next wait.
  void tic() {
    ASSERT_TRUE(horloge.v.attendre_dormeurs(1));
    const int avant = horloge.sommeils.load();
    horloge.v.avancer(std::chrono::milliseconds(250));
    ASSERT_TRUE(essais::attendre_que([&] { return horloge.sommeils.load() > avant; }));
    ASSERT_TRUE(horloge.v.attendre_dormeurs(1));
  }
  // The wake-up after which the thread reads its channel and ends.
  void derniere_tic() {
    ASSERT_TRUE(horloge.v.attendre_dormeurs(1));
    horloge.v.avancer(std::chrono::milliseconds(250));
  }
  std::vector<fs::path> dossiers_notes() {
    std::vector<fs::path> d;
    if (fs::exists(notes))
      for (const auto& e : fs::directory_iterator(notes)) d.push_back(e.path());
    return d;
  }
};

class FichierAudio : public NoteFil {
 protected:
  void SetUp() override {
    NoteFil::SetUp();
    app.etat.moteur.poser(moteur_factice());
    // A data folder of its own, which holds the settings too.
    app.poser_dossier_donnees(dossier.chemin / "donnees");
    fs::create_directories(dossier.chemin / "donnees");
    fs::rename(dossier.chemin / "reglages.json", dossier.chemin / "donnees" / "reglages.json");
    // The real converter, for the files the WAV import cannot read.
    moyens->conversion.programme = std::string("/usr/bin/ffmpeg");
  }
  fs::path wav(const std::string& nom) {
    const fs::path p = dossier.chemin / nom;
    auto e = moteurs::EcrivainWav::creer(p, 16000);
    EXPECT_TRUE(e.ok());
    for (float x : ton(32000)) e->ecrire(static_cast<std::int16_t>(x * 32767));
    e->mettre_a_jour();
    return p;
  }
  void transcrire(const fs::path& fichier) {
    fil_transcription_fichier(app, moyens, fichier);
    EXPECT_FALSE(app.etat.redaction_en_cours.copie());
  }
  // The converted files in the data folder.
  std::vector<std::string> convertis() {
    std::vector<std::string> noms;
    for (const auto& f : fs::directory_iterator(dossier.chemin / "donnees"))
      if (f.path().filename().string().starts_with("transcription-en-cours"))
        noms.push_back(f.path().filename().string());
    return noms;
  }
};

}  // namespace app::essais
