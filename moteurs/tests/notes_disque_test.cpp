/*
 * Takes notes through their life on a real temporary disk: opened, fed with audio, transcribed
 * piece by piece, then completed, imported from a WAV or resumed. Audio goes into note.wav and
 * into a pending buffer at 16 kHz mono; a piece taken from that buffer advances the note's clock
 * and adds to its text and subtitles. Completion consumes the note, writes its remaining files and
 * renames or removes its folder. Apart from the last test, which loads a constructed model, a fake
 * stands in for the engine, so the tests decide what each piece answers and can check which
 * samples it received.
 */
#include "moteurs/notes_disque.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "moteurs/notes_sous_titres.h"
#include "moteurs/tests/modele_bon.h"
#include "moteurs/tests/wav_fixture.h"
#include "tests/fixtures/gguf_fixture.h"

namespace fs = std::filesystem;
namespace fx = transcribe::fixtures;
using moteurs::ContexteNote;
using moteurs::NoteOuverte;
using moteurs::Segment;
using moteurs::essais::ton;
using noyau::Erreur;
using noyau::Resultat;

namespace {

using namespace std::chrono_literals;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so tests that care about absence check fs::exists as well.
std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Reads only the first n bytes, which spares the 90-second test from loading a growing WAV at
// every step. A shorter file gives a shorter string, because the buffer is cut to what was really
// read.
std::string debut_du_fichier(const fs::path& p, std::size_t n) {
  std::ifstream f(p, std::ios::binary);
  std::string s(n, '\0');
  f.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<std::size_t>(f.gcount()));
  return s;
}

// Needs four bytes from i on. memcpy avoids an unaligned read; the value comes out in the
// machine's byte order, which suits the little-endian fields of a WAV header on a little-endian
// machine.
std::uint32_t u32_a(const std::string& s, std::size_t i) {
  std::uint32_t v;
  std::memcpy(&v, s.data() + i, 4);
  return v;
}

// A transcription function that records the pieces it is given and answers
// what the test tells it.
struct FausseTranscription {
  // Pieces in the order received, copied because the span handed to the function is only a view of
  // samples that belong to the caller.
  std::vector<std::vector<float>> morceaux;
  std::function<Resultat<std::vector<Segment>>(std::size_t rang, std::span<const float>)> reponse;

  // The returned function points back to this object, which must therefore outlive it and stay
  // where it is. Tests call fonction() again for each use, so assigning a new fake to the same
  // variable takes effect at the next call.
  moteurs::FonctionTranscription fonction() {
    return [this](const ContexteNote&, std::span<const float> s) -> Resultat<std::vector<Segment>> {
      // Recorded before the answer is asked for, so rang counts from 1 and a piece whose answer is
      // an error still appears in morceaux.
      morceaux.emplace_back(s.begin(), s.end());
      return reponse(morceaux.size(), s);
    };
  }
};

// Gives the same segments for every piece, whatever its rank or length. Their times count from the
// start of the piece, so a second piece with the same answer must still land later in the
// subtitles.
FausseTranscription repond(std::vector<Segment> segments) {
  FausseTranscription f;
  f.reponse = [segments](std::size_t, std::span<const float>) -> Resultat<std::vector<Segment>> { return segments; };
  return f;
}

class Notes : public ::testing::Test {
 protected:
  // Not created by the fixture: opening a note has to make it, and a refused opening can be
  // checked by its absence.
  fs::path dossier() const { return fs::path(dir_.path()) / "Notes"; }
  // The error code makes a missing folder read as an empty list instead of throwing. Names are
  // sorted because a directory is walked in no particular order.
  std::vector<std::string> contenu() const {
    std::vector<std::string> noms;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dossier(), ec)) noms.push_back(e.path().filename().string());
    std::sort(noms.begin(), noms.end());
    return noms;
  }
  NoteOuverte ouvrir(std::uint16_t canaux = 1, std::uint32_t frequence = 16000) {
    auto n = moteurs::ouvrir_note(dossier(), "2026-03-01 09h15", canaux, frequence);
    // EXPECT rather than ASSERT, since the latter returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(n.ok()) << n.message();
    return std::move(*n);
  }

  fx::TempDir dir_;
  ContexteNote contexte_;
};

// --- opening and recording ------------------------------------------------------------------------

TEST_F(Notes, OuvertureEtConflitsDeNoms) {
  // Zero channels are taken as one, while the sample rate is kept as given.
  NoteOuverte a = ouvrir(0, 48000);
  EXPECT_EQ(a.nom_dossier, "2026-03-01 09h15");
  EXPECT_EQ(a.canaux, 1);
  EXPECT_EQ(a.frequence, 48000u);
  EXPECT_TRUE(fs::exists(a.dossier_note / "note.wav"));
  EXPECT_EQ(fs::file_size(a.dossier_note / "note.wav"), 0u);  // nothing before the first block

  NoteOuverte b = ouvrir();
  EXPECT_EQ(b.nom_dossier, "2026-03-01 09h15 (2)");
  EXPECT_EQ(b.dossier_note, dossier() / "2026-03-01 09h15 (2)");
  // The plain name and "(2)" are taken by the two notes above; this loop takes "(3)" to "(99)".
  // With the whole range used up, the next opening must fail and create nothing.
  for (int n = 3; n <= 99; ++n) fs::create_directory(dossier() / ("2026-03-01 09h15 (" + std::to_string(n) + ")"));
  const auto avant = contenu();
  auto plein = moteurs::ouvrir_note(dossier(), "2026-03-01 09h15", 1, 16000);
  ASSERT_FALSE(plein.ok());
  EXPECT_EQ(plein.message(), "dossier de la note impossible à créer");
  EXPECT_EQ(contenu(), avant);
}

TEST_F(Notes, OuvertureRefusee) {
  // The zero rate is refused before anything touches the disk, so even the parent folder is not
  // made.
  auto nulle = moteurs::ouvrir_note(dossier(), "n", 1, 0);
  ASSERT_FALSE(nulle.ok());
  EXPECT_EQ(nulle.message(), "note impossible à enregistrer : fréquence d'échantillonnage nulle");
  EXPECT_FALSE(fs::exists(dossier()));

  // A plain file now stands where the notes folder should be, so no folder can be made below it.
  // Only the start of the message is compared, as the rest depends on the failure reported.
  fx::write_file(dossier().string(), std::string("un fichier"));
  auto bloque = moteurs::ouvrir_note(dossier() / "sous", "n", 1, 16000);
  ASSERT_FALSE(bloque.ok());
  EXPECT_EQ(bloque.message().rfind("dossier des notes inaccessible : ", 0), 0u) << bloque.message();
}

