// Emissions become tokens, words, a segment and texts, read back through the
// library's getters at each timestamp granularity.
#include "arch/parakeet/results.h"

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

// The fixture writes a small vocabulary file, loads it back through the tokenizer's own loader,
// and gives each test default run params. The temporary directory is a member, so the file
// outlives the load.
class Resultats : public ::testing::Test {
 protected:
  void SetUp() override {
    GgufFixture f;
    std::vector<int32_t> types(kPieces.size(), transcribe::TOKEN_TYPE_NORMAL);
    // Only id 0 gets a special type. The language tags are typed as normal pieces, so when a test
    // sees one hidden, its spelling caused it and not its type.
    types[0] = transcribe::TOKEN_TYPE_UNKNOWN;
    transcribe::fixtures::add_sentencepiece_vocab(f, kPieces, types);
    const std::string chemin = dir.file("vocab.gguf");
    f.write(chemin);
    gguf_init_params p{true, nullptr};
    gguf_context* g = gguf_init_from_file(chemin.c_str(), p);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(tok.load(g), 0);
    gguf_free(g);
    // One encoder frame covers 8 * 160 = 1280 samples, which at 16000 Hz is 80 ms. The times
    // expected below are multiples of that.
    hp.subsampling_factor = 8;
    hp.hop_length = 160;
    hp.sample_rate = 16000;
    transcribe_run_params_init(&params);
  }

  // Each call starts from a new session, so nothing from an earlier run can leak into the checks.
  // Text pointers obtained from the previous session must not be read after this.
  int32_t construire(const std::vector<tp::TokenEmission>& e) {
    s = std::make_unique<transcribe_session>();
    return tp::build_results(*s, tok, hp, e, params);
  }

  transcribe::fixtures::TempDir dir;
  transcribe::Tokenizer tok;
  tp::ParakeetHparams hp;
  transcribe_run_params params{};
  std::unique_ptr<transcribe_session> s;
};

// Each entry holds piece id, confidence, first frame and length in frames. The second entry lasts
// two frames and the last one lasts none, which covers a long token and an empty span.
const std::vector<tp::TokenEmission> kBonjour = {{1, 0.9f, 0, 1}, {2, 0.8f, 1, 2}, {3, 0.7f, 3, 1}, {4, 0.6f, 4, 0}};

}  // namespace

