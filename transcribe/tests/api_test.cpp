// Entry points: load, session and run requests are checked in order with
// their statuses and messages; results are read through versioned records.
#include "model.h"
#include "tests/fixtures/gguf_fixture.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/test_arch.h"
#include "transcribe.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

using namespace transcribe::fixtures;

namespace {

// The smart pointers release through the public free functions, so each test that holds one also
// exercises those functions.
struct ModelDeleter {
  void operator()(transcribe_model* m) const { transcribe_model_free(m); }
};
struct SessionDeleter {
  void operator()(transcribe_session* s) const { transcribe_session_free(s); }
};
using ModelPtr = std::unique_ptr<transcribe_model, ModelDeleter>;
using SessionPtr = std::unique_ptr<transcribe_session, SessionDeleter>;

// Shared setting of the tests: a temporary directory, a registered test architecture and a log
// recorder. Models and sessions are locals of a test body, so they are destroyed before these
// members and the architecture is still registered while they are freed.
class EntryPoints : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedTestArch arch;
  LogCapture log;

  // The default name is reused, so a second call without a name overwrites the first file. Tests
  // that need several files at once pass their own names.
  std::string write(const GgufFixture& f, const std::string& name = "model.gguf") {
    const std::string path = dir.file(name);
    f.write(path);
    return path;
  }

  // Uses EXPECT, which lets the test continue, so a failed load is reported with the captured log
  // and may hand back an empty pointer.
  ModelPtr load(const GgufFixture& f) {
    transcribe_model* m = nullptr;
    EXPECT_EQ(transcribe_model_load_file(write(f).c_str(), nullptr, &m), TRANSCRIBE_OK) << log.dump();
    return ModelPtr(m);
  }

  // The session refers to the model, so tests declare the ModelPtr first; locals are destroyed in
  // reverse order and the session goes before its model.
  SessionPtr open(transcribe_model* m) {
    transcribe_session* s = nullptr;
    EXPECT_EQ(transcribe_session_init(m, nullptr, &s), TRANSCRIBE_OK) << log.dump();
    return SessionPtr(s);
  }

  // Silence is finite and not empty, so it passes the sample checks and a refusal in a test must
  // come from something else.
  std::vector<float> audio = std::vector<float>(1600, 0.0f);
};

// ---- load ------------------------------------------------------------------------------------

TEST_F(EntryPoints, LoadRefusesBadFilesWithStatusAndMessage) {
  const std::string empty = dir.file("empty.gguf");
  write_file(empty, std::string());
  const std::string short_file = dir.file("short.gguf");
  // Three bytes, one fewer than the GGUF magic needs, so the loader must notice the length before
  // it compares.
  write_file(short_file, std::string("GGU"));
  const std::string text = dir.file("text.gguf");
  write_file(text, std::string("this is not a model file at all"));
  const std::string old = dir.file("old.bin");
  // "lmgg" is how the old ggml magic number looks when stored in little-endian order. It is
  // recognised and gets a status of its own rather than the one for unreadable data.
  write_file(old, std::string("lmgg and then some bytes"));
  const std::string no_arch = write(GgufFixture().set_str("stt.variant", "x"), "noarch.gguf");
  // The key is present but holds an integer; it is refused with the same status as a file without
  // the key.
  const std::string int_arch = write(GgufFixture().set_u32("general.architecture", 3), "intarch.gguf");
  // Name lookup is case-sensitive, so the capital makes this an unknown name although "parakeet"
  // is registered.
  const std::string capital = write(GgufFixture().set_str("general.architecture", "Parakeet"), "cap.gguf");
  const std::string unknown = write(GgufFixture().set_str("general.architecture", "wav2letter"), "unk.gguf");
  // This name has a row in the registry but no table, which must give a different message from a
  // name that is not there.
  const std::string other = write(GgufFixture().set_str("general.architecture", "cohere_asr"), "other.gguf");
  // Here the architecture is valid and the variant has the wrong type, so the refusal comes from a
  // later step than the architecture lookup.
  const std::string variant = write(test_arch_fixture().set_i32("stt.variant", 2), "variant.gguf");
  const std::string fifo = dir.file("fifo.gguf");  // opening it for reading would wait for a writer
  // The loader has to look at the file type before it opens the path; otherwise this case would
  // hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // Each row gives a path, the status expected and a piece of text that must occur in an error
  // message.
  const struct {
    std::string path;
    transcribe_status want;
    const char* message;
  } cases[] = {
      {dir.file("missing.gguf"), TRANSCRIBE_ERR_FILE_NOT_FOUND, "file not found"},
      {dir.path(), TRANSCRIBE_ERR_GGUF, "is not a regular file"},
      {fifo, TRANSCRIBE_ERR_GGUF, "is not a regular file"},
      {empty, TRANSCRIBE_ERR_GGUF, "too short"},
      {short_file, TRANSCRIBE_ERR_GGUF, "too short"},
      {text, TRANSCRIBE_ERR_GGUF, "not a readable GGUF file"},
      {old, TRANSCRIBE_ERR_NOT_IMPLEMENTED, "older ggml format"},
      {no_arch, TRANSCRIBE_ERR_GGUF, "general.architecture"},
      {int_arch, TRANSCRIBE_ERR_GGUF, "general.architecture"},
      {capital, TRANSCRIBE_ERR_UNSUPPORTED_ARCH, "unknown architecture 'Parakeet'"},
      {unknown, TRANSCRIBE_ERR_UNSUPPORTED_ARCH, "unknown architecture 'wav2letter'"},
      {other, TRANSCRIBE_ERR_UNSUPPORTED_ARCH, "architecture 'cohere_asr' is not built into this library"},
      {variant, TRANSCRIBE_ERR_GGUF, "stt.variant"},
  };
  for (const auto& c : cases) {
    // Without this, a message left by an earlier row could satisfy the check of a later one.
    log.clear();
    // Starts from a non-null junk value, so the NULL check below shows that the loader clears the
    // output itself on failure.
    transcribe_model* m = reinterpret_cast<transcribe_model*>(0x1);
    EXPECT_EQ(transcribe_model_load_file(c.path.c_str(), nullptr, &m), c.want) << c.path;
    EXPECT_EQ(m, nullptr) << c.path;
    EXPECT_TRUE(log.contains(TRANSCRIBE_LOG_ERROR, c.message)) << c.path << "\n" << log.dump();
  }
  // These files are refused before a model exists, so there is none to destroy.
  EXPECT_EQ(test_arch().models_destroyed, 0);
}