TEST_F(Notes, BlocsVersLaVoix) {
  NoteOuverte n = ouvrir(2, 16000);
  // An empty block leaves the file at zero bytes: the header is written with the first samples,
  // not before.
  moteurs::ajouter_audio_note(n, {});
  EXPECT_EQ(fs::file_size(n.dossier_note / "note.wav"), 0u);
  EXPECT_EQ(n.trames, 0u);
  EXPECT_TRUE(n.a_transcrire.empty());

  // Five stereo samples: three voice samples, the last from one sample.
  const std::vector<float> bloc{1.5f, 1.5f, -1.0f, -1.0f, 0.5f};
  moteurs::ajouter_audio_note(n, bloc);
  // Only complete stereo pairs count as frames, 5 / 2 = 2, although the lone last sample is still
  // kept as a third voice sample.
  EXPECT_EQ(n.trames, 2u);
  // The pending buffer keeps 1.5 unclipped; the limit to ±1 shows only in the 16-bit file checked
  // below.
  EXPECT_EQ(n.a_transcrire, (std::vector<float>{1.5f, -1.0f, 0.5f}));
  const std::string wav = lire(n.dossier_note / "note.wav");
  // 44 bytes of header and 3 samples of 2 bytes. The size at offset 4 leaves out the first 8
  // bytes, 50 - 8 = 42, and the one at offset 40 counts the samples alone, 3 × 2 = 6.
  ASSERT_EQ(wav.size(), 50u);
  EXPECT_EQ(u32_a(wav, 4), 42u);
  EXPECT_EQ(u32_a(wav, 40), 6u);
  // Joins the low and high bytes of sample i. Going through an unsigned byte first keeps a low
  // byte above 127 from spreading its sign over the high one.
  auto echantillon = [&](std::size_t i) {
    return static_cast<std::int16_t>(static_cast<std::uint8_t>(wav[44 + 2 * i]) |
                                     (static_cast<std::uint8_t>(wav[45 + 2 * i]) << 8));
  };
  // The scale is 32767 on both sides: 1.5 is clipped to 32767, -1.0 gives -32767, and 0.5 gives
  // 16383.5, cut down to 16383.
  EXPECT_EQ(echantillon(0), 32767);
  EXPECT_EQ(echantillon(1), -32767);
  EXPECT_EQ(echantillon(2), 16383);
}

// The dictation flow's loop: 1 s blocks, and a piece at the cut point each
// time 28 s or more are pending.
TEST_F(Notes, QuatreVingtDixSecondesStereo48k) {
  NoteOuverte n = ouvrir(2, 48000);
  FausseTranscription f;
  f.reponse = [](std::size_t rang, std::span<const float> s) -> Resultat<std::vector<Segment>> {
    // Pieces arrive at 16 kHz, so 16 samples make one millisecond. The two segments share the
    // piece in half and fill it to its end, which puts the cues of successive pieces edge to edge.
    const auto ms = static_cast<std::int64_t>(s.size() / 16);
    return std::vector<Segment>{{"morceau " + std::to_string(rang) + ".", 0, ms / 2},
                                {"suite " + std::to_string(rang), ms / 2, ms}};
  };
  const std::vector<float> seconde_mono = ton(48000);
  std::vector<float> bloc(96000);
  // The same sample on the left and the right, so that mixing down to mono gives the tone back.
  for (std::size_t i = 0; i < 48000; ++i) bloc[2 * i] = bloc[2 * i + 1] = seconde_mono[i];

  std::size_t tailles_txt = 0;
  for (int s = 1; s <= 90; ++s) {
    moteurs::ajouter_audio_note(n, bloc);
    // The cut point is searched in the first 28 s only, and what follows it stays pending for the
    // next piece. A loop rather than a single test keeps the buffer below the limit whatever
    // remains after a cut.
    while (n.a_transcrire.size() >= noyau::echantillons_avant_coupe) {
      const auto c = noyau::point_de_coupe(
          std::span<const float>(n.a_transcrire.data(), noyau::echantillons_avant_coupe));
      ASSERT_TRUE(c.has_value());
      auto r = moteurs::transcrire_morceau_note(n, *c, contexte_, f.fonction());
      ASSERT_TRUE(r.ok()) << r.message();
      // note.txt must have grown after each piece: the text reaches the disk during the recording
      // and does not wait for the completion.
      const std::size_t t = fs::file_size(n.dossier_note / "note.txt");
      EXPECT_GT(t, tailles_txt);
      tailles_txt = t;
    }
    // Checked after every second, because the header has to match the file at each step for a
    // recording cut short to remain readable.
    const std::string entete = debut_du_fichier(n.dossier_note / "note.wav", 44);
    const auto taille = fs::file_size(n.dossier_note / "note.wav");
    SCOPED_TRACE(s);
    // The stereo input is stored as mono at its own 48 kHz, 2 bytes a sample: 96,044 bytes after
    // the first second, 192,044 after the second.
    ASSERT_EQ(taille, 44u + 2u * 48000u * static_cast<unsigned>(s));
    EXPECT_EQ(u32_a(entete, 4), taille - 8);
    EXPECT_EQ(u32_a(entete, 40), taille - 44);
  }
  ASSERT_GE(f.morceaux.size(), 3u);
  EXPECT_EQ(n.trames, 90u * 48000u);
  // No sample is lost or counted twice between resampling and cutting: pending and transcribed
  // samples add up to 90 × 16000 = 1,440,000.
  EXPECT_EQ(n.a_transcrire.size() + n.echantillons_transcrits, 90u * 16000u);

  // Cues numbered on across pieces, each piece's times after the previous.
  const std::string srt = lire(n.dossier_note / "note.srt");
  std::istringstream lignes(srt);
  std::string ligne;
  std::uint64_t attendu = 1;
  std::string fin_precedente = "00:00:00,000";
  // Each turn reads one cue of four lines: number, times, text and blank line. Any extra or
  // missing line puts the number check of the next turn out of step.
  while (std::getline(lignes, ligne)) {
    ASSERT_EQ(ligne, std::to_string(attendu)) << srt;
    std::getline(lignes, ligne);
    // A time takes 12 characters and " --> " takes 5, so the end starts at 17. The fixed width
    // lets plain string comparison put the times in order.
    const std::string debut = ligne.substr(0, 12), fin = ligne.substr(17);
    EXPECT_GE(debut, fin_precedente);
    fin_precedente = fin;
    std::getline(lignes, ligne);
    std::getline(lignes, ligne);
    EXPECT_EQ(ligne, "");
    ++attendu;
  }
  // attendu is already one past the last cue read when the loop ends.
  EXPECT_EQ(attendu - 1, n.sous_titres_ecrits);
  EXPECT_EQ(n.sous_titres_ecrits, 2 * f.morceaux.size());
  // Segments and pieces alike are joined by one space, with no line break where a piece ended.
  EXPECT_EQ(lire(n.dossier_note / "note.txt").rfind("morceau 1. suite 1 morceau 2. suite 2", 0), 0u);
}

