/*
 * Opens a model file's GGUF header, checks it and turns its keys into the fields of a load context
 * or a model. The typed readers share one lookup and report absent, read or wrong type, so each
 * caller decides whether a missing key is an error or leaves a default. The role check compares a
 * model's declared roles with the hooks its architecture supplies. The session methods manage the
 * scheduler and compute context that runs use, and the worker setup they depend on.
 */
#include "model.h"

#include "weights.h"
#include "cpu_threads.h"
#include "safe_free.h"
#include "logging.h"

#include <sys/stat.h>

#include <cstring>

namespace transcribe {

LoadContext::~LoadContext() {
  if (gguf != nullptr) gguf_free(gguf);
}

namespace {

// Every tensor the file describes must lie inside it: a description is only
// a few bytes, and buffers are later sized from it before any data is read.
bool tensor_data_fits(const gguf_context* gguf, uint64_t file_size) {
  // Tensor offsets count from the start of the data section, so the header's bytes are taken off
  // the file size first. A file that ends before that section has 0 bytes available.
  const uint64_t data_offset = gguf_get_data_offset(gguf);
  const uint64_t available = file_size >= data_offset ? file_size - data_offset : 0;
  const int64_t n = gguf_get_n_tensors(gguf);
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t offset = gguf_get_tensor_offset(gguf, i);
    const uint64_t size = gguf_get_tensor_size(gguf, i);
    // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that a
    // huge size could overflow. With 100 bytes available, offset 90 and size 20 fail because 20
    // exceeds the 10 left.
    if (offset > available || size > available - offset) {
      transcribe_log(TRANSCRIBE_LOG_ERROR,
                     "transcribe_model_load_file: tensor \"%s\" (%llu bytes at data offset %llu) lies past the "
                     "end of the file (%llu bytes of tensor data)",
                     gguf_get_tensor_name(gguf, i), static_cast<unsigned long long>(size),
                     static_cast<unsigned long long>(offset), static_cast<unsigned long long>(available));
      return false;
    }
  }
  return true;
}

}  // namespace

