/*
 * Exercises the binding end to end against a fake architecture. The fixture writes a model file
 * naming that architecture and registers its hooks; a test then loads a Model, opens a Session and
 * runs samples, so control passes through the library into probe_run, and its known values come
 * back as a TranscriptionResult or a TranscribeError. The hooks note what they saw in one global
 * probe, which the tests read after a run. The last tests call the version, status, length and
 * text helpers directly and need no model file.
 */
#include "binding.h"

#include <gtest/gtest.h>
#include <gguf.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "model.h"
#include "registry.h"

namespace transcribe::binding {
namespace {

namespace fs = std::filesystem;

// A test architecture whose run hook writes known results, returns the
// status asked through int_option and watches for overlapping runs.
struct Probe {
  std::atomic<int> in_flight{0};
  // Highest in_flight value seen since SetUp cleared it; 2 or more would mean that runs
  // overlapped.
  std::atomic<int> most{0};
  // Not cleared between tests, so a test compares it with a value it saved earlier.
  std::atomic<int> runs{0};
  // Taken from the last run's parameters without copying the strings; the tests only compare it
  // with null.
  const char* const* vocabulary = nullptr;
  // Starts at -1 so that a count of 0 passed by a run can be told from no run at all.
  int32_t n_vocabulary = -1;
};
Probe probe;

// Declared ahead because kProbeOps needs this function's address and the function needs the
// address of kProbeOps.
transcribe_status probe_load(const LoadContext&, const transcribe_model_load_params*, transcribe_model** out);
transcribe_status probe_session(transcribe_model* model, const transcribe_session_params*, transcribe_session** out) {
  auto* s = new transcribe_session();
  s->model = model;
  *out = s;
  return 0;
}
transcribe_status probe_run(transcribe_session* s, const float*, int32_t n, const transcribe_run_params* p) {
  const int now = ++probe.in_flight;
  int seen = probe.most.load();
  // Raises the maximum without a lock: a failed exchange reloads seen, so the loop ends once this
  // thread has stored now or another has stored at least as much.
  while (now > seen && !probe.most.compare_exchange_weak(seen, now)) {
  }
  // Keeps the run open long enough for an overlapping call to arrive and be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  probe.vocabulary = p->vocabulary;
  probe.n_vocabulary = p->n_vocabulary;
  ++probe.runs;

  // The literal is split because f is a hex digit and would otherwise be read as part of the \xFF
  // escape. The byte itself is invalid UTF-8, which the binding has to replace.
  s->full_text =
      "Bonjour \xFF"
      "fin";
  // Carries the sample count into the result, so 1600 samples give "raw 1600".
  s->raw_text = "raw " + std::to_string(n);
  s->detected_language = p->language ? p->language : "";
  // 4 is passed on as it is, while 9 is outside the known kinds and lets a test see it turned into
  // 0.
  s->returned_timestamp_kind = p->keep_special_tokens ? 9 : 4;
  s->tokens.push_back({7,
                       "\xE2\x96\x81"
                       "Bon",
                       0.5f, 0, 80, 0, 0});
  s->words.push_back({"Bonjour", 0, 160, 0, 0, 2});
  s->segments.push_back({"Bonjour", 0, 160, 0, 1, 0, 2, 0});
  s->speakers.push_back({10, 20, 1, 0.25f});
  // Microseconds here, milliseconds in the binding's timings: 1500 comes out as 1.5.
  s->t_frontend_us = 1500;
  s->t_encode_us = 2000;
  s->t_decode_us = 500;
  s->results_ready = true;
  --probe.in_flight;
  // The results are already stored at this point, so a run that returns an error status still has
  // a transcript to hand over. A negative int_option counts as success.
  return p->int_option >= 0 ? p->int_option : 0;
}

const ArchOps kProbeOps = [] {
  ArchOps ops;
  ops.name = "binding_probe";
  ops.load = probe_load;
  ops.session_init = probe_session;
  ops.run = probe_run;
  return ops;
}();

transcribe_status probe_load(const LoadContext&, const transcribe_model_load_params*, transcribe_model** out) {
  auto* m = new transcribe_model();
  // Ties the model to the probe's hooks.
  m->ops = &kProbeOps;
  m->capabilities.sample_rate = 16000;
  // Word is the finest granularity on offer, so a request for token timestamps is refused with
  // status 12.
  m->capabilities.timestamp_kind = TRANSCRIBE_TIMESTAMPS_WORD;
  // Vocabulary is the only feature declared, so a translation request is refused with status 11.
  m->features = TRANSCRIBE_FEATURE_VOCABULARY;
  *out = m;
  return 0;
}

class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    transcribe_log_set(nullptr, nullptr);
    register_extra_arch(&kProbeOps);
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("binding-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "probe.gguf").string();
    gguf_context* ctx = gguf_init_empty();
    // The only key in the file; it must equal the name in kProbeOps for the load to reach
    // probe_load.
    gguf_set_val_str(ctx, "general.architecture", "binding_probe");
    ASSERT_TRUE(gguf_write_to_file(ctx, path_.c_str(), false));
    gguf_free(ctx);
    probe.most = 0;
  }
  void TearDown() override {
    unregister_extra_arch(&kProbeOps);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string path_;
};

TEST_F(BindingTest, LoadsRunsAndCopiesTheResultsOut) {
  auto model = Model::load(path_);
  ASSERT_TRUE(model) << model.error().display();
  auto session = Session::create(*model);
  ASSERT_TRUE(session) << session.error().display();

  const std::vector<float> samples(1600, 0.0f);
  RunOptions options;
  options.language = "";
  auto result = session->run(samples, options);
  ASSERT_TRUE(result) << result.error().display();
  const TranscriptionResult& r = *result;
  EXPECT_EQ(r.full_text,
            "Bonjour \xEF\xBF\xBD"
            "fin");  // invalid byte replaced
  EXPECT_EQ(r.raw_text, "raw 1600");
  EXPECT_FALSE(r.detected_language.has_value());  // "" is absent
  EXPECT_EQ(r.timestamp_kind, 4);
  ASSERT_EQ(r.tokens.size(), 1u);
  EXPECT_EQ(r.tokens[0].text,
            "\xE2\x96\x81"
            "Bon");
  EXPECT_EQ(r.tokens[0].id, 7);
  EXPECT_EQ(r.tokens[0].t1_ms, 80);
  ASSERT_EQ(r.words.size(), 1u);
  EXPECT_EQ(r.words[0].n_tokens, 2);
  ASSERT_EQ(r.segments.size(), 1u);
  EXPECT_EQ(r.segments[0].t1_ms, 160);
  ASSERT_EQ(r.speaker_segments.size(), 1u);
  EXPECT_EQ(r.speaker_segments[0].score, 0.25f);
  EXPECT_FLOAT_EQ(r.timings.frontend_ms, 1.5f);
  EXPECT_FLOAT_EQ(r.timings.encode_ms, 2.0f);
  // An empty vocabulary reaches the library as NULL and 0.
  EXPECT_EQ(probe.vocabulary, nullptr);
  EXPECT_EQ(probe.n_vocabulary, 0);

  // The copy outlives the session's store; a language shows up when given.
  options.language = "fr";
  options.vocabulary = {"Quillora", "Paris"};
  // Status 11 comes from the library's own check, since the probe only returns what int_option
  // asks for.
  options.task = TRANSCRIBE_TASK_TRANSLATE;
  auto second = session->run(samples, options);
  EXPECT_FALSE(second) << "the probe cannot translate";
  EXPECT_EQ(second.error().display(), "unsupported request: run: unsupported task (status 11)");
  options.task = TRANSCRIBE_TASK_TRANSCRIBE;
  second = session->run(samples, options);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->detected_language, std::optional<std::string>("fr"));
  EXPECT_EQ(probe.n_vocabulary, 2);
  EXPECT_EQ(r.raw_text, "raw 1600");

