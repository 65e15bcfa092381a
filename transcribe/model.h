// The model-loading frame: what a load hands to an architecture, the base
// classes of every model and session with the session's result store, typed
// readers of GGUF keys, and the capability and language lists a file declares.
#pragma once

#include "weights.h"
#include "cpu_threads.h"
#include "result_records.h"
#include "registry.h"
#include "transcribe.h"

#include <ggml-backend.h>
#include <ggml.h>
#include <gguf.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace transcribe {

class Tokenizer;

// Model roles (bit set).
inline constexpr uint32_t ROLE_ASR = 1;
inline constexpr uint32_t ROLE_DIARIZE = 2;
inline constexpr uint32_t ROLE_LANGID = 4;
inline constexpr uint32_t ROLE_VAD = 8;
inline constexpr uint32_t ROLE_TURN = 16;

// One load: built by open_model_metadata, handed to the architecture's load hook.
struct LoadContext {
  std::string path;                             // as the caller passed it
  std::string architecture;                     // general.architecture
  std::string variant;                          // stt.variant, empty when absent
  std::map<std::string, std::string> metadata;  // every string-valued key
  gguf_context* gguf = nullptr;                 // metadata and tensor descriptions, no tensor data

  LoadContext() = default;
  LoadContext(const LoadContext&) = delete;
  LoadContext& operator=(const LoadContext&) = delete;
  ~LoadContext();
};

// Fills ctx from the file at path. TRANSCRIBE_OK, or TRANSCRIBE_ERR_INVALID_ARGUMENT (NULL path),
// TRANSCRIBE_ERR_FILE_NOT_FOUND (missing file), TRANSCRIBE_ERR_GGUF (not readable GGUF,
// general.architecture missing or not a string, stt.variant not a string).
transcribe_status open_model_metadata(LoadContext& ctx, const char* path);

}  // namespace transcribe

struct transcribe_capabilities {
  int32_t sample_rate = 0;
  int32_t n_languages = 0;
  const char* const* languages = nullptr;  // NULL when empty
  int32_t timestamp_kind = 0;              // finest native granularity (TRANSCRIBE_TIMESTAMPS_*)
  uint8_t lang_detect = 0;
  uint8_t translate = 0;
  uint8_t streaming = 0;
  int32_t n_target_languages = 0;
  const char* const* target_languages = nullptr;  // NULL when empty
};

// Base of every loaded model. The architecture's destructor runs first and frees its own tensors
// and back-ends.
struct transcribe_model {
  const transcribe::ArchOps* ops = nullptr;
  uint32_t roles = 0;
  std::string variant;
  std::map<std::string, std::string> metadata;
  std::string backend_name;
  ggml_backend_t backend = nullptr;
  transcribe_capabilities capabilities;
  uint64_t features = 0;
  int64_t load_us = 0;
  // storage behind the capability lists
  std::vector<std::string> language_strings;
  std::vector<const char*> language_ptrs;
  std::vector<std::string> target_language_strings;
  std::vector<const char*> target_language_ptrs;
  std::vector<std::string> translation_pairs;  // "src>dst"

  transcribe_model() = default;
  transcribe_model(const transcribe_model&) = delete;
  transcribe_model& operator=(const transcribe_model&) = delete;
  virtual ~transcribe_model();
  // The model's vocabulary, or NULL when it has none.
  virtual const transcribe::Tokenizer* tokenizer() const { return nullptr; }
};

namespace transcribe {

// Base of every session: owns the compute context a run makes and the
// scheduler its runs share.
struct SessionCore {
  ggml_backend_sched_t scheduler = nullptr;
  ggml_context* compute_ctx = nullptr;
  // The session's own CPU back-end and thread pool, kept across runs.
  CpuWorkers cpu;

