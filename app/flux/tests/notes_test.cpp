#include "app/flux/notes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <numeric>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/coeur/arret.h"
#include "app/flux/tests/essai_flux.h"
#include "moteurs/wav.h"
#include "noyau/notes.h"
#include "noyau/reglages.h"
#include "noyau/webhook.h"
#include "plateforme/disque.h"
#include "plateforme/processus.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using essais::Etats;

std::vector<float> ton(std::size_t n, float amplitude = 0.3f) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = amplitude * std::sin(static_cast<float>(i) * 0.05f);
  return s;
}

// --- where a piece is cut ----------------------------------------------------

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

// --- timed lyrics ---------------------------------------------------------------

TEST(LyricsNote, CuesBecomeTimedLines) {
  struct Cas {
    const char* nom;
    std::string srt, lrc;
  } cas[] = {
      {"two digits and hundredths", "1\n00:01:05,432 --> 00:01:07,000\nBonjour à tous\n", "[01:05.43]Bonjour à tous\n"},
      {"five milliseconds", "1\n00:00:00,005 --> 00:00:01,000\nA\n", "[00:00.00]A\n"},
      {"hours fold into minutes", "1\n01:40:00,000 --> 01:40:01,000\nB\n", "[100:00.00]B\n"},
      {"short pieces", "1:2:3,4 --> 1:2:4,0\nC\n", "[62:03.00]C\n"},
      {"letters for minutes", "1\n00:xx:03,000 --> 00:00:04,000\nD\n", ""},
      {"CRLF blank line does not cut a block", "7\r\n00:00:02,500 --> 00:00:03,000\r\n  un  \r\n\r\ndeux\n",
       "[00:02.50]un deux\n"},
      {"two lines in one block", "7\n00:00:02,500 --> 00:00:03,000\n  un \n deux\n", "[00:02.50]un deux\n"},
      {"no timing line, no text", "1\nrien\n\n2\n00:00:01,000 --> 00:00:02,000\n\n", ""},
      {"cues in order, plus sign", "1\n00:00:01,000 --> 00:00:02,000\nx\n\n2\n+00:00:03,250 --> 00:00:04,000\ny\n",
       "[00:01.00]x\n[00:03.25]y\n"},
      {"empty", "", ""},
  };
  for (const auto& c : cas) EXPECT_EQ(lrc_depuis_srt(c.srt), c.lrc) << c.nom;
}

TEST(ExportNote, LyricsAreWrittenAndTheHelperEmbedsThem) {
  essais::DossierTemporaire d;
  const fs::path aide = essais::aide_factice(d.chemin, "exit 0");
  const MoyensAide helper = essais::aide_au_chemin(aide);
  const fs::path note = d.chemin / "2026-03-01 09h15 - Essai";
  fs::create_directories(note);

  // Missing subtitles: nothing written, no helper.
  EXPECT_FALSE(exporter_note_m4a(helper, note, "Essai"));
  EXPECT_FALSE(fs::exists(note / "note.lrc"));
  EXPECT_FALSE(fs::exists(d.chemin / "args.log"));

  // Empty subtitles: an empty lyrics file, and the helper still runs.
  essais::ecrire(note / "note.srt", "");
  EXPECT_TRUE(exporter_note_m4a(helper, note, "Essai"));
  EXPECT_TRUE(fs::exists(note / "note.lrc"));
  EXPECT_EQ(essais::lire(note / "note.lrc"), "");
  EXPECT_EQ(essais::lire(d.chemin / "args.log"), "incruster\n" + (note / "note.wav").string() + "\n" +
                                                     (note / "note.lrc").string() + "\nEssai\n" +
                                                     (note / "note.m4a").string() + "\n");

  const fs::path refus = essais::aide_factice(d.chemin, "exit 2");
  EXPECT_FALSE(exporter_note_m4a(helper, note, "Essai"));
}

// --- the notes folder -------------------------------------------------------------

