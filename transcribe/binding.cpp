/*
 * Wraps the library's C interface in C++ types that own their handles and report failures as
 * TranscribeError values. Model::load checks the library's version, then loads a file;
 * Session::create opens a session that holds its own Model, and Session::run checks the options,
 * runs under the model's lock and copies the outcome into a TranscriptionResult. The lock and the
 * stream flag belong to the model's shared state, so all its sessions take turns. Text coming from
 * the library passes through to_utf8_lossy, and text going in is checked for NUL bytes.
 */
#include "binding.h"

#include <cstring>
#include <mutex>

#include "model.h"

namespace transcribe::binding {

namespace {

// U+FFFD, the Unicode replacement character, as UTF-8.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// The switch has no default, so a compiler can warn when a new kind lacks its prefix. The return
// after it serves values outside the enumeration.
const char* prefix_of(TranscribeError::Kind kind) {
  using K = TranscribeError::Kind;
  switch (kind) {
    case K::InvalidArgument: return "invalid argument: ";
    case K::NotImplemented: return "not implemented by this model: ";
    case K::FileNotFound: return "model file not found: ";
    case K::LoadFailed: return "model load failed: ";
    case K::OutOfMemory: return "out of memory: ";
    case K::Backend: return "backend error: ";
    case K::Unsupported: return "unsupported request: ";
    case K::StructSize: return "ABI struct-size mismatch: ";
    case K::InputTooLong: return "input too long: ";
    case K::Aborted: return "operation aborted: ";
    case K::Truncated: return "output truncated before end-of-stream: ";
    case K::Repetition: return "output began repeating before end-of-stream: ";
    case K::UnsupportedRole: return "unsupported role: ";
    case K::InputTooShort: return "input too short: ";
    case K::VersionMismatch: return "native library version mismatch: ";
    case K::Nul: return "string contains an interior NUL byte: ";
    case K::ModelBusy: return "model busy: ";
    case K::Other: return "";
  }
  return "";
}

// The error for a text holding a NUL byte, or none.
std::optional<TranscribeError> check_nul(const std::string& text) {
  const size_t at = text.find('\0');
  if (at == std::string::npos) return std::nullopt;
  return TranscribeError(TranscribeError::Kind::Nul,
                         "nul byte found in provided data at position: " + std::to_string(at));
}

}  // namespace

// Folds the library's statuses into fewer kinds; the exact status survives as a number in
// from_status's message. Nul, ModelBusy and VersionMismatch do not come from here, as this binding
// raises them itself.
TranscribeError::Kind TranscribeError::kind_of(transcribe_status status) {
  switch (status) {
    case TRANSCRIBE_ERR_INVALID_ARGUMENT:
    case TRANSCRIBE_ERR_SAMPLE_RATE: return Kind::InvalidArgument;
    case TRANSCRIBE_ERR_NOT_IMPLEMENTED: return Kind::NotImplemented;
    case TRANSCRIBE_ERR_FILE_NOT_FOUND: return Kind::FileNotFound;
    case TRANSCRIBE_ERR_GGUF:
    case TRANSCRIBE_ERR_UNSUPPORTED_ARCH:
    case TRANSCRIBE_ERR_UNSUPPORTED_VARIANT: return Kind::LoadFailed;
    case TRANSCRIBE_ERR_OOM: return Kind::OutOfMemory;
    case TRANSCRIBE_ERR_BACKEND: return Kind::Backend;
    case TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE:
    case TRANSCRIBE_ERR_UNSUPPORTED_TASK:
    case TRANSCRIBE_ERR_UNSUPPORTED_TIMESTAMPS:
    case TRANSCRIBE_ERR_PNC_UNSUPPORTED:
    case TRANSCRIBE_ERR_ITN_UNSUPPORTED: return Kind::Unsupported;
    case TRANSCRIBE_ERR_ABORTED: return Kind::Aborted;
    case TRANSCRIBE_ERR_STRUCT_SIZE: return Kind::StructSize;
    case TRANSCRIBE_ERR_AUDIO_TOO_LONG: return Kind::InputTooLong;
    case TRANSCRIBE_ERR_OUTPUT_TRUNCATED: return Kind::Truncated;
    case TRANSCRIBE_ERR_OUTPUT_REPETITION: return Kind::Repetition;
    case TRANSCRIBE_ERR_ROLE_UNSUPPORTED: return Kind::UnsupportedRole;
    case TRANSCRIBE_ERR_AUDIO_TOO_SHORT: return Kind::InputTooShort;
    default: return Kind::Other;
  }
}

// Builds "operation: text (status N)", leaving out the first part when `operation` is empty. The
// kind's prefix is not included; display() adds it.
TranscribeError TranscribeError::from_status(transcribe_status status, const std::string& operation) {
  std::string message = to_utf8_lossy(transcribe_status_string(status));
  message += " (status " + std::to_string(status) + ")";
  if (!operation.empty()) message = operation + ": " + message;
  return TranscribeError(kind_of(status), std::move(message));
}

std::string TranscribeError::display() const { return prefix_of(kind_) + message_; }

// Copies a C string, replacing whatever is not well-formed UTF-8, so results hold valid text even
// if a token ends inside a character. Null gives an empty string. The bytes E2 82 41 become one
// replacement and "A": 82 continues E2, 41 does not, so two bytes are consumed and 41 is read
// afresh.
std::string to_utf8_lossy(const char* bytes) {
  std::string out;
  if (bytes == nullptr) return out;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  const size_t n = std::strlen(bytes);
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Stays 0 for bytes that cannot start a sequence: stray continuation bytes, C0, C1 and F5
    // upwards. Each of those is replaced singly.
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 3;
      // The narrowed second-byte ranges reject overlong forms (after E0 and F0), surrogates (after
      // ED) and code points above U+10FFFF (after F4).
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    // The longest well-formed start of a sequence becomes one replacement.
    size_t good = need == 0 ? 0 : 1;
    // The bound on `n` stops at a sequence cut off by the end of the text, which then becomes one
    // replacement.
    while (good > 0 && good < need && i + good < n) {
      const unsigned char c = s[i + good];
      const bool fits = good == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!fits) break;
      ++good;
    }
    if (need != 0 && good == need) {
      out.append(bytes + i, need);
      i += need;
    } else {
      out += kReplacement;
      // Moves on by at least one byte, so the loop ends on any input.
      i += good == 0 ? 1 : good;
    }
  }
  return out;
}