transcribe_status open_model_metadata(LoadContext& ctx, const char* path) {
  if (path == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  ctx.path = path;
  struct stat st {};
  if (::stat(path, &st) != 0) return TRANSCRIBE_ERR_FILE_NOT_FOUND;

  // A context used for a second open still owns the earlier handle, which would leak if
  // overwritten. Nulling it keeps the destructor from freeing it again should a later step fail.
  if (ctx.gguf != nullptr) {
    gguf_free(ctx.gguf);
    ctx.gguf = nullptr;
  }
  gguf_init_params params{};
  // With no_alloc set and no ggml context asked for, only the keys and tensor descriptions are
  // read, so the size check below runs before any tensor data is loaded.
  params.no_alloc = true;
  params.ctx = nullptr;
  ctx.gguf = gguf_init_from_file(path, params);
  if (ctx.gguf == nullptr) return TRANSCRIBE_ERR_GGUF;

  if (gguf_get_string(ctx.gguf, "general.architecture", ctx.architecture) != KeyRead::read) return TRANSCRIBE_ERR_GGUF;
  if (!tensor_data_fits(ctx.gguf, static_cast<uint64_t>(st.st_size))) return TRANSCRIBE_ERR_GGUF;
  // The reader leaves its output alone when the key is absent, so without this a reused context
  // would keep the previous variant. Unlike the architecture, an absent variant is accepted.
  ctx.variant.clear();
  if (gguf_get_string(ctx.gguf, "stt.variant", ctx.variant) == KeyRead::wrong_type) return TRANSCRIBE_ERR_GGUF;

  const int64_t n = gguf_get_n_kv(ctx.gguf);
  for (int64_t i = 0; i < n; ++i) {
    // gguf's string getter requires a string key, so other types must be skipped before the value
    // is fetched.
    if (gguf_get_kv_type(ctx.gguf, i) != GGUF_TYPE_STRING) continue;
    const char* key = gguf_get_key(ctx.gguf, i);
    const char* val = gguf_get_val_str(ctx.gguf, i);
    if (key == nullptr || val == nullptr) continue;
    ctx.metadata.emplace(key, val);  // a key already present keeps its first value
  }
  return TRANSCRIBE_OK;
}

// The pointer is nulled because the destructor passes the same field on for release; a stale one
// would be freed twice.
void SessionCore::release_compute() {
  if (compute_ctx) ggml_free(compute_ctx);
  compute_ctx = nullptr;
}

void SessionCore::release_scheduler() {
  safe_sched_free(scheduler);
  scheduler = nullptr;
}

// Returns the resolved count, not the request: 0 or a negative request yields the default, and the
// workers are prepared for that same number.
int32_t SessionCore::prepare_workers(int32_t requested) {
  const int32_t n = requested > 0 ? requested : default_thread_count();
  cpu.prepare(n);
  return n;
}

ggml_backend_sched_t SessionCore::new_scheduler(const std::vector<ggml_backend_t>& backends, size_t graph_size) {
  // The list may be local because ggml copies the handles into the scheduler. The back-ends
  // themselves are not copied and must outlive it.
  std::vector<ggml_backend_t> list = with_session_cpu(backends, cpu);
  return ggml_backend_sched_new(list.data(), nullptr, static_cast<int>(list.size()), graph_size, false, true);
}

// Members are destroyed after this body, so the scheduler is gone before the CPU workers whose
// back-end it refers to.
SessionCore::~SessionCore() { release_sched_and_ctx(scheduler, compute_ctx); }

transcribe_status check_model_roles(transcribe_model* model) {
  if (model == nullptr || model->ops == nullptr) return TRANSCRIBE_ERR_NOT_IMPLEMENTED;
  const ArchOps& ops = *model->ops;
  const bool serves_asr = ops.session_init != nullptr && ops.run != nullptr;
  const char* reason = nullptr;
  // Only a model with no declared role gets the ASR default. The bit is written to the model
  // itself, and the checks below then run on it as on a declared one.
  if (model->roles == 0) {
    if (serves_asr) model->roles = ROLE_ASR;
    else reason = "serves no role";
  }
  if (reason == nullptr && model->roles != 0) {
    const uint32_t r = model->roles;
    // The known bits add up to 31, so a value of 32 or more has some other bit set. The chain
    // stops at the first mismatch: roles 3 with a run hook but no diarize table reports only the
    // diarize reason.
    if (r >= 32) reason = "sets an unknown role bit";
    else if ((r & ROLE_ASR) && !serves_asr) reason = "sets the ASR role without init_context / run hooks";
    else if ((r & ROLE_DIARIZE) && ops.diarize == nullptr) reason = "sets the DIARIZE role without a diarize ops table";
    else if ((r & ROLE_LANGID) && ops.langid == nullptr) reason = "sets the LANGID role without a langid ops table";
    else if ((r & ROLE_VAD) && ops.vad == nullptr) reason = "sets the VAD role without a vad ops table";
    else if ((r & ROLE_TURN) && ops.turn == nullptr) reason = "sets the TURN role without a turn ops table";
    // Turn-taking tables carry further consistency rules of their own; no such
    // architecture is built here.
  }
  if (reason == nullptr) return TRANSCRIBE_OK;
  transcribe_log(TRANSCRIBE_LOG_ERROR, "transcribe_model_load_file: arch '%s' %s (roles 0x%x)",
                 ops.name != nullptr ? ops.name : "(unknown)", reason, model->roles);
  return TRANSCRIBE_ERR_NOT_IMPLEMENTED;
}

// ---- typed key readers ------------------------------------------------------------------------

namespace {

// Returns gguf's own not-found value for a null context or key, so the readers' single test for a
// negative id reports both cases as absent.
int64_t find(const gguf_context* ctx, const char* key) {
  if (ctx == nullptr || key == nullptr) return -1;
  return gguf_find_key(ctx, key);
}

}  // namespace

KeyRead gguf_get_string(const gguf_context* ctx, const char* key, std::string& out) {
  const int64_t id = find(ctx, key);
  if (id < 0) return KeyRead::absent;
  if (gguf_get_kv_type(ctx, id) != GGUF_TYPE_STRING) return KeyRead::wrong_type;
  const char* v = gguf_get_val_str(ctx, id);
  if (v == nullptr) return KeyRead::wrong_type;
  out = v;
  return KeyRead::read;
}

KeyRead gguf_get_bool(const gguf_context* ctx, const char* key, bool& out) {
  const int64_t id = find(ctx, key);
  if (id < 0) return KeyRead::absent;
  if (gguf_get_kv_type(ctx, id) != GGUF_TYPE_BOOL) return KeyRead::wrong_type;
  out = gguf_get_val_bool(ctx, id);
  return KeyRead::read;
}

KeyRead gguf_get_int(const gguf_context* ctx, const char* key, int32_t& out) {
  const int64_t id = find(ctx, key);
  if (id < 0) return KeyRead::absent;
  const gguf_type t = gguf_get_kv_type(ctx, id);
  if (t == GGUF_TYPE_INT32) {
    out = gguf_get_val_i32(ctx, id);
    return KeyRead::read;
  }
  if (t == GGUF_TYPE_UINT32) {
    out = static_cast<int32_t>(gguf_get_val_u32(ctx, id));
    return KeyRead::read;
  }
  return KeyRead::wrong_type;
}

KeyRead gguf_get_string_array(const gguf_context* ctx, const char* key, std::vector<std::string>& out) {
  const int64_t id = find(ctx, key);
  if (id < 0) return KeyRead::absent;
  // The order matters: the element type may be asked only of an array key, and the short circuit
  // ensures that.
  if (gguf_get_kv_type(ctx, id) != GGUF_TYPE_ARRAY || gguf_get_arr_type(ctx, id) != GGUF_TYPE_STRING)
    return KeyRead::wrong_type;
  const size_t n = gguf_get_arr_n(ctx, id);
  // Collected aside and moved out at the end, so a null element halfway leaves the caller's list
  // untouched.
  std::vector<std::string> values;
  values.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const char* s = gguf_get_arr_str(ctx, id, i);
    if (s == nullptr) return KeyRead::wrong_type;
    values.emplace_back(s);
  }
  out = std::move(values);
  return KeyRead::read;
}