// --- pieces -------------------------------------------------------------------------------------------

TEST_F(Notes, MorceauxTempsEtFiltrage) {
  // The pending buffer is filled by hand, so the lengths of the pieces are exact and no audio
  // passes through note.wav. In all it holds 16000 + 32000 + 32000 = 80,000 samples.
  NoteOuverte n = ouvrir();
  n.a_transcrire = std::vector<float>(16000, 0.0f);  // 1 s of silence
  const auto parole = ton(32000);
  n.a_transcrire.insert(n.a_transcrire.end(), parole.begin(), parole.end());
  n.a_transcrire.insert(n.a_transcrire.end(), parole.begin(), parole.end());

  // One segment for each rule: spaces to trim and an end past the piece, a text without any word,
  // and a segment both empty in length and wholly past the end.
  FausseTranscription f = repond({{"  premier  ", 100, 5000}, {"…", 10, 20}, {"fixe", 9000, 9000}});
  // Silence: no call, nothing written, but the clock moves on.
  ASSERT_TRUE(moteurs::transcrire_morceau_note(n, 16000, contexte_, f.fonction()).ok());
  EXPECT_TRUE(f.morceaux.empty());
  EXPECT_FALSE(fs::exists(n.dossier_note / "note.txt"));
  // The second of silence has to count, otherwise the cues of the next piece would start one
  // second too early against note.wav.
  EXPECT_EQ(n.echantillons_transcrits, 16000u);

  // Times capped at the piece's 2000 ms; a zero-length segment lasts 1 ms;
  // the punctuation-only segment is dropped.
  ASSERT_TRUE(moteurs::transcrire_morceau_note(n, 32000, contexte_, f.fonction()).ok());
  ASSERT_EQ(f.morceaux.size(), 1u);
  EXPECT_EQ(f.morceaux[0].size(), 32000u);
  EXPECT_EQ(lire(n.dossier_note / "note.txt"), "premier fixe");
  // The piece starts at 1000 ms. The first cue runs from 1000 + 100 to 1000 + 2000, its end of
  // 5000 being capped. The other has both times capped to 2000, hence 3000, and gets 1 ms so that
  // it does not end where it starts. The dropped segment uses up no number.
  EXPECT_EQ(lire(n.dossier_note / "note.srt"),
            "1\n00:00:01,100 --> 00:00:03,000\npremier\n\n"
            "2\n00:00:03,000 --> 00:00:03,001\nfixe\n\n");
  EXPECT_EQ(n.sous_titres_ecrits, 2u);

  // A count beyond what is pending takes what there is; numbering goes on.
  f.reponse = [](std::size_t, std::span<const float>) -> Resultat<std::vector<Segment>> {
    return std::vector<Segment>{{"deuxième", 0, 500}};
  };
  // Only 32,000 samples are left. The clock moves by that number and not by the million asked for,
  // which gives 48,000 + 32,000 = 80,000 below.
  ASSERT_TRUE(moteurs::transcrire_morceau_note(n, 1'000'000, contexte_, f.fonction()).ok());
  EXPECT_TRUE(n.a_transcrire.empty());
  EXPECT_EQ(n.echantillons_transcrits, 80000u);
  EXPECT_EQ(lire(n.dossier_note / "note.txt"), "premier fixe deuxième");
  // The first two cues take 41 + 38 = 79 bytes, so what is left is the third alone. It starts at
  // 48,000 / 16 = 3000 ms.
  EXPECT_EQ(lire(n.dossier_note / "note.srt").substr(79), "3\n00:00:03,000 --> 00:00:03,500\ndeuxième\n\n");
  // The text in memory and the one in note.txt must stay the same, piece after piece.
  EXPECT_EQ(n.texte, "premier fixe deuxième");
}

// A full disk cut a cue of note.srt midway (inside a character, or inside
// its times): the next piece's cues start after a blank line of their own,
// and the subtitles read back (for note.vtt, the lyrics, the webhook) are
// every whole cue, the cut one dropped.
TEST_F(Notes, UneCueCoupeeNeRendPasLesSousTitresIllisibles) {
  const std::string premiere = "1\n00:00:00,000 --> 00:00:01,000\npremier\n\n";
  // The first ending stops after one byte of a two-byte UTF-8 character, the second in the middle
  // of the start time.
  for (const std::string& coupe :
       {std::string("2\n00:00:01,000 --> 00:00:02,000\ncaf\xC3"), std::string("2\n00:00:0")}) {
    SCOPED_TRACE(coupe);
    NoteOuverte n = ouvrir();
    // Two seconds, taken below as two pieces of 16,000 samples, so nothing is pending any more at
    // the completion.
    moteurs::ajouter_audio_note(n, ton(32000));
    FausseTranscription f = repond({{"premier", 0, 1000}});
    ASSERT_TRUE(moteurs::transcrire_morceau_note(n, 16000, contexte_, f.fonction()).ok());
    ASSERT_EQ(lire(n.dossier_note / "note.srt"), premiere);
    {
      std::ofstream o(n.dossier_note / "note.srt", std::ios::binary | std::ios::app);
      // Written behind the note's back: its count of cues stays at 1, so the next cue is numbered
      // 2 like the cut one.
      o << coupe;
    }
    f = repond({{"deuxième", 0, 500}});
    ASSERT_TRUE(moteurs::transcrire_morceau_note(n, 16000, contexte_, f.fonction()).ok());
    const std::string deuxieme = "2\n00:00:01,000 --> 00:00:01,500\ndeuxième\n\n";
    // The damaged bytes stay in the file; two line breaks close them off, and the new cue is added
    // after. Nothing already written is altered, and it is the reading that drops the cut cue.
    EXPECT_EQ(lire(n.dossier_note / "note.srt"), premiere + coupe + "\n\n" + deuxieme);
    const auto lus = moteurs::lire_sous_titres(n.dossier_note / "note.srt");
    ASSERT_TRUE(lus.ok()) << lus.message();
    // The result holds an optional, hence value_or: an absent text would compare as empty and fail
    // here.
    EXPECT_EQ(lus->value_or(""), premiere + deuxieme);

    // With no audio pending the fake is not called again. This step shows that note.vtt is made
    // from the whole cues only, with the decimal commas of the times turned into points.
    auto e = moteurs::terminer_note(std::move(n), contexte_, f.fonction(), "2026-03-01T09:15:00", "fr");
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(lire(dossier() / e->id / "note.vtt"),
              "WEBVTT\n\n1\n00:00:00.000 --> 00:00:01.000\npremier\n\n2\n00:00:01.000 --> 00:00:01.500\ndeuxième\n\n");
    // Clears the finished note so that the second ending starts from an empty notes folder.
    fs::remove_all(dossier() / e->id);
  }
}