// Keeps the leading digits and dots and drops dots left at the end: "0.4.1-rc2" gives "0.4.1", and
// "0.4.-dev" gives "0.4". A version that starts with a letter gives an empty string.
std::string version_base(const std::string& version) {
  size_t end = 0;
  while (end < version.size() && ((version[end] >= '0' && version[end] <= '9') || version[end] == '.')) ++end;
  while (end > 0 && version[end - 1] == '.') --end;
  return version.substr(0, end);
}

// Compares base versions only, so a suffix such as "-rc2" on either side does not cause a
// mismatch.
std::optional<TranscribeError> check_version(const std::string& library_version) {
  const std::string ours = version_base(kBindingVersion);
  if (version_base(library_version) == ours) return std::nullopt;
  return TranscribeError(TranscribeError::Kind::VersionMismatch, "loaded transcribe library is " + library_version +
                                                                     ", but these bindings were generated for " + ours +
                                                                     " (base versions must match pre-1.0)");
}

// Lengths cross the C interface as int32_t. 2147483647 passes and 2147483648 is refused, which is
// what makes the narrowing casts in Session::run lossless.
std::optional<TranscribeError> check_length(uint64_t count) {
  if (count < (uint64_t{1} << 31)) return std::nullopt;
  return TranscribeError(TranscribeError::Kind::InvalidArgument,
                         "length " + std::to_string(count) + " exceeds INT32_MAX");
}

// ---- Model --------------------------------------------------------------------------------------

struct Model::Shared {
  transcribe_model* model = nullptr;
  std::mutex lock;
  bool stream_active = false;  // read and written under `lock`
  ~Shared() { transcribe_model_free(model); }
};

