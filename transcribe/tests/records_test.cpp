// The interface's records: their layout is a contract with callers built
// against other versions, and the initialisers give the documented defaults.
#include "transcribe.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

// Pins the size and field offsets of the interface's records at compile time, then tests what the
// initialisers, the status texts and the extension check return. A field that moves stops the
// build, so a layout break shows before a test can run. The run-time tests hand the initialisers
// memory already filled with a marker byte, so a zero found afterwards was written and not merely
// left there. Records with all-zero defaults share one template, while the run parameters, which
// have a default of -1, are tested field by field.
#define PIN(T, F, OFF) static_assert(offsetof(T, F) == OFF, #T "." #F)

static_assert(sizeof(transcribe_model_load_params) == 32);
PIN(transcribe_model_load_params, struct_size, 0);
PIN(transcribe_model_load_params, backend, 8);
PIN(transcribe_model_load_params, device, 16);
PIN(transcribe_model_load_params, no_mmap, 24);

static_assert(sizeof(transcribe_session_params) == 24);
PIN(transcribe_session_params, n_threads, 8);
PIN(transcribe_session_params, flash_attn, 12);
PIN(transcribe_session_params, n_ctx, 16);

// The offsets suppose 8-byte pointers: language and target_language are pointers and lie 8 bytes
// apart. Their alignment also explains why language starts at 32 and not at 28, right after
// diarize at 24.
static_assert(sizeof(transcribe_run_params) == 104);
PIN(transcribe_run_params, task, 8);
PIN(transcribe_run_params, timestamps, 12);
PIN(transcribe_run_params, pnc, 16);
PIN(transcribe_run_params, itn, 20);
PIN(transcribe_run_params, diarize, 24);
PIN(transcribe_run_params, language, 32);
PIN(transcribe_run_params, target_language, 40);
PIN(transcribe_run_params, keep_special_tokens, 48);
PIN(transcribe_run_params, ext, 56);
PIN(transcribe_run_params, int_option, 64);
PIN(transcribe_run_params, vocabulary, 72);
PIN(transcribe_run_params, n_vocabulary, 80);
PIN(transcribe_run_params, prompt, 88);
PIN(transcribe_run_params, prefix, 96);

static_assert(sizeof(transcribe_timings) == 24);
PIN(transcribe_timings, load_ms, 8);
PIN(transcribe_timings, frontend_ms, 12);
PIN(transcribe_timings, encode_ms, 16);
PIN(transcribe_timings, decode_ms, 20);

static_assert(sizeof(transcribe_segment) == 56);
PIN(transcribe_segment, t0_ms, 8);
PIN(transcribe_segment, t1_ms, 16);
PIN(transcribe_segment, first_word, 24);
PIN(transcribe_segment, n_words, 28);
PIN(transcribe_segment, first_token, 32);
PIN(transcribe_segment, n_tokens, 36);
PIN(transcribe_segment, text, 40);
PIN(transcribe_segment, speaker, 48);

static_assert(sizeof(transcribe_word) == 48);
PIN(transcribe_word, t0_ms, 8);
PIN(transcribe_word, t1_ms, 16);
PIN(transcribe_word, segment, 24);
PIN(transcribe_word, first_token, 28);
PIN(transcribe_word, n_tokens, 32);
// The slot from 36 to 39, between n_tokens and the pointer at 40, is a named field and not silent
// padding, so its place is pinned like the others.
PIN(transcribe_word, reserved, 36);
PIN(transcribe_word, text, 40);

static_assert(sizeof(transcribe_token) == 48);
PIN(transcribe_token, id, 8);
PIN(transcribe_token, confidence, 12);
PIN(transcribe_token, t0_ms, 16);
PIN(transcribe_token, t1_ms, 24);
PIN(transcribe_token, segment, 32);
PIN(transcribe_token, word, 36);
PIN(transcribe_token, text, 40);

static_assert(sizeof(transcribe_speaker_segment) == 32);
PIN(transcribe_speaker_segment, t0_ms, 8);
PIN(transcribe_speaker_segment, t1_ms, 16);
PIN(transcribe_speaker_segment, speaker, 24);
PIN(transcribe_speaker_segment, score, 28);

static_assert(sizeof(transcribe_ext_header) == 16);
PIN(transcribe_ext_header, kind, 8);

namespace {

// Fills a record with a marker byte, runs its initialiser, and checks that
// every byte after struct_size is zero except the named ones.
template <typename T>
void expect_zero_after_size(void (*init)(T*), const char* what) {
  T rec;
  std::memset(static_cast<void*>(&rec), 0xAB, sizeof rec);
  init(&rec);
  EXPECT_EQ(rec.struct_size, sizeof(T)) << what;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&rec);
  // Starts at 8 because struct_size fills the first eight bytes. The loop reads raw bytes, so
  // padding between fields must be zero too: an initialiser that set fields one by one could leave
  // 0xAB in a gap and fail here. It takes no list of exceptions, so a record with a non-zero
  // default needs a test of its own.
  for (size_t i = 8; i < sizeof(T); ++i) EXPECT_EQ(bytes[i], 0) << what << " byte " << i;
  init(nullptr);  // must not crash
}

}  // namespace