TEST_F(Notes, ErreurDeTranscriptionEtFichierImpossible) {
  NoteOuverte n = ouvrir();
  n.a_transcrire = ton(48000);
  FausseTranscription f;
  f.reponse = [](std::size_t, std::span<const float>) -> Resultat<std::vector<Segment>> {
    return Erreur{"transcription impossible : panne"};
  };
  auto r = moteurs::transcrire_morceau_note(n, 16000, contexte_, f.fonction());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "transcription impossible : panne");
  EXPECT_EQ(n.a_transcrire.size(), 32000u);  // the piece is gone anyway
  EXPECT_EQ(n.echantillons_transcrits, 16000u);

  // note.txt cannot be replaced (a folder stands in its place): the text
  // stays in memory and no cue is written.
  fs::create_directory(n.dossier_note / "note.txt");
  // With something inside, the folder can neither be replaced by renaming a file over it nor
  // removed by a plain remove.
  fs::create_directory(n.dossier_note / "note.txt" / "x");
  f = repond({{"texte", 0, 100}});
  auto e = moteurs::transcrire_morceau_note(n, 16000, contexte_, f.fonction());
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message().rfind("note impossible à enregistrer : ", 0), 0u) << e.message();
  // The text is saved before the cues. When that fails the cue count stays at 0, so a cue never
  // appears for text that note.txt does not hold.
  EXPECT_EQ(n.texte, "texte");
  EXPECT_FALSE(fs::exists(n.dossier_note / "note.srt"));
  EXPECT_EQ(n.sous_titres_ecrits, 0u);
}

// --- completion -----------------------------------------------------------------------------------------

const std::string bonjour = "Bonjour à tous. Aujourd'hui nous parlons de la météo";

TEST_F(Notes, TerminerEcritLesFichiersEtRenomme) {
  // Under an umask that is not the usual one, every file of the note gets
  // the default permissions of new files, not the owner-only ones.
  const mode_t umask_avant = ::umask(002);
  NoteOuverte n = ouvrir();
  const auto trois = ton(48000);
  // Three blocks of one second, each a view into the same tone. The 3 s are below the 28 s limit,
  // so the completion sends them as a single piece.
  for (int i = 0; i < 3; ++i) moteurs::ajouter_audio_note(n, std::span<const float>(trois).subspan(16000 * i, 16000));
  FausseTranscription f = repond({{bonjour, 0, 3000}});
  auto e = moteurs::terminer_note(std::move(n), contexte_, f.fonction(), "2026-03-01T09:15:00", "fr");
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(e->id, "2026-03-01 09h15 - Bonjour à tous");
  // The duration is 48,000 samples at 16 kHz, 3.0 s.
  EXPECT_EQ(e->fiche, (noyau::Fiche{"2026-03-01T09:15:00", 3.0f, "Bonjour à tous", "fr", 9}));
  EXPECT_EQ(e->extrait, bonjour);
  // One entry only: the folder was renamed, so nothing remains under the name it was opened with.
  EXPECT_EQ(contenu(), std::vector<std::string>{"2026-03-01 09h15 - Bonjour à tous"});

  const fs::path d = dossier() / e->id;
  EXPECT_EQ(lire(d / "note.json"),
            "{\n  \"cree\": \"2026-03-01T09:15:00\",\n  \"duree_s\": 3.0,\n  \"titre\": \"Bonjour à tous\",\n"
            "  \"langue\": \"fr\",\n  \"mots\": 9\n}");
  EXPECT_EQ(lire(d / "note.vtt"), "WEBVTT\n\n1\n00:00:00.000 --> 00:00:03.000\n" + bonjour + "\n\n");
  EXPECT_EQ(lire(d / "note.md"), "# Bonjour à tous\n\n*2026-03-01 09:15 · 3 s*\n\n" + bonjour + "\n");
  EXPECT_EQ(lire(d / "note.txt"), bonjour);
  const std::string wav = lire(d / "note.wav");
  EXPECT_EQ(wav.size(), 44u + 96000u);
  EXPECT_EQ(u32_a(wav, 40), 96000u);
  std::vector<std::string> fichiers;
  for (const auto& x : fs::directory_iterator(d)) fichiers.push_back(x.path().filename().string());
  std::sort(fichiers.begin(), fichiers.end());
  // The exact list also shows that no temporary file is left behind and that a recording carries
  // no import mark.
  EXPECT_EQ(fichiers,
            (std::vector<std::string>{"note.json", "note.md", "note.srt", "note.txt", "note.vtt", "note.wav"}));
  ::umask(umask_avant);
  // The permissions were fixed when the files were created, so they can be read after the umask is
  // put back.
  for (const std::string& nom : fichiers) {
    struct stat etat {};
    ASSERT_EQ(::stat((d / nom).c_str(), &etat), 0);
    EXPECT_EQ(etat.st_mode & 0777, 0664u) << nom;
  }
}

TEST_F(Notes, TerminerSansTexteSupprimeLaNote) {
  // Each case ends without any text, for a different reason: no audio, audio dropped as silence,
  // an answer made of spaces, or an error. The error must come out as it is, not hidden behind
  // "rien entendu".
  struct Cas {
    const char* nom;
    std::vector<float> audio;
    std::optional<std::string> erreur;
    std::string attendu;
  };
  const Cas cas[] = {
      {"rien en attente", {}, std::nullopt, "rien entendu"},
      {"silence", std::vector<float>(32000, 0.0f), std::nullopt, "rien entendu"},
      {"texte blanc", ton(32000), std::nullopt, "rien entendu"},
      {"erreur d'un morceau", ton(32000), "transcription impossible : panne", "transcription impossible : panne"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    NoteOuverte n = ouvrir();
    // Kept aside because the note is moved into terminer_note, while its folder still has to be
    // checked afterwards.
    const fs::path d = n.dossier_note;
    moteurs::ajouter_audio_note(n, c.audio);
    FausseTranscription f;
    f.reponse = [&c](std::size_t, std::span<const float>) -> Resultat<std::vector<Segment>> {
      if (c.erreur) return Erreur{*c.erreur};
      return std::vector<Segment>{{"  ", 0, 100}};
    };
    auto r = moteurs::terminer_note(std::move(n), contexte_, f.fonction(), "2026-03-01T09:15:00", "fr");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), c.attendu);
    EXPECT_FALSE(fs::exists(d));
  }
}

