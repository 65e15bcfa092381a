/*
 * Routes messages from the library and from ggml to one callback slot held in two atomics. The
 * printf-style entry and the ggml hook both format into a local buffer and pass through deliver,
 * which picks standard error, silence or the callback. The callback-only entry reads the slot
 * itself, so that an empty slot drops the message.
 */
#include "logging.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Its address marks a slot silenced on purpose, which a null slot, meaning standard error, could
// not express.
void silent_sink(int32_t, const char*, void*) {}

// The callback slot starts empty (standard error); user pointer first, then the
// callback with release ordering, so a reader that sees the callback sees its pointer.
std::atomic<transcribe_log_callback> g_callback{nullptr};
std::atomic<void*> g_user{nullptr};

void deliver(int32_t level, const char* text) {
  transcribe_log_callback cb = g_callback.load(std::memory_order_acquire);
  if (cb == nullptr) {
    std::fprintf(stderr, "%s\n", text);
    return;
  }
  if (cb == &silent_sink) return;
  try {
    cb(level, text, g_user.load(std::memory_order_relaxed));
  } catch (...) {
    std::fprintf(stderr, "transcribe: log callback threw; message dropped: %s\n", text);
  }
}

}  // namespace

extern "C" void transcribe_log_set(transcribe_log_callback callback, void* user) {
  g_user.store(user, std::memory_order_relaxed);
  g_callback.store(callback != nullptr ? callback : &silent_sink, std::memory_order_release);
  ggml_log_set(&transcribe_log_callback_ggml, nullptr);
}

void transcribe_log(int32_t level, const char* fmt, ...) {
  char buf[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  deliver(level, buf);
}

void transcribe_log_callback_only(int32_t level, const char* text) {
  transcribe_log_callback cb = g_callback.load(std::memory_order_acquire);
  if (cb == nullptr || cb == &silent_sink || text == nullptr) return;
  try {
    cb(level, text, g_user.load(std::memory_order_relaxed));
  } catch (...) {
    std::fprintf(stderr, "transcribe: log callback threw; message dropped: %s\n", text);
  }
}

void transcribe_log_callback_ggml(enum ggml_log_level level, const char* text, void*) {
  if (text == nullptr) return;
  char buf[1024];
  std::snprintf(buf, sizeof buf, "%s", text);
  size_t len = std::strlen(buf);
  // deliver ends its standard error line itself, so a newline kept here would print a blank line.
  if (len > 0 && buf[len - 1] == '\n') buf[len - 1] = '\0';
  static constexpr int32_t kMap[] = {TRANSCRIBE_LOG_NONE, TRANSCRIBE_LOG_DEBUG, TRANSCRIBE_LOG_INFO,
                                     TRANSCRIBE_LOG_WARN, TRANSCRIBE_LOG_ERROR, TRANSCRIBE_LOG_CONT};
  const int raw = static_cast<int>(level);
  // A level outside the table, which would index past its end, is logged as information.
  const int32_t ours = (raw >= 0 && raw <= 5) ? kMap[raw] : TRANSCRIBE_LOG_INFO;
  deliver(ours, buf);
}