KeyRead gguf_get_i32_array(const gguf_context* ctx, const char* key, std::vector<int32_t>& out) {
  const int64_t id = find(ctx, key);
  if (id < 0) return KeyRead::absent;
  if (gguf_get_kv_type(ctx, id) != GGUF_TYPE_ARRAY || gguf_get_arr_type(ctx, id) != GGUF_TYPE_INT32)
    return KeyRead::wrong_type;
  const size_t n = gguf_get_arr_n(ctx, id);
  // An empty array is a successful read that empties the output; its data pointer is neither
  // requested nor copied from.
  const void* data = n > 0 ? gguf_get_arr_data(ctx, id) : nullptr;
  if (n > 0 && data == nullptr) return KeyRead::wrong_type;
  std::vector<int32_t> values(n);
  if (n > 0) std::memcpy(values.data(), data, n * sizeof(int32_t));
  out = std::move(values);
  return KeyRead::read;
}

// ---- capabilities and language lists ---------------------------------------------------------

transcribe_status read_capabilities(const gguf_context* ctx, transcribe_capabilities& caps) {
  if (ctx == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  struct Key {
    const char* name;
    uint8_t* field;
  };
  const Key keys[] = {{"stt.capability.translate", &caps.translate},
                      {"stt.capability.lang_detect", &caps.lang_detect},
                      {"stt.capability.streaming", &caps.streaming}};
  // Keys are handled in table order, and an absent one keeps the field's current value. A wrong
  // type in the third returns an error with the first two already stored.
  for (const Key& k : keys) {
    bool v = false;
    const KeyRead r = gguf_get_bool(ctx, k.name, v);
    if (r == KeyRead::wrong_type) return TRANSCRIBE_ERR_GGUF;
    if (r == KeyRead::read) *k.field = v ? 1 : 0;
  }
  return TRANSCRIBE_OK;
}

namespace {

// Publishes a string list as a C array. The pointers are taken only after the strings reach their
// final storage, since they point into those strings. Changing strings or ptrs later without
// repeating this would leave the published list dangling. Two values give count 2; none gives
// count 0 and a null list.
void set_list(std::vector<std::string>&& values, std::vector<std::string>& strings, std::vector<const char*>& ptrs,
              int32_t& count, const char* const*& list) {
  strings = std::move(values);
  ptrs.clear();
  ptrs.reserve(strings.size());
  for (const std::string& s : strings) ptrs.push_back(s.c_str());
  count = static_cast<int32_t>(ptrs.size());
  list = ptrs.empty() ? nullptr : ptrs.data();
}

}  // namespace

transcribe_status read_language_lists(const gguf_context* ctx, transcribe_model& model) {
  if (ctx == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  std::vector<std::string> values;
  KeyRead r = gguf_get_string_array(ctx, "general.languages", values);
  if (r == KeyRead::wrong_type) return TRANSCRIBE_ERR_GGUF;
  if (r == KeyRead::read)
    set_list(std::move(values), model.language_strings, model.language_ptrs, model.capabilities.n_languages,
             model.capabilities.languages);

  // The vector may have been moved from, which leaves its content unspecified; clearing makes it
  // known again before reuse.
  values.clear();
  r = gguf_get_string_array(ctx, "stt.translation.target_languages", values);
  if (r == KeyRead::wrong_type) return TRANSCRIBE_ERR_GGUF;
  if (r == KeyRead::read)
    set_list(std::move(values), model.target_language_strings, model.target_language_ptrs,
             model.capabilities.n_target_languages, model.capabilities.target_languages);

  values.clear();
  r = gguf_get_string_array(ctx, "stt.translation.pairs", values);
  if (r == KeyRead::wrong_type) return TRANSCRIBE_ERR_GGUF;
  if (r == KeyRead::read) model.translation_pairs = std::move(values);
  return TRANSCRIBE_OK;
}

bool is_pair_allowed(const transcribe_model& model, const char* source, const char* target) {
  // An empty pair list means no restriction, and this comes before the null test, so even missing
  // languages pass then.
  if (model.translation_pairs.empty()) return true;
  if (source == nullptr || target == nullptr || *source == '\0' || *target == '\0') return false;
  // The match is exact and directional: "en" and "de" form "en>de", which a listed "de>en" does
  // not satisfy.
  const std::string pair = std::string(source) + ">" + target;
  for (const std::string& p : model.translation_pairs)
    if (p == pair) return true;
  return false;
}

}  // namespace transcribe

transcribe_model::~transcribe_model() = default;

transcribe_session::~transcribe_session() = default;

// Timings, the aborted flag, stream_state and stream_flags keep their values. Pointers taken
// earlier into the stored texts or records must not be used after this.
void transcribe_session::clear_results() {
  tokens.clear();
  words.clear();
  segments.clear();
  speakers.clear();
  full_text.clear();
  raw_text.clear();
  detected_language.clear();
  returned_timestamp_kind = 0;
  results_ready = false;
  utterances.clear();
  stream_text.clear();
  stream_raw_text.clear();
  stream_pending.clear();
}