TEST(DossierNotes, SettingThenDocumentsFolderChoice) {
  essais::DossierTemporaire d;
  const std::optional<fs::path> donnees = d.chemin / "donnees";
  const fs::path docs = d.chemin / "maison" / "Documents";
  std::optional<fs::path> maison = d.chemin / "maison";
  MoyensDossiers dossiers;
  dossiers.maison = [&] { return maison; };
  dossiers.documents = [] { return std::optional<fs::path>(); };

  auto reglages = noyau::reglages_par_defaut();
  reglages.dossier_notes = "  /srv/mes notes \t";
  ASSERT_TRUE(noyau::enregistrer_reglages(reglages, *donnees / "reglages.json").ok());
  EXPECT_EQ(resoudre_dossier_notes(donnees, dossiers), fs::path("/srv/mes notes"));

  reglages.dossier_notes = "   ";
  ASSERT_TRUE(noyau::enregistrer_reglages(reglages, *donnees / "reglages.json").ok());
  EXPECT_EQ(resoudre_dossier_notes(donnees, dossiers), docs / "Quillora");  // neither exists
  fs::create_directories(docs);
  essais::ecrire(docs / "Corvinet", "un fichier");
  EXPECT_EQ(resoudre_dossier_notes(donnees, dossiers), docs / "Quillora");
  fs::remove(docs / "Corvinet");
  fs::create_directories(docs / "Corvinet");
  EXPECT_EQ(resoudre_dossier_notes(donnees, dossiers), docs / "Corvinet");
  fs::create_directories(docs / "Quillora");
  EXPECT_EQ(resoudre_dossier_notes(donnees, dossiers), docs / "Quillora");

  maison.reset();
  EXPECT_EQ(resoudre_dossier_notes(donnees, dossiers), d.chemin / "donnees" / "Quillora");
}

// The desktop's documents folder (here ~/Dokumente) in place of ~/Documents,
// unless none is set (GLib then gives the home) or the notes already live in
// ~/Documents only. "X/Y": the directories made under the home.
TEST(DossierNotes, TheDesktopsDocumentsFolderKeepsExistingNotesInView) {
  enum class Xdg { aucun, maison, maison_slash, documents, dokumente };
  struct Cas {
    Xdg xdg;
    std::vector<std::string> dossiers;
    std::string attendu;
  };
  const std::vector<Cas> cas = {
      {Xdg::aucun, {}, "Documents/Quillora"},
      {Xdg::aucun, {"Documents/Corvinet"}, "Documents/Corvinet"},
      {Xdg::aucun, {"Dokumente/Quillora"}, "Documents/Quillora"},
      {Xdg::maison, {}, "Documents/Quillora"},
      {Xdg::maison, {"Documents/Corvinet"}, "Documents/Corvinet"},
      {Xdg::maison_slash, {"Dokumente/Quillora"}, "Documents/Quillora"},
      {Xdg::documents, {"Documents/Corvinet"}, "Documents/Corvinet"},
      {Xdg::dokumente, {}, "Dokumente/Quillora"},
      {Xdg::dokumente, {"Documents"}, "Dokumente/Quillora"},
      {Xdg::dokumente, {"Documents/Quillora"}, "Documents/Quillora"},
      {Xdg::dokumente, {"Documents/Corvinet"}, "Documents/Corvinet"},
      {Xdg::dokumente, {"Documents/Quillora", "Documents/Corvinet"}, "Documents/Quillora"},
      {Xdg::dokumente, {"Dokumente/Corvinet"}, "Dokumente/Corvinet"},
      {Xdg::dokumente, {"Dokumente/Corvinet", "Dokumente/Quillora"}, "Dokumente/Quillora"},
      {Xdg::dokumente, {"Documents/Quillora", "Dokumente/Quillora"}, "Dokumente/Quillora"},
      {Xdg::dokumente, {"Documents/Quillora", "Dokumente/Corvinet"}, "Dokumente/Corvinet"},
  };
  for (std::size_t i = 0; i < cas.size(); ++i) {
    const Cas& c = cas[i];
    essais::DossierTemporaire d;
    const fs::path maison = d.chemin / "maison";
    fs::create_directories(maison);
    for (const auto& dossier : c.dossiers) fs::create_directories(maison / dossier);
    MoyensDossiers dossiers;
    dossiers.maison = [&] { return std::optional<fs::path>(maison); };
    dossiers.documents = [&]() -> std::optional<fs::path> {
      switch (c.xdg) {
        case Xdg::aucun: return std::nullopt;
        case Xdg::maison: return maison;
        case Xdg::maison_slash: return maison / "";
        case Xdg::documents: return maison / "Documents";
        case Xdg::dokumente: return maison / "Dokumente";
      }
      return std::nullopt;
    };
    EXPECT_EQ(resoudre_dossier_notes(std::nullopt, dossiers), maison / c.attendu) << "cas " << i;
  }
}

