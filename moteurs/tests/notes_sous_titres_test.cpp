#include "moteurs/notes_sous_titres.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "noyau/tests/faux_debordements.h"

using moteurs::Segment;

TEST(CuesSrt, DecoupageDesLongsSegments) {
  // 100 characters with a comma after the 50th: cut at the comma.
  const std::string tete = "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj,";   // 50
  const std::string queue = " kkkk llll mmmm nnnn oooo pppp qqqq rrrr ssss tttt";  // 50
  ASSERT_EQ(tete.size() + queue.size(), 100u);
  EXPECT_EQ(moteurs::cues_srt(std::vector<Segment>{{tete + queue, 1000, 2000}}, 4),
            "4\n00:00:01,000 --> 00:00:01,505\n" + tete +
                "\n\n"
                "5\n00:00:01,505 --> 00:00:02,000\n" +
                queue.substr(1) + "\n\n");

  // No punctuation: cut before the word that would pass 84 characters; the
  // last cue ends at the segment's end, a zero-length share lasts 1 ms.
  std::string sans;
  FAUX_DEBORDEMENTS_DEBUT
  for (int i = 0; i < 20; ++i) sans += (i ? " " : "") + std::string("mmmm");  // 99 characters
  FAUX_DEBORDEMENTS_FIN
  std::uint64_t nombre = 0;
  EXPECT_EQ(moteurs::cues_srt(std::vector<Segment>{{sans, 0, 0}}, 1, &nombre),
            "1\n00:00:00,000 --> 00:00:00,001\n" + sans.substr(0, 84) +
                "\n\n"
                "2\n00:00:00,001 --> 00:00:00,002\n" +
                sans.substr(85) + "\n\n");
  EXPECT_EQ(nombre, 2u);

  // A single word longer than 84 characters is a cue of its own.
  const std::string long_mot(90, 'x');
  EXPECT_EQ(moteurs::cues_srt(std::vector<Segment>{{"a " + long_mot + " b", 0, 930}}, 1),
            "1\n00:00:00,000 --> 00:00:00,010\na\n\n"
            "2\n00:00:00,010 --> 00:00:00,919\n" +
                long_mot +
                "\n\n"
                "3\n00:00:00,919 --> 00:00:00,930\nb\n\n");
  // Blank segments make no cue.
  EXPECT_EQ(moteurs::cues_srt(std::vector<Segment>{{" \n", 0, 10}}, 1, &nombre), "");
  EXPECT_EQ(nombre, 0u);
}

TEST(TempsSrt, Formats) {
  EXPECT_EQ(moteurs::temps_srt(0), "00:00:00,000");
  EXPECT_EQ(moteurs::temps_srt(3'723'456), "01:02:03,456");
  EXPECT_EQ(moteurs::temps_srt(360'000'000), "100:00:00,000");
}
