// The log sink: our messages and ggml's take the same road, a NULL callback
// silences both, and a throwing callback never breaks the caller.
#include "logging.h"
#include "tests/fixtures/log_capture.h"

#include <gguf.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using transcribe::fixtures::LogCapture;

// Sends messages through the library's own logger and ggml's callback, then looks at what reaches
// the installed sink or stderr. The sink is shared by the whole process, so a test that needs a
// given one installs it first.
TEST(Log, GgmlLevelsMapToOurs) {
  LogCapture log;
  const struct {
    int ggml_level;
    int32_t ours;
  } cases[] = {{GGML_LOG_LEVEL_NONE, 0},
               {GGML_LOG_LEVEL_DEBUG, 4},
               {GGML_LOG_LEVEL_INFO, 1},
               {GGML_LOG_LEVEL_WARN, 2},
               {GGML_LOG_LEVEL_ERROR, 3},
               {GGML_LOG_LEVEL_CONT, 5},
               {9, 1}};
  // The last row, 9, is no listed ggml level and comes out as information.
  for (const auto& c : cases) {
    log.clear();
    transcribe_log_callback_ggml(static_cast<ggml_log_level>(c.ggml_level), "message\n", nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, c.ours) << c.ggml_level;
    EXPECT_EQ(log.lines()[0].text, "message");  // one trailing newline removed
  }
  log.clear();
  transcribe_log_callback_ggml(GGML_LOG_LEVEL_INFO, nullptr, nullptr);
  transcribe_log_callback_ggml(GGML_LOG_LEVEL_INFO, "two\n\n", nullptr);
  // A single line proves that the null message was dropped; of the two trailing newlines, only one
  // was removed.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text, "two\n");

  // ggml's own messages reach the sink once it is installed
  log.clear();
  gguf_context* none = gguf_init_from_file("/nonexistent/quillora.gguf", {true, nullptr});
  EXPECT_EQ(none, nullptr);
  EXPECT_FALSE(log.lines().empty());
}

TEST(Log, LongMessagesAreCutAt1024Bytes) {
  LogCapture log;
  const std::string big(3000, 'x');
  transcribe_log(TRANSCRIBE_LOG_INFO, "%s", big.c_str());
  ASSERT_EQ(log.lines().size(), 1u);
  // The limit of 1024 includes the terminating zero, which leaves 1023 characters of the 3000.
  EXPECT_EQ(log.lines()[0].text.size(), 1023u);
}

TEST(Log, NullCallbackSilencesEverything) {
  // A null callback means silence, not a return to stderr, so the capture has to stay empty even
  // for an error and for ggml's failed open.
  transcribe_log_set(nullptr, nullptr);
  ::testing::internal::CaptureStderr();
  transcribe_log(TRANSCRIBE_LOG_ERROR, "should not appear");
  transcribe_log_callback_only(TRANSCRIBE_LOG_DEBUG, "nor this");
  gguf_context* none = gguf_init_from_file("/nonexistent/quillora.gguf", {true, nullptr});
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

namespace {
void throwing_sink(int32_t, const char*, void*) { throw std::runtime_error("sink broke"); }
}  // namespace

TEST(Log, ThrowingCallbackDropsTheMessage) {
  transcribe_log_set(&throwing_sink, nullptr);
  ::testing::internal::CaptureStderr();
  transcribe_log(TRANSCRIBE_LOG_WARN, "lost %d", 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The throwing sink is taken out before the check, so later messages do not run into it.
  transcribe_log_set(nullptr, nullptr);
  // The notice carries the formatted text, "lost 1", so the content still shows up on stderr.
  EXPECT_EQ(err, "transcribe: log callback threw; message dropped: lost 1\n");
}

TEST(Log, CallbackOnlyReachesAnInstalledCallback) {
  LogCapture log;
  ::testing::internal::CaptureStderr();
  transcribe_log_callback_only(TRANSCRIBE_LOG_DEBUG, "to the callback");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_DEBUG, "to the callback"));
}