TEST(PublicationNote, TheNoteAsOnDiskGoesToTheUntrimmedAddressOnlyWhenOneIsSet) {
  essais::DossierTemporaire d;
  const std::optional<fs::path> donnees = d.chemin;
  MoyensDossiers dossiers;  // the setting names the notes folder: neither is asked
  auto reglages = noyau::reglages_par_defaut();
  reglages.dossier_notes = (d.chemin / "notes").string();
  reglages.webhook_adresse = " https://exemple.fr/crochet ";
  ASSERT_TRUE(noyau::enregistrer_reglages(reglages, *donnees / "reglages.json").ok());
  fs::create_directories(d.chemin / "notes" / "2026-12-16 Essai");
  essais::ecrire(d.chemin / "notes" / "2026-12-16 Essai" / "note.txt", "Bonjour");
  // note.srt missing: sent as an empty text.

  noyau::EntreeNote note;
  note.id = "2026-12-16 Essai";
  note.fiche = {"2026-12-16T09:30:00", 1.5f, "Essai", "fr", 1};
  std::vector<std::pair<std::string, std::string>> envois;
  const auto publier = [&](std::string adresse, std::string charge) {
    envois.emplace_back(std::move(adresse), std::move(charge));
  };
  publier_note(donnees, dossiers, note, publier);
  ASSERT_EQ(envois.size(), 1u);
  EXPECT_EQ(envois[0].first, " https://exemple.fr/crochet ");
  EXPECT_EQ(envois[0].second, noyau::charge_webhook_note("2026-12-16T09:30:00", "Essai", "Bonjour", 1.5f, "fr", ""));

  reglages.webhook_adresse = " \t ";
  ASSERT_TRUE(noyau::enregistrer_reglages(reglages, *donnees / "reglages.json").ok());
  publier_note(donnees, dossiers, note, publier);
  EXPECT_EQ(envois.size(), 1u);
}

TEST(DossierNotes, ExtensionOfTheChosenFile) {
  struct Cas {
    const char* chemin;
    std::optional<std::string> attendu;
  } cas[] = {{"/a/memo.WAV", "WAV"},      {"/a/b.c/interview.m4a", "m4a"}, {"/a/sans", std::nullopt},
             {"/a/.cache", std::nullopt}, {"/a/..", std::nullopt},         {"/a/x.tar.gz", "gz"},
             {"/a/fin.", std::nullopt}};
  for (const auto& c : cas) EXPECT_EQ(extension_fichier(c.chemin), c.attendu) << c.chemin;
}

// --- recording a note ------------------------------------------------------------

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

