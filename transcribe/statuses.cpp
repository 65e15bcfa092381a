// Version, status texts, record initialisers and the extension-header check.
#include "transcribe.h"

#include <cstring>

namespace {

// Indexed directly by the status value, so the order here must follow the numbering of the
// statuses.
constexpr const char* kStatusTexts[] = {
    "ok",
    "invalid argument",
    "not implemented",
    "file not found",
    "gguf load error",
    "unsupported architecture",
    "unsupported variant",
    "out of memory",
    "backend error",
    "sample rate mismatch",
    "unsupported language",
    "unsupported task",
    "unsupported timestamp granularity",
    "aborted by callback",
    "caller-owned struct missing or has bad struct_size",
    "model does not support runtime PNC control (reserved; not currently returned)",
    "model does not support runtime ITN control (reserved; not currently returned)",
    "input audio too long for model context",
    "output truncated: decode hit the context/generation cap before end-of-stream",
    "output repetition: decode stopped when the output began repeating itself",
    "model does not serve the requested role",
    "input audio too short",
};
// Ties the table to the upper bound 21 in transcribe_status_string: a new status needs a text,
// this count and that bound changed together.
static_assert(sizeof kStatusTexts / sizeof kStatusTexts[0] == 22);

// Clears the whole record, padding and reserved fields included, then stamps the size that the
// entry points compare against. NULL is ignored.
template <typename T>
void zero_init(T* p) {
  if (p == nullptr) return;
  std::memset(static_cast<void*>(p), 0, sizeof(T));
  p->struct_size = sizeof(T);
}

}  // namespace

extern "C" {

const char* transcribe_version(void) { return "0.5.2"; }

const char* transcribe_status_string(transcribe_status status) {
  // Values outside 0 to 21 can arrive from C callers, and without this test they would index past
  // the table.
  if (status < 0 || status > 21) return "unknown status";
  return kStatusTexts[status];
}

void transcribe_model_load_params_init(transcribe_model_load_params* p) { zero_init(p); }
void transcribe_session_params_init(transcribe_session_params* p) { zero_init(p); }
void transcribe_timings_init(transcribe_timings* p) { zero_init(p); }
void transcribe_segment_init(transcribe_segment* p) { zero_init(p); }
void transcribe_word_init(transcribe_word* p) { zero_init(p); }
void transcribe_token_init(transcribe_token* p) { zero_init(p); }
void transcribe_speaker_segment_init(transcribe_speaker_segment* p) { zero_init(p); }

void transcribe_run_params_init(transcribe_run_params* p) {
  if (p == nullptr) return;
  // Has to come before the two assignments below, since it wipes the record.
  zero_init(p);
  p->timestamps = TRANSCRIBE_TIMESTAMPS_AUTO;
  p->int_option = -1;
}

// An absent extension is fine. The 16-byte floor comes first because kind may be read only from a
// complete header; kind comes before min_size, so a record of the wrong kind reports an invalid
// argument even when it is also too short. With min_size 24, a matching header of 16 bytes gives
// the struct-size error.
transcribe_status transcribe_ext_check(const transcribe_ext_header* ext, uint32_t kind, uint64_t min_size) {
  if (ext == nullptr) return TRANSCRIBE_OK;
  if (ext->struct_size < 16) return TRANSCRIBE_ERR_STRUCT_SIZE;
  if (ext->kind != kind) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (ext->struct_size < min_size) return TRANSCRIBE_ERR_STRUCT_SIZE;
  return TRANSCRIBE_OK;
}

}  // extern "C"