Outcome<Model> Model::load(const std::string& path) {
  static std::once_flag once;
  static std::optional<TranscribeError> mismatch;
  // The version is compared on the first load only, and a mismatch is kept and returned by every
  // later load. It comes before any parameter struct is passed, since another version may lay
  // those out differently.
  std::call_once(once, [] { mismatch = check_version(to_utf8_lossy(transcribe_version())); });
  if (mismatch) return *mismatch;
  if (auto nul = check_nul(path)) return *nul;

  transcribe_model_load_params params;
  transcribe_model_load_params_init(&params);
  params.backend = TRANSCRIBE_BACKEND_AUTO;
  params.device = nullptr;
  params.no_mmap = 0;
  // The owner exists before the load and receives the handle directly, so every return path below
  // leaves it to the destructor.
  auto shared = std::make_shared<Shared>();
  const transcribe_status status = transcribe_model_load_file(path.c_str(), &params, &shared->model);
  if (status != TRANSCRIBE_OK) return TranscribeError::from_status(status, "load " + path);
  return Model(std::move(shared));
}

// The pointer is borrowed: it is valid only while some copy of this Model, or a session made from
// it, is alive.
transcribe_model* Model::raw() const { return shared_->model; }

std::vector<std::string> Model::languages() const {
  // Read at load and never changed afterwards: no lock.
  const transcribe_capabilities& caps = shared_->model->capabilities;
  std::vector<std::string> languages;
  // Null entries are skipped, so the list can be shorter than n_languages.
  for (int32_t i = 0; i < caps.n_languages; ++i)
    if (caps.languages[i] != nullptr) languages.emplace_back(caps.languages[i]);
  return languages;
}

void Model::set_stream_active(bool active) {
  // Session::run holds this lock for the whole run, so the call waits until a run in progress has
  // finished. It must not be made from the thread that is inside that run, because std::mutex is
  // not recursive.
  std::lock_guard<std::mutex> guard(shared_->lock);
  shared_->stream_active = active;
}

bool Model::stream_active() const {
  std::lock_guard<std::mutex> guard(shared_->lock);
  return shared_->stream_active;
}

// ---- Session ------------------------------------------------------------------------------------

struct Session::Shared {
  Model model;
  transcribe_session* session = nullptr;
  explicit Shared(Model m) : model(std::move(m)) {}
  ~Shared() { transcribe_session_free(session); }
};

Outcome<Session> Session::create(const Model& model) {
  transcribe_session_params params;
  transcribe_session_params_init(&params);
  params.n_threads = 0;
  params.flash_attn = TRANSCRIBE_FLASH_ATTN_AUTO;
  params.n_ctx = 0;
  auto shared = std::make_shared<Shared>(model);
  const transcribe_status status = transcribe_session_init(model.raw(), &params, &shared->session);
  if (status != TRANSCRIBE_OK) return TranscribeError::from_status(status, "session init");
  return Session(std::move(shared));
}

transcribe_session* Session::raw() const { return shared_->session; }
const Model& Session::model() const { return shared_->model; }

// Validates everything before taking the lock, so bad input is refused without waiting for another
// session's run.
Outcome<TranscriptionResult> Session::run(std::span<const float> samples, const RunOptions& options) const {
  transcribe_run_params params;
  transcribe_run_params_init(&params);
  params.task = options.task;
  params.timestamps = options.timestamps;
  params.pnc = options.pnc;
  params.itn = options.itn;
  params.diarize = options.diarize;
  params.keep_special_tokens = options.keep_special_tokens ? 1 : 0;
  params.int_option = options.int_option;

  // The texts, checked in the order the interface lists them.
  for (const auto* text : {&options.language, &options.target_language}) {
    if (*text) {
      if (auto nul = check_nul(**text)) return *nul;
    }
  }
  for (const std::string& term : options.vocabulary) {
    if (auto nul = check_nul(term)) return *nul;
  }
  for (const auto* text : {&options.prompt, &options.prefix}) {
    if (*text) {
      if (auto nul = check_nul(**text)) return *nul;
    }
  }
  if (auto too_long = check_length(options.vocabulary.size())) return *too_long;
  if (auto too_long = check_length(samples.size())) return *too_long;

  // Holds only pointers into the strings of `options`; both must stay unchanged until
  // transcribe_run returns.
  std::vector<const char*> terms;
  terms.reserve(options.vocabulary.size());
  for (const std::string& term : options.vocabulary) terms.push_back(term.c_str());
  params.language = options.language ? options.language->c_str() : nullptr;
  params.target_language = options.target_language ? options.target_language->c_str() : nullptr;
  params.vocabulary = terms.empty() ? nullptr : terms.data();
  params.n_vocabulary = static_cast<int32_t>(terms.size());
  params.prompt = options.prompt ? options.prompt->c_str() : nullptr;
  params.prefix = options.prefix ? options.prefix->c_str() : nullptr;

  transcribe_status status;
  {
    Model::Shared& model = *shared_->model.shared_;
    // One lock per model makes runs of its sessions take turns. The stream flag is tested under
    // the same lock, so a stream cannot be marked active between the test and the run.
    std::lock_guard<std::mutex> guard(model.lock);
    if (model.stream_active) {
      return TranscribeError(TranscribeError::Kind::ModelBusy,
                             "a stream is active on this model; finish or drop it before run()");
    }
    status = transcribe_run(shared_->session, samples.data(), static_cast<int32_t>(samples.size()), &params);
  }

  // The lock is already released here: copying the result touches only this session, and other
  // sessions of the model can start meanwhile.
  if (status == TRANSCRIBE_OK) return collect_result(shared_->session);
  TranscribeError error = TranscribeError::from_status(status, "run");
  // These three endings leave a partial transcript, so the error is rebuilt with the same kind and
  // message plus what was collected. Other failures carry no result.
  if (status == TRANSCRIBE_ERR_ABORTED || status == TRANSCRIBE_ERR_OUTPUT_TRUNCATED ||
      status == TRANSCRIBE_ERR_OUTPUT_REPETITION) {
    return TranscribeError(error.kind(), error.message(), collect_result(shared_->session));
  }
  return error;
}