using essais::moteur_factice;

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

  void SetUp() override {
    auto reglages = noyau::reglages_par_defaut();
    reglages.dossier_notes = notes.string();
    // Every finished note goes to the webhook.
    reglages.webhook_adresse = "https://exemple.test/crochet";
    app.poser_dossier_donnees(dossier.chemin);
    ASSERT_TRUE(noyau::enregistrer_reglages(reglages, dossier.chemin / "reglages.json").ok());
    moyens->fils.horloge = &horloge;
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

TEST_F(NoteFil, PiecesAreCutAtTheQuietWindowAndTheSavedNoteIsComplete) {
  std::thread fil = lancer_note(app, moyens, moteur_factice());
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

  ASSERT_TRUE(demander_fin_note(app, false));
  EXPECT_FALSE(app.etat.note_en_cours.avec([](auto& s) { return s.has_value(); }));
  derniere_tic();
  fil.join();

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
  std::thread fil = lancer_note(app, moyens, moteur_factice());
  tic();
  auto audio = ton(192000 - 1600);
  audio.resize(448000 - 1600 + 16000, 0.0f);  // silent from 12 s, 1 s past the piece
  pousser(audio);
  tic();
  EXPECT_EQ(transcription.copie(), std::vector<std::size_t>{193600});
  ASSERT_TRUE(demander_fin_note(app, false));
  derniere_tic();
  fil.join();
  // The silent rest holds no speech: the note is saved with the first piece.
  EXPECT_EQ(transcription.copie().front(), 193600u);
  EXPECT_EQ(sons.joues().back(), "Glass");
}

TEST_F(NoteFil, EscapeDiscardsTheFolder) {
  std::thread fil = lancer_note(app, moyens, moteur_factice());
  tic();
  ASSERT_TRUE(sons.attendre(1));
  ASSERT_EQ(dossiers_notes().size(), 1u);
  ASSERT_TRUE(demander_fin_note(app, true));
  derniere_tic();
  fil.join();
  EXPECT_EQ(sons.joues(), (std::vector<std::string>{"Tink", "Bottle"}));
  EXPECT_EQ(etats.copie_affiches().back(), (std::pair<std::string, std::string>{"✎", "Note annulée"}));
  EXPECT_TRUE(dossiers_notes().empty());
  EXPECT_TRUE(etats.copie_evenements().empty());
}

TEST_F(NoteFil, NothingUnderstoodRemovesTheNote) {
  transcription.muet = true;
  std::thread fil = lancer_note(app, moyens, moteur_factice());
  tic();
  pousser(ton(32000));
  tic();
  ASSERT_TRUE(demander_fin_note(app, false));
  derniere_tic();
  fil.join();
  EXPECT_EQ(sons.joues(), (std::vector<std::string>{"Tink", "Pop", "Basso"}));
  EXPECT_EQ(etats.copie_affiches().back(), (std::pair<std::string, std::string>{"⚠", "rien entendu"}));
  EXPECT_TRUE(dossiers_notes().empty());
  EXPECT_EQ(etats.publications, 0);
}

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

TEST_F(NoteFil, AnOlderNoteEndingLeavesTheNewerRecordingAlone) {
  moyens->son.ouvrir_micro = [](std::span<const std::string>) -> noyau::Resultat<moteurs::Capture> {
    return noyau::Erreur{"aucun micro trouvé"};
  };
  // Note 2 records (its sending end in the slot, paused) when note 1 fails.
  auto canal_recent = std::make_shared<CanalNote>();
  app.etat.notes_lancees.store(2);
  app.etat.note_en_cours.poser(EmetteurNote(2, canal_recent));
  app.etat.en_pause.store(true);
  fil_note(app, moyens, std::make_shared<CanalNote>(), 1, moteur_factice());

  EXPECT_EQ(sons.joues(), std::vector<std::string>{"Basso"});
  EXPECT_EQ(etats.copie_affiches().back().second, "aucun micro trouvé");
  EXPECT_TRUE(app.etat.note_en_cours.avec([](auto& s) { return s && s->numero() == 2; }));
  EXPECT_TRUE(app.etat.en_pause.load());
  EXPECT_EQ(etats.relachements, 0);
  EXPECT_TRUE(dossiers_notes().empty());

  // The same failure for the newest note releases everything.
  app.etat.notes_lancees.store(3);
  fil_note(app, moyens, std::make_shared<CanalNote>(), 3, moteur_factice());
  EXPECT_FALSE(app.etat.en_pause.load());
  EXPECT_EQ(etats.relachements, 1);
}

// --- audio files -------------------------------------------------------------------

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

TEST_F(FichierAudio, AWavFileIsImportedWithoutConversion) {
  moyens->conversion.programme = (dossier.chemin / "absent").string();  // would fail if called
  transcrire(wav("memo.WAV"));
  EXPECT_EQ(sons.joues(), std::vector<std::string>{"Glass"});
  const auto d = dossiers_notes();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_TRUE(fs::exists(d[0] / "note.wav"));
  EXPECT_EQ(etats.copie_evenements(), std::vector<std::string>{"montrer-notes"});
  EXPECT_EQ(etats.fenetres, 1);
  EXPECT_EQ(etats.publications, 1);
  EXPECT_EQ(etats.copie_affiches().front(),
            (std::pair<std::string, std::string>{"…", "Transcription du fichier en cours"}));
}

TEST_F(FichierAudio, OtherFilesAreConvertedAndKeptAsTheNotesVoice) {
  const fs::path source = wav("source.wav");
  const fs::path m4a = dossier.chemin / "-interview.m4a";  // a name that looks like an option
  ASSERT_TRUE(plateforme::executer("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-i", source.string(), "-c:a",
                                                       "aac", "file:" + m4a.string()})
                  ->statut == 0);
  transcrire(m4a);
  ASSERT_EQ(sons.joues(), std::vector<std::string>{"Glass"});
  const auto d = dossiers_notes();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_TRUE(fs::exists(d[0] / "note.m4a"));
  EXPECT_FALSE(fs::exists(d[0] / "note.wav"));
  EXPECT_EQ(essais::lire(d[0] / "note.m4a"), essais::lire(m4a));
  EXPECT_EQ(convertis(), std::vector<std::string>{});

  // Without an extension the converted note.wav stays.
  fs::copy_file(m4a, dossier.chemin / "enregistrement");
  transcrire(dossier.chemin / "enregistrement");
  ASSERT_EQ(dossiers_notes().size(), 2u);
  int voix_convertie = 0;
  for (const auto& n : dossiers_notes()) voix_convertie += fs::exists(n / "note.wav") && !fs::exists(n / "note.m4a");
  EXPECT_EQ(voix_convertie, 1);
}

