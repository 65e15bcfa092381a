// The function interface's entry points: load, session, run and the result
// getters, with every request check and the containment of exceptions.
#include "logging.h"
#include "model.h"
#include "registry.h"
#include "tokenizer.h"
#include "transcribe.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

using transcribe::ArchOps;

namespace {

// The smallest struct_size accepted for each kind of caller record. Anything shorter is refused
// before copy_record() runs.
constexpr uint64_t kLoadParamsMin = 24;
constexpr uint64_t kSessionParamsMin = 16;
// A session record must reach this size to carry n_ctx. Shorter ones keep the default, and
// transcribe_session_init() skips the n_ctx check for them.
constexpr uint64_t kSessionParamsNctx = 20;
constexpr uint64_t kRunParamsMin = 68;

// Copies an older or newer caller record over a record of defaults. Only whole
// fields are taken: a size that ends inside a field leaves that field at its
// default, so no half-copied pointer or integer is ever read.
template <typename T, size_t N>
void copy_record(T& dst, const T& src, const size_t (&field_ends)[N]) {
  // With field ends 12, 16 and 20, a caller size of 18 copies 16 bytes and the last field keeps
  // its default. A size beyond sizeof(T) is capped, so unknown newer fields are ignored. The loop
  // keeps the last end that fits, so the ends must be in ascending order.
  const uint64_t size = std::min<uint64_t>(src.struct_size, sizeof(T));
  size_t n = 0;
  for (size_t end : field_ends)
    if (end <= size) n = end;
  std::memcpy(static_cast<void*>(&dst), static_cast<const void*>(&src), n);
  // The caller's own size is kept, not the capped one, so later code can still tell which fields
  // the caller knew about.
  dst.struct_size = src.struct_size;
}

// These tables list where each field ends, in declaration order. A field added to a record needs
// its end added here, or its value is silently left at the default.
constexpr size_t kLoadParamsEnds[] = {
    offsetof(transcribe_model_load_params, backend) + 4,
    offsetof(transcribe_model_load_params, device) + sizeof(void*),
    offsetof(transcribe_model_load_params, no_mmap) + 1,
};
constexpr size_t kSessionParamsEnds[] = {
    offsetof(transcribe_session_params, n_threads) + 4,
    offsetof(transcribe_session_params, flash_attn) + 4,
    offsetof(transcribe_session_params, n_ctx) + 4,
};
constexpr size_t kRunParamsEnds[] = {
    offsetof(transcribe_run_params, task) + 4,
    offsetof(transcribe_run_params, timestamps) + 4,
    offsetof(transcribe_run_params, pnc) + 4,
    offsetof(transcribe_run_params, itn) + 4,
    offsetof(transcribe_run_params, diarize) + 4,
    offsetof(transcribe_run_params, language) + sizeof(void*),
    offsetof(transcribe_run_params, target_language) + sizeof(void*),
    offsetof(transcribe_run_params, keep_special_tokens) + 1,
    offsetof(transcribe_run_params, ext) + sizeof(void*),
    offsetof(transcribe_run_params, int_option) + 4,
    offsetof(transcribe_run_params, vocabulary) + sizeof(void*),
    offsetof(transcribe_run_params, n_vocabulary) + 4,
    offsetof(transcribe_run_params, prompt) + sizeof(void*),
    offsetof(transcribe_run_params, prefix) + sizeof(void*),
};

// Runs the body and turns any exception into a status with its message.
template <typename F>
transcribe_status guarded(const char* fn, F&& body) {
  // The callers are C functions, and an exception must not leave them. bad_alloc derives from
  // std::exception, so its handler has to come first to give its own status.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: out of memory", fn);
    return TRANSCRIBE_ERR_OOM;
  } catch (const std::exception& e) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: caught backend exception: %s", fn, e.what());
    return TRANSCRIBE_ERR_BACKEND;
  } catch (...) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: caught unknown backend exception", fn);
    return TRANSCRIBE_ERR_BACKEND;
  }
}

// Deleting null does nothing, so callers need no test. Being noexcept, it ends the program if a
// destructor throws.
void destroy_model(transcribe_model* model) noexcept { delete model; }

// ---- load ----------------------------------------------------------------------------------

