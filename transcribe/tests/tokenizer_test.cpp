// The tokenizer: loading the tokenizer.ggml.* keys, decoding ids, encoding
// terms, and finding control tokens in prompting text.
#include "tests/fixtures/gguf_fixture.h"
#include "tests/fixtures/log_capture.h"
#include "tokenizer.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using transcribe::Tokenizer;
using namespace transcribe::fixtures;
namespace unicode = transcribe::unicode;

namespace {

// Builds small GGUF vocabularies in memory, loads them through the tokenizer and checks loading,
// decoding, encoding and the search for control tokens, then the UTF-8 helpers by themselves. The
// fixture is serialised to bytes, parsed by gguf and passed to Tokenizer::load, so the tests go
// through the real key reading. A piece's id is its position in the list given to the fixture, and
// the numbers in the tables below are those positions.
const std::string W = "\xE2\x96\x81";  // word-start mark

// Frees the context on every way out of load_from. It is meant to stay a local: a copy would free
// the same context twice.
struct GgufHandle {
  gguf_context* ctx = nullptr;
  ~GgufHandle() {
    if (ctx != nullptr) gguf_free(ctx);
  }
};

// Both the byte buffer and the gguf context are gone when this returns, while the tests go on
// using the tokenizer, so load must keep nothing that points into them. A fixture that does not
// parse throws instead of returning a status, so it cannot pass for a refusal the test expects.
transcribe_status load_from(const GgufFixture& f, Tokenizer& tok) {
  const std::vector<uint8_t> bytes = f.bytes();
  GgufHandle h;
  h.ctx = gguf_init_from_buffer(bytes.data(), bytes.size(), {true, nullptr});
  if (h.ctx == nullptr) throw std::runtime_error("fixture did not parse");
  return tok.load(h.ctx);
}

// Gives a loaded tokenizer or throws, as gtest's ASSERT macros cannot be used in a function that
// returns a value. `more` runs after the basic vocabulary is written, so it can add keys or
// replace them, such as the model kind.
Tokenizer make(const std::vector<std::string>& pieces, const std::vector<int32_t>& types = {},
               const std::function<void(GgufFixture&)>& more = {}) {
  GgufFixture f;
  add_sentencepiece_vocab(f, pieces, types);
  if (more) more(f);
  Tokenizer tok;
  if (load_from(f, tok) != TRANSCRIBE_OK) throw std::runtime_error("vocabulary did not load");
  return tok;
}

}  // namespace

TEST(Tokenizer, LoadReadsEveryKey) {
  GgufFixture f;
  add_sentencepiece_vocab(f, {"<unk>", W + "a", "b", W + "a"}, {2, 1, 1, 1});
  // The special ids are stored here as u32 for one and i32 for the others: both integer types are
  // accepted.
  f.set_f32_array("tokenizer.ggml.scores", {0.f, -1.f, -2.f, -3.f})
      .set_str_array("tokenizer.ggml.merges", {"a b", "ab c d"})
      .set_u32("tokenizer.ggml.bos_token_id", 1)
      .set_i32("tokenizer.ggml.eos_token_id", 2)
      .set_i32("tokenizer.ggml.blank_token_id", 3);
  Tokenizer tok;
  ASSERT_EQ(load_from(f, tok), TRANSCRIBE_OK);
  EXPECT_EQ(tok.size(), 4u);
  EXPECT_EQ(tok.kind(), transcribe::TOKENIZER_SENTENCEPIECE);
  EXPECT_EQ(tok.pre_name(), "qwen2");
  EXPECT_EQ(tok.token_to_id(W + "a"), 1);  // the lower id of a repeated piece
  EXPECT_EQ(tok.token_to_id("zz"), -1);
  EXPECT_EQ(tok.merge_rank("a", "b"), 0);
  EXPECT_EQ(tok.merge_rank("ab", "c d"), 1);  // split at the first space
  EXPECT_EQ(tok.scores().size(), 4u);
  // Piece 0 has type 2, yet the id stays -1: it is read from its own key and not derived from the
  // types.
  EXPECT_EQ(tok.unknown_id(), -1);
  EXPECT_EQ(tok.bos_id(), 1);
  EXPECT_EQ(tok.eos_id(), 2);
  EXPECT_EQ(tok.blank_id(), 3);
}