TEST_F(FichierAudio, FailuresAndRefusals) {
  essais::ecrire(dossier.chemin / "faux.mp3", "ceci n'est pas du son\n");
  transcrire(dossier.chemin / "faux.mp3");
  EXPECT_EQ(sons.joues().back(), "Basso");
  EXPECT_EQ(etats.copie_affiches().back(),
            (std::pair<std::string, std::string>{"⚠", "fichier audio illisible : format non reconnu"}));

  transcription.muet = true;
  transcrire(wav("silence.wav"));
  EXPECT_EQ(etats.copie_affiches().back(), (std::pair<std::string, std::string>{"⚠", "rien entendu"}));
  EXPECT_TRUE(dossiers_notes().empty());

  app.etat.note_en_cours.poser(EmetteurNote(1, std::make_shared<CanalNote>()));  // a note records
  const auto avant = etats.copie_affiches().size();
  transcrire(wav("memo.wav"));
  EXPECT_EQ(sons.joues().back(), "Funk");
  EXPECT_EQ(etats.copie_affiches().size(), avant);
  app.etat.note_en_cours.poser(std::nullopt);

  app.etat.sortie_demandee = true;  // the quit waits for what is under way
  transcrire(wav("memo.wav"));
  EXPECT_EQ(sons.joues().back(), "Funk");
  EXPECT_EQ(etats.copie_affiches().back(),
            (std::pair<std::string, std::string>{"⚠", "Quillora se ferme : relancez-le pour dicter de nouveau"}));
  EXPECT_TRUE(dossiers_notes().empty());
  app.etat.sortie_demandee = false;

  app.etat.moteur.poser(nullptr);
  transcrire(wav("memo.wav"));
  EXPECT_EQ(sons.joues().back(), "Basso");
  EXPECT_EQ(etats.copie_affiches().back().second, "le moteur de transcription se prépare encore (premier lancement)");
  EXPECT_TRUE(etats.copie_evenements().empty());
  EXPECT_EQ(sons.joues().size(), 5u);
}

