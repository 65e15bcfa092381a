/*
 * Checks the note store against real files in a temporary directory, then three helpers that need
 * no disk. Cards are written as note.json by the fixture, listed with lister_notes, ordered with
 * trier_notes and searched with note_correspond. The later tests cover accent folding, the
 * conversion of SRT subtitles to WebVTT and the choice of a cut point in audio samples.
 */
#include "noyau/notes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "noyau/tests/faux_debordements.h"
#include "noyau/texte.h"
#include "noyau/tests/dossier_temporaire.h"

namespace noyau {
namespace {

using essai::DossierTemporaire;

// The duration and word count go in without quotes, so a caller can pass "null" or "-1" to build a
// card that must be refused. Nothing is escaped: a quote in cree would break the JSON.
std::string carte(std::string_view cree, std::string_view duree = "12.5", std::string_view mots = "3") {
  FAUX_DEBORDEMENTS_DEBUT
  return "{\"cree\": \"" + std::string(cree) + "\", \"duree_s\": " + std::string(duree) +
         ", \"titre\": \"Réunion\", \"langue\": \"fr\", \"mots\": " + std::string(mots) + "}";
  FAUX_DEBORDEMENTS_FIN
}

TEST(Fiche, TexteDuFichierEtRelecture) {
  const Fiche f{"2025-03-07T14:05:09", 12.0f, "Idées « été »", "auto", 42};
  // The exact text is compared, so key order, two-space indent, the ".0" of a whole duration and
  // unescaped accents are part of the format.
  const std::string texte = fiche_en_json(f);
  EXPECT_EQ(texte,
            "{\n  \"cree\": \"2025-03-07T14:05:09\",\n  \"duree_s\": 12.0,\n  \"titre\": \"Idées « été »\",\n"
            "  \"langue\": \"auto\",\n  \"mots\": 42\n}");
  auto relue = lire_fiche(texte);
  ASSERT_TRUE(relue.ok()) << relue.message();
  EXPECT_EQ(*relue, f);

  Fiche infinie = f;
  // JSON has no infinity, so the duration is written as null, and reading refuses null. Such a
  // card can be written but does not survive the round trip.
  infinie.duree_s = std::numeric_limits<float>::infinity();
  EXPECT_NE(fiche_en_json(infinie).find("\"duree_s\": null,"), std::string::npos);
  EXPECT_FALSE(lire_fiche(fiche_en_json(infinie)).ok());
}

class DossierDeNotes : public ::testing::Test {
 protected:
  // The id is the name of the note's directory. Leaving out texte creates no note.txt at all,
  // which is a different case from an empty one.
  void note(std::string_view id, std::string_view fiche, std::optional<std::string_view> texte = std::nullopt) {
    std::filesystem::create_directories(d / id);
    essai::ecrire(d / id / "note.json", fiche);
    if (texte) essai::ecrire(d / id / "note.txt", *texte);
  }
  DossierTemporaire d;
};

TEST_F(DossierDeNotes, ListeLesNotesLisiblesLesPlusRecentesDAbord) {
  std::string long_texte;
  for (int i = 0; i < 100; ++i) long_texte += "été";  // 300 characters, 500 bytes
  note("2025-03-01_a", carte("2025-03-01T10:00:00"), long_texte);
  note("2025-03-01_b", carte("2025-03-01T10:00:00"), "b");
  note("zzz_ancienne", carte("2024-01-01T00:00:00"), "ancienne");
  note("aaa_recente", carte("2025-06-01T00:00:00"));  // no note.txt
  note("tableau", R"(["2025-04-02T08:00:00", 3, "T", "en", 0])", "  gardé tel quel  ");
  // A lone E9 byte is not valid UTF-8. The note must still be listed, with an empty excerpt.
  note("texte_latin1", carte("2025-02-01T00:00:00"), "caf\xE9");
  // From here to demi_ecrite the cards are invalid: null duration, missing key, negative count,
  // repeated key, cut-off JSON. Four of them carry a July 2025 date, so one accepted by mistake
  // would show up first in the list.
  note("duree_nulle", carte("2025-07-01T00:00:00", "null"));
  note("sans_duree", R"({"cree": "2025-07-01T00:00:00", "titre": "", "langue": "fr", "mots": 1})");
  note("mots_negatifs", carte("2025-07-01T00:00:00", "1.0", "-1"));
  note("double_cle", R"({"cree": "a", "cree": "b", "duree_s": 1, "titre": "", "langue": "fr", "mots": 1})");
  note("demi_ecrite", R"({"cree": "2025-07-01T00:00:00", "duree_s": 1)");
  std::filesystem::create_directories(d / "sans_fiche");
  essai::ecrire(d / "sans_fiche/note.txt", "orphelin");
  // A valid card in a plain file at the root: it must be ignored, since a note is a directory
  // holding note.json.
  essai::ecrire(d / "fichier.txt", carte("2025-08-01T00:00:00"));

  std::vector<EntreeNote> notes = lister_notes(d.chemin());
  // Sorting puts the latest cree first and breaks ties by descending id, so 2025-03-01_b comes
  // before 2025-03-01_a. zzz_ancienne ends last despite its name because the date counts before
  // the id.
  trier_notes(notes);
  std::vector<std::string> ids;
  for (const auto& n : notes) ids.push_back(n.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"aaa_recente", "tableau", "2025-03-01_b", "2025-03-01_a", "texte_latin1",
                                           "zzz_ancienne"}));