TEST(Tokenizer, LoadRefusesMissingMistypedAndInconsistentKeys) {
  LogCapture log;
  // Each row starts from a valid vocabulary of three pieces and changes one key, so the status can
  // only come from that key.
  const struct {
    const char* what;
    std::function<void(GgufFixture&)> change;
    transcribe_status want;
  } cases[] = {
      {"model missing", [](GgufFixture& f) { f.remove("tokenizer.ggml.model"); }, TRANSCRIBE_ERR_GGUF},
      {"model mistyped", [](GgufFixture& f) { f.set_u32("tokenizer.ggml.model", 1); }, TRANSCRIBE_ERR_GGUF},
      {"model unknown", [](GgufFixture& f) { f.set_str("tokenizer.ggml.model", "wordpiece"); },
       TRANSCRIBE_ERR_NOT_IMPLEMENTED},
      {"pre mistyped", [](GgufFixture& f) { f.set_i32("tokenizer.ggml.pre", 1); }, TRANSCRIBE_ERR_GGUF},
      {"tokens missing", [](GgufFixture& f) { f.remove("tokenizer.ggml.tokens"); }, TRANSCRIBE_ERR_GGUF},
      {"tokens empty", [](GgufFixture& f) { f.set_str_array("tokenizer.ggml.tokens", {}); }, TRANSCRIBE_ERR_GGUF},
      {"tokens of ints",
       [](GgufFixture& f) {
         f.set_i32_array("tokenizer.ggml.tokens", {1, 2});
       },
       TRANSCRIBE_ERR_GGUF},
      {"scores short",
       [](GgufFixture& f) {
         // Two scores for three pieces would leave id 2 without one, so the whole load is refused.
         // The same goes for four types further down.
         f.set_f32_array("tokenizer.ggml.scores", {0.f, 0.f});
       },
       TRANSCRIBE_ERR_GGUF},
      {"scores of ints",
       [](GgufFixture& f) {
         f.set_i32_array("tokenizer.ggml.scores", {0, 0, 0});
       },
       TRANSCRIBE_ERR_GGUF},
      {"types long",
       [](GgufFixture& f) {
         f.set_i32_array("tokenizer.ggml.token_type", {1, 1, 1, 1});
       },
       TRANSCRIBE_ERR_GGUF},
      {"types of u32",
       [](GgufFixture& f) {
         // The count is right, so only the element type is at fault: types must be i32, although
         // the special ids may be u32.
         f.set_u32_array("tokenizer.ggml.token_type", {1, 1, 1});
       },
       TRANSCRIBE_ERR_GGUF},
      {"merges mistyped", [](GgufFixture& f) { f.set_i32_array("tokenizer.ggml.merges", {1}); }, TRANSCRIBE_ERR_GGUF},
      {"merge without space",
       [](GgufFixture& f) {
         // The good merge comes first so that the message below has to report the position of the
         // bad one, 1.
         f.set_str_array("tokenizer.ggml.merges", {"a b", "ab"});
       },
       TRANSCRIBE_ERR_GGUF},
      {"merge with only a leading space", [](GgufFixture& f) { f.set_str_array("tokenizer.ggml.merges", {" ab"}); },
       TRANSCRIBE_ERR_GGUF},
      {"unknown id mistyped", [](GgufFixture& f) { f.set_f32("tokenizer.ggml.unknown_token_id", 0.f); },
       TRANSCRIBE_ERR_GGUF},
      {"eos id of i64", [](GgufFixture& f) { f.set_i64("tokenizer.ggml.eos_token_id", 1); }, TRANSCRIBE_ERR_GGUF},
      {"gpt2 kind", [](GgufFixture& f) { f.set_str("tokenizer.ggml.model", "gpt2"); }, TRANSCRIBE_OK},
      {"char kind", [](GgufFixture& f) { f.set_str("tokenizer.ggml.model", "char"); }, TRANSCRIBE_OK},
      {"bpe kind", [](GgufFixture& f) { f.set_str("tokenizer.ggml.model", "bpe"); }, TRANSCRIBE_OK},
  };
  for (const auto& c : cases) {
    GgufFixture f;
    add_sentencepiece_vocab(f, {"a", "b", "ab"}, {1, 1, 1});
    c.change(f);
    Tokenizer tok;
    EXPECT_EQ(load_from(f, tok), c.want) << c.what;
  }
  // For \" ab\" the only space is at the start and would leave an empty left half, so it is
  // reported like a merge without a space.
  EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_ERROR, "tokenizer.load: merge 1 has no space separator: \"ab\""))
      << log.dump();
  EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_ERROR, "tokenizer.load: merge 0 has no space separator: \" ab\""));
  Tokenizer none;
  EXPECT_EQ(none.load(nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
}

TEST(Tokenizer, DecodesPiecesBytesAndWordStarts) {
  // A byte piece needs exactly two hex digits between \"<0x\" and \">\", and lower case will do:
  // id 4 is a line feed, while ids 5 and 6 have a wrong digit or one too many and come out as
  // plain text.
  const Tokenizer tok = make({"<unk>", W + "Bon", "jour", "<0x41>", "<0x0a>", "<0x4G>", "<0x411>", W + W, "<0xe9>"});
  const struct {
    std::vector<int32_t> ids;
    std::string want;
  } cases[] = {
      {{1, 2}, " Bonjour"},
      {{3}, "A"},
      {{4}, "\n"},
      {{5, 6}, "<0x4G><0x411>"},
      {{7}, "  "},
      {{-1, 9, 100}, ""},
      {{2, -1, 3}, "jourA"},
      {{8}, "\xE9"},  // a lone byte, copied as is
      {{}, ""},
  };
  // Id 9 is the first past the nine pieces. Ids out of range add nothing and do not stop the rest,
  // so {2, -1, 3} still gives \"jourA\". The space from a leading word-start mark is kept.
  for (const auto& c : cases) EXPECT_EQ(tok.decode(c.ids), c.want) << ::testing::PrintToString(c.ids);
  // A null pointer gives an empty string even with a count of 3.
  EXPECT_EQ(tok.decode(nullptr, 3), "");
}

TEST(Tokenizer, DecodesByteLevelAndCharacterVocabularies) {
  // GPT-2 byte-level: U+0120 stands for the space, U+010A for the line feed
  const Tokenizer gpt2 = make({"\xC4\xA0"
                               "hi",
                               "\xC4\x8A", "caf\xC3\xA9", "\xE2\x82\xAC"},
                              {}, [](GgufFixture& f) { f.set_str("tokenizer.ggml.model", "gpt2"); });
  EXPECT_EQ(gpt2.decode(std::vector<int32_t>{0, 1}), " hi\n");
  EXPECT_EQ(gpt2.decode(std::vector<int32_t>{2}), "caf\xE9");       // é (U+00E9) stands for byte 0xE9
  EXPECT_EQ(gpt2.decode(std::vector<int32_t>{3}), "\xE2\x82\xAC");  // no byte has U+20AC: copied
  const Tokenizer chars = make({"a", W, "b"}, {}, [](GgufFixture& f) { f.set_str("tokenizer.ggml.model", "char"); });
  // In this kind the word-start mark is ordinary text; a SentencePiece vocabulary would turn the
  // same ids into \"a b\".
  EXPECT_EQ(chars.decode(std::vector<int32_t>{0, 1, 2}), "a" + W + "b");
}

TEST(Tokenizer, PieceAndTypeQueries) {
  // The three marks of a special token are set apart on purpose: \"<unk>\" has the normal type,
  // the unknown id points at \"a\", and only id 1 has the control type.
  const Tokenizer tok = make({"<unk>", "<|ctl|>", "a", "<unk>"}, {1, 3, 1, 1},
                             [](GgufFixture& f) { f.set_i32("tokenizer.ggml.unknown_token_id", 2); });
  // Ids out of range on both sides refer to one shared empty string, so the returned reference
  // stays valid after the call.
  EXPECT_EQ(&tok.piece(-1), &tok.piece(4));
  EXPECT_EQ(tok.piece(-1), "");
  EXPECT_EQ(tok.piece(2), "a");
  EXPECT_TRUE(tok.is_control_type(1));
  EXPECT_FALSE(tok.is_control_type(4));
  // This query looks at the type alone, which is 1 here, whereas is_special also looks at the
  // piece's text and the unknown id.
  EXPECT_FALSE(tok.is_unknown_type(0));
  EXPECT_TRUE(tok.is_special(0));  // its piece is "<unk>"
  EXPECT_TRUE(tok.is_special(1));  // control
  EXPECT_TRUE(tok.is_special(2));  // the unknown id
  EXPECT_TRUE(tok.is_special(3));
  EXPECT_FALSE(tok.is_special(-1));
  EXPECT_FALSE(tok.is_special(4));
  const Tokenizer typed = make({"x", "y"}, {2, 1});
  EXPECT_TRUE(typed.is_unknown_type(0));
  // Type 2 is enough without a key or the \"<unk>\" spelling.
  EXPECT_TRUE(typed.is_special(0));
  EXPECT_FALSE(typed.is_special(1));
}

TEST(Tokenizer, EncodesTermsByGreedyMerging) {
  // ids: 0 <unk>, then pieces; lower ids win merges
  const Tokenizer tok = make({"<unk>", W, "a", "b", W + "a", "ab", W + "ab", ".", "f", "i", "A", "<|ctl|>", "c"},
                             {2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 1});
  const struct {
    std::string text;
    bool collapse;
    std::vector<int32_t> want;
  } cases[] = {
      {"ab", true, {6}},              // ▁a (4) merges first, then ▁a+b = ▁ab (6)
      {"a b", true, {4, 1, 3}},       // ▁a ▁ b: "▁b" is no piece
      {"  a\tb  ", true, {4, 1, 3}},  // collapsed to "a b"
      {"  a\tb  ", false, {1, 1, 4, 1, 3, 1, 1}},
      {"\xE2\x80\xA6", true, {1, 7, 7, 7}},  // ellipsis → "..."
      {"...", true, {1, 7, 7, 7}},
      {"\xEF\xAC\x81", true, {1, 8, 9}},  // ﬁ → "fi"
      {"fi", true, {1, 8, 9}},
      {"\xEF\xBC\xA1", true, {1, 10}},  // fullwidth A
      {"a\xC2\xA0"
       "b",
       true,
       {4, 1, 3}},           // no-break space
      {"zz", true, {1, 0}},  // two uncovered characters: one unknown
      {"z\xC3\xA9z", true, {1, 0}},
      {"zc", true, {1, 0, 12}},
      {"   ", true, {}},
      {"", true, {}},
  };
  for (const auto& c : cases) {
    // The stale 99 shows that encode clears the output before it writes.
    std::vector<int32_t> ids{99};
    // Without collapsing, each space or tab becomes a mark, and one more is put in front. For \"
    // a\\tb  \" that makes three marks before a: the last merges into ▁a (4), leaving 1, 1, 4,
    // then 1, 3 and two closing marks.
    EXPECT_EQ(tok.encode(c.text, ids, 0, -1, c.collapse), TRANSCRIBE_OK) << c.text;
    EXPECT_EQ(ids, c.want) << "text \"" << c.text << "\" collapse " << c.collapse;
  }
  // the id range limits the pieces: without ids 4..6, ▁ and a stay apart
  std::vector<int32_t> ids;
  // The upper end is exclusive: were id 4 allowed, ▁a would have merged as it does above. Id 3 is
  // still used for b.
  EXPECT_EQ(tok.encode("ab", ids, 0, 4), TRANSCRIBE_OK);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
  // a control piece is never produced
  EXPECT_EQ(tok.encode("<|ctl|>", ids), TRANSCRIBE_OK);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 11), 0);
}