TEST_F(EntryPoints, LoadChecksArgumentsAndParamsRecord) {
  const std::string path = write(test_arch_fixture());
  transcribe_model* m = nullptr;
  EXPECT_EQ(transcribe_model_load_file(path.c_str(), nullptr, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(transcribe_model_load_file(nullptr, nullptr, &m), TRANSCRIBE_ERR_INVALID_ARGUMENT);

  transcribe_model_load_params lp;
  transcribe_model_load_params_init(&lp);
  // One byte short of 24, the smallest load record that the next test shows to be accepted.
  lp.struct_size = 23;
  EXPECT_EQ(transcribe_model_load_file(path.c_str(), &lp, &m), TRANSCRIBE_ERR_STRUCT_SIZE);

  transcribe_model_load_params_init(&lp);
  // Values above and below the valid range are both refused, and the message repeats the number
  // that was asked for.
  lp.backend = 7;
  EXPECT_EQ(transcribe_model_load_file(path.c_str(), &lp, &m), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_ERROR, "transcribe_model_load_file: invalid backend request 7"));
  lp.backend = -1;
  EXPECT_EQ(transcribe_model_load_file(path.c_str(), &lp, &m), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_ERROR, "transcribe_model_load_file: invalid backend request -1"));
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(test_arch().runs, 0);
}

TEST_F(EntryPoints, OlderLoadParamsKeepTheirDefaults) {
  const std::string path = write(test_arch_fixture());
  // A 24-byte record: what follows belongs to someone else and must not be read.
  auto* raw = static_cast<unsigned char*>(std::malloc(24));
  // The block is exactly 24 bytes long, so a read past the declared size leaves the allocation,
  // where a memory checker can catch it.
  std::memset(raw, 0, 24);
  const uint64_t size = 24;
  // The record begins with its 64-bit size, followed by the backend as a 32-bit value at offset 8.
  // memcpy writes them without treating the raw bytes as a structure.
  std::memcpy(raw, &size, sizeof size);
  const int32_t cpu = TRANSCRIBE_BACKEND_CPU;
  std::memcpy(raw + 8, &cpu, sizeof cpu);
  transcribe_model* m = nullptr;
  EXPECT_EQ(transcribe_model_load_file(path.c_str(), reinterpret_cast<transcribe_model_load_params*>(raw), &m),
            TRANSCRIBE_OK);
  // The record is freed while the model lives on, so the model may not keep a pointer into it.
  std::free(raw);
  ModelPtr model(m);
  EXPECT_EQ(test_arch().last_load_params.backend, TRANSCRIBE_BACKEND_CPU);
  // This field lies beyond the 24 bytes, so the hook sees the default and not the memory that
  // followed the record.
  EXPECT_EQ(test_arch().last_load_params.no_mmap, 0);

  transcribe_model_load_params lp;
  transcribe_model_load_params_init(&lp);
  lp.no_mmap = 0x80;  // any non-zero byte means 1
  ASSERT_EQ(transcribe_model_load_file(path.c_str(), &lp, &m), TRANSCRIBE_OK);
  ModelPtr second(m);
  // The byte 0x80 reaches the hook as 1, so a hook may compare the flag with 1.
  EXPECT_EQ(test_arch().last_load_params.no_mmap, 1);
}

TEST_F(EntryPoints, GoodFileLoadsWithMetadataAndTheAsrRole) {
  GgufFixture f = test_arch_fixture();
  // The integer key is there to be left out: it must not appear in the metadata map compared
  // below.
  f.set_str("stt.variant", "tiny").set_str("general.name", "Essai").set_u32("test.count", 3);
  ModelPtr m = load(f);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->roles, transcribe::ROLE_ASR);
  EXPECT_EQ(m->variant, "tiny");
  // Compares the whole map, so an extra string key fails the test just as a missing one does.
  const std::map<std::string, std::string> want{
      {"general.architecture", kTestArchName}, {"general.name", "Essai"}, {"stt.variant", "tiny"}};
  EXPECT_EQ(m->metadata, want);  // string keys only
  EXPECT_EQ(test_arch().last_variant, "tiny");

  ModelPtr bare = load(test_arch_fixture());
  // A file without a variant gives the hook an empty string.
  EXPECT_EQ(test_arch().last_variant, "");
}

TEST_F(EntryPoints, FailedLoadDestroysTheHalfBuiltModel) {
  const std::string path = write(test_arch_fixture());
  // Each row changes the test architecture through setup, then names the status and, where there
  // is one, the exact log line. The rows cover a status returned by the hook, a role value the
  // frame does not know (64, printed as 0x40) and three kinds of exception, none of which may
  // reach the caller.
  const struct {
    const char* what;
    std::function<void()> setup;
    transcribe_status want;
    const char* message;
  } cases[] = {
      {"hook status", [] { test_arch().load_status = TRANSCRIBE_ERR_UNSUPPORTED_VARIANT; },
       TRANSCRIBE_ERR_UNSUPPORTED_VARIANT, nullptr},
      {"bad role", [] { test_arch().roles = 64; }, TRANSCRIBE_ERR_NOT_IMPLEMENTED,
       "transcribe_model_load_file: arch 'quillora_test' sets an unknown role bit (roles 0x40)"},
      {"bad_alloc", [] { test_arch().in_load = [] { throw std::bad_alloc(); }; }, TRANSCRIBE_ERR_OOM,
       "transcribe_model_load_file: out of memory"},
      {"exception", [] { test_arch().in_load = [] { throw std::runtime_error("boom"); }; }, TRANSCRIBE_ERR_BACKEND,
       "transcribe_model_load_file: caught backend exception: boom"},
      {"unknown exception", [] { test_arch().in_load = [] { throw 42; }; }, TRANSCRIBE_ERR_BACKEND,
       "transcribe_model_load_file: caught unknown backend exception"},
  };
  for (const auto& c : cases) {
    // Puts the knobs back to their defaults, so a hook that throws in one row does not stay in
    // place for the next.
    test_arch() = TestArchKnobs{};
    log.clear();
    c.setup();
    transcribe_model* m = nullptr;
    EXPECT_EQ(transcribe_model_load_file(path.c_str(), nullptr, &m), c.want) << c.what;
    EXPECT_EQ(m, nullptr) << c.what;
    if (c.message != nullptr) {
      EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_ERROR, c.message)) << log.dump();
    }
  }
  // the two cases that had built a model destroyed it
  test_arch() = TestArchKnobs{};
  test_arch().load_status = TRANSCRIBE_ERR_GGUF;
  transcribe_model* m = nullptr;
  EXPECT_EQ(transcribe_model_load_file(path.c_str(), nullptr, &m), TRANSCRIBE_ERR_GGUF);
  // The counter started again with the fresh knobs, so the 1 belongs to this single load.
  EXPECT_EQ(test_arch().models_destroyed, 1);

  test_arch() = TestArchKnobs{};
  // A hook that reports success without making a model is passed on as it is: the status is OK and
  // the pointer NULL. Callers cannot infer a model from the status alone.
  test_arch().load_makes_model = false;
  EXPECT_EQ(transcribe_model_load_file(path.c_str(), nullptr, &m), TRANSCRIBE_OK);
  EXPECT_EQ(m, nullptr);

  test_arch() = TestArchKnobs{};
  // A table can be registered without a load hook; the loader must test the pointer before calling
  // it.
  arch.ops().load = nullptr;
  EXPECT_EQ(transcribe_model_load_file(path.c_str(), nullptr, &m), TRANSCRIBE_ERR_NOT_IMPLEMENTED);
}