// A note's folder goes the way the program made it: its own files by name
// (the temporary names they are written under and the marks included),
// then the folder. A folder that holds anything else (a user's file, a
// link, a folder, a FIFO, even under one of the note's names) is left
// whole; so is a silent note's whose folder a user put a file in.
TEST_F(Notes, UnDossierDeNoteNePartQuAvecSeulementSesFichiers) {
  const fs::path d = dossier() / "2026-03-01 09h15";
  // Besides the finished files, the list has the marks, the copies in other formats and two
  // temporary names with a suffix. Removal has to know them all, or one leftover would keep a
  // discarded note on the disk.
  const std::vector<std::string> siens = {"note.wav",
                                          "note.txt",
                                          "note.srt",
                                          "note.json",
                                          "note.vtt",
                                          "note.md",
                                          "note.lrc",
                                          "note.m4a",
                                          "note.import",
                                          "note.echec",
                                          "note.m4a.a-faire",
                                          ".note.json.0123456789ab",
                                          "note.m4a.partiel-4242"};
  // What is added to the folder in each case. The last two take a name the note itself uses, so
  // checking names is not enough: the kind of file counts too.
  const struct {
    const char* nom;
    std::function<void()> poser;
  } autres[] = {
      {"none", [] {}},
      {"a photo", [&] { fx::write_file((d / "photo.jpg").string(), "jpg"); }},
      {"the copy of a chosen file", [&] { fx::write_file((d / "note.mp3").string(), "mp3"); }},
      {"a user's leftover-looking file", [&] { fx::write_file((d / ".these.odt.0123456789ab").string(), "x"); }},
      {"a folder", [&] { fs::create_directory(d / "Photos"); }},
      {"a link under a note's name", [&] { fs::create_symlink("/etc/hostname", d / "note.vtt"); }},
      {"a FIFO under a note's name", [&] { ASSERT_EQ(::mkfifo((d / "note.srt").c_str(), 0600), 0); }},
  };
  for (const auto& a : autres) {
    SCOPED_TRACE(a.nom);
    // Made again for each case, since the first one removes the folder and the others are cleared
    // at the end of the loop.
    fs::create_directories(d);
    a.poser();
    // The foreign entry is placed first and the names already taken are skipped. symlink_status
    // looks at the link itself, so a link whose target is missing still counts as present and is
    // not written through.
    for (const std::string& nom : siens)
      if (!fs::exists(fs::symlink_status(d / nom))) fx::write_file((d / nom).string(), "x");
    // a.nom is a plain pointer, so comparing it directly with a literal would compare addresses;
    // the string_view compares the characters.
    const bool seul = std::string_view(a.nom) == "none";
    // The question is asked before the removal, and both must agree: ne_tient_que_la_note only
    // looks, while retirer_dossier_note acts on the same condition.
    EXPECT_EQ(moteurs::ne_tient_que_la_note(d), seul);
    EXPECT_EQ(moteurs::retirer_dossier_note(d), seul);
    EXPECT_EQ(fs::exists(d), !seul);
    if (!seul) {
      // A refusal has to come before the first deletion. Checking each of the note's own files
      // shows that the folder was not half emptied on the way to the foreign one.
      for (const std::string& nom : siens) EXPECT_TRUE(fs::exists(fs::symlink_status(d / nom))) << nom;
    }
    fs::remove_all(d);
  }

  // The end of a note without text, in a folder a user put a file in.
  NoteOuverte n = ouvrir();
  const fs::path note = n.dossier_note;
  // Two seconds of silence give no text, the case in which the completion normally removes the
  // folder. The answer is still "rien entendu", but the folder and the voice stay because of the
  // photo.
  moteurs::ajouter_audio_note(n, std::vector<float>(32000, 0.0f));
  fx::write_file((note / "photo.jpg").string(), "jpg");
  FausseTranscription f = repond({});
  auto r = moteurs::terminer_note(std::move(n), contexte_, f.fonction(), "2026-03-01T09:15:00", "fr");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "rien entendu");
  EXPECT_EQ(lire(note / "photo.jpg"), "jpg");
  EXPECT_TRUE(fs::exists(note / "note.wav"));
}

TEST_F(Notes, TerminerCoupeEnMorceauxEtGardeLeTexteMalgreUneErreur) {
  NoteOuverte n = ouvrir();
  // 1,000,000 samples at 16 kHz are 62.5 s. Both the buffer and the frame count are set by hand
  // because no block goes through ajouter_audio_note.
  n.a_transcrire = ton(1'000'000);
  n.trames = 1'000'000;
  FausseTranscription f = repond({{"Suite", 0, 100}});
  auto e = moteurs::terminer_note(std::move(n), contexte_, f.fonction(), "2026-03-01T09:15:00", "fr");
  ASSERT_TRUE(e.ok()) << e.message();
  // A piece holds at most 448,000 samples and two of them make 896,000, so at least three are
  // needed.
  ASSERT_GE(f.morceaux.size(), 3u);
  std::size_t total = 0;
  for (std::size_t i = 0; i < f.morceaux.size(); ++i) {
    const std::size_t t = f.morceaux[i].size();
    total += t;
    // At 16 kHz a piece before the last is cut between 12.1 s (193,600) and 27.9 s (446,400), or
    // else at the full 28 s (448,000). The last one is what remains, and is shorter than that.
    if (i + 1 < f.morceaux.size()) EXPECT_TRUE((t >= 193600 && t <= 446400) || t == 448000) << t;
    else EXPECT_LT(t, 448000u);
  }
  // The pieces cover the whole buffer, with no gap and no overlap.
  EXPECT_EQ(total, 1'000'000u);
  EXPECT_EQ(e->fiche.duree_s, 62.5f);

  // A piece that fails after text was kept: the note stands.
  NoteOuverte m = ouvrir();
  m.a_transcrire = ton(1'000'000);
  FausseTranscription g;
  g.reponse = [](std::size_t rang, std::span<const float>) -> Resultat<std::vector<Segment>> {
    if (rang == 2) return Erreur{"transcription impossible : panne"};
    return std::vector<Segment>{{"Avant la panne", 0, 100}};
  };
  auto r = moteurs::terminer_note(std::move(m), contexte_, g.fonction(), "2026-03-01T09:15:00", "fr");
  ASSERT_TRUE(r.ok()) << r.message();
  // The error at the second piece stops the work: what was still pending is not sent, and the note
  // is completed with the text it already has.
  EXPECT_EQ(g.morceaux.size(), 2u);
  EXPECT_EQ(r->fiche.titre, "Avant la panne");
}