transcribe_status load_file(const char* path, const transcribe_model_load_params* params, transcribe_model** out) {
  constexpr const char* fn = "transcribe_model_load_file";
  if (path == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;

  transcribe_model_load_params lp;
  transcribe_model_load_params_init(&lp);
  if (params != nullptr) {
    if (params->struct_size < kLoadParamsMin) {
      transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: load params struct_size %llu is below the minimum %llu", fn,
                     static_cast<unsigned long long>(params->struct_size),
                     static_cast<unsigned long long>(kLoadParamsMin));
      return TRANSCRIBE_ERR_STRUCT_SIZE;
    }
    copy_record(lp, *params, kLoadParamsEnds);
  }
  // Any non-zero byte from the caller counts as true, and the hook sees exactly 0 or 1.
  lp.no_mmap = lp.no_mmap != 0 ? 1 : 0;
  if (lp.backend >= 7 || lp.backend < 0) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: invalid backend request %d", fn, lp.backend);
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }

  struct stat st_file {};
  if (::stat(path, &st_file) != 0) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: file not found: %s", fn, path);
    return TRANSCRIBE_ERR_FILE_NOT_FOUND;
  }
  // Opening a FIFO would block until some writer appears, and a directory is no model file.
  if (!S_ISREG(st_file.st_mode)) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: %s is not a regular file", fn, path);
    return TRANSCRIBE_ERR_GGUF;
  }
  unsigned char magic[4];
  {
    FILE* f = std::fopen(path, "rb");
    // stat() succeeded, so the file exists; failing here usually means it may not be read, hence a
    // status other than "not found".
    if (f == nullptr) {
      transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: cannot open %s for reading", fn, path);
      return TRANSCRIBE_ERR_GGUF;
    }
    const size_t got = std::fread(magic, 1, sizeof magic, f);
    std::fclose(f);
    if (got != sizeof magic) {
      transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: %s is too short to be a model file", fn, path);
      return TRANSCRIBE_ERR_GGUF;
    }
  }
  // Built with the lowest byte first, so the result does not depend on the host's byte order: the
  // file bytes 6c 6d 67 67 give 0x67676d6c.
  const uint32_t word = uint32_t(magic[0]) | uint32_t(magic[1]) << 8 | uint32_t(magic[2]) << 16 |
                        uint32_t(magic[3]) << 24;
  // Only this value is singled out, for a clearer message. Any other start is left for
  // open_model_metadata() to judge.
  if (word == 0x67676d6cu) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: %s is in the older ggml format, which this library does not load", fn,
                   path);
    return TRANSCRIBE_ERR_NOT_IMPLEMENTED;
  }

  transcribe::LoadContext ctx;
  transcribe_status st = transcribe::open_model_metadata(ctx, path);
  if (st == TRANSCRIBE_ERR_FILE_NOT_FOUND) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: file not found: %s", fn, path);
    return st;
  }
  if (st != TRANSCRIBE_OK) {
    // Both failures return the same status, so ctx.gguf tells them apart: null means the container
    // could not be opened, otherwise the required keys are at fault.
    if (ctx.gguf == nullptr) transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: %s is not a readable GGUF file", fn, path);
    else
      transcribe_log(TRANSCRIBE_LOG_ERROR,
                     "%s: %s: \"general.architecture\" or \"stt.variant\" missing or not a string", fn, path);
    return st;
  }

  const ArchOps* ops = transcribe::find_arch_ops(ctx.architecture.c_str());
  // A recognised name that is not built in and an unknown name share one status; only the log
  // message tells them apart.
  if (ops == nullptr) {
    if (transcribe::is_known_arch_name(ctx.architecture.c_str()))
      transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: architecture '%s' is not built into this library", fn,
                     ctx.architecture.c_str());
    else transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: unknown architecture '%s'", fn, ctx.architecture.c_str());
    return TRANSCRIBE_ERR_UNSUPPORTED_ARCH;
  }
  if (ops->load == nullptr) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: architecture '%s' has no load hook", fn, ops->name);
    return TRANSCRIBE_ERR_NOT_IMPLEMENTED;
  }

  // The hook receives the checked copy `lp`, never the caller's record, which may be shorter than
  // the current type.
  st = ops->load(ctx, &lp, out);
  if (st == TRANSCRIBE_OK && *out != nullptr) {
    // ctx ends with this function, so the model needs the metadata for itself. The address test
    // avoids assigning an object to itself.
    if (&(*out)->metadata != &ctx.metadata) (*out)->metadata = ctx.metadata;
    st = transcribe::check_model_roles(*out);
  }
  return st;
}