TEST(Records, InitialisersWriteSizeAndZeroDefaults) {
  expect_zero_after_size(&transcribe_model_load_params_init, "load params");
  expect_zero_after_size(&transcribe_session_params_init, "session params");
  expect_zero_after_size(&transcribe_timings_init, "timings");
  expect_zero_after_size(&transcribe_segment_init, "segment");
  expect_zero_after_size(&transcribe_word_init, "word");
  expect_zero_after_size(&transcribe_token_init, "token");
  expect_zero_after_size(&transcribe_speaker_segment_init, "speaker segment");
}

TEST(Records, RunParamsDefaultToAutoTimestampsAndNoIntOption) {
  // int_option defaults to -1, whose bytes are not zero, so this record would fail the byte loop
  // at byte 64. Checking by field covers the values but not the padding.
  transcribe_run_params p;
  std::memset(static_cast<void*>(&p), 0xAB, sizeof p);
  transcribe_run_params_init(&p);
  EXPECT_EQ(p.struct_size, 104u);
  EXPECT_EQ(p.timestamps, TRANSCRIBE_TIMESTAMPS_AUTO);
  EXPECT_EQ(p.int_option, -1);
  EXPECT_EQ(p.task, 0);
  EXPECT_EQ(p.pnc, 0);
  EXPECT_EQ(p.itn, 0);
  EXPECT_EQ(p.diarize, 0);
  EXPECT_EQ(p.language, nullptr);
  EXPECT_EQ(p.target_language, nullptr);
  EXPECT_EQ(p.keep_special_tokens, 0);
  EXPECT_EQ(p.ext, nullptr);
  EXPECT_EQ(p.vocabulary, nullptr);
  EXPECT_EQ(p.n_vocabulary, 0);
  EXPECT_EQ(p.prompt, nullptr);
  EXPECT_EQ(p.prefix, nullptr);
  transcribe_run_params_init(nullptr);
}

TEST(Statuses, FixedTextsAndUnknownOutsideTheRange) {
  const struct {
    transcribe_status status;
    const char* text;
  } cases[] = {
      {0, "ok"},
      {1, "invalid argument"},
      {4, "gguf load error"},
      {5, "unsupported architecture"},
      {14, "caller-owned struct missing or has bad struct_size"},
      {15, "model does not support runtime PNC control (reserved; not currently returned)"},
      {19, "output repetition: decode stopped when the output began repeating itself"},
      {20, "model does not serve the requested role"},
      {21, "input audio too short"},
      {22, "unknown status"},
      {-1, "unknown status"},
  };
  // The rows for 22 and -1 lie just outside the range on either side and fix the fallback text.
  for (const auto& c : cases) EXPECT_STREQ(transcribe_status_string(c.status), c.text) << c.status;
  // Covers the codes the table leaves out, such as 2 and 3, by asking only that each has a text of
  // its own kind. A new status means moving both this bound and the row for 22. Counting works
  // because transcribe_status is an integer type.
  for (transcribe_status s = 0; s <= 21; ++s) EXPECT_STRNE(transcribe_status_string(s), "unknown status") << s;
  // The version is spelled out, so a version change must change this line as well.
  EXPECT_STREQ(transcribe_version(), "0.5.2");
}

TEST(Records, ExtCheckTestsKindBeforeMinimum) {
  transcribe_ext_header h{};
  const struct {
    uint64_t size;
    uint32_t kind;
    uint64_t min;
    transcribe_status want;
  } cases[] = {
      {15, 0x54534B50, 16, TRANSCRIBE_ERR_STRUCT_SIZE},
      {24, 0x11111111, 32, TRANSCRIBE_ERR_INVALID_ARGUMENT},  // wrong kind wins over short size
      {24, 0x54534B50, 32, TRANSCRIBE_ERR_STRUCT_SIZE},
      {32, 0x54534B50, 32, TRANSCRIBE_OK},
  };
  for (const auto& c : cases) {
    h.struct_size = c.size;
    h.kind = c.kind;
    // With size 24, a minimum of 32 and the wrong kind, the answer is the kind's error; with the
    // right kind the same sizes give the size error. A size of exactly 32 passes, so the minimum
    // is inclusive.
    EXPECT_EQ(transcribe_ext_check(&h, 0x54534B50, c.min), c.want) << c.size << " " << c.kind;
  }
  // A null extension passes whatever kind and minimum are asked for, which matches the null ext
  // that the run parameters start with.
  EXPECT_EQ(transcribe_ext_check(nullptr, 1, 1000), TRANSCRIBE_OK);
}