TEST_F(Notes, NomFinalDejaPris) {
  NoteOuverte n = ouvrir();
  moteurs::ajouter_audio_note(n, ton(16000));
  // On POSIX a folder can be renamed over an existing empty one, so a failed rename alone would
  // not reveal this clash. The note must keep its opening name and leave the other folder as it
  // was.
  fs::create_directories(dossier() / "2026-03-01 09h15 - Bonjour à tous");
  FausseTranscription f = repond({{bonjour, 0, 1000}});
  auto e = moteurs::terminer_note(std::move(n), contexte_, f.fonction(), "2026-03-01T09:15:00", "fr");
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(e->id, "2026-03-01 09h15");
  EXPECT_TRUE(fs::exists(dossier() / "2026-03-01 09h15" / "note.json"));
  EXPECT_TRUE(fs::is_empty(dossier() / "2026-03-01 09h15 - Bonjour à tous"));

  // A title made only of punctuation leaves the folder name as it is.
  NoteOuverte m = ouvrir();
  moteurs::ajouter_audio_note(m, ton(16000));
  // The title stops after eight words, here eight lone signs, before "suite". The folder suffix
  // drops such signs and ends up empty, so nothing is added to the name.
  FausseTranscription g = repond({{"« — » · « — » · suite", 0, 1000}});
  auto t = moteurs::terminer_note(std::move(m), contexte_, g.fonction(), "2026-03-01T09:15:00", "fr");
  ASSERT_TRUE(t.ok()) << t.message();
  EXPECT_EQ(t->fiche.titre, "« — » · « — » ·");
  // "(2)" comes from the opening: the first note of this test still holds the plain name.
  EXPECT_EQ(t->id, "2026-03-01 09h15 (2)");
}

// --- import ---------------------------------------------------------------------------------------------

using moteurs::essais::DescriptionWav;
using moteurs::essais::fichier_wav;

// The tone encoded in a layout.
std::string encoder(const std::vector<float>& s, const DescriptionWav& d) {
  // Integer samples are scaled by 2 to the power bits - 1: at 16 bits, 0.5 becomes 16384. Input
  // must stay below 1.0, which would give 32768 and wrap round to -32768.
  std::string o;
  for (float v : s) {
    if (d.etiquette == 3) {
      // Label 3 keeps the four bytes of the float unchanged, which is why that layout is expected
      // back with no error at all.
      o.append(reinterpret_cast<const char*>(&v), 4);
      continue;
    }
    const auto entier = static_cast<std::int64_t>(std::lround(v * std::ldexp(1.0, d.bits - 1)));
    // 8-bit WAV samples are unsigned with silence at 128, unlike the wider ones, which are signed.
    if (d.bits == 8) {
      o += static_cast<char>(entier + 128);
      continue;
    }
    // Lowest byte first. With 24 bits in 4 bytes the value fills the lower three, and the fourth
    // repeats its sign.
    for (int i = 0; i < d.octets; ++i) o += static_cast<char>((entier >> (8 * i)) & 0xff);
  }
  return o;
}

TEST_F(Notes, ImportDesDispositions) {
  struct Cas {
    const char* nom;
    DescriptionWav d;
    // Largest difference accepted for one sample. It follows the step of the layout: 1/128 at 8
    // bits, and 1e-4 at 16 bits, where a step is about 3e-5. From 24 bits on, 1e-6 leaves room for
    // rounding.
    float tolerance;
  };
  // clang-format off
  const Cas cas[] = {
      {"8 bits", {.bits = 8, .octets = 1}, 1.0f / 128},
      {"16 bits", {}, 1e-4f},
      {"24 bits", {.bits = 24, .octets = 3}, 1e-6f},
      {"24 dans 32", {.bits = 24, .octets = 4}, 1e-6f},
      {"32 bits", {.bits = 32, .octets = 4}, 1e-6f},
      {"flottant", {.etiquette = 3, .bits = 32, .octets = 4}, 0.0f},
  };
  // clang-format on
  const auto audio = ton(24000);
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    // The same path is written over in each case, so an import must not depend on what an earlier
    // one read.
    const std::string chemin = dir_.file("import.wav");
    fx::write_file(chemin, fichier_wav(c.d, encoder(audio, c.d)));
    FausseTranscription f = repond({{std::string("Import ") + c.nom, 0, 1500}});
    auto e = moteurs::importer_wav_en_note(dossier(), "import", chemin, contexte_, f.fonction(), "2026-03-01T09:15:00",
                                           "fr");
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(e->fiche.duree_s, 1.5f);
    ASSERT_EQ(f.morceaux.size(), 1u);
    // The source is already mono at 16 kHz, so the piece can be compared with the tone sample by
    // sample, without any resampling in between.
    ASSERT_EQ(f.morceaux[0].size(), audio.size());
    float ecart = 0.0f;
    for (std::size_t i = 0; i < audio.size(); ++i) ecart = std::max(ecart, std::fabs(f.morceaux[0][i] - audio[i]));
    EXPECT_LE(ecart, c.tolerance);
    const fs::path d = dossier() / e->id;
    // Whatever the layout read, note.wav holds 16-bit mono: 24,000 samples × 2 bytes after the
    // header.
    EXPECT_EQ(fs::file_size(d / "note.wav"), 44u + 48000u);
    fs::remove_all(d);
  }
}