  // The id must be present in notes, because the iterator is dereferenced without being compared
  // with end().
  auto par_id = [&](std::string_view id) {
    return *std::find_if(notes.begin(), notes.end(), [&](const EntreeNote& n) { return n.id == id; });
  };
  EXPECT_EQ(par_id("2025-03-01_a").extrait, texte::debut(long_texte, 240));
  // The limit counts characters, not bytes: 240 characters are 80 times "été", or 400 bytes.
  EXPECT_EQ(texte::longueur(par_id("2025-03-01_a").extrait), 240u);
  EXPECT_EQ(par_id("aaa_recente").extrait, "");
  EXPECT_EQ(par_id("texte_latin1").extrait, "");
  EXPECT_EQ(par_id("tableau").extrait, "  gardé tel quel  ");
  // A card may also be a JSON array, with its values in the order of the fields of Fiche.
  EXPECT_EQ(par_id("tableau").fiche, (Fiche{"2025-04-02T08:00:00", 3.0f, "T", "en", 0}));
}

TEST_F(DossierDeNotes, LeParcoursSArreteALaFin) {
  note("une", carte("2025-01-01T00:00:00"));
  auto parcours = ouvrir_parcours_notes(d.chemin());
  ASSERT_TRUE(parcours.ok());
  auto premiere = note_suivante(*parcours);
  ASSERT_TRUE(premiere.has_value());
  EXPECT_EQ(premiere->id, "une");
  EXPECT_FALSE(note_suivante(*parcours).has_value());

  // A missing directory is an error when opening the traversal, but lister_notes turns it into an
  // empty list.
  EXPECT_FALSE(ouvrir_parcours_notes(d / "absent").ok());
  EXPECT_TRUE(lister_notes(d / "absent").empty());
}

TEST_F(DossierDeNotes, RechercheSansAccents) {
  note("n", carte("2025-01-01T00:00:00"), "Compte rendu : le BUDGET prévisionnel est validé.");
  auto notes = lister_notes(d.chemin());
  ASSERT_EQ(notes.size(), 1u);  // title "Réunion"
  // Queries are trimmed and folded before the search, and a blank one matches. They may hit the
  // title ("REUNION") or the text ("VALIDÉ").
  for (std::string_view requete : {"", "  ", "REUNION", " réu ", "budget previsionnel", "VALIDÉ"})
    EXPECT_TRUE(note_correspond(notes[0], requete, d / "n")) << requete;
  // The query is searched as one piece: both words of "budget validé" occur in the text, but not
  // side by side.
  for (std::string_view requete : {"réunions", "budget validé"})
    EXPECT_FALSE(note_correspond(notes[0], requete, d / "n")) << requete;
}

