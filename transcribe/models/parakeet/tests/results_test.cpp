// Emissions become tokens, words, a segment and texts, read back through the
// library's getters at each timestamp granularity.
#include "models/parakeet/results.h"

#include <gguf.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/fixtures/gguf_fixture.h"

namespace tp = transcribe::parakeet;
using transcribe::fixtures::GgufFixture;

namespace {

// ids:               0        1       2       3       4         5          6
const std::vector<std::string> kPieces = {"<unk>", "▁Bon", "jour", "▁le", "▁monde", "<en-US>", "▁",
                                          // 7        8         9         10        11           12
                                          "<fr-fr>", "<zho-Hant>", "<en>", "<abcd-EF>", "<en-U>", "<en-US5>",
                                          // 13
                                          "▁▁"};

// Every test starts from a tokenizer reloaded through a real GGUF file and from fresh default
// parameters. A test changes params first and then calls build(), which reads them.
class Results : public ::testing::Test {
 protected:
  void SetUp() override {
    GgufFixture f;
    // The language tags are typed NORMAL like ordinary pieces, so a tag that gets hidden can only
    // be recognised by its text; id 0 alone carries a special type.
    std::vector<int32_t> types(kPieces.size(), transcribe::TOKEN_TYPE_NORMAL);
    types[0] = transcribe::TOKEN_TYPE_UNKNOWN;
    transcribe::fixtures::add_sentencepiece_vocab(f, kPieces, types);
    const std::string path = dir.file("vocab.gguf");
    f.write(path);
    // no_alloc is true with no context to fill: the vocabulary sits in the metadata, so no tensor
    // data is loaded.
    gguf_init_params p{true, nullptr};
    gguf_context* g = gguf_init_from_file(path.c_str(), p);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(tok.load(g), 0);
    gguf_free(g);
    // 8 × 160 / 16000 gives 80 ms per encoder frame, the unit behind the expected times in these
    // tests.
    hp.subsampling_factor = 8;
    hp.hop_length = 160;
    hp.sample_rate = 16000;
    transcribe_run_params_init(&params);
  }

  // Each call replaces the session, so nothing carries over from one case to the next, and text
  // pointers obtained from the previous session become invalid.
  int32_t build(const std::vector<tp::TokenEmission>& e) {
    s = std::make_unique<transcribe_session>();
    return tp::build_results(*s, tok, hp, e, params);
  }

  transcribe::fixtures::TempDir dir;
  transcribe::Tokenizer tok;
  tp::ParakeetHparams hp;
  transcribe_run_params params{};
  std::unique_ptr<transcribe_session> s;
};

// Fields are id, confidence, first frame and duration in frames. The second emission covers frames
// 1 to 3, hence 80 to 240 ms; the last has no duration, so it starts and ends at 320 ms.
const std::vector<tp::TokenEmission> kBonjour = {{1, 0.9f, 0, 1}, {2, 0.8f, 1, 2}, {3, 0.7f, 3, 1}, {4, 0.6f, 4, 0}};

}  // namespace