TEST_F(Notes, ImportStereo48kEnBlocsDUneSeconde) {
  // Two values a frame: 1,440,000 frames for 30 s and 24,000 more for the last half second, so the
  // final block is not a full one.
  std::vector<float> stereo(2 * 48000 * 30 + 2 * 24000);  // 30.5 s
  const auto mono = ton(stereo.size() / 2);
  for (std::size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
  const DescriptionWav d{.canaux = 2, .frequence = 48000};
  const std::string chemin = dir_.file("stereo.wav");
  fx::write_file(chemin, fichier_wav(d, encoder(stereo, d)));
  FausseTranscription f = repond({{"Longue note", 0, 100}});
  auto e = moteurs::importer_wav_en_note(dossier(), "import", chemin, contexte_, f.fonction(), "2026-03-01T09:15:00",
                                         "fr");
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(e->fiche.duree_s, 30.5f);
  // A first piece cut once 28 s were pending, the rest at the end.
  ASSERT_EQ(f.morceaux.size(), 2u);
  // 30.5 s at 16 kHz are 488,000 samples. At most 448,000 go into the first piece, so the second
  // has 40,000 or more.
  EXPECT_EQ(f.morceaux[0].size() + f.morceaux[1].size(), 16000u * 30u + 8000u);
  EXPECT_LE(f.morceaux[0].size(), 448000u);
}

TEST_F(Notes, ImportRefuseSansLaisserDeDossier) {
  struct Cas {
    const char* nom;
    std::string fichier;
    std::string message;
  };
  // 32,000 bytes of 16-bit samples. The two truncated cases declare 64,000, so the data ends
  // early; the second adds 100 bytes, which puts the break just after a complete second.
  const std::string seconde = encoder(ton(16000), {});
  const Cas cas[] = {
      {"pas un WAV", "ceci n'est pas un son", "fichier audio illisible : Ill-formed WAVE file: no RIFF tag found"},
      {"tronqué", fichier_wav({}, seconde, 64000),
       "fichier audio illisible : Ill-formed WAVE file: data chunk cut short"},
      {"tronqué après une seconde", fichier_wav({}, seconde + seconde.substr(0, 100), 64000),
       "fichier audio illisible : Ill-formed WAVE file: data chunk cut short"},
      {"12 bits", fichier_wav({.bits = 12}, seconde),
       "fichier audio illisible : The wave format of the file is not supported."},
      {"sans échantillons", fichier_wav({}, ""), "rien entendu"},
      {"fréquence nulle", fichier_wav({.frequence = 0}, seconde),
       "fichier audio illisible : Ill-formed WAVE file: sample rate out of range"},
      // 48 bytes whose header claims 538,997,873 Hz: a block of one second
      // would take 2 GiB.
      {"fréquence qu'aucun son n'a", fichier_wav({.frequence = 538997873}, std::string(4, '\0')),
       "fichier audio illisible : Ill-formed WAVE file: sample rate out of range"},
      // 100 samples declared at 1 Hz: 100 s of sound from 244 bytes.
      {"fréquence d'un hertz", fichier_wav({.frequence = 1}, std::string(200, '\0')),
       "fichier audio illisible : Ill-formed WAVE file: sample rate out of range"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    const std::string chemin = dir_.file("mauvais.wav");
    fx::write_file(chemin, c.fichier);
    // The fake has text ready, so a refusal comes from the file and not from a lack of words. For
    // the file without samples there is no piece to send, hence "rien entendu".
    FausseTranscription f = repond({{"texte", 0, 100}});
    auto e = moteurs::importer_wav_en_note(dossier(), "import", chemin, contexte_, f.fonction(), "2026-03-01T09:15:00",
                                           "fr");
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.message(), c.message);
    // contenu() is also empty when the notes folder was never made, so this holds whether the
    // refusal came before or after the note was opened.
    EXPECT_TRUE(contenu().empty());
  }
  // This form takes no transcription function and the context holds no engine, yet the message is
  // about the file: opening it comes first.
  auto absent = moteurs::importer_wav_en_note(dossier(), "import", dir_.file("absent.wav"), contexte_,
                                              "2026-03-01T09:15:00", "fr");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.message(), "fichier audio illisible : No such file or directory");

  // A piece that fails during the import removes the note.
  const std::string trente = dir_.file("trente.wav");
  // 30 s are enough to pass the 28 s limit, so a piece is sent while the file is still being
  // imported. No text was kept before its error, and the import stops after that one call.
  fx::write_file(trente, fichier_wav({}, encoder(ton(16000 * 30), {})));
  FausseTranscription panne;
  panne.reponse = [](std::size_t, std::span<const float>) -> Resultat<std::vector<Segment>> {
    return Erreur{"transcription impossible : panne"};
  };
  auto e = moteurs::importer_wav_en_note(dossier(), "import", trente, contexte_, panne.fonction(),
                                         "2026-03-01T09:15:00", "fr");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message(), "transcription impossible : panne");
  EXPECT_EQ(panne.morceaux.size(), 1u);
  EXPECT_TRUE(contenu().empty());
}