// ---- session ---------------------------------------------------------------------------------

TEST_F(EntryPoints, SessionInitChecksInOrder) {
  ModelPtr m = load(test_arch_fixture());
  transcribe_session* s = reinterpret_cast<transcribe_session*>(0x1);
  EXPECT_EQ(transcribe_session_init(m.get(), nullptr, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  // Although the model is missing, the output is cleared: s held a junk value before this call.
  EXPECT_EQ(transcribe_session_init(nullptr, nullptr, &s), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(s, nullptr);

  transcribe_session_params sp;
  // The columns are record size, threads, flash, n_ctx and status. 16 bytes cover the size, the
  // threads and flash, so 15 is too short. n_ctx occupies bytes 16 to 19: a 20-byte record
  // includes it and its -1 is refused, while a 19-byte record cuts it off and the default is used.
  const struct {
    uint64_t size;
    int32_t threads, flash, n_ctx;
    transcribe_status want;
  } cases[] = {
      {15, 0, 0, 0, TRANSCRIBE_ERR_STRUCT_SIZE},
      {24, -1, 0, 0, TRANSCRIBE_ERR_INVALID_ARGUMENT},
      {24, 0, 3, 0, TRANSCRIBE_ERR_INVALID_ARGUMENT},
      {24, 0, -1, 0, TRANSCRIBE_ERR_INVALID_ARGUMENT},
      {24, 0, 0, -1, TRANSCRIBE_ERR_INVALID_ARGUMENT},
      {20, 0, 0, -1, TRANSCRIBE_ERR_INVALID_ARGUMENT},
      {19, 0, 0, -1, TRANSCRIBE_OK},  // n_ctx is beyond a 19-byte record
      {24, 4, 2, 512, TRANSCRIBE_OK},
  };
  for (const auto& c : cases) {
    transcribe_session_params_init(&sp);
    // Must follow the init call, which writes the full size into this field.
    sp.struct_size = c.size;
    sp.n_threads = c.threads;
    sp.flash_attn = c.flash;
    sp.n_ctx = c.n_ctx;
    EXPECT_EQ(transcribe_session_init(m.get(), &sp, &s), c.want) << c.size << " " << c.threads << " " << c.flash;
    if (c.want == TRANSCRIBE_OK) {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->model, m.get());
      transcribe_session_free(s);
    } else {
      EXPECT_EQ(s, nullptr);
    }
  }
  // The knobs keep the parameters of the latest hook call, which is the last row: 4 threads and a
  // context of 512.
  EXPECT_EQ(test_arch().last_session_params.n_threads, 4);
  EXPECT_EQ(test_arch().last_session_params.n_ctx, 512);

  // Changes the role on the loaded model directly. It is set back to ASR before the hook is
  // removed, so the second refusal can come only from the missing hook and not from the role
  // check.
  m->roles = transcribe::ROLE_VAD;
  EXPECT_EQ(transcribe_session_init(m.get(), nullptr, &s), TRANSCRIBE_ERR_ROLE_UNSUPPORTED);
  m->roles = transcribe::ROLE_ASR;
  arch.ops().session_init = nullptr;
  EXPECT_EQ(transcribe_session_init(m.get(), nullptr, &s), TRANSCRIBE_ERR_NOT_IMPLEMENTED);
}

TEST_F(EntryPoints, SessionHookGetsTheCheckedCopyOfAShortRecord) {
  ModelPtr m = load(test_arch_fixture());
  // exactly 16 bytes: reading n_ctx from the caller's memory would overrun it
  auto* raw = static_cast<unsigned char*>(std::malloc(16));
  // The 16 bytes are the size (8), the thread count (4) and flash (4), with nothing left for
  // n_ctx.
  const uint64_t size = 16;
  const int32_t threads = 3, flash = 1;
  std::memcpy(raw, &size, 8);
  std::memcpy(raw + 8, &threads, 4);
  std::memcpy(raw + 12, &flash, 4);
  transcribe_session* s = nullptr;
  EXPECT_EQ(transcribe_session_init(m.get(), reinterpret_cast<transcribe_session_params*>(raw), &s), TRANSCRIBE_OK);
  std::free(raw);
  SessionPtr session(s);
  const transcribe_session_params& seen = test_arch().last_session_params;
  // The copy keeps the size declared by the caller, not the size of the full record, so a hook can
  // still tell which fields were supplied.
  EXPECT_EQ(seen.struct_size, 16u);
  EXPECT_EQ(seen.n_threads, 3);
  EXPECT_EQ(seen.flash_attn, 1);
  EXPECT_EQ(seen.n_ctx, 0);  // the default
}

TEST_F(EntryPoints, SessionFreeAlsoFreesAnOwnedModel) {
  ModelPtr m = load(test_arch_fixture());
  SessionPtr s = open(m.get());
  // Ownership passes to the session, so the smart pointer must let go of the model; otherwise it
  // would be freed twice.
  s->owns_model = true;
  m.release();
  s.reset();
  // One free call on the session accounts for both objects.
  EXPECT_EQ(test_arch().sessions_destroyed, 1);
  EXPECT_EQ(test_arch().models_destroyed, 1);
  // Freeing NULL must be accepted, as with the standard free().
  transcribe_session_free(nullptr);
  transcribe_model_free(nullptr);
}

// ---- run -------------------------------------------------------------------------------------

TEST_F(EntryPoints, RunRefusesBadSamplesBeforeAnythingElse) {
  ModelPtr m = load(test_arch_fixture());
  SessionPtr s = open(m.get());
  std::vector<float> nan_audio(16, 0.0f);
  // The bad values sit in the middle of one buffer and in the last place of the other, so a check
  // that samples a few positions or stops one short would miss them.
  nan_audio[5] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> inf_audio(16, 0.0f);
  inf_audio[15] = -std::numeric_limits<float>::infinity();
  // Sixteen times the largest float overflows to infinity, so a check that adds up the samples
  // would wrongly refuse this buffer.
  std::vector<float> max_audio(16, std::numeric_limits<float>::max());

  EXPECT_EQ(transcribe_run(nullptr, nan_audio.data(), 16, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(transcribe_run(s.get(), nan_audio.data(), 16, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(transcribe_run(s.get(), inf_audio.data(), 16, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(transcribe_run(nullptr, audio.data(), 16, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(transcribe_run(s.get(), nullptr, 16, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(transcribe_run(s.get(), audio.data(), 0, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(transcribe_run(s.get(), audio.data(), -5, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  // The refusals above share one status, so this counter is what shows that none of them reached
  // the run hook.
  EXPECT_EQ(test_arch().runs, 0);
  EXPECT_EQ(transcribe_run(s.get(), max_audio.data(), 16, nullptr), TRANSCRIBE_OK);  // large but finite
  EXPECT_EQ(test_arch().runs, 1);
}

TEST_F(EntryPoints, RunParamsRecordSizes) {
  ModelPtr m = load(test_arch_fixture());
  SessionPtr s = open(m.get());
  transcribe_run_params rp;
  transcribe_run_params_init(&rp);
  // One byte below the smallest accepted run record, which is 68 bytes.
  rp.struct_size = 67;
  EXPECT_EQ(transcribe_run(s.get(), audio.data(), 1600, &rp), TRANSCRIBE_ERR_STRUCT_SIZE);

  // A 68-byte record ends before the vocabulary: nothing after it is read.
  auto* raw = static_cast<unsigned char*>(std::malloc(68));
  transcribe_run_params_init(&rp);
  // Set after the init call and before the copy, so the raw record declares its true length.
  rp.struct_size = 68;
  rp.language = "fr";
  // Copies the language pointer along with the other leading fields. It points to a string
  // literal, so it stays valid after the raw block is freed.
  std::memcpy(raw, &rp, 68);
  EXPECT_EQ(transcribe_run(s.get(), audio.data(), 1600, reinterpret_cast<transcribe_run_params*>(raw)), TRANSCRIBE_OK);
  std::free(raw);
  const transcribe_run_params& seen = test_arch().last_run_params;
  EXPECT_STREQ(seen.language, "fr");
  EXPECT_EQ(seen.vocabulary, nullptr);
  EXPECT_EQ(seen.n_vocabulary, 0);
  EXPECT_EQ(seen.prompt, nullptr);
  EXPECT_EQ(seen.prefix, nullptr);
  // The default for this field is -1, so clearing the hook's copy to zero would not be enough.
  EXPECT_EQ(seen.int_option, -1);
}

TEST_F(EntryPoints, RunValidatesRequestsAgainstTheModel) {
  GgufFixture f = test_arch_fixture();
  // The three translation settings differ: "fr" and "de" are listed as targets, but the single
  // permitted pair is en>fr. That lets the rows below tell the target list from the pair list.
  f.set_str_array("general.languages", {"en", "fr"})
      .set_str_array("stt.translation.target_languages", {"fr", "de"})
      .set_str_array("stt.translation.pairs", {"en>fr"})
      .set_bool("stt.capability.translate", true);
  ModelPtr m = load(f);
  SessionPtr s = open(m.get());
  // The gap is in the middle, so the entries have to be checked one by one up to the count, not
  // just the first.
  const char* const vocab_null[] = {"Quillora", nullptr, "merlodin"};

  const struct {
    const char* what;
    // Each row edits a record that already holds the defaults, so a refusal can be traced to the
    // one change in that row. An empty prefix counts as no prefix and is accepted, while a real
    // one needs the model feature.
    std::function<void(transcribe_run_params&)> set;
    transcribe_status want;
  } cases[] = {
      {"defaults", [](transcribe_run_params&) {}, TRANSCRIBE_OK},
      {"task 3", [](transcribe_run_params& p) { p.task = 3; }, TRANSCRIBE_ERR_INVALID_ARGUMENT},
      {"task -1", [](transcribe_run_params& p) { p.task = -1; }, TRANSCRIBE_ERR_INVALID_ARGUMENT},
      {"timestamps 5", [](transcribe_run_params& p) { p.timestamps = 5; }, TRANSCRIBE_ERR_INVALID_ARGUMENT},
      {"pnc -1", [](transcribe_run_params& p) { p.pnc = -1; }, TRANSCRIBE_ERR_INVALID_ARGUMENT},
      {"itn 3", [](transcribe_run_params& p) { p.itn = 3; }, TRANSCRIBE_ERR_INVALID_ARGUMENT},
      {"diarize 3", [](transcribe_run_params& p) { p.diarize = 3; }, TRANSCRIBE_ERR_INVALID_ARGUMENT},
      {"token timestamps", [](transcribe_run_params& p) { p.timestamps = 4; }, TRANSCRIBE_OK},
      {"language fr", [](transcribe_run_params& p) { p.language = "fr"; }, TRANSCRIBE_OK},
      {"language de", [](transcribe_run_params& p) { p.language = "de"; }, TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE},
      {"translate en>fr",
       [](transcribe_run_params& p) {
         p.task = TRANSCRIBE_TASK_TRANSLATE;
         p.language = "en";
         p.target_language = "fr";
       },
       TRANSCRIBE_OK},
      {"translate fr>en",
       [](transcribe_run_params& p) {
         // The reverse of the permitted pair: pairs have a direction, and "en" is not among the
         // targets either.
         p.task = TRANSCRIBE_TASK_TRANSLATE;
         p.language = "fr";
         p.target_language = "en";
       },
       TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE},
      {"translate en>de (target listed, pair not)",
       [](transcribe_run_params& p) {
         p.task = TRANSCRIBE_TASK_TRANSLATE;
         p.language = "en";
         p.target_language = "de";
       },
       TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE},
      {"negative n_vocabulary", [](transcribe_run_params& p) { p.n_vocabulary = -1; }, TRANSCRIBE_ERR_INVALID_ARGUMENT},
      {"NULL vocabulary", [](transcribe_run_params& p) { p.n_vocabulary = 2; }, TRANSCRIBE_ERR_INVALID_ARGUMENT},
      {"NULL entry",
       [&](transcribe_run_params& p) {
         p.vocabulary = vocab_null;
         p.n_vocabulary = 3;
       },
       TRANSCRIBE_ERR_INVALID_ARGUMENT},
      {"prefix without the feature", [](transcribe_run_params& p) { p.prefix = "Bonjour"; },
       TRANSCRIBE_ERR_INVALID_ARGUMENT},
      {"empty prefix", [](transcribe_run_params& p) { p.prefix = ""; }, TRANSCRIBE_OK},
      {"instruct without the feature", [](transcribe_run_params& p) { p.task = TRANSCRIBE_TASK_INSTRUCT; },
       TRANSCRIBE_ERR_UNSUPPORTED_TASK},
  };
  for (const auto& c : cases) {
    // A new record for each row keeps one row's settings from leaking into the next.
    transcribe_run_params rp;
    transcribe_run_params_init(&rp);
    c.set(rp);
    EXPECT_EQ(transcribe_run(s.get(), audio.data(), 1600, &rp), c.want) << c.what << "\n" << log.dump();
  }
  // The log is not cleared in the loop, so the messages of the whole table can be looked up here
  // afterwards.
  EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_ERROR, "transcribe_run: vocabulary has a NULL entry"));
  EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_ERROR, "transcribe_run: vocabulary is NULL or n_vocabulary is negative"));
  EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_ERROR,
                            "transcribe_run: this model does not support a transcript prefix "
                            "(TRANSCRIBE_FEATURE_TRANSCRIPT_PREFIX)"));
  EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_ERROR,
                            "transcribe_run: this model does not support TRANSCRIBE_TASK_INSTRUCT "
                            "(TRANSCRIBE_FEATURE_INSTRUCT)"));
}

TEST_F(EntryPoints, GranularityIsComparedWithTheNativeKind) {
  // The kinds are ordered from coarse to fine, and a request may not be finer than what the model
  // gives natively. A word model can serve segment times but not token times. If the native kind
  // is AUTO, an explicit NONE is refused and just AUTO passes; a model with NONE still accepts
  // NONE.
  const struct {
    int32_t native;
    int32_t request;
    transcribe_status want;
  } cases[] = {
      {TRANSCRIBE_TIMESTAMPS_TOKEN, TRANSCRIBE_TIMESTAMPS_TOKEN, TRANSCRIBE_OK},
      {TRANSCRIBE_TIMESTAMPS_WORD, TRANSCRIBE_TIMESTAMPS_TOKEN, TRANSCRIBE_ERR_UNSUPPORTED_TIMESTAMPS},
      {TRANSCRIBE_TIMESTAMPS_WORD, TRANSCRIBE_TIMESTAMPS_SEGMENT, TRANSCRIBE_OK},
      {TRANSCRIBE_TIMESTAMPS_NONE, TRANSCRIBE_TIMESTAMPS_SEGMENT, TRANSCRIBE_ERR_UNSUPPORTED_TIMESTAMPS},
      {TRANSCRIBE_TIMESTAMPS_AUTO, TRANSCRIBE_TIMESTAMPS_NONE, TRANSCRIBE_ERR_UNSUPPORTED_TIMESTAMPS},
      {TRANSCRIBE_TIMESTAMPS_AUTO, TRANSCRIBE_TIMESTAMPS_AUTO, TRANSCRIBE_OK},
      {TRANSCRIBE_TIMESTAMPS_NONE, TRANSCRIBE_TIMESTAMPS_NONE, TRANSCRIBE_OK},
  };
  for (const auto& c : cases) {
    // The native kind is read from the file, so each row writes and loads a model of its own.
    ModelPtr m = load(test_arch_fixture().set_i32("test.timestamp_kind", c.native));
    SessionPtr s = open(m.get());
    transcribe_run_params rp;
    transcribe_run_params_init(&rp);
    rp.timestamps = c.request;
    EXPECT_EQ(transcribe_run(s.get(), audio.data(), 1600, &rp), c.want) << c.native << " " << c.request;
  }
}

TEST_F(EntryPoints, InstructTaskChecksInOrder) {
  // Instruct mode has to be announced by the model; without the feature the request would be
  // refused earlier with another status.
  ModelPtr m = load(test_arch_fixture().set_u32("test.features", TRANSCRIBE_FEATURE_INSTRUCT));
  SessionPtr s = open(m.get());
  // Each refused row also breaks the rules that come after the one it names, so the message shows
  // which check ran first. The first row has an empty prompt, a target, token times and a prefix,
  // and the prompt must be the one reported. Each following row repairs one more fault.
  const struct {
    const char* prompt;
    const char* target;
    int32_t timestamps;
    const char* prefix;
    const char* message;
  } cases[] = {
      {"", "fr", 4, "x", "TRANSCRIBE_TASK_INSTRUCT requires a non-empty prompt"},
      {"Résume", "fr", 4, "x", "TRANSCRIBE_TASK_INSTRUCT does not take a target_language"},
      {"Résume", nullptr, 4, "x", "TRANSCRIBE_TASK_INSTRUCT supports timestamps NONE or AUTO only"},
      {"Résume", nullptr, 1, "x", "a transcript prefix is not supported with TRANSCRIBE_TASK_INSTRUCT"},
      {"Résume", nullptr, 0, "", nullptr},
  };
  for (const auto& c : cases) {
    log.clear();
    transcribe_run_params rp;
    transcribe_run_params_init(&rp);
    rp.task = TRANSCRIBE_TASK_INSTRUCT;
    rp.prompt = c.prompt;
    rp.target_language = c.target;
    rp.timestamps = c.timestamps;
    rp.prefix = c.prefix;
    const transcribe_status st = transcribe_run(s.get(), audio.data(), 1600, &rp);
    if (c.message == nullptr) {
      EXPECT_EQ(st, TRANSCRIBE_OK) << log.dump();
      // The prompt reaches the hook although this model does not announce a context prompt: in
      // instruct mode it is the task itself.
      EXPECT_STREQ(test_arch().last_run_params.prompt, "Résume");
      // The empty prefix of the last row is handed to the hook as NULL, so a hook has one way less
      // to meet an absent prefix.
      EXPECT_EQ(test_arch().last_run_params.prefix, nullptr);
    } else {
      EXPECT_EQ(st, TRANSCRIBE_ERR_INVALID_ARGUMENT) << c.message;
      EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_ERROR, std::string("transcribe_run: ") + c.message)) << log.dump();
    }
  }
}

TEST_F(EntryPoints, UnsupportedControlsWarnAndPromptingInputsAreFiltered) {
  // The variant is set because the control warnings quote it beside the architecture name.
  ModelPtr m = load(test_arch_fixture().set_str("stt.variant", "v2"));
  SessionPtr s = open(m.get());
  const char* const vocab[] = {"Quillora"};
  transcribe_run_params rp;
  transcribe_run_params_init(&rp);
  // One control is switched on and another off, since asking for OFF also deserves a warning when
  // the model cannot obey. The third, itn, stays at its default and must stay silent.
  rp.pnc = TRANSCRIBE_CONTROL_ON;
  rp.diarize = TRANSCRIBE_CONTROL_OFF;
  rp.vocabulary = vocab;
  rp.n_vocabulary = 1;
  rp.prompt = "contexte";
  // Unsupported controls and prompting inputs are not errors in a plain transcription: the run
  // succeeds and the log carries the warnings.
  ASSERT_EQ(transcribe_run(s.get(), audio.data(), 1600, &rp), TRANSCRIBE_OK);
  EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_WARN,
                            "transcribe_run: caller requested pnc=ON but model 'quillora_test' (variant 'v2') does "
                            "not support pnc control; output will use the model's default behavior. Use "
                            "transcribe_model_supports(model, TRANSCRIBE_FEATURE_PNC) to pre-check."))
      << log.dump();
  EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_WARN,
                            "transcribe_run: caller requested diarize=OFF but model 'quillora_test' (variant 'v2') "
                            "does not support diarization control; output will use the model's default behavior. "
                            "Use transcribe_model_supports(model, TRANSCRIBE_FEATURE_DIARIZATION) to pre-check."));
  EXPECT_FALSE(log.contains(TRANSCRIBE_LOG_WARN, "itn="));
  EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_WARN,
                            "transcribe_run: model 'quillora_test' does not support vocabulary; ignoring 1 term(s). "
                            "Use transcribe_model_supports(model, TRANSCRIBE_FEATURE_VOCABULARY) to pre-check."));
  EXPECT_TRUE(log.contains(TRANSCRIBE_LOG_WARN, "transcribe_run: model 'quillora_test' has no context-prompt slot"));
  const transcribe_run_params& seen = test_arch().last_run_params;
  // Pointer and count are cleared together, so the hook cannot meet a positive count with a NULL
  // list.
  EXPECT_EQ(seen.vocabulary, nullptr);
  EXPECT_EQ(seen.n_vocabulary, 0);
  EXPECT_EQ(seen.prompt, nullptr);
  EXPECT_EQ(seen.pnc, TRANSCRIBE_CONTROL_ON);  // the run goes on with the request as given
}

