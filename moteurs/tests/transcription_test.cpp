#include "moteurs/transcription.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "moteurs/tests/modele_bon.h"
#include "noyau/tests/faux_debordements.h"
#include "tests/fixtures/gguf_fixture.h"

namespace fx = transcribe::fixtures;
namespace tb = transcribe::binding;
using moteurs::Segment;

namespace {

// --- 16 kHz mono ---------------------------------------------------------------------------

std::vector<float> rampe(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  return v;
}

TEST(VersMono16k, LongueursEtTrames) {
  struct Cas {
    const char* nom;
    std::vector<float> entree;
    std::uint16_t canaux;
    std::uint32_t frequence;
    std::size_t longueur;
  };
  const Cas cas[] = {
      {"stéréo 48 kHz, 1 s", std::vector<float>(96000, 0.25f), 2, 48000, 16000},
      {"mono 44,1 kHz, 1 s", std::vector<float>(44100, 0.25f), 1, 44100, 16000},
      {"5 trames à 48 kHz", rampe(5), 1, 48000, 2},
      {"rien", {}, 2, 48000, 0},
      {"fréquence nulle", rampe(10), 1, 0, 0},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    EXPECT_EQ(moteurs::vers_mono_16k(c.entree, c.canaux, c.frequence).size(), c.longueur);
  }
}

TEST(VersMono16k, ValeursDesTramesEtInterpolation) {
  // 5 frames at 48 kHz: positions 0 and 3.
  EXPECT_EQ(moteurs::vers_mono_16k(rampe(5), 1, 48000), (std::vector<float>{0.0f, 3.0f}));
  // Three channels, seven samples: two means of three and the seventh alone.
  EXPECT_EQ(moteurs::vers_mono_16k(rampe(7), 3, 16000), (std::vector<float>{1.0f, 4.0f, 6.0f}));
  // No channel means one; 16 kHz comes back untouched.
  EXPECT_EQ(moteurs::vers_mono_16k(rampe(4), 0, 16000), rampe(4));
  // 8 kHz doubles: halfway values, and past the end the last frame.
  EXPECT_EQ(moteurs::vers_mono_16k(std::vector<float>{0.0f, 1.0f}, 1, 8000),
            (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
  // Stereo mean before resampling.
  EXPECT_EQ(moteurs::vers_mono_16k(std::vector<float>{1.0f, 0.0f, 0.5f, 0.5f}, 2, 16000),
            (std::vector<float>{0.5f, 0.5f}));
}

// --- segments --------------------------------------------------------------------------------

tb::Word mot(std::string texte, std::int64_t debut, std::int64_t fin) {
  tb::Word w;
  w.text = std::move(texte);
  w.t0_ms = debut;
  w.t1_ms = fin;
  return w;
}

// `n` words "mmmm" of 4 characters, 100 ms each, back to back, then `dernier`.
std::vector<tb::Word> mots_de_4(int n, std::string dernier) {
  std::vector<tb::Word> v;
  for (int i = 0; i < n; ++i) v.push_back(mot(i + 1 == n ? dernier : "mmmm", 100 * i, 100 * i + 100));
  return v;
}

TEST(SegmentsDepuisResultat, RegroupementDesMots) {
  struct Cas {
    const char* nom;
    std::vector<tb::Word> mots;
    std::vector<Segment> attendus;
  };
  // 10 words of 4 and a comma word of 4: "mmmm ... mmm," holds 54 characters
  // with 11 words; 9 words + "mmm," hold 49.
  auto suite_apres_virgule = [](int n) {
    auto v = mots_de_4(n, "mmm,");
    v.push_back(mot("zz", 100 * n, 100 * n + 50));
    return v;
  };
  const Cas cas[] = {
      {"fin de phrase au deuxième mot",
       {mot("un", 0, 100), mot("deux.", 200, 300), mot("trois", 400, 500)},
       {{"un deux.", 0, 300}, {"trois", 400, 500}}},
      {"silence de 699 ms: joint", {mot("a", 0, 100), mot("b", 799, 900)}, {{"a b", 0, 900}}},
      {"silence de 700 ms: nouveau segment", {mot("a", 0, 100), mot("b", 800, 900)}, {{"a", 0, 100}, {"b", 800, 900}}},
      {"virgule à 49 caractères: la suite continue",
       suite_apres_virgule(10),
       {{"mmmm mmmm mmmm mmmm mmmm mmmm mmmm mmmm mmmm mmm, zz", 0, 1050}}},
      {"mot vide ignoré, temps négatifs relevés, fin ≥ début + 1",
       {mot("  ", 0, 10), mot(" x ", -50, -10)},
       {{"x", 0, 1}}},
      {"mot seul de durée nulle", {mot("seul", 1200, 1200)}, {{"seul", 1200, 1201}}},
      {"points de suspension et point d'exclamation",
       {mot("oh…", 0, 10), mot("ah!", 20, 30), mot("eh?", 40, 50)},
       {{"oh…", 0, 10}, {"ah!", 20, 30}, {"eh?", 40, 50}}},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    tb::TranscriptionResult r;
    r.words = c.mots;
    EXPECT_EQ(moteurs::segments_depuis_resultat(r, 0), c.attendus);
  }
}

TEST(SegmentsDepuisResultat, LimitesDeLongueur) {
  // A 50-character segment ending with a comma still takes the next word;
  // at 51 characters it does not.
  auto apres_virgule = [](const std::string& tete) {
    tb::TranscriptionResult r;
    r.words = {mot(tete, 0, 100), mot("suite", 150, 200)};
    return moteurs::segments_depuis_resultat(r, 0).size();
  };
  FAUX_DEBORDEMENTS_DEBUT
  EXPECT_EQ(apres_virgule(std::string(49, 'e') + ","), 1u);
  EXPECT_EQ(apres_virgule(std::string(50, 'e') + ","), 2u);
  FAUX_DEBORDEMENTS_FIN
  // Characters, not bytes: 49 "é" and a comma are 50 characters.
  std::string accents;
  for (int i = 0; i < 49; ++i) accents += "é";
  EXPECT_EQ(apres_virgule(accents + ","), 1u);

  // 84 characters fit, 85 do not.
  tb::TranscriptionResult r;
  r.words = {mot(std::string(80, 'a'), 0, 10), mot("bbb", 10, 20), mot("c", 20, 30)};
  const auto s = moteurs::segments_depuis_resultat(r, 0);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].texte.size(), 84u);
  EXPECT_EQ(s[1], (Segment{"c", 20, 30}));
}

TEST(SegmentsDepuisResultat, SansMotsLesSegmentsPuisLeTexte) {
  tb::TranscriptionResult r;
  tb::Segment a, b, c;
  a.text = " bonjour ";
  a.t0_ms = -5;
  a.t1_ms = 400;
  b.text = "vide";
  b.t0_ms = 500;
  b.t1_ms = 500;  // no length: dropped
  c.text = " ";
  c.t0_ms = 600;
  c.t1_ms = 700;
  r.segments = {a, b, c};
  r.words = {mot(" ", 0, 10)};
  EXPECT_EQ(moteurs::segments_depuis_resultat(r, 0), (std::vector<Segment>{{"bonjour", 0, 400}}));

  tb::TranscriptionResult texte_seul;
  texte_seul.full_text = "  le texte ";
  EXPECT_EQ(moteurs::segments_depuis_resultat(texte_seul, 32000), (std::vector<Segment>{{"le texte", 0, 2000}}));
  texte_seul.full_text = " \n";
  EXPECT_TRUE(moteurs::segments_depuis_resultat(texte_seul, 32000).empty());
}

// --- model check -------------------------------------------------------------------------------

TEST(VerifierModele, EmpreintesEtErreurs) {
  fx::TempDir dir;
  const std::string abc = dir.file("abc.gguf");
  fx::write_file(abc, std::string("abc"));
  const std::string sha_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string majuscules = sha_abc;
  for (char& c : majuscules) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_TRUE(moteurs::verifier_modele(abc, sha_abc).ok());
  EXPECT_TRUE(moteurs::verifier_modele(abc, majuscules).ok());

  const std::string refuse = "fichier téléchargé refusé : empreinte inattendue (ba7816bf8f01…)";
  for (const std::string& mauvaise : {sha_abc.substr(0, 63), sha_abc + "0", std::string(64, '0'), std::string()}) {
    SCOPED_TRACE(mauvaise);
    auto r = moteurs::verifier_modele(abc, mauvaise);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), refuse);
  }

  // More than one 64 KiB block: the NIST vector of a million "a".
  const std::string million = dir.file("million.gguf");
  fx::write_file(million, std::string(1000000, 'a'));
  EXPECT_TRUE(
      moteurs::verifier_modele(million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0").ok());

  auto absent = moteurs::verifier_modele(dir.file("absent.gguf"), sha_abc);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.message(), "modèle de transcription illisible : No such file or directory");
  // A folder opens but cannot be read.
  auto dossier = moteurs::verifier_modele(dir.path(), sha_abc);
  ASSERT_FALSE(dossier.ok());
  EXPECT_EQ(dossier.message(), "modèle de transcription illisible : Is a directory");
}