// The import reads regular files only, a link to one included. A FIFO with
// a writer that never ends, or with none, a device and a folder are refused
// at once, links to them too, instead of keeping the import waiting or
// reading without end. Each import is given a bound; past it the test
// releases the FIFOs so that it ends anyway.
TEST_F(Notes, ImportLitSeulementLesFichiersOrdinaires) {
  const fs::path base = dir_.path();
  const std::string son = fichier_wav({}, encoder(ton(16000), {}));
  fx::write_file((base / "son.wav").string(), son);
  const fs::path sans_ecrivain = base / "sans-ecrivain.wav", avec_ecrivain = base / "avec-ecrivain.wav";
  ASSERT_EQ(::mkfifo(sans_ecrivain.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(avec_ecrivain.c_str(), 0600), 0);
  // The test holds the writing end: a header and a first second, then nothing
  // and no end.
  int ecrivain = ::open(avec_ecrivain.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(ecrivain, 0);
  // 8000 bytes fit in an empty pipe, so the write completes although nobody is reading yet.
  ASSERT_EQ(::write(ecrivain, son.data(), 8000), 8000);
  fs::create_directory(base / "dossier.wav");
  const std::string refus = "fichier audio illisible : not a regular file";
  struct Cas {
    const char* nom;
    fs::path chemin;
    // True when the import must succeed; the other targets must all give the same refusal.
    bool lu;
  } cibles[] = {
      {"regular file", base / "son.wav", true},
      {"FIFO without a writer", sans_ecrivain, false},
      {"FIFO with an endless writer", avec_ecrivain, false},
      {"character device", "/dev/zero", false},
      {"folder", base / "dossier.wav", false},
  };
  // The links are added to a copy, because growing the list being walked would invalidate the
  // loop's iterators.
  std::vector<Cas> cas(std::begin(cibles), std::end(cibles));
  for (const Cas& c : cibles) {
    // The link's name differs from its target's, so both can stand in the same folder.
    const fs::path lien = base / ("lien vers " + c.chemin.filename().string());
    fs::create_symlink(c.chemin, lien);
    cas.push_back({c.nom, lien, c.lu});
  }
  for (const Cas& c : cas) {
    SCOPED_TRACE(std::string(c.nom) + " " + c.chemin.string());
    // launch::async forces a thread of its own. A deferred call would never become ready in
    // wait_for and would run only at get(), with no bound on it.
    auto import = std::async(std::launch::async, [&] {
      FausseTranscription f = repond({{"texte", 0, 100}});
      return moteurs::importer_wav_en_note(dossier(), "import", c.chemin, contexte_, f.fonction(),
                                           "2026-03-01T09:15:00", "fr");
    });
    if (import.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the import is still waiting";
      // Closing the only writer lets a blocked read see the end of the file. The descriptor
      // becomes -1 so that it is not closed a second time at the end of the test.
      if (ecrivain >= 0) ::close(std::exchange(ecrivain, -1));
      // A writer that comes and goes: the waiting opening ends, and reads
      // see the end of the file.
      ::close(::open(sans_ecrivain.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
      import.wait();
    }
    // By now the thread has finished, on time or after the release above, so get() does not block.
    // That also makes it valid for the thread to have captured the loop's variables by reference.
    auto e = import.get();
    if (c.lu) {
      EXPECT_TRUE(e.ok()) << e.message();
    } else {
      ASSERT_FALSE(e.ok());
      EXPECT_EQ(e.message(), refus);
    }
    fs::remove_all(dossier());
  }
  if (ecrivain >= 0) ::close(ecrivain);
}

// Until the imported note has its card, its folder says which file is being
// made into it (the one the user chose, which the WAV read may be a
// converted copy of): a run cut off meanwhile leaves an import, never what
// looks like a recording to complete. The finished note no longer says so.
TEST_F(Notes, ImportMarqueSonDossierJusquASaCarte) {
  // 30 s make two pieces, one during the import and one at its end, so the mark is read at two
  // different moments.
  const std::string chemin = dir_.file("trente.wav");
  fx::write_file(chemin, fichier_wav({}, encoder(ton(16000 * 30), {})));
  const struct {
    const char* nom;
    fs::path origine;
    // The path expected in the mark. With an empty origine, it is the path of the WAV itself.
    std::string nommee;
  } cas[] = {{"converted copy", "/home/u/Musique/entretien du 3 mars.mp3", "/home/u/Musique/entretien du 3 mars.mp3"},
             {"the chosen WAV", "", chemin}};
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    std::vector<std::string> vues;
    FausseTranscription f;
    f.reponse = [&](std::size_t, std::span<const float>) -> Resultat<std::vector<Segment>> {
      // Read from inside the transcription, the only moment when the test can see the folder half
      // made. It still has its opening name, as the renaming comes with the completion.
      vues.push_back(lire(dossier() / "2026-03-01 09h15" / "note.import"));
      return std::vector<Segment>{{"Entretien du matin", 0, 1000}};
    };
    auto e = moteurs::importer_wav_en_note(dossier(), "2026-03-01 09h15", chemin, contexte_, f.fonction(),
                                           "2026-03-01T09:15:00", "fr", c.origine);
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(vues, (std::vector<std::string>{c.nommee, c.nommee})) << "every piece is transcribed with the mark";
    EXPECT_TRUE(fs::exists(dossier() / e->id / "note.json"));
    EXPECT_FALSE(fs::exists(dossier() / e->id / "note.import"));
    fs::remove_all(dossier());
  }
  // A recording says nothing of the kind.
  NoteOuverte n = ouvrir();
  EXPECT_FALSE(fs::exists(n.dossier_note / "note.import"));
}

// The completion at start reads a voice only in the layout this program
// records it in (mono, 16-bit, 8 to 768 kHz): a header claiming 32,767
// channels at 768 kHz (a second of it is 100 GB of samples), or any other
// layout, is an unreadable voice, and the folder stays as it was. Its own
// voices are completed.
TEST_F(Notes, RepriseRefuseUneVoixQuAucunEnregistrementNeProduit) {
  struct Cas {
    const char* nom;
    DescriptionWav d;
    bool lue;
  };
  // clang-format off
  const Cas cas[] = {
      {"32,767 channels at 768 kHz", {.canaux = 32767, .frequence = 768000}, false},
      {"stereo", {.canaux = 2, .frequence = 48000}, false},
      {"float", {.etiquette = 3, .bits = 32, .octets = 4}, false},
      {"24-bit", {.bits = 24, .octets = 3}, false},
      {"1 Hz", {.frequence = 1}, false},
      {"7,999 Hz", {.frequence = 7999}, false},
      {"8 kHz", {.frequence = 8000}, true},
      {"768 kHz", {.frequence = 768000}, true},
  };
  // clang-format on
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    const fs::path note = dossier() / "2026-03-01 09h15";
    fs::create_directories(note);
    // One full second for the voices that are read, but four frames for the refused ones: at
    // 32,767 channels those already make 131,068 samples.
    const std::uint32_t trames = c.lue ? c.d.frequence : 4;
    fx::write_file((note / "note.wav").string(), fichier_wav(c.d, encoder(ton(trames * c.d.canaux), c.d)));
    // Text left by the interrupted run. A completed note must end with "Reprise du matin" alone,
    // since the voice is transcribed again from its start and replaces this text; a refused one
    // must keep it.
    fx::write_file((note / "note.txt").string(), "morceau");
    const std::string voix = lire(note / "note.wav");
    FausseTranscription f = repond({{"Reprise du matin", 0, 100}});
    auto e = moteurs::reprendre_note(note, contexte_, f.fonction(), "2026-03-01T09:15:00", "fr");
    if (c.lue) {
      ASSERT_TRUE(e.ok()) << e.message();
      EXPECT_EQ(e->id, "2026-03-01 09h15 - Reprise du matin");
      EXPECT_EQ(lire(dossier() / e->id / "note.txt"), "Reprise du matin");
    } else {
      ASSERT_FALSE(e.ok());
      // The reader refuses a rate no recording has, the completion any
      // other layout than its own.
      EXPECT_EQ(e.message().rfind(c.d.frequence < 8000 ? "fichier audio illisible : Ill-formed WAVE file: sample rate"
                                                       : "fichier audio illisible : not the layout of a note's voice (",
                                  0),
                0u)
          << e.message();
      // The refusal comes before any transcription and before any writing: the voice is unchanged
      // byte for byte and no card appears.
      EXPECT_TRUE(f.morceaux.empty());
      EXPECT_EQ(lire(note / "note.wav"), voix);
      EXPECT_EQ(lire(note / "note.txt"), "morceau");
      EXPECT_FALSE(fs::exists(note / "note.json"));
    }
    fs::remove_all(dossier());
  }
}

// The whole way through the engine: a constructed model, the note's
// replacement rules, the files of the finished note.
TEST_F(Notes, ImportParLeMoteur) {
  const std::string modele = dir_.file("bon.gguf");
  fx::make_parakeet_fixture(moteurs::essais::modele_bon()).write(modele);
  auto m = moteurs::Moteur::charger(modele);
  ASSERT_TRUE(m.ok()) << m.message();
  // The engine, a language setting, and one rule that replaces "bon" with "bien". With this
  // context the import needs no fake.
  ContexteNote contexte{*m, "auto", {{"bon", "bien"}}, {}};
  const std::string chemin = dir_.file("deux.wav");
  fx::write_file(chemin, fichier_wav({}, encoder(ton(32000), {})));
  auto e = moteurs::importer_wav_en_note(dossier(), "2026-03-01 09h15", chemin, contexte, "2026-03-01T09:15:00", "fr");
  ASSERT_TRUE(e.ok()) << e.message();
  // The title, the folder name and the subtitles all show "bien", so the replacement is made
  // before any of them is derived. Seven words stay within the title's eight, and 32,000 samples
  // give the cue its 2 s.
  EXPECT_EQ(e->fiche.titre, "bien bien bien bien bien bien bien");
  EXPECT_EQ(e->id, "2026-03-01 09h15 - bien bien bien bien bien bien bien");
  EXPECT_EQ(lire(dossier() / e->id / "note.srt"),
            "1\n00:00:00,000 --> 00:00:02,000\nbien bien bien bien bien bien bien\n\n");

  // A context without an engine must give an error result that carries the usual prefix.
  auto sans = moteurs::transcrire_segments_note(ContexteNote{}, ton(16000));
  ASSERT_FALSE(sans.ok());
  EXPECT_EQ(sans.message().rfind("transcription impossible : ", 0), 0u);
}

}  // namespace