// Copies the session's latest result into plain values, so the returned object no longer depends
// on the session's memory.
TranscriptionResult collect_result(transcribe_session* session) {
  TranscriptionResult r;
  const int32_t n_segments = transcribe_n_segments(session);
  const int32_t n_words = transcribe_n_words(session);
  const int32_t n_tokens = transcribe_n_tokens(session);
  const int32_t n_speakers = transcribe_n_speaker_segments(session);
  r.full_text = to_utf8_lossy(transcribe_full_text(session));
  r.raw_text = to_utf8_lossy(transcribe_raw_text(session));
  const char* language = transcribe_detected_language(session);
  // An empty language string is treated like null: the field keeps its initial state.
  if (language != nullptr && language[0] != '\0') r.detected_language = to_utf8_lossy(language);
  const int32_t kind = transcribe_returned_timestamp_kind(session);
  // Values outside 0 to 4 become 0, so callers never meet a kind this binding does not know; 7,
  // for example, gives 0.
  r.timestamp_kind = (kind >= 0 && kind <= 4) ? kind : 0;

  for (int32_t i = 0; i < n_segments; ++i) {
    transcribe_segment s;
    transcribe_segment_init(&s);
    transcribe_get_segment(session, i, &s);
    // Filled by position, here and in the loops below: the order of the values must follow the
    // order of the struct's fields, because swapping two numeric ones would still compile.
    r.segments.push_back(
        {to_utf8_lossy(s.text), s.t0_ms, s.t1_ms, s.first_word, s.n_words, s.first_token, s.n_tokens, s.speaker});
  }
  for (int32_t i = 0; i < n_words; ++i) {
    transcribe_word w;
    transcribe_word_init(&w);
    transcribe_get_word(session, i, &w);
    r.words.push_back({to_utf8_lossy(w.text), w.t0_ms, w.t1_ms, w.segment, w.first_token, w.n_tokens});
  }
  for (int32_t i = 0; i < n_tokens; ++i) {
    transcribe_token t;
    transcribe_token_init(&t);
    transcribe_get_token(session, i, &t);
    r.tokens.push_back({t.id, to_utf8_lossy(t.text), t.confidence, t.t0_ms, t.t1_ms, t.segment, t.word});
  }
  for (int32_t i = 0; i < n_speakers; ++i) {
    transcribe_speaker_segment s;
    transcribe_speaker_segment_init(&s);
    transcribe_get_speaker_segment(session, i, &s);
    r.speaker_segments.push_back({s.t0_ms, s.t1_ms, s.speaker, s.score});
  }
  transcribe_timings t;
  transcribe_timings_init(&t);
  transcribe_get_timings(session, &t);
  r.timings = {t.load_ms, t.frontend_ms, t.encode_ms, t.decode_ms};
  return r;
}

}  // namespace transcribe::binding