// --- the engine on a constructed model -----------------------------------------------------------

using moteurs::essais::modele_bon;
using moteurs::essais::texte_bon;

std::vector<float> deux_secondes() { return moteurs::essais::ton(32000); }

class MoteurConstruit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fx::TempDir;
    const std::string chemin = dir_->file("bon.gguf");
    fx::make_parakeet_fixture(modele_bon()).write(chemin);
    auto m = moteurs::Moteur::charger(chemin);
    ASSERT_TRUE(m.ok()) << m.message();
    moteur_ = new std::shared_ptr<moteurs::Moteur>(std::move(*m));
  }
  static void TearDownTestSuite() {
    delete moteur_;
    delete dir_;
  }
  static const moteurs::Moteur& moteur() { return **moteur_; }

  static inline fx::TempDir* dir_ = nullptr;
  static inline std::shared_ptr<moteurs::Moteur>* moteur_ = nullptr;
};

TEST_F(MoteurConstruit, TexteEtSegments) {
  auto texte = moteurs::transcrire(moteur(), deux_secondes(), "auto", {});
  ASSERT_TRUE(texte.ok()) << texte.message();
  EXPECT_EQ(*texte, texte_bon);

  // Seven words 320 ms long, back to back, without punctuation: one segment.
  auto segments = moteurs::transcrire_segments(moteur(), deux_secondes(), "auto", {"bon"});
  ASSERT_TRUE(segments.ok()) << segments.message();
  EXPECT_EQ(*segments, (std::vector<Segment>{{texte_bon, 0, 2240}}));
}