TEST(Tokenizer, EncodeNeedsSentencePieceAndAnUnknownToken) {
  std::vector<int32_t> ids{5};
  const Tokenizer no_unk = make({W, "a"});
  // Refused although both ▁ and a have pieces, so the unknown token is required whether or not the
  // text needs it. The old content of ids is cleared even on this error.
  EXPECT_EQ(no_unk.encode("a", ids), TRANSCRIBE_ERR_GGUF);
  EXPECT_TRUE(ids.empty());
  const Tokenizer by_key = make({W, "a"}, {}, [](GgufFixture& f) { f.set_u32("tokenizer.ggml.unknown_token_id", 0); });
  EXPECT_EQ(by_key.encode("az", ids), TRANSCRIBE_OK);
  // ▁ and a stay apart because \"▁a\" is not a piece; z has none and takes the unknown id.
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 0}));  // ▁ is piece 0 and also the unknown id
  const Tokenizer gpt2 = make({"a"}, {}, [](GgufFixture& f) { f.set_str("tokenizer.ggml.model", "gpt2"); });
  EXPECT_EQ(gpt2.encode("a", ids), TRANSCRIBE_ERR_NOT_IMPLEMENTED);
}

TEST(Tokenizer, RejectsControlTokensInPromptingText) {
  LogCapture log;
  // Typed as control in the vocabulary, so its length alone keeps it from being found.
  const std::string long_span = "<" + std::string(47, 'x') + ">";  // 49 bytes
  const Tokenizer tok = make({"<unk>", "<|en|>", "<s>", "</s>", "<b>", "[CTL]", "[ok]", long_span},
                             {2, 1, 1, 1, 1, 3, 1, 3}, [](GgufFixture& f) {
                               // \"<s>\" and \"</s>\" have the normal type and no pipes, so these
                               // two ids are what makes them control tokens. \"<b>\" looks alike
                               // but has no such id and is accepted.
                               f.set_i32("tokenizer.ggml.bos_token_id", 2);
                               f.set_i32("tokenizer.ggml.eos_token_id", 3);
                             });
  const struct {
    std::string text;
    int want;
  } cases[] = {
      {"say <|en|> now", 1},  // pipes: control whatever its type
      {"<s>", 1},             // BOS
      {"x</s>", 1},           // EOS
      {"a [CTL] b", 1},       // control type
      {"<b> and [ok]", 0},    // normal pieces
      {"<|fr|>", 0},          // not in the vocabulary
      {"< <|en|>", 1},        // the first "<" finds no piece; the scan goes on
      {long_span, 0},         // too long to be looked up
      {"no brackets", 0},
      {"<unclosed", 0},
  };
  // 1 means the text is refused, 0 that it may be used.
  for (const auto& c : cases)
    EXPECT_EQ(transcribe::reject_control_tokens(tok, c.text.c_str(), "prompt"), c.want) << c.text;
  EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_ERROR,
                            "prompt contains the control token \"<|en|>\" (id 1); control tokens are not accepted "
                            "in prompting text"));
  // A missing prompt is accepted without reading it.
  EXPECT_EQ(transcribe::reject_control_tokens(tok, nullptr, "prompt"), 0);
}