TEST_F(Results, WordsTimesAndTextAtTokenLevel) {
  ASSERT_EQ(build(kBonjour), 0);
  EXPECT_EQ(std::string(transcribe_full_text(s.get())), "Bonjour le monde");
  ASSERT_EQ(transcribe_n_tokens(s.get()), 4);
  // Shared by both tables: the third field is the word index in the token rows but the first
  // token's index in the word rows.
  struct Expected {
    int64_t t0, t1;
    int32_t word;
    const char* text;
  };
  // Token texts keep the space that stands for the word mark; word, segment and full texts lose
  // the leading one.
  const Expected tokens[] = {{0, 80, 0, " Bon"}, {80, 240, 0, "jour"}, {240, 320, 1, " le"}, {320, 320, 2, " monde"}};
  for (int i = 0; i < 4; ++i) {
    transcribe_token t;
    transcribe_token_init(&t);
    ASSERT_EQ(transcribe_get_token(s.get(), i, &t), TRANSCRIBE_OK);
    EXPECT_EQ(t.t0_ms, tokens[i].t0) << i;
    EXPECT_EQ(t.t1_ms, tokens[i].t1) << i;
    EXPECT_EQ(t.word, tokens[i].word) << i;
    EXPECT_STREQ(t.text, tokens[i].text) << i;
    EXPECT_FLOAT_EQ(t.confidence, kBonjour[size_t(i)].confidence);
  }
  ASSERT_EQ(transcribe_n_words(s.get()), 3);
  // A word runs from its first token's start to its last token's end: tokens 0 and 1 give 0 to 240
  // ms.
  const Expected words[] = {{0, 240, 0, "Bonjour"}, {240, 320, 2, "le"}, {320, 320, 3, "monde"}};
  for (int i = 0; i < 3; ++i) {
    transcribe_word w;
    transcribe_word_init(&w);
    ASSERT_EQ(transcribe_get_word(s.get(), i, &w), TRANSCRIBE_OK);
    EXPECT_EQ(w.t0_ms, words[i].t0);
    EXPECT_EQ(w.t1_ms, words[i].t1);
    EXPECT_EQ(w.first_token, words[i].word);
    EXPECT_EQ(w.n_tokens, i == 0 ? 2 : 1);
    EXPECT_STREQ(w.text, words[i].text);
  }
  ASSERT_EQ(transcribe_n_segments(s.get()), 1);
  transcribe_segment g;
  transcribe_segment_init(&g);
  ASSERT_EQ(transcribe_get_segment(s.get(), 0, &g), TRANSCRIBE_OK);
  EXPECT_STREQ(g.text, "Bonjour le monde");
  EXPECT_EQ(g.t0_ms, 0);
  EXPECT_EQ(g.t1_ms, 320);
  EXPECT_EQ(g.n_words, 3);
  EXPECT_EQ(g.n_tokens, 4);
  EXPECT_EQ(s->returned_timestamp_kind, TRANSCRIBE_TIMESTAMPS_TOKEN);
}

// The text survives at every granularity. Levels finer than the one returned are emptied and the
// counts pointing to them become 0, and NONE also zeroes the segment's end time. AUTO resolves to
// token level.
TEST_F(Results, EachGranularityKeepsWhatItAsksFor) {
  struct Case {
    int32_t asked, returned;
    size_t tokens, words;
    int64_t t1;
    int32_t segment_words, segment_tokens, word_tokens;
  };
  // clang-format off
  const Case cases[] = {
      {TRANSCRIBE_TIMESTAMPS_NONE, 0, 0, 0, 0, 0, 0, 0},
      {TRANSCRIBE_TIMESTAMPS_AUTO, 4, 4, 3, 320, 3, 4, 2},
      {TRANSCRIBE_TIMESTAMPS_SEGMENT, 2, 0, 0, 320, 0, 0, 0},
      {TRANSCRIBE_TIMESTAMPS_WORD, 3, 0, 3, 320, 3, 0, 0},
      {TRANSCRIBE_TIMESTAMPS_TOKEN, 4, 4, 3, 320, 3, 4, 2},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    params.timestamps = c.asked;
    ASSERT_EQ(build(kBonjour), 0);
    EXPECT_EQ(s->returned_timestamp_kind, c.returned);
    EXPECT_EQ(s->tokens.size(), c.tokens);
    EXPECT_EQ(s->words.size(), c.words);
    ASSERT_EQ(s->segments.size(), 1u);
    EXPECT_EQ(s->segments[0].text, "Bonjour le monde");
    EXPECT_EQ(s->segments[0].t1_ms, c.t1);
    EXPECT_EQ(s->segments[0].n_words, c.segment_words);
    EXPECT_EQ(s->segments[0].n_tokens, c.segment_tokens);
    // Two of the cases keep no words, so the first one is read only when it exists.
    if (!s->words.empty()) {
      EXPECT_EQ(s->words[0].n_tokens, c.word_tokens);
    }
  }
}