TEST_F(Resultats, MotsTempsEtTexteAuNiveauDuJeton) {
  ASSERT_EQ(construire(kBonjour), 0);
  EXPECT_EQ(std::string(transcribe_full_text(s.get())), "Bonjour le monde");
  ASSERT_EQ(transcribe_n_tokens(s.get()), 4);
  // Tokens and words share this struct: for a token `mot` is the index of its word, for a word it
  // is the index of its first token.
  struct Attendu {
    int64_t t0, t1;
    int32_t mot;
    const char* texte;
  };
  // "jour" starts at frame 1 and lasts 2, giving 1 * 80 = 80 and (1 + 2) * 80 = 240. "monde" has
  // length 0, so both its ends are 4 * 80 = 320. Token texts keep the leading space that word
  // texts lose.
  const Attendu jetons[] = {{0, 80, 0, " Bon"}, {80, 240, 0, "jour"}, {240, 320, 1, " le"}, {320, 320, 2, " monde"}};
  for (int i = 0; i < 4; ++i) {
    transcribe_token t;
    transcribe_token_init(&t);
    ASSERT_EQ(transcribe_get_token(s.get(), i, &t), TRANSCRIBE_OK);
    EXPECT_EQ(t.t0_ms, jetons[i].t0) << i;
    EXPECT_EQ(t.t1_ms, jetons[i].t1) << i;
    EXPECT_EQ(t.word, jetons[i].mot) << i;
    EXPECT_STREQ(t.text, jetons[i].texte) << i;
    EXPECT_FLOAT_EQ(t.confidence, kBonjour[size_t(i)].confidence);
  }
  ASSERT_EQ(transcribe_n_words(s.get()), 3);
  // A word runs from the start of its first token to the end of its last: "Bonjour" joins 0-80 and
  // 80-240 into 0-240.
  const Attendu mots[] = {{0, 240, 0, "Bonjour"}, {240, 320, 2, "le"}, {320, 320, 3, "monde"}};
  for (int i = 0; i < 3; ++i) {
    transcribe_word w;
    transcribe_word_init(&w);
    ASSERT_EQ(transcribe_get_word(s.get(), i, &w), TRANSCRIBE_OK);
    EXPECT_EQ(w.t0_ms, mots[i].t0);
    EXPECT_EQ(w.t1_ms, mots[i].t1);
    EXPECT_EQ(w.first_token, mots[i].mot);
    EXPECT_EQ(w.n_tokens, i == 0 ? 2 : 1);
    EXPECT_STREQ(w.text, mots[i].texte);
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

// The text is the same at each granularity; what changes is which lists are kept, and the counts
// inside segments and words drop to 0 when the list they refer to is absent.
TEST_F(Resultats, ChaqueGranulariteGardeCeQuElleDemande) {
  struct Cas {
    int32_t demande, rendu;
    size_t jetons, mots;
    int64_t t1;
    int32_t mots_du_segment, jetons_du_segment, jetons_du_mot;
  };
  // clang-format off
  const Cas cas[] = {
      {TRANSCRIBE_TIMESTAMPS_NONE, 0, 0, 0, 0, 0, 0, 0},
      {TRANSCRIBE_TIMESTAMPS_AUTO, 4, 4, 3, 320, 3, 4, 2},
      {TRANSCRIBE_TIMESTAMPS_SEGMENT, 2, 0, 0, 320, 0, 0, 0},
      {TRANSCRIBE_TIMESTAMPS_WORD, 3, 0, 3, 320, 3, 0, 0},
      {TRANSCRIBE_TIMESTAMPS_TOKEN, 4, 4, 3, 320, 3, 4, 2},
  };
  // clang-format on
  for (const auto& c : cas) {
    SCOPED_TRACE(c.demande);
    params.timestamps = c.demande;
    ASSERT_EQ(construire(kBonjour), 0);
    EXPECT_EQ(s->returned_timestamp_kind, c.rendu);
    EXPECT_EQ(s->tokens.size(), c.jetons);
    EXPECT_EQ(s->words.size(), c.mots);
    ASSERT_EQ(s->segments.size(), 1u);
    EXPECT_EQ(s->segments[0].text, "Bonjour le monde");
    EXPECT_EQ(s->segments[0].t1_ms, c.t1);
    EXPECT_EQ(s->segments[0].n_words, c.mots_du_segment);
    EXPECT_EQ(s->segments[0].n_tokens, c.jetons_du_segment);
    // The words list is empty for the NONE and SEGMENT cases, so the first word may only be read
    // behind this test.
    if (!s->words.empty()) {
      EXPECT_EQ(s->words[0].n_tokens, c.jetons_du_mot);
    }
  }
}

TEST_F(Resultats, OuvertureDesMotsEtJetonsCaches) {
  struct Cas {
    const char* nom;
    std::vector<int32_t> ids;
    bool garder;
    const char* texte;
    const char* brut;
    std::vector<std::string> mots;
  };
  // In the last case the raw text joins " Bon", two spaces and " le", so three spaces stand in a
  // row; the full text merges them into one, while the word made of the double marker keeps one
  // space.
  const Cas cas[] = {
      {"premier morceau sans marque", {2, 3}, false, "jour le", "jour le", {"jour", "le"}},
      {"la marque seule ouvre un mot", {1, 6, 2}, false, "Bon jour", " Bon jour", {"Bon", "jour"}},
      {"etiquette de langue cachee", {5, 1, 2}, false, "Bonjour", "<en-US> Bonjour", {"Bonjour"}},
      {"etiquette gardee", {5, 1, 2}, true, "<en-US> Bonjour", "<en-US> Bonjour", {"<en-US>", "Bonjour"}},
      {"espaces doubles fusionnes", {1, 13, 3}, false, "Bon le", " Bon   le", {"Bon", " ", "le"}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    params.keep_special_tokens = c.garder;
    std::vector<tp::TokenEmission> e;
    for (size_t i = 0; i < c.ids.size(); ++i) e.push_back({c.ids[i], 1.0f, int32_t(i), 1});
    ASSERT_EQ(construire(e), 0);
    EXPECT_EQ(s->full_text, c.texte);
    EXPECT_EQ(s->raw_text, c.brut);
    std::vector<std::string> mots;
    for (const auto& w : s->words) mots.push_back(w.text);
    EXPECT_EQ(mots, c.mots);
  }
  // Nothing kept: no segment, empty texts, kind 0, and still success.
  params.keep_special_tokens = false;
  ASSERT_EQ(construire({{5, 1.0f, 0, 1}, {0, 1.0f, 1, 1}}), 0);
  // A run whose tokens are all hidden succeeds without results, so a caller has to look at this
  // flag and not only at the returned status.
  EXPECT_FALSE(s->results_ready);
  EXPECT_TRUE(s->segments.empty());
  EXPECT_STREQ(transcribe_full_text(s.get()), "");
  EXPECT_STREQ(transcribe_raw_text(s.get()), "");
  ASSERT_EQ(construire({}), 0);
  EXPECT_TRUE(s->tokens.empty());
}

// A tag is hidden when it has a language of two or three letters, a hyphen and a region of
// letters. "<en>" lacks the region, "<abcd-EF>" has too long a language, "<en-U>" too short a
// region and "<en-US5>" a digit. Id 0 is hidden through its type.
TEST_F(Resultats, FormeDesEtiquettesCachees) {
  const std::pair<int32_t, bool> cas[] = {{5, true},   {7, true},   {8, true}, {9, false}, {10, false},
                                          {11, false}, {12, false}, {0, true}, {1, false}};
  for (const auto& [id, cache] : cas) EXPECT_EQ(tp::is_hidden_token(tok, id), cache) << kPieces[size_t(id)];
}

TEST(TempsDesResultats, DureeDeTrameArrondiEtEspaces) {
  tp::ParakeetHparams hp;
  hp.subsampling_factor = 8;
  hp.hop_length = 160;
  hp.sample_rate = 16000;
  EXPECT_DOUBLE_EQ(tp::frame_ms(hp), 80.0);
  EXPECT_EQ(tp::frames_to_ms(80.0, 3), 240);
  EXPECT_EQ(tp::frames_to_ms(0.5, 1), 1);  // halves away from zero
  EXPECT_EQ(tp::frames_to_ms(0.5, 3), 2);
  EXPECT_EQ(tp::frames_to_ms(0.5, -1), -1);
  // The tab is not a space, so it splits the run around it: the single space before it stays and
  // the two after it become one.
  std::string t = "  a  b \t  c  ";
  tp::collapse_spaces(t);
  EXPECT_EQ(t, "a b \t c");
}