TEST_F(EntryPoints, TranslateNeedsTheCapabilityAndExtensionsTheArchitecture) {
  ModelPtr m = load(test_arch_fixture());
  SessionPtr s = open(m.get());
  transcribe_run_params rp;
  transcribe_run_params_init(&rp);
  rp.task = TRANSCRIBE_TASK_TRANSLATE;
  // The file does not announce translation, so the task is refused whatever languages are given.
  EXPECT_EQ(transcribe_run(s.get(), audio.data(), 1600, &rp), TRANSCRIBE_ERR_UNSUPPORTED_TASK);

  transcribe_run_params_init(&rp);
  // 8 bytes is less than the 16-byte header, so the size is refused before the kind is considered.
  transcribe_ext_header ext{8, 0x54534B50};
  rp.ext = &ext;
  EXPECT_EQ(transcribe_run(s.get(), audio.data(), 1600, &rp), TRANSCRIBE_ERR_STRUCT_SIZE);
  ext.struct_size = 16;
  // The header is now complete, and the refusal comes from the architecture, which does not accept
  // the kind. Once accept_ext is set, the same request runs.
  EXPECT_EQ(transcribe_run(s.get(), audio.data(), 1600, &rp), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  test_arch().accept_ext = true;
  EXPECT_EQ(transcribe_run(s.get(), audio.data(), 1600, &rp), TRANSCRIBE_OK);
  EXPECT_EQ(transcribe_model_accepts_ext_kind(m.get(), 0, 1), 1);
  // A missing model accepts nothing, and the question itself is answered with 0 instead of an
  // error.
  EXPECT_EQ(transcribe_model_accepts_ext_kind(nullptr, 0, 1), 0);

  // A session with a stream under way must refuse a one-shot run. The parameters are NULL here, so
  // nothing else in the request can cause the refusal.
  s->stream_state = 1;
  EXPECT_EQ(transcribe_run(s.get(), audio.data(), 1600, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
}

TEST_F(EntryPoints, ControlTokensInPromptingTextAreRefused) {
  // All three inputs are enabled, so the text reaches the control-token check instead of being
  // dropped or refused as unsupported.
  GgufFixture f = test_arch_fixture().set_u32("test.features", TRANSCRIBE_FEATURE_VOCABULARY |
                                                                   TRANSCRIBE_FEATURE_CONTEXT_PROMPT |
                                                                   TRANSCRIBE_FEATURE_TRANSCRIPT_PREFIX);
  // Ids follow the position in the list, so "<|endoftext|>" is id 1, the number quoted in the
  // message below. The last piece is split in two literals because "a" is a hexadecimal digit and
  // would otherwise be taken into the \x81 escape.
  add_sentencepiece_vocab(f,
                          {"<unk>", "<|endoftext|>",
                           "\xE2\x96\x81"
                           "a"},
                          {2, 3, 1});
  ModelPtr m = load(f);
  SessionPtr s = open(m.get());
  // The token stands inside the second term, so the check has to search within each term and
  // beyond the first one.
  const char* const vocab[] = {"fine", "bad <|endoftext|> term"};
  const struct {
    const char* field;
    transcribe_status want;
  } cases[] = {{"vocabulary", TRANSCRIBE_ERR_INVALID_ARGUMENT},
               {"prompt", TRANSCRIBE_ERR_INVALID_ARGUMENT},
               {"prefix", TRANSCRIBE_ERR_INVALID_ARGUMENT},
               {"none", TRANSCRIBE_OK}};
  for (const auto& c : cases) {
    log.clear();
    transcribe_run_params rp;
    transcribe_run_params_init(&rp);
    const std::string field = c.field;
    if (field == "vocabulary") {
      rp.vocabulary = vocab;
      rp.n_vocabulary = 2;
    } else if (field == "prompt") {
      rp.prompt = "x <|endoftext|>";
    } else if (field == "prefix") {
      rp.prefix = "<|endoftext|>";
    } else {
      rp.vocabulary = vocab;
      // The count of 1 leaves the bad second term outside the list, so the same array is now
      // accepted: entries past the count do not matter.
      rp.n_vocabulary = 1;
      rp.prompt = "plain";
    }
    EXPECT_EQ(transcribe_run(s.get(), audio.data(), 1600, &rp), c.want) << c.field;
    if (c.want != TRANSCRIBE_OK) {
      // The message starts with the name of the field, so the caller learns which of the three
      // inputs to correct.
      EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_ERROR,
                                field + " contains the control token \"<|endoftext|>\" (id 1); control tokens "
                                        "are not accepted in prompting text"))
          << log.dump();
    }
  }
}

TEST_F(EntryPoints, RefusedRunKeepsResultsAndDispatchedRunClearsThem) {
  GgufFixture f = test_arch_fixture().set_str_array("general.languages", {"fr"});
  ModelPtr m = load(f);
  SessionPtr s = open(m.get());
  // Before the first run the text is an empty string and not NULL, so it can be printed without a
  // test.
  EXPECT_STREQ(transcribe_full_text(s.get()), "");
  EXPECT_EQ(transcribe_n_tokens(s.get()), 0);
  ASSERT_EQ(transcribe_run(s.get(), audio.data(), 1600, nullptr), TRANSCRIBE_OK);
  EXPECT_STREQ(transcribe_full_text(s.get()), "bonjour");

  transcribe_run_params rp;
  transcribe_run_params_init(&rp);
  // The model lists just "fr", so this run is refused in validation and the earlier text must
  // survive.
  rp.language = "de";
  EXPECT_EQ(transcribe_run(s.get(), audio.data(), 1600, &rp), TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE);
  EXPECT_STREQ(transcribe_full_text(s.get()), "bonjour");
  EXPECT_EQ(transcribe_n_words(s.get()), 1);
  // A refusal by the architecture's own last check also comes before dispatch, so it too leaves
  // the old results in place.
  test_arch().pre_run = [](const transcribe_run_params&) { return TRANSCRIBE_ERR_AUDIO_TOO_SHORT; };
  EXPECT_EQ(transcribe_run(s.get(), audio.data(), 1600, nullptr), TRANSCRIBE_ERR_AUDIO_TOO_SHORT);
  EXPECT_STREQ(transcribe_full_text(s.get()), "bonjour");
  test_arch().pre_run = nullptr;

  // a dispatched run that fails: results cleared, compute released, reset called
  const int resets = test_arch().resets;
  test_arch().run = [](TestSession& session, const float*, int32_t, const transcribe_run_params&) {
    // Looks from inside the hook: the old results must be gone before it starts, so it can append
    // to empty lists.
    EXPECT_TRUE(session.tokens.empty());
    // Leaves a compute context behind on a failing run, so that the test can see the frame release
    // it and clear the slot.
    session.compute_ctx = ggml_init({1024, nullptr, false});
    return TRANSCRIBE_ERR_ABORTED;
  };
  EXPECT_EQ(transcribe_run(s.get(), audio.data(), 1600, nullptr), TRANSCRIBE_ERR_ABORTED);
  EXPECT_STREQ(transcribe_full_text(s.get()), "");
  EXPECT_EQ(transcribe_n_segments(s.get()), 0);
  EXPECT_EQ(s->compute_ctx, nullptr);
  EXPECT_EQ(test_arch().resets, resets + 1);

  // an exception in the hook: TRANSCRIBE_ERR_BACKEND, and the session is still cleaned up
  test_arch().run = [](TestSession& session, const float*, int32_t, const transcribe_run_params&) -> transcribe_status {
    // The context exists before the throw, so the clean-up must also happen on the exception path
    // and not just after a normal return.
    session.compute_ctx = ggml_init({1024, nullptr, false});
    throw std::runtime_error("graph failed");
  };
  EXPECT_EQ(transcribe_run(s.get(), audio.data(), 1600, nullptr), TRANSCRIBE_ERR_BACKEND);
  EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_ERROR, "transcribe_run: caught backend exception: graph failed"));
  EXPECT_EQ(s->compute_ctx, nullptr);
  // The reset hook ran once more, as it did for the run that returned an error status.
  EXPECT_EQ(test_arch().resets, resets + 2);

  arch.ops().run = nullptr;
  EXPECT_EQ(transcribe_run(s.get(), audio.data(), 1600, nullptr), TRANSCRIBE_ERR_NOT_IMPLEMENTED);
}

