// The library's log sink: one process-wide slot shared by our own messages
// and ggml's. Levels are the TRANSCRIBE_LOG_* values of transcribe.h.
#pragma once

#include "transcribe.h"

#include <ggml.h>

#include <cstdint>

// Formats into 1024 bytes (longer text is cut) and hands the message to the
// installed callback, or to standard error while none was ever installed.
// Never throws, also when the callback does.
void transcribe_log(int32_t level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Passes an already formatted message to a callback the caller installed;
// drops it while the slot is empty or silenced (never reaches standard error).
void transcribe_log_callback_only(int32_t level, const char* text);

// ggml's log hook: maps ggml's levels to ours and strips one trailing newline.
void transcribe_log_callback_ggml(enum ggml_log_level level, const char* text, void* user);