TEST(Unicode, Utf8Helpers) {
  EXPECT_EQ(unicode::utf8_char_length(0x41), 1);
  // The length comes from the lead byte alone and is never zero or an error: a stray continuation
  // byte counts as 1 and 0xFF as 4. A caller must still check that so many bytes remain.
  // utf8_next_codepoint is stricter and throws on 0x80.
  EXPECT_EQ(unicode::utf8_char_length(0x80), 1);
  EXPECT_EQ(unicode::utf8_char_length(0xC3), 2);
  EXPECT_EQ(unicode::utf8_char_length(0xE2), 3);
  EXPECT_EQ(unicode::utf8_char_length(0xF0), 4);
  EXPECT_EQ(unicode::utf8_char_length(0xFF), 4);

  EXPECT_EQ(unicode::codepoint_to_utf8(0x41), "A");
  EXPECT_EQ(unicode::codepoint_to_utf8(0xE9), "\xC3\xA9");
  EXPECT_EQ(unicode::codepoint_to_utf8(0x2581), W);
  EXPECT_EQ(unicode::codepoint_to_utf8(0x1F600), "\xF0\x9F\x98\x80");
  // The first value past the last Unicode code point, 0x10FFFF.
  EXPECT_THROW(unicode::codepoint_to_utf8(0x110000), std::invalid_argument);

  // next is where pos must stand afterwards: for é followed by x it is 2, at the x, so calls can
  // be chained along a string.
  const struct {
    std::string s;
    uint32_t cp;
    size_t next;
  } ok[] = {{"A", 0x41, 1},
            {"\xC3\xA9x", 0xE9, 2},
            {W, 0x2581, 3},
            {"\xF0\x9F\x98\x80", 0x1F600, 4},
            {"\xC0\x80", 0, 2}};  // overlong forms are accepted
  for (const auto& c : ok) {
    size_t pos = 0;
    EXPECT_EQ(unicode::utf8_next_codepoint(c.s, pos), c.cp);
    EXPECT_EQ(pos, c.next);
  }
  // The 4-byte case has all four bytes but ends in \"A\", so a length check alone would miss it.
  // Its literal is split because a \\x escape takes every hex digit after it and would swallow the
  // A.
  const struct {
    std::string s;
    const char* message;
  } bad[] = {{"\xC3", "transcribe::unicode: malformed UTF-8 (2-byte)"},
             {"\xE2\x96", "transcribe::unicode: malformed UTF-8 (3-byte)"},
             {"\xF0\x9F\x98"
              "A",
              "transcribe::unicode: malformed UTF-8 (4-byte)"},
             {"\x80", "transcribe::unicode: malformed UTF-8 lead byte"},
             {"\xF8\x80", "transcribe::unicode: malformed UTF-8 lead byte"}};
  for (const auto& c : bad) {
    size_t pos = 0;
    // Caught by hand, since EXPECT_THROW would check the type but not the message.
    try {
      unicode::utf8_next_codepoint(c.s, pos);
      ADD_FAILURE() << "no error for " << ::testing::PrintToString(c.s);
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }

  EXPECT_EQ(unicode::byte_level_char_to_byte("A"), 'A');
  // GPT-2's table keeps printable bytes as themselves and numbers the 68 others upwards from
  // U+0100 in byte order. Bytes 0 to 32 come first, so byte 32 is 0x100 + 32 = U+0120; byte 173 is
  // the 68th and gets 0x100 + 67 = U+0143.
  EXPECT_EQ(unicode::byte_level_char_to_byte("\xC4\xA0"), 32);   // U+0120
  EXPECT_EQ(unicode::byte_level_char_to_byte("\xC4\x80"), 0);    // U+0100
  EXPECT_EQ(unicode::byte_level_char_to_byte("\xC5\x83"), 173);  // U+0143, the last one
  EXPECT_EQ(unicode::byte_level_char_to_byte("\xC5\x84"), -1);
  // Exactly one character is expected, so two or none give -1. So does the cut-off sequence below,
  // which utf8_next_codepoint would answer with an exception.
  EXPECT_EQ(unicode::byte_level_char_to_byte("AB"), -1);
  EXPECT_EQ(unicode::byte_level_char_to_byte(""), -1);
  EXPECT_EQ(unicode::byte_level_char_to_byte("\xC3"), -1);
}