TEST_F(MoteurConstruit, ErreurDuMoteur) {
  auto r = moteurs::transcrire(moteur(), std::vector<float>{}, "auto", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message().rfind("transcription impossible : ", 0), 0u) << r.message();
  EXPECT_GT(r.message().size(), std::string("transcription impossible : ").size());
}

TEST_F(MoteurConstruit, DeuxFilsAttendentLeVerrou) {
  // While the lock is held, no run can start.
  std::atomic<int> finis{0};
  std::vector<std::string> textes(2);
  std::vector<std::thread> fils;
  {
    std::unique_lock verrou(moteur().verrou());
    for (int i = 0; i < 2; ++i)
      fils.emplace_back([&, i] {
        auto t = moteurs::transcrire(moteur(), deux_secondes(), "auto", {});
        textes[static_cast<std::size_t>(i)] = t.ok() ? *t : t.message();
        ++finis;
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(finis.load(), 0);
  }
  for (auto& f : fils) f.join();
  EXPECT_EQ(textes, (std::vector<std::string>{texte_bon, texte_bon}));
}

// The languages a run may ask for are those the file lists, read by the
// speech library when it loads the model; a file that lists none takes any.
TEST(Moteur, LanguesDuFichier) {
  fx::TempDir dir;
  struct Cas {
    const char* nom;
    std::vector<std::string> listees;  // vide : pas de clé
    std::vector<std::pair<const char*, bool>> demandes;
  };
  const Cas cas[] = {
      {"en et fr", {"en", "fr"}, {{"fr", true}, {"en", true}, {"de", false}, {"FR", false}, {"auto", true}}},
      {"sans liste", {}, {{"de", true}, {"auto", true}}},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    fx::GgufFixture f = fx::make_parakeet_fixture(modele_bon());
    if (!c.listees.empty()) f.set_str_array("general.languages", c.listees);
    const std::string chemin = dir.file(std::string(c.nom) + ".gguf");
    f.write(chemin);
    auto m = moteurs::Moteur::charger(chemin);
    ASSERT_TRUE(m.ok()) << m.message();
    EXPECT_EQ((*m)->langues(), c.listees);
    for (const auto& [langue, connue] : c.demandes) {
      EXPECT_EQ((*m)->connait_langue(langue), connue) << langue;
      // What the library itself lets a run ask for.
      EXPECT_EQ(moteurs::transcrire(**m, deux_secondes(), langue, {}).ok(), connue) << langue;
    }
  }
}

TEST(Moteur, FichierAbsent) {
  auto m = moteurs::Moteur::charger("/nonexistent/modele.gguf");
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.message().rfind("modèle de transcription illisible : ", 0), 0u) << m.message();
}

}  // namespace