  SessionCore() = default;
  SessionCore(const SessionCore&) = delete;
  SessionCore& operator=(const SessionCore&) = delete;
  virtual ~SessionCore();
  // Forgets per-run state; called after every dispatched run.
  virtual void reset() {}
  // Frees the compute context of the last run (exceptions contained). The
  // scheduler and its compute buffers stay for the next run: made afresh,
  // their first touches were some 8 % of a run. They grow to the largest
  // graph the session has computed and are freed with it.
  void release_compute();
  // Frees the scheduler (after a failed run, and with the session).
  void release_scheduler();
  // The thread count of a compute (requested, or the automatic count when
  // below 1), with the session's CPU workers made ready for it.
  int32_t prepare_workers(int32_t requested);
  // A new scheduler over `backends`, their CPU back-end replaced by the
  // session's own; NULL on failure.
  ggml_backend_sched_t new_scheduler(const std::vector<ggml_backend_t>& backends, size_t graph_size);
};

// Results of one utterance of a batch run (unused here; cleared with the results).
struct UtteranceResult {
  std::string full_text;
  std::vector<TokenResult> tokens;
};

}  // namespace transcribe

struct transcribe_session : transcribe::SessionCore {
  transcribe_model* model = nullptr;
  int32_t n_threads = 0;
  int32_t flash_attn = 0;
  // timings of the last run, microseconds
  int64_t t_frontend_us = 0;
  int64_t t_encode_us = 0;
  int64_t t_decode_us = 0;
  // abort callback: returning true stops the run
  bool (*abort_callback)(void* user) = nullptr;
  void* abort_user = nullptr;
  bool aborted = false;
  bool owns_model = false;

  // result store
  std::vector<transcribe::TokenResult> tokens;
  std::vector<transcribe::WordResult> words;
  std::vector<transcribe::SegmentResult> segments;
  std::vector<transcribe::SpeakerEntry> speakers;
  std::string full_text;
  std::string raw_text;
  std::string detected_language;
  int32_t returned_timestamp_kind = 0;
  bool results_ready = false;
  // batch and stream state (unused here)
  std::vector<transcribe::UtteranceResult> utterances;
  int32_t stream_state = 0;  // 1 while a stream is open
  bool stream_flags = false;
  std::string stream_text;
  std::string stream_raw_text;
  std::deque<std::string> stream_pending;

  ~transcribe_session() override;
  // Empties the result store (not the batch or stream state flag).
  void clear_results();
};

namespace transcribe {

// TRANSCRIBE_OK, or TRANSCRIBE_ERR_NOT_IMPLEMENTED with a logged reason. Sets ASR on a model
// that declares no role and can run.
transcribe_status check_model_roles(transcribe_model* model);

// What a GGUF key reader found: the key absent, its value read, or the key
// present with the wrong type.
enum class KeyRead : int { absent = 0, read = 1, wrong_type = 2 };

// GGUF key readers. The output is written only on a successful read.
KeyRead gguf_get_string(const gguf_context* ctx, const char* key, std::string& out);
KeyRead gguf_get_bool(const gguf_context* ctx, const char* key, bool& out);
KeyRead gguf_get_int(const gguf_context* ctx, const char* key, int32_t& out);  // int32 or uint32
KeyRead gguf_get_string_array(const gguf_context* ctx, const char* key, std::vector<std::string>& out);
KeyRead gguf_get_i32_array(const gguf_context* ctx, const char* key, std::vector<int32_t>& out);

// stt.capability.{translate,lang_detect,streaming}: TRANSCRIBE_OK, TRANSCRIBE_ERR_INVALID_ARGUMENT
// (NULL context) or TRANSCRIBE_ERR_GGUF.
transcribe_status read_capabilities(const gguf_context* ctx, transcribe_capabilities& caps);
// general.languages, stt.translation.target_languages, stt.translation.pairs: TRANSCRIBE_OK,
// TRANSCRIBE_ERR_INVALID_ARGUMENT (NULL context) or TRANSCRIBE_ERR_GGUF.
transcribe_status read_language_lists(const gguf_context* ctx, transcribe_model& model);
// Whether translating source to target is allowed by the model's pair list.
bool is_pair_allowed(const transcribe_model& model, const char* source, const char* target);

}  // namespace transcribe