// ---- results ---------------------------------------------------------------------------------

TEST_F(EntryPoints, GettersFillVersionedRecords) {
  ModelPtr m = load(test_arch_fixture());
  SessionPtr s = open(m.get());
  test_arch().run = [](TestSession& session, const float*, int32_t, const transcribe_run_params&) {
    // The records are filled by position, in the field order of result_records.h; reordering
    // fields there would change the meaning of these numbers. The segment reads: 10 to 20 ms,
    // first word 0, one word, first token 0, one token, speaker 2.
    session.tokens.push_back({5,
                              "\xE2\x96\x81"
                              "oui",
                              0.5f, 10, 20, 0, 0});
    session.words.push_back({"oui", 10, 20, 0, 0, 1});
    session.segments.push_back({"oui", 10, 20, 0, 1, 0, 1, 2});
    session.speakers.push_back({10, 20, 2, 0.75f});
    session.full_text = "oui";
    session.raw_text = "oui.";
    session.detected_language = "fr";
    session.returned_timestamp_kind = 4;
    // Stored in microseconds and reported in milliseconds, so 1500 must come back as 1.5.
    session.t_frontend_us = 1500;
    session.results_ready = true;
    return TRANSCRIBE_OK;
  };
  ASSERT_EQ(transcribe_run(s.get(), audio.data(), 1600, nullptr), TRANSCRIBE_OK);
  EXPECT_STREQ(transcribe_raw_text(s.get()), "oui.");
  EXPECT_STREQ(transcribe_detected_language(s.get()), "fr");
  EXPECT_EQ(transcribe_returned_timestamp_kind(s.get()), 4);
  EXPECT_EQ(transcribe_n_speaker_segments(s.get()), 1);

  transcribe_token tok;
  transcribe_token_init(&tok);
  // ASSERT stops the test here on failure, since the field checks below would then say nothing
  // useful.
  ASSERT_EQ(transcribe_get_token(s.get(), 0, &tok), TRANSCRIBE_OK);
  EXPECT_EQ(tok.id, 5);
  EXPECT_FLOAT_EQ(tok.confidence, 0.5f);
  EXPECT_EQ(tok.t0_ms, 10);
  EXPECT_EQ(tok.t1_ms, 20);
  EXPECT_STREQ(tok.text,
               "\xE2\x96\x81"
               "oui");

  transcribe_word w;
  // Fills the record with a pattern, so that each zero and NULL checked below must have been
  // written by the getter.
  std::memset(static_cast<void*>(&w), 0x5A, sizeof w);
  w.struct_size = sizeof w;
  // An index out of range is not an error: the call succeeds and gives an empty record, with
  // struct_size kept and the text NULL.
  ASSERT_EQ(transcribe_get_word(s.get(), -1, &w), TRANSCRIBE_OK);
  EXPECT_EQ(w.struct_size, sizeof w);
  EXPECT_EQ(w.t0_ms, 0);
  EXPECT_EQ(w.n_tokens, 0);
  EXPECT_EQ(w.reserved, 0);
  EXPECT_EQ(w.text, nullptr);
  ASSERT_EQ(transcribe_get_word(s.get(), 0, &w), TRANSCRIBE_OK);
  EXPECT_STREQ(w.text, "oui");
  EXPECT_EQ(w.n_tokens, 1);
  EXPECT_EQ(transcribe_get_word(s.get(), 0, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  // One byte too few for the word record, although the index is valid.
  w.struct_size = 47;
  EXPECT_EQ(transcribe_get_word(s.get(), 0, &w), TRANSCRIBE_ERR_STRUCT_SIZE);

  // an older 48-byte segment record: the speaker beyond it is not written
  auto* raw = static_cast<unsigned char*>(std::malloc(48));
  // The record claims 48 bytes and the allocation has no more, so writing the newer speaker field
  // would run past its end.
  const uint64_t size = 48;
  std::memcpy(raw, &size, 8);
  ASSERT_EQ(transcribe_get_segment(s.get(), 0, reinterpret_cast<transcribe_segment*>(raw)), TRANSCRIBE_OK);
  int64_t t1 = 0;
  // The end time is at offset 16, after the 8-byte size and the 8-byte start time.
  std::memcpy(&t1, raw + 16, 8);
  EXPECT_EQ(t1, 20);
  std::free(raw);
  transcribe_segment seg;
  transcribe_segment_init(&seg);
  ASSERT_EQ(transcribe_get_segment(s.get(), 0, &seg), TRANSCRIBE_OK);
  // The same segment read through a full record does carry its speaker.
  EXPECT_EQ(seg.speaker, 2);
  EXPECT_STREQ(seg.text, "oui");

  transcribe_speaker_segment sp;
  transcribe_speaker_segment_init(&sp);
  ASSERT_EQ(transcribe_get_speaker_segment(s.get(), 0, &sp), TRANSCRIBE_OK);
  EXPECT_EQ(sp.t1_ms, 20);
  EXPECT_EQ(sp.speaker, 2);
  EXPECT_FLOAT_EQ(sp.score, 0.75f);

  transcribe_timings t;
  transcribe_timings_init(&t);
  ASSERT_EQ(transcribe_get_timings(s.get(), &t), TRANSCRIBE_OK);
  EXPECT_FLOAT_EQ(t.load_ms, 2.5f);
  EXPECT_FLOAT_EQ(t.frontend_ms, 1.5f);
  t.struct_size = 23;
  EXPECT_EQ(transcribe_get_timings(s.get(), &t), TRANSCRIBE_ERR_STRUCT_SIZE);
  // The record still has its short size of 23, so this status also shows that the session is
  // checked before the size.
  EXPECT_EQ(transcribe_get_timings(nullptr, &t), TRANSCRIBE_ERR_INVALID_ARGUMENT);

  EXPECT_STREQ(transcribe_full_text(nullptr), "");
  EXPECT_EQ(transcribe_n_tokens(nullptr), 0);
  transcribe_token_init(&tok);
  // Without a session the list getters behave as if it were empty and return OK, unlike the
  // timings call above, which refuses.
  EXPECT_EQ(transcribe_get_token(nullptr, 0, &tok), TRANSCRIBE_OK);
  EXPECT_EQ(tok.text, nullptr);
}

}  // namespace