TEST(Repli, AccentsCourantsSeulement) {
  EXPECT_EQ(replier_texte("ÉTÉ À ÇA ÑÖÜ Îlot"), replier_texte("ete a ca nou ilot"));
  EXPECT_EQ(replier_texte("ÉTÉ À ÇA"), "ete a ca");
  // These letters stay as they are: folding covers a limited set of accents, not the whole of
  // Unicode.
  EXPECT_EQ(replier_texte("ìòåæøÿ"), "ìòåæøÿ");
  EXPECT_EQ(replier_texte("Straße"), "straße");
}

TEST(Sous_titres, VttDepuisSrt) {
  const std::string_view attendu = "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.500\nBonjour, monde\n";
  // The comma becomes a dot in the timing line, while the one in "Bonjour, monde" stays. The next
  // two inputs give the same result from CRLF line ends and from a missing final newline.
  EXPECT_EQ(vtt_depuis_srt("1\n00:00:01,000 --> 00:00:02,500\nBonjour, monde\n"), attendu);
  EXPECT_EQ(vtt_depuis_srt("1\r\n00:00:01,000 --> 00:00:02,500\r\nBonjour, monde\r\n"), attendu);
  EXPECT_EQ(vtt_depuis_srt("1\n00:00:01,000 --> 00:00:02,500\nBonjour, monde"), attendu);
  EXPECT_EQ(vtt_depuis_srt(""), "WEBVTT\n\n");
  EXPECT_EQ(vtt_depuis_srt("1\n\n2\n\n"), "WEBVTT\n\n1\n\n2\n\n");
  EXPECT_EQ(vtt_depuis_srt("a,b-->c,d\n"), "WEBVTT\n\na,b-->c,d\n");  // no spaces around the arrow
}

// The expected cuts fit 16000 samples per second (28 s is 448000) and windows of 3200 samples
// moving by 800. The cut is the middle of the quietest window: silence over [300000, 303200) gives
// 301600. With zeros everywhere the first window wins, and 193600 places its start at 192000, or
// 12 s.
TEST(Coupe, PointDeCoupe) {
  struct Cas {
    std::string_view nom;
    std::size_t n;
    float valeur;
    std::size_t silence_debut, silence_fin;  // [debut, fin) set to 0
    std::optional<std::size_t> attendu;
  };
  // Windows full of NaN must not win over a silent one. When there is nothing else, the cut falls
  // back to 448000.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Cas cas[] = {
      {"trop court", 447999, 0.0f, 0, 0, std::nullopt},
      {"zéros: la première fenêtre gagne", 448000, 0.0f, 0, 0, 193600},
      {"silence au milieu", 448000, 0.3f, 300000, 303200, 301600},
      // Half a step off: two windows tie, the earlier one wins.
      {"égalité", 448000, 0.3f, 300400, 303600, 301600},
      {"au-delà de 28 s", 460000, 0.3f, 456800, 460000, 458400},
      {"sous la dernière fenêtre de 28 s", 448000, 0.3f, 444800, 448000, 446400},
      {"NaN partout", 448000, nan, 0, 0, 448000},
      {"NaN sauf un silence", 448000, nan, 250400, 253600, 252000},
  };
  for (const auto& c : cas) {
    std::vector<float> e(c.n, c.valeur);
    // Equal bounds leave the samples untouched, and std::min keeps both iterators inside the
    // vector for short inputs.
    std::fill(e.begin() + static_cast<std::ptrdiff_t>(std::min(c.silence_debut, c.n)),
              e.begin() + static_cast<std::ptrdiff_t>(std::min(c.silence_fin, c.n)), 0.0f);
    EXPECT_EQ(point_de_coupe(e), c.attendu) << c.nom;
  }
}

}  // namespace
}  // namespace noyau