// The work a file causes is bounded by its bytes, not by what its header
// claims. A WAV declaring a rate no recording has is refused as unreadable
// before any conversion (the converter here does not exist: reaching it
// would give another text), at both ends of the range 8 kHz to 768 kHz;
// the ends themselves are imported. A file the converter makes more sound
// of than its size can hold is refused before its import: the same WAV at
// 1 Hz under another name, an hour of silence in a few kilobytes of FLAC.
TEST_F(FichierAudio, TheWorkAFileCausesIsBoundedByItsBytes) {
  const std::string refus =
      "fichier audio illisible : fréquence d'échantillonnage hors des limites (8 000 à 768 000 Hz)";
  auto a_la_frequence = [&](const std::string& nom, std::uint32_t frequence, std::size_t n) {
    const fs::path p = dossier.chemin / nom;
    auto e = moteurs::EcrivainWav::creer(p, frequence);
    EXPECT_TRUE(e.ok());
    for (float x : ton(n)) e->ecrire(static_cast<std::int16_t>(x * 32767));
    e->mettre_a_jour();
    return p;
  };
  const struct {
    std::uint32_t frequence;
    std::size_t echantillons;
    bool importe;
  } cas[] = {{1, 1500, false}, {7999, 7999, false}, {8000, 8000, true}, {768000, 768000, true}, {768001, 1000, false}};
  moyens->conversion.programme = (dossier.chemin / "absent").string();
  for (const auto& c : cas) {
    SCOPED_TRACE(c.frequence);
    transcription.morceaux.clear();
    transcrire(a_la_frequence("memo.wav", c.frequence, c.echantillons));
    if (c.importe) {
      EXPECT_EQ(sons.joues().back(), "Glass");
      // One second of sound, as 16 kHz samples.
      const auto morceaux = transcription.copie();
      EXPECT_NEAR(static_cast<double>(std::accumulate(morceaux.begin(), morceaux.end(), std::size_t{0})), 16000.0,
                  16.0);
    } else {
      EXPECT_EQ(sons.joues().back(), "Basso");
      EXPECT_EQ(etats.copie_affiches().back(), (std::pair<std::string, std::string>{"⚠", refus}));
      EXPECT_TRUE(transcription.copie().empty());
    }
  }
  ASSERT_EQ(dossiers_notes().size(), 2u);
  for (const auto& d : dossiers_notes()) fs::remove_all(d);

  // Through the real converter: 3 KB declared at 1 Hz (1,500 s of sound),
  // and an hour of digital silence in 14 KB of FLAC.
  moyens->conversion.programme = std::string("/usr/bin/ffmpeg");
  const fs::path lent = dossier.chemin / "lent.mp3";
  fs::rename(a_la_frequence("lent.wav", 1, 1500), lent);
  const fs::path silence = dossier.chemin / "silence.flac";
  ASSERT_EQ(plateforme::executer("/usr/bin/ffmpeg",
                                 {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono",
                                  "-t", "3600", "-c:a", "flac", "-frame_size", "65535", "file:" + silence.string()})
                ->statut,
            0);
  ASSERT_LT(fs::file_size(silence), 20000u);
  for (const fs::path& fichier : {lent, silence}) {
    SCOPED_TRACE(fichier.filename().string());
    transcription.morceaux.clear();
    transcrire(fichier);
    EXPECT_EQ(sons.joues().back(), "Basso");
    EXPECT_EQ(etats.copie_affiches().back(),
              (std::pair<std::string, std::string>{
                  "⚠", "fichier audio illisible : durée impossible pour la taille du fichier"}));
    EXPECT_TRUE(transcription.copie().empty());
    EXPECT_EQ(convertis(), std::vector<std::string>{});
  }
  EXPECT_TRUE(dossiers_notes().empty());
}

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

// Only regular files are read, links to them included: a FIFO with an
// endless writer or none, a device and a folder are refused before the
// import waits on them and before any converter starts (the converter here
// does not exist, so reaching it would give another text). Each run has a
// bound, past which the test releases the FIFOs so that it ends anyway.
TEST_F(FichierAudio, OnlyRegularFilesAreRead) {
  moyens->conversion.programme = (dossier.chemin / "absent").string();
  const fs::path sans_ecrivain = dossier.chemin / "flux.wav", avec_ecrivain = dossier.chemin / "flux.mp3";
  ASSERT_EQ(::mkfifo(sans_ecrivain.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(avec_ecrivain.c_str(), 0600), 0);
  int ecrivain = ::open(avec_ecrivain.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(ecrivain, 0);
  ASSERT_EQ(::write(ecrivain, "ID3", 3), 3);
  fs::create_symlink("/dev/urandom", dossier.chemin / "bruit.mp3");
  fs::create_directory(dossier.chemin / "dossier.m4a");
  for (const fs::path& chemin :
       {sans_ecrivain, avec_ecrivain, dossier.chemin / "bruit.mp3", dossier.chemin / "dossier.m4a"}) {
    SCOPED_TRACE(chemin.filename().string());
    auto fin = std::async(std::launch::async, [&] { transcrire(chemin); });
    if (fin.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "still waiting on the file";
      if (ecrivain >= 0) ::close(std::exchange(ecrivain, -1));
      ::close(::open(sans_ecrivain.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    }
    fin.get();
    EXPECT_EQ(sons.joues().back(), "Basso");
    EXPECT_EQ(etats.copie_affiches().back(),
              (std::pair<std::string, std::string>{"⚠", "fichier audio illisible : pas un fichier ordinaire"}));
  }
  if (ecrivain >= 0) ::close(ecrivain);
  EXPECT_TRUE(dossiers_notes().empty());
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
  retirer_restes(app.dossier_donnees(), moyens->dossiers, std::chrono::system_clock::now());
  for (const auto& p : restes) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : gardes) EXPECT_TRUE(fs::exists(p)) << p;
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