TEST_F(Results, WordOpeningsAndHiddenTokens) {
  struct Case {
    const char* name;
    std::vector<int32_t> ids;
    bool keep;
    const char* text;
    const char* raw;
    std::vector<std::string> words;
  };
  // In the last case the pieces join to " Bon", two spaces and " le", which raw text keeps as
  // three spaces. The full text collapses them, while the double mark remains a word of its own,
  // less one leading space.
  const Case cases[] = {
      {"premier morceau sans marque", {2, 3}, false, "jour le", "jour le", {"jour", "le"}},
      {"la marque seule ouvre un mot", {1, 6, 2}, false, "Bon jour", " Bon jour", {"Bon", "jour"}},
      {"etiquette de langue cachee", {5, 1, 2}, false, "Bonjour", "<en-US> Bonjour", {"Bonjour"}},
      {"etiquette gardee", {5, 1, 2}, true, "<en-US> Bonjour", "<en-US> Bonjour", {"<en-US>", "Bonjour"}},
      {"espaces doubles fusionnes", {1, 13, 3}, false, "Bon le", " Bon   le", {"Bon", " ", "le"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    params.keep_special_tokens = c.keep;
    std::vector<tp::TokenEmission> e;
    for (size_t i = 0; i < c.ids.size(); ++i) e.push_back({c.ids[i], 1.0f, int32_t(i), 1});
    ASSERT_EQ(build(e), 0);
    EXPECT_EQ(s->full_text, c.text);
    EXPECT_EQ(s->raw_text, c.raw);
    std::vector<std::string> words;
    for (const auto& w : s->words) words.push_back(w.text);
    EXPECT_EQ(words, c.words);
  }
  // Nothing kept: no segment, empty texts, kind 0, and still success.
  params.keep_special_tokens = false;
  // A language tag and the unknown token are both hidden. Raw text is empty too, although it shows
  // a hidden tag when some other token is kept.
  ASSERT_EQ(build({{5, 1.0f, 0, 1}, {0, 1.0f, 1, 1}}), 0);
  EXPECT_FALSE(s->results_ready);
  EXPECT_TRUE(s->segments.empty());
  EXPECT_STREQ(transcribe_full_text(s.get()), "");
  EXPECT_STREQ(transcribe_raw_text(s.get()), "");
  ASSERT_EQ(build({}), 0);
  EXPECT_TRUE(s->tokens.empty());
}

TEST_F(Results, ShapeOfTheHiddenTags) {
  const std::pair<int32_t, bool> cases[] = {{5, true},   {7, true},   {8, true}, {9, false}, {10, false},
                                            {11, false}, {12, false}, {0, true}, {1, false}};
  // Two or three letters, a hyphen and a second part such as US, fr or Hant make a hidden tag. A
  // missing second part, four letters in front, a single letter behind or a digit leave the piece
  // visible. Id 0 is hidden without having that shape.
  for (const auto& [id, cache] : cases) EXPECT_EQ(tp::is_hidden_token(tok, id), cache) << kPieces[size_t(id)];
}

TEST(ResultTimes, FrameDurationRoundingAndSpaces) {
  tp::ParakeetHparams hp;
  hp.subsampling_factor = 8;
  hp.hop_length = 160;
  hp.sample_rate = 16000;
  EXPECT_DOUBLE_EQ(tp::frame_ms(hp), 80.0);
  EXPECT_EQ(tp::frames_to_ms(80.0, 3), 240);
  EXPECT_EQ(tp::frames_to_ms(0.5, 1), 1);  // halves away from zero
  EXPECT_EQ(tp::frames_to_ms(0.5, 3), 2);
  // Rounding halves upward would give 0 here, and rounding them to even would give 0 for both 0.5
  // and -0.5.
  EXPECT_EQ(tp::frames_to_ms(0.5, -1), -1);
  // Only runs of the space character shrink, and both ends are trimmed; the tab stays, with one
  // space on each side.
  std::string t = "  a  b \t  c  ";
  tp::collapse_spaces(t);
  EXPECT_EQ(t, "a b \t c");
}
