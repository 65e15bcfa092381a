// The C++ layer the application uses over the transcribe_ function interface.
//
//   auto model = Model::load(path);            // checks the library version once per process
//   auto session = Session::create(*model);    // keeps the model alive
//   auto result = session->run(samples, opts); // under the model's lock; owned copies of the results
//
// Model and Session are shared handles: copies refer to the same native object,
// freed when the last copy goes. Every failure is a TranscribeError value with a
// kind and a message; nothing is printed and no exception is thrown for a
// library status.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "result_records.h"
#include "transcribe.h"

namespace transcribe::binding {

// The library version these bindings were written for.
inline constexpr const char* kBindingVersion = "0.5.2";

// The run's records, as the library's result store holds them.
using Segment = SegmentResult;
using Word = WordResult;
using Token = TokenResult;
using SpeakerSegment = SpeakerEntry;

struct Timings {
  float load_ms = 0.0f;
  float frontend_ms = 0.0f;
  float encode_ms = 0.0f;
  float decode_ms = 0.0f;
};

// An owned copy of one finished run; texts are UTF-8 (invalid bytes replaced by U+FFFD).
struct TranscriptionResult {
  std::string full_text;
  std::string raw_text;
  std::optional<std::string> detected_language;  // absent when the library gives none or ""
  int32_t timestamp_kind = 0;                    // 0..4
  std::vector<Segment> segments;
  std::vector<Word> words;
  std::vector<Token> tokens;
  std::vector<SpeakerSegment> speaker_segments;
  Timings timings;
};

class TranscribeError {
 public:
  enum class Kind {
    InvalidArgument,
    NotImplemented,
    FileNotFound,
    LoadFailed,
    OutOfMemory,
    Backend,
    Unsupported,
    StructSize,
    InputTooLong,
    Aborted,
    Truncated,
    Repetition,
    UnsupportedRole,
    InputTooShort,
    VersionMismatch,
    Nul,
    ModelBusy,
    Other,
  };

  TranscribeError(Kind kind, std::string message, std::optional<TranscriptionResult> partial = std::nullopt)
      : kind_(kind), message_(std::move(message)), partial_(std::move(partial)) {}

  // "op: status text (status n)", or "status text (status n)" without an operation.
  static TranscribeError from_status(transcribe_status status, const std::string& operation);
  static Kind kind_of(transcribe_status status);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // What the run produced before it stopped (Aborted, Truncated and Repetition only).
  const std::optional<TranscriptionResult>& partial() const { return partial_; }
  // The kind's prefix followed by the message, e.g. "model file not found: ...".
  std::string display() const;

 private:
  Kind kind_;
  std::string message_;
  std::optional<TranscriptionResult> partial_;
};

// A value or the error that prevented it.
template <class T>
class Outcome {
 public:
  Outcome(T value) : v_(std::move(value)) {}                // NOLINT: implicit by design
  Outcome(TranscribeError error) : v_(std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  T& operator*() { return value(); }
  const TranscribeError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, TranscribeError> v_;
};

// What a caller gives for one run.
struct RunOptions {
  std::optional<std::string> language;
  std::optional<std::string> target_language;
  std::optional<std::string> prompt;
  std::optional<std::string> prefix;
  std::vector<std::string> vocabulary;
  uint8_t task = TRANSCRIBE_TASK_TRANSCRIBE;
  uint8_t timestamps = TRANSCRIBE_TIMESTAMPS_AUTO;
  uint8_t pnc = TRANSCRIBE_CONTROL_DEFAULT;
  uint8_t itn = TRANSCRIBE_CONTROL_DEFAULT;
  uint8_t diarize = TRANSCRIBE_CONTROL_DEFAULT;
  bool keep_special_tokens = false;
  int32_t int_option = -1;
};

class Session;

class Model {
 public:
  // Checks the library version (once per process), then loads the file with
  // automatic back-end choice and memory-mapped weights.
  static Outcome<Model> load(const std::string& path);

  transcribe_model* raw() const;
  // The languages the file lists under general.languages, one of which a
  // run's language must be; empty when it lists none (any language runs).
  std::vector<std::string> languages() const;
  // Set while a stream of the library is open on this model; runs are refused meanwhile.
  void set_stream_active(bool active);
  bool stream_active() const;

 private:
  struct Shared;
  explicit Model(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
  friend class Session;
};

class Session {
 public:
  // Opens a session with automatic threads and flash attention.
  static Outcome<Session> create(const Model& model);

  // One transcription under the model's lock.
  Outcome<TranscriptionResult> run(std::span<const float> samples, const RunOptions& options) const;

  transcribe_session* raw() const;
  const Model& model() const;

 private:
  struct Shared;
  explicit Session(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// The results of the session's last run, read through the getters.
TranscriptionResult collect_result(transcribe_session* session);

// The version base: the longest prefix of digits and dots, trailing dots removed.
std::string version_base(const std::string& version);
// None when a library of this version may be used, else the mismatch error.
std::optional<TranscribeError> check_version(const std::string& library_version);
// InvalidArgument when a count does not fit the interface's 32-bit counts.
std::optional<TranscribeError> check_length(uint64_t count);
// Library bytes as UTF-8, each ill-formed sequence replaced by U+FFFD; NULL gives "".
std::string to_utf8_lossy(const char* bytes);

}  // namespace transcribe::binding