  options.keep_special_tokens = true;  // the probe then reports kind 9, which is no kind
  auto third = session->run(samples, options);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->timestamp_kind, 0);
}

TEST_F(BindingTest, StatusesBecomeErrorValues) {
  auto missing = Model::load((dir_ / "absent.gguf").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), TranscribeError::Kind::FileNotFound);
  // The text is built from the kind's description, the context "load" with the path, and the
  // status text with its number.
  EXPECT_EQ(missing.error().display(),
            "model file not found: load " + (dir_ / "absent.gguf").string() + ": file not found (status 3)");

  auto model = Model::load(path_);
  ASSERT_TRUE(model);
  auto session = Session::create(*model);
  ASSERT_TRUE(session);
  const std::vector<float> samples(160, 0.0f);

  // Refused by the library: the probe's native granularity is word.
  RunOptions options;
  options.timestamps = TRANSCRIBE_TIMESTAMPS_TOKEN;
  auto refused = session->run(samples, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "unsupported request: run: unsupported timestamp granularity (status 12)");

  // Statuses from the run itself; three of them keep what the run produced.
  struct Case {
    int32_t status;
    TranscribeError::Kind kind;
    // Whether the error carries the transcript produced before the run stopped.
    bool partial;
  };
  const std::vector<Case> cases = {
      {13, TranscribeError::Kind::Aborted, true},        {18, TranscribeError::Kind::Truncated, true},
      {19, TranscribeError::Kind::Repetition, true},     {8, TranscribeError::Kind::Backend, false},
      {21, TranscribeError::Kind::InputTooShort, false}, {22, TranscribeError::Kind::Other, false},
  };
  for (const Case& c : cases) {
    // Starts afresh so that the token timestamps set above do not get the run refused with status
    // 12 before the probe is reached.
    options = RunOptions{};
    options.int_option = c.status;
    auto out = session->run(samples, options);
    ASSERT_FALSE(out) << c.status;
    EXPECT_EQ(out.error().kind(), c.kind) << c.status;
    EXPECT_EQ(out.error().partial().has_value(), c.partial) << c.status;
    if (c.partial) {
      EXPECT_EQ(out.error().partial()->raw_text, "raw 160");
    }
  }
  options.int_option = 22;
  // Kind Other puts no description in front, so the text starts with the context.
  EXPECT_EQ(session->run(samples, options).error().display(), "run: unknown status (status 22)");

  // A NUL byte stops the run before the library sees it.
  const int before = probe.runs;
  options = RunOptions{};
  // The explicit length of 4 keeps the NUL and the x; built from the bare literal, the string
  // would end after "fr". The NUL sits at index 2, the position named in the message.
  options.language = std::string("fr\0x", 4);
  auto nul = session->run(samples, options);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().display(),
            "string contains an interior NUL byte: nul byte found in provided data at position: 2");
  // Cleared so that only the vocabulary entry can cause the next refusal.
  options.language.reset();
  options.vocabulary = {"ok", std::string("a\0", 2)};
  EXPECT_EQ(session->run(samples, options).error().kind(), TranscribeError::Kind::Nul);
  EXPECT_EQ(probe.runs, before);

  // While a stream is open on the model, runs are refused.
  model->set_stream_active(true);
  auto busy = session->run(samples, RunOptions{});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().display(), "model busy: a stream is active on this model; finish or drop it before run()");
  model->set_stream_active(false);
  EXPECT_TRUE(session->run(samples, RunOptions{}));
}