// ---- run checks ----------------------------------------------------------------------------

bool listed(const char* value, int32_t n, const char* const* list) {
  if (n <= 0 || list == nullptr) return true;  // no list: anything goes
  for (int32_t i = 0; i < n; ++i)
    if (list[i] != nullptr && std::strcmp(list[i], value) == 0) return true;
  return false;
}

// Orders the kinds from coarse to fine so that they can be compared. A model of rank 1 (segment)
// refuses a word request, 2 > 1, while a model of rank 3 accepts each of the four. AUTO has no
// rank, so the caller handles it separately.
int granularity_rank(int32_t request) {
  switch (request) {
    case TRANSCRIBE_TIMESTAMPS_NONE: return 0;
    case TRANSCRIBE_TIMESTAMPS_SEGMENT: return 1;
    case TRANSCRIBE_TIMESTAMPS_WORD: return 2;
    case TRANSCRIBE_TIMESTAMPS_TOKEN: return 3;
    default: return -1;
  }
}

void run_error(const char* msg) { transcribe_log(TRANSCRIBE_LOG_ERROR, "transcribe_run: %s", msg); }

bool non_empty(const char* s) { return s != nullptr && *s != '\0'; }

// Refuses requests that cannot be honoured, without changing them. The vocabulary comes first
// because filter_prompting_inputs() later reads its entries without testing for null.
transcribe_status check_vocabulary_and_task(const transcribe_model& model, const transcribe_run_params& p) {
  if (p.n_vocabulary < 0 || (p.n_vocabulary > 0 && p.vocabulary == nullptr)) {
    run_error("vocabulary is NULL or n_vocabulary is negative");
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  for (int32_t i = 0; i < p.n_vocabulary; ++i) {
    if (p.vocabulary[i] == nullptr) {
      run_error("vocabulary has a NULL entry");
      return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    }
  }
  // Outside the instruct task, an unsupported prefix is an error, whereas an unsupported
  // vocabulary or prompt is dropped later with a warning.
  if (p.task != TRANSCRIBE_TASK_INSTRUCT) {
    if (non_empty(p.prefix) && !(model.features & TRANSCRIBE_FEATURE_TRANSCRIPT_PREFIX)) {
      run_error("this model does not support a transcript prefix (TRANSCRIBE_FEATURE_TRANSCRIPT_PREFIX)");
      return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    }
    return TRANSCRIBE_OK;
  }
  // The instruct task is driven by the prompt alone: it must have one, and may not carry a target
  // language, explicit timestamps or a prefix.
  if (!(model.features & TRANSCRIBE_FEATURE_INSTRUCT)) {
    run_error("this model does not support TRANSCRIBE_TASK_INSTRUCT (TRANSCRIBE_FEATURE_INSTRUCT)");
    return TRANSCRIBE_ERR_UNSUPPORTED_TASK;
  }
  if (!non_empty(p.prompt)) {
    run_error("TRANSCRIBE_TASK_INSTRUCT requires a non-empty prompt");
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  if (p.target_language != nullptr) {
    run_error("TRANSCRIBE_TASK_INSTRUCT does not take a target_language");
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  // Relies on NONE and AUTO being numbered below the other kinds.
  if (p.timestamps > TRANSCRIBE_TIMESTAMPS_AUTO) {
    run_error("TRANSCRIBE_TASK_INSTRUCT supports timestamps NONE or AUTO only");
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  if (non_empty(p.prefix)) {
    run_error("a transcript prefix is not supported with TRANSCRIBE_TASK_INSTRUCT");
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  return TRANSCRIBE_OK;
}

const char* or_unknown(const char* s) { return non_empty(s) ? s : "(unknown)"; }

// Only logs: the values stay in the request and the run goes on.
void warn_unsupported_controls(const transcribe_model& model, const transcribe_run_params& p) {
  struct Control {
    int32_t value;
    uint64_t feature;
    const char* name;
    const char* what;
    const char* macro;
  };
  const Control controls[] = {
      {p.pnc, TRANSCRIBE_FEATURE_PNC, "pnc", "pnc control", "TRANSCRIBE_FEATURE_PNC"},
      {p.itn, TRANSCRIBE_FEATURE_ITN, "itn", "itn control", "TRANSCRIBE_FEATURE_ITN"},
      {p.diarize, TRANSCRIBE_FEATURE_DIARIZATION, "diarize", "diarization control", "TRANSCRIBE_FEATURE_DIARIZATION"},
  };
  const char* arch = or_unknown(model.ops != nullptr ? model.ops->name : nullptr);
  const char* variant = or_unknown(model.variant.c_str());
  for (const Control& c : controls) {
    // Zero means that the caller asked for nothing. A 1 (OFF) warns just as a 2 (ON) does, since
    // the model can follow neither.
    if (c.value == 0 || (model.features & c.feature)) continue;
    char buf[512];
    // An overlong model or variant name is cut to the buffer's size, with the terminator kept.
    std::snprintf(buf, sizeof buf,
                  "transcribe_run: caller requested %s=%s but model '%s' (variant '%s') does not support %s; "
                  "output will use the model's default behavior. Use transcribe_model_supports(model, %s) to "
                  "pre-check.",
                  c.name, c.value == 2 ? "ON" : "OFF", arch, variant, c.what, c.macro);
    transcribe_log(TRANSCRIBE_LOG_WARN, "%s", buf);
  }
}

// Drops what the model cannot use, then checks the texts that remain for control tokens. Changes
// are made to the copy owned by run(), so the caller's record and strings stay as they were.
transcribe_status filter_prompting_inputs(const transcribe_model& model, transcribe_run_params& p) {
  const char* arch = or_unknown(model.ops != nullptr ? model.ops->name : nullptr);
  if (p.n_vocabulary > 0 && !(model.features & TRANSCRIBE_FEATURE_VOCABULARY)) {
    transcribe_log(TRANSCRIBE_LOG_WARN,
                   "transcribe_run: model '%s' does not support vocabulary; ignoring %d term(s). Use "
                   "transcribe_model_supports(model, TRANSCRIBE_FEATURE_VOCABULARY) to pre-check.",
                   arch, p.n_vocabulary);
    // Zeroing the count also makes the token check below skip the dropped terms.
    p.vocabulary = nullptr;
    p.n_vocabulary = 0;
  }
  // An empty text becomes null, so that the hooks have one form of "not given" to test. The
  // instruct task cannot get here with an empty prompt, as that was refused earlier.
  if (p.prompt != nullptr && *p.prompt == '\0') p.prompt = nullptr;
  if (p.task != TRANSCRIBE_TASK_INSTRUCT && p.prompt != nullptr &&
      !(model.features & TRANSCRIBE_FEATURE_CONTEXT_PROMPT)) {
    transcribe_log(TRANSCRIBE_LOG_WARN,
                   "transcribe_run: model '%s' has no context-prompt slot; ignoring prompt. Use "
                   "transcribe_model_supports(model, TRANSCRIBE_FEATURE_CONTEXT_PROMPT) to pre-check, or "
                   "TRANSCRIBE_TASK_INSTRUCT on models with TRANSCRIBE_FEATURE_INSTRUCT.",
                   arch);
    p.prompt = nullptr;
  }
  if (p.prefix != nullptr && *p.prefix == '\0') p.prefix = nullptr;

  const transcribe::Tokenizer* tok = model.tokenizer();
  // Without a tokenizer there are no control tokens to compare against, so the texts pass
  // unchecked.
  if (tok == nullptr) return TRANSCRIBE_OK;
  // A non-zero result is the status to return; the first offending term ends the check.
  for (int32_t i = 0; i < p.n_vocabulary; ++i)
    if (int r = transcribe::reject_control_tokens(*tok, p.vocabulary[i], "vocabulary")) return r;
  if (p.prompt != nullptr)
    if (int r = transcribe::reject_control_tokens(*tok, p.prompt, "prompt")) return r;
  if (p.prefix != nullptr)
    if (int r = transcribe::reject_control_tokens(*tok, p.prefix, "prefix")) return r;
  return TRANSCRIBE_OK;
}

// The order decides which status a request with several faults gets: value ranges, timestamps,
// languages, vocabulary and task, then translation support. Silent refusals here log nothing,
// unlike those of check_vocabulary_and_task().
transcribe_status validate_run_params(const transcribe_model& model, transcribe_run_params& p) {
  // The unsigned cast covers both ends with one comparison: -1 becomes 4294967295 and fails `> 2`.
  if (static_cast<uint32_t>(p.task) > 2 || static_cast<uint32_t>(p.timestamps) > 4 ||
      static_cast<uint32_t>(p.pnc) > 2 || static_cast<uint32_t>(p.itn) > 2 || static_cast<uint32_t>(p.diarize) > 2)
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;

  const transcribe_capabilities& caps = model.capabilities;
  // AUTO leaves the choice to the model, so it is never too fine.
  if (p.timestamps != TRANSCRIBE_TIMESTAMPS_AUTO &&
      granularity_rank(p.timestamps) > granularity_rank(caps.timestamp_kind))
    return TRANSCRIBE_ERR_UNSUPPORTED_TIMESTAMPS;

  if (p.language != nullptr && !listed(p.language, caps.n_languages, caps.languages))
    return TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE;
  // A translation without a target language passes here. The pair is checked only when both
  // languages are given, since an absent source leaves nothing to pair.
  if (p.task == TRANSCRIBE_TASK_TRANSLATE && p.target_language != nullptr) {
    if (!listed(p.target_language, caps.n_target_languages, caps.target_languages))
      return TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE;
    if (p.language != nullptr && !transcribe::is_pair_allowed(model, p.language, p.target_language))
      return TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE;
  }
  // Statuses are tested as truth values, which works because TRANSCRIBE_OK is zero.
  if (transcribe_status st = check_vocabulary_and_task(model, p)) return st;
  warn_unsupported_controls(model, p);
  if (p.task == TRANSCRIBE_TASK_TRANSLATE && !caps.translate) return TRANSCRIBE_ERR_UNSUPPORTED_TASK;
  return filter_prompting_inputs(model, p);
}

// Tests the bits, so the result holds even when the compiler is allowed to assume that floats are
// finite. With the sign masked off, 0x7f7fffff is the largest finite float: -1.0 (bf800000)
// becomes 3f800000 and passes, while minus infinity (ff800000) becomes 7f800000 and fails.
bool finite_samples(const float* samples, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &samples[i], sizeof bits);
    if ((bits & 0x7fffffffu) > 0x7f7fffffu) return false;
  }
  return true;
}

// Frees what a dispatched run built and resets the session, whatever happened in the hook;
// the scheduler is kept for the next run only after a run that succeeded.
struct AfterRun {
  transcribe_session* session;
  // Starts as a failure, so an exception or an early return also gives up the scheduler; only the
  // hook's own result can change it.
  transcribe_status status = TRANSCRIBE_ERR_BACKEND;
  ~AfterRun() {
    // This destructor may run while an exception from the hook is already unwinding; a second one
    // escaping from here would end the program.
    try {
      session->release_compute();
      if (status != TRANSCRIBE_OK) session->release_scheduler();
      session->reset();
    } catch (const std::exception& e) {
      transcribe_log(TRANSCRIBE_LOG_WARN, "transcribe_run: caught backend exception during teardown: %s", e.what());
    } catch (...) {
      transcribe_log(TRANSCRIBE_LOG_WARN, "transcribe_run: caught unknown backend exception during teardown");
    }
  }
};

// Checks first, then dispatches. Until the results are cleared, a refused request leaves the
// session as it was, with the previous results still readable, unless pre_run itself changes
// something.
transcribe_status run(transcribe_session* session, const float* samples, int32_t n,
                      const transcribe_run_params* params) {
  transcribe_run_params rp;
  transcribe_run_params_init(&rp);
  if (params != nullptr) {
    if (params->struct_size < kRunParamsMin) return TRANSCRIBE_ERR_STRUCT_SIZE;
    copy_record(rp, *params, kRunParamsEnds);
  }
  // A session whose stream is in this state cannot take a whole-buffer run as well.
  if (session->stream_state == 1) return TRANSCRIBE_ERR_INVALID_ARGUMENT;

  transcribe_model* model = session->model;
  if (rp.ext != nullptr && model != nullptr && model->ops != nullptr) {
    // The extension's size is checked before its kind is read, so a record too short to hold one
    // is never interpreted.
    if (rp.ext->struct_size < 16) return TRANSCRIBE_ERR_STRUCT_SIZE;
    if (!transcribe_model_accepts_ext_kind(model, 0, rp.ext->kind)) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  if (model != nullptr) {
    if (transcribe_status st = validate_run_params(*model, rp)) return st;
    // The hook can still refuse or adjust the request, and it sees the filtered values, not the
    // caller's.
    if (model->ops != nullptr && model->ops->pre_run != nullptr)
      if (transcribe_status st = model->ops->pre_run(session, &rp)) return st;
  }

  // dispatched from here on
  session->clear_results();
  // A flag left by an earlier aborted run must not stop this one, and the timings start again from
  // zero.
  session->aborted = false;
  session->stream_state = 0;
  session->stream_flags = false;
  session->t_frontend_us = 0;
  session->t_encode_us = 0;
  session->t_decode_us = 0;
  // Built only after the checks, so a refused request triggers no teardown. From here on, each way
  // out runs it.
  AfterRun after{session};
  // A session without a model skips the checks above and ends here, after its results were
  // cleared. The guard's status is still the initial failure, so the scheduler is released.
  if (model == nullptr || model->ops == nullptr || model->ops->run == nullptr) return TRANSCRIBE_ERR_NOT_IMPLEMENTED;
  // If the hook throws, this assignment never happens: the guard cleans up with its failure
  // status, then guarded() turns the exception into a status.
  after.status = model->ops->run(session, samples, n, &rp);
  return after.status;
}

// The gate for the getters below: with no session or no finished results they answer with empty
// text, zero or a zeroed record.
bool has_results(const transcribe_session* s) { return s != nullptr && s->results_ready; }

// The field is picked by a member pointer, so one function serves all the texts. The result is
// never null, and points into the session: it is valid until that string changes or the session is
// freed.
const char* text_or_empty(const transcribe_session* s, const std::string transcribe_session::*field) {
  return has_results(s) ? (s->*field).c_str() : "";
}

// The same gate for the lists: before results are ready the count is 0, even if the list already
// holds entries.
template <typename V>
int32_t count_of(const transcribe_session* s, const V transcribe_session::*field) {
  return has_results(s) ? static_cast<int32_t>((s->*field).size()) : 0;
}

// Clears the record after struct_size (within the caller's size) and, when the entry exists,
// writes the filled record over it within the same size.
template <typename R, typename Fill>
transcribe_status get_entry(R* out, uint64_t min_size, bool present, Fill fill) {
  // `min_size` must be at least 8, the size of struct_size itself, or the subtraction at the end
  // would wrap.
  if (out == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  // An index out of range is not an error: the caller gets TRANSCRIBE_OK and a record of zeros, so
  // the counts must be used to bound a loop.
  if (out->struct_size < min_size) return TRANSCRIBE_ERR_STRUCT_SIZE;
  const size_t size = static_cast<size_t>(std::min<uint64_t>(out->struct_size, sizeof(R)));
  R full;
  // Clears the padding as well as the fields, because these bytes are copied out as they are.
  std::memset(static_cast<void*>(&full), 0, sizeof full);
  if (present) fill(full);
  // struct_size is left as the caller set it. A caller size of 48 gets bytes 8 to 47; when it
  // exceeds sizeof(R), the bytes past the known record are untouched.
  std::memcpy(reinterpret_cast<unsigned char*>(out) + sizeof(uint64_t),
              reinterpret_cast<const unsigned char*>(&full) + sizeof(uint64_t), size - sizeof(uint64_t));
  return TRANSCRIBE_OK;
}

// The sign is tested before the cast; a negative index would otherwise become a huge unsigned
// value.
bool in_range(const transcribe_session* s, int32_t index, size_t count) {
  return has_results(s) && index >= 0 && static_cast<size_t>(index) < count;
}

}  // namespace

extern "C" {

// A model without the hook accepts no extension at all. run() uses this same test, so the answer
// here matches what a run will do.
int transcribe_model_accepts_ext_kind(const transcribe_model* model, int32_t ext_point, uint32_t kind) {
  if (model == nullptr || model->ops == nullptr || model->ops->accepts_ext_kind == nullptr) return 0;
  return model->ops->accepts_ext_kind(model, ext_point, kind) ? 1 : 0;
}

transcribe_status transcribe_model_load_file(const char* path, const transcribe_model_load_params* params,
                                             transcribe_model** out) {
  if (out == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  *out = nullptr;
  // *out is null before the work starts and again after any failure, so the caller never receives
  // a half-loaded model.
  const transcribe_status st = guarded("transcribe_model_load_file", [&] { return load_file(path, params, out); });
  // Covers a hook that failed after creating the model, as well as a model refused by the role
  // check.
  if (st != TRANSCRIBE_OK && *out != nullptr) {
    destroy_model(*out);
    *out = nullptr;
  }
  return st;
}

void transcribe_model_free(transcribe_model* model) { destroy_model(model); }

transcribe_status transcribe_session_init(transcribe_model* model, const transcribe_session_params* params,
                                          transcribe_session** out) {
  if (out == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  *out = nullptr;
  if (model == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  // Only models with the speech recognition role can have a session; this is decided before the
  // parameters are looked at.
  if (!(model->roles & transcribe::ROLE_ASR)) return TRANSCRIBE_ERR_ROLE_UNSUPPORTED;

  transcribe_session_params sp;
  transcribe_session_params_init(&sp);
  if (params != nullptr) {
    if (params->struct_size < kSessionParamsMin) return TRANSCRIBE_ERR_STRUCT_SIZE;
    copy_record(sp, *params, kSessionParamsEnds);
  }
  // Zero is allowed for n_threads and n_ctx. n_ctx is judged only when the caller's size shows
  // that the record contains it.
  if (sp.n_threads < 0 || sp.flash_attn < 0 || sp.flash_attn > 2 ||
      (sp.struct_size >= kSessionParamsNctx && sp.n_ctx < 0))
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (model->ops == nullptr || model->ops->session_init == nullptr) return TRANSCRIBE_ERR_NOT_IMPLEMENTED;

  // The hook gets the checked copy: an older, shorter record is never read past its end.
  const transcribe_status st = guarded("transcribe_session_init",
                                       [&] { return model->ops->session_init(model, &sp, out); });
  // A session that the hook created before failing is released the same way as a finished one, and
  // the caller sees null.
  if (st != TRANSCRIBE_OK && *out != nullptr) {
    transcribe_session_free(*out);
    *out = nullptr;
  }
  return st;
}

void transcribe_session_free(transcribe_session* session) {
  if (session == nullptr) return;
  // Both values are read now because the session is gone by the time they are needed.
  const bool owns = session->owns_model;
  transcribe_model* model = session->model;
  try {
    delete session;
  } catch (const std::exception& e) {
    transcribe_log(TRANSCRIBE_LOG_WARN, "%s: caught backend exception during teardown: %s", "transcribe_session_free",
                   e.what());
  } catch (...) {
    transcribe_log(TRANSCRIBE_LOG_WARN, "%s: caught unknown backend exception during teardown",
                   "transcribe_session_free");
  }
  // The model goes after the session, whose destructor may still use it. A model that the session
  // does not own stays with the caller, who must keep it alive as long as the session.
  if (owns) transcribe_model_free(model);
}

transcribe_status transcribe_run(transcribe_session* session, const float* samples, int32_t n,
                                 const transcribe_run_params* params) {
  // A single NaN or infinity refuses the whole buffer before the session is touched, so earlier
  // results are kept.
  if (samples != nullptr && n >= 1 && !finite_samples(samples, n)) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (session == nullptr || samples == nullptr || n < 1) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  // The guard inside run() has finished its cleanup by the time the exception is caught here.
  return guarded("transcribe_run", [&] { return run(session, samples, n, params); });
}

transcribe_status transcribe_get_timings(const transcribe_session* session, transcribe_timings* out) {
  if (session == nullptr || out == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  // Unlike the entry getters, this one writes the fields directly, so it needs the caller's full
  // record and takes no shorter one.
  if (out->struct_size < sizeof(transcribe_timings)) return TRANSCRIBE_ERR_STRUCT_SIZE;
  // The load time belongs to the model and is the same for all its sessions. Counters are in
  // microseconds: 1500 gives 1.5 ms.
  out->load_ms = session->model != nullptr ? static_cast<float>(session->model->load_us) / 1000.0f : 0.0f;
  // These do not depend on finished results: after a failed run they show whatever the hook had
  // recorded so far.
  out->frontend_ms = static_cast<float>(session->t_frontend_us) / 1000.0f;
  out->encode_ms = static_cast<float>(session->t_encode_us) / 1000.0f;
  out->decode_ms = static_cast<float>(session->t_decode_us) / 1000.0f;
  return TRANSCRIBE_OK;
}

const char* transcribe_full_text(const transcribe_session* s) {
  return text_or_empty(s, &transcribe_session::full_text);
}
const char* transcribe_raw_text(const transcribe_session* s) { return text_or_empty(s, &transcribe_session::raw_text); }
const char* transcribe_detected_language(const transcribe_session* s) {
  return text_or_empty(s, &transcribe_session::detected_language);
}
// Before results exist this gives 0, which a caller cannot tell from a run that returned kind 0.
int32_t transcribe_returned_timestamp_kind(const transcribe_session* s) {
  return has_results(s) ? s->returned_timestamp_kind : 0;
}
int32_t transcribe_n_segments(const transcribe_session* s) { return count_of(s, &transcribe_session::segments); }
int32_t transcribe_n_words(const transcribe_session* s) { return count_of(s, &transcribe_session::words); }
int32_t transcribe_n_tokens(const transcribe_session* s) { return count_of(s, &transcribe_session::tokens); }
int32_t transcribe_n_speaker_segments(const transcribe_session* s) {
  return count_of(s, &transcribe_session::speakers);
}

transcribe_status transcribe_get_segment(const transcribe_session* s, int32_t index, transcribe_segment* out) {
  // The list's size is read before in_range() can test the session, hence the separate null test
  // here and in the getters below.
  const bool present = s != nullptr && in_range(s, index, s->segments.size());
  return get_entry(out, 48, present, [&](transcribe_segment& r) {
    // The index was checked above; this body runs only for an entry that exists.
    const transcribe::SegmentResult& e = s->segments[index];
    r.t0_ms = e.t0_ms;
    r.t1_ms = e.t1_ms;
    r.first_word = e.first_word;
    r.n_words = e.n_words;
    r.first_token = e.first_token;
    r.n_tokens = e.n_tokens;
    // Borrowed from the session's entry, not copied: the caller must not free it, nor use it after
    // the results are cleared.
    r.text = e.text.c_str();
    r.speaker = e.speaker;
  });
}

transcribe_status transcribe_get_word(const transcribe_session* s, int32_t index, transcribe_word* out) {
  const bool present = s != nullptr && in_range(s, index, s->words.size());
  // Segment and tokens are given as indexes into the other lists, to be read with the matching
  // getters.
  return get_entry(out, 48, present, [&](transcribe_word& r) {
    const transcribe::WordResult& e = s->words[index];
    r.t0_ms = e.t0_ms;
    r.t1_ms = e.t1_ms;
    r.segment = e.segment;
    r.first_token = e.first_token;
    r.n_tokens = e.n_tokens;
    r.reserved = 0;
    r.text = e.text.c_str();
  });
}

transcribe_status transcribe_get_token(const transcribe_session* s, int32_t index, transcribe_token* out) {
  const bool present = s != nullptr && in_range(s, index, s->tokens.size());
  // Carries both parents, so a token can be traced to its word and segment without a search.
  return get_entry(out, 48, present, [&](transcribe_token& r) {
    const transcribe::TokenResult& e = s->tokens[index];
    r.id = e.id;
    r.confidence = e.confidence;
    r.t0_ms = e.t0_ms;
    r.t1_ms = e.t1_ms;
    r.segment = e.segment;
    r.word = e.word;
    r.text = e.text.c_str();
  });
}

transcribe_status transcribe_get_speaker_segment(const transcribe_session* s, int32_t index,
                                                 transcribe_speaker_segment* out) {
  const bool present = s != nullptr && in_range(s, index, s->speakers.size());
  return get_entry(out, 32, present, [&](transcribe_speaker_segment& r) {
    // Copies the entry in one block just after struct_size, so SpeakerEntry must match the rest of
    // the public record field for field and stay trivially copyable. A change to one needs the
    // same change to the other.
    std::memcpy(reinterpret_cast<unsigned char*>(&r) + sizeof(uint64_t), &s->speakers[index],
                sizeof(transcribe::SpeakerEntry));
  });
}

}  // extern "C"
