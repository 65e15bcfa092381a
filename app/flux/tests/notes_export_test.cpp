/*
 * Checks how a note's subtitles become timed lyrics, and how the export hands those lyrics to a
 * helper program. The first test compares converted text directly, with no files. The second works
 * in a temporary folder with a fake helper script that logs its arguments, moving from missing
 * subtitles to empty ones and then to a helper that fails. Its steps share one folder, so their
 * order matters.
 */
#include "app/flux/notes_export.h"

#include <gtest/gtest.h>

#include <string>

#include "app/flux/tests/essai_flux.h"

namespace app {
namespace {

namespace fs = std::filesystem;

TEST(LyricsNote, CuesBecomeTimedLines) {
  struct Cas {
    const char* nom;
    // Minutes absorb the hours: 1:2:3,4 gives 1 × 60 + 2 = 62 minutes. The part after the comma
    // counts as whole milliseconds, so 4 gives .00 and not .40, and 432 is cut to .43.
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
  // The log exists only once the fake helper has run, so its absence shows that no helper was
  // started.
  EXPECT_FALSE(fs::exists(d.chemin / "args.log"));

  // Empty subtitles: an empty lyrics file, and the helper still runs.
  essais::ecrire(note / "note.srt", "");
  EXPECT_TRUE(exporter_note_m4a(helper, note, "Essai"));
  EXPECT_TRUE(fs::exists(note / "note.lrc"));
  EXPECT_EQ(essais::lire(note / "note.lrc"), "");
  // One argument per line, in order: command, voice, lyrics, title, output. The test creates no
  // note.wav, as only the paths passed on are checked.
  EXPECT_EQ(essais::lire(d.chemin / "args.log"), "incruster\n" + (note / "note.wav").string() + "\n" +
                                                     (note / "note.lrc").string() + "\nEssai\n" +
                                                     (note / "note.m4a").string() + "\n");

  const fs::path refus = essais::aide_factice(d.chemin, "exit 2");
  // The helper still holds the first script's path, so this relies on the new script replacing it
  // there. Exit status 2 must make the export return false, even with subtitles present.
  EXPECT_FALSE(exporter_note_m4a(helper, note, "Essai"));
}

}  // namespace
}  // namespace app