TEST_F(BindingTest, RunsOnOneModelNeverOverlap) {
  auto model = Model::load(path_);
  ASSERT_TRUE(model);
  auto a = Session::create(*model);
  auto b = Session::create(*model);
  ASSERT_TRUE(a && b);
  const std::vector<float> samples(160, 0.0f);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Threads 0 and 2 share one session, 1 and 3 the other, so the 20 runs compete both within a
    // session and across sessions of the same model.
    const Session& s = (t % 2 == 0) ? *a : *b;
    threads.emplace_back([&s, &samples, &failures] {
      for (int i = 0; i < 5; ++i) {
        if (!s.run(samples, RunOptions{})) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // Exactly 1 means that runs did happen and no two were inside the probe together.
  EXPECT_EQ(probe.most, 1);
}

TEST_F(BindingTest, HandlesAreSharedAndFreedByTheLastHolder) {
  std::optional<Session> kept;
  {
    auto model = Model::load(path_);
    ASSERT_TRUE(model);
    auto session = Session::create(*model);
    ASSERT_TRUE(session);
    // Copying a Session shares its handle; the originals of model and session go at the end of
    // this block.
    kept = *session;
  }
  // The session keeps its model alive after every other holder went.
  const std::vector<float> samples(160, 0.0f);
  EXPECT_TRUE(kept->run(samples, RunOptions{}));
  EXPECT_NE(kept->model().raw(), nullptr);
}

TEST(BindingVersion, BasesMustMatch) {
  struct Case {
    const char* version;
    const char* base;
    bool passes;
  };
  // The base is the leading dotted number: "0.5.2-dev" and "0.5.2." both reduce to 0.5.2 and pass.
  // It is compared whole, so 0.5.20 fails although it begins with 0.5.2, and "dev" has an empty
  // base and fails too.
  const std::vector<Case> cases = {
      {"0.5.2", "0.5.2", true},  {"0.5.2-dev", "0.5.2", true}, {"0.5.2.", "0.5.2", true},
      {"0.6.0", "0.6.0", false}, {"0.5.20", "0.5.20", false},  {"dev", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(version_base(c.version), c.base) << c.version;
    EXPECT_EQ(!check_version(c.version).has_value(), c.passes) << c.version;
  }
  // An empty optional means the version fits; a mismatch returns the error.
  const auto err = check_version("0.6.0");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->display(),
            "native library version mismatch: loaded transcribe library is 0.6.0, but these bindings were "
            "generated for 0.5.2 (base versions must match pre-1.0)");
}

TEST(BindingErrors, KindsMessagesAndLimits) {
  using K = TranscribeError::Kind;
  // Covers both ends of the range: 0, 22 and -1 have no kind of their own and become Other.
  const std::vector<std::pair<int32_t, K>> kinds = {
      {0, K::Other},           {1, K::InvalidArgument}, {2, K::NotImplemented},
      {3, K::FileNotFound},    {4, K::LoadFailed},      {5, K::LoadFailed},
      {6, K::LoadFailed},      {7, K::OutOfMemory},     {8, K::Backend},
      {9, K::InvalidArgument}, {10, K::Unsupported},    {11, K::Unsupported},
      {12, K::Unsupported},    {13, K::Aborted},        {14, K::StructSize},
      {15, K::Unsupported},    {16, K::Unsupported},    {17, K::InputTooLong},
      {18, K::Truncated},      {19, K::Repetition},     {20, K::UnsupportedRole},
      {21, K::InputTooShort},  {22, K::Other},          {-1, K::Other},
  };
  for (const auto& [status, kind] : kinds) EXPECT_EQ(TranscribeError::kind_of(status), kind) << status;
  // With an empty context the message begins directly with the status text, without a leading
  // colon.
  EXPECT_EQ(TranscribeError::from_status(14, "").display(),
            "ABI struct-size mismatch: caller-owned struct missing or has bad struct_size (status 14)");
  // message() leaves out the description of the kind that display() puts in front.
  EXPECT_EQ(TranscribeError::from_status(4, "load x").message(), "load x: gguf load error (status 4)");

  // INT32_MAX itself is still accepted; one more is the first length refused.
  EXPECT_FALSE(check_length(2147483647u));
  const auto too_long = check_length(2147483648u);
  ASSERT_TRUE(too_long);
  EXPECT_EQ(too_long->display(), "invalid argument: length 2147483648 exceeds INT32_MAX");
}

// A sequence that starts well and breaks off costs one replacement, so E2 96 gives one. If the
// second byte already rules the lead out, each byte is replaced by itself: ED A0 80 gives three
// and F4 90 80 80 gives four.
TEST(BindingText, IllFormedBytesBecomeReplacements) {
  const std::string r = "\xEF\xBF\xBD";
  // clang-format off
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x8E\xA4", "\xF0\x9F\x8E\xA4"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x96", r},                   // truncated sequence: one replacement
      {"\xE2\x96" "x", r + "x"},
      {"\xC0\xAF", r + r},               // overlong: never a valid lead
      {"\xED\xA0\x80", r + r + r},       // surrogate: the second byte is out of range
      {"\xF4\x90\x80\x80", r + r + r + r},
  };
  // clang-format on
  for (const auto& [in, out] : cases) EXPECT_EQ(to_utf8_lossy(in.c_str()), out) << in;
  EXPECT_EQ(to_utf8_lossy(nullptr), "");
}

}  // namespace
}  // namespace transcribe::binding
