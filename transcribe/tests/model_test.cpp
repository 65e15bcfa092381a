// The loading frame: typed key readers, capability and language lists,
// the role check, the metadata of a file and the result store.
#include "model.h"
#include "tests/fixtures/gguf_fixture.h"
#include "tests/fixtures/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace transcribe;
using namespace transcribe::fixtures;

namespace {

// Builds small GGUF files in memory or in a temporary directory and runs the loading steps on
// them, from single keys up to a whole file. This wrapper keeps the fixture's bytes and the
// context parsed from them together and frees the context at the end of the scope. Later tests
// cover the role check on hand-made models and the clearing of a session, which need no file.
struct Gguf {
  std::vector<uint8_t> bytes;
  gguf_context* ctx = nullptr;
  explicit Gguf(const GgufFixture& f) : bytes(f.bytes()) {
    // The parameters ask for metadata only: no tensor data is allocated and no ggml context is
    // returned. A failed parse leaves ctx null, which the destructor allows for.
    ctx = gguf_init_from_buffer(bytes.data(), bytes.size(), {true, nullptr});
  }
  ~Gguf() {
    if (ctx != nullptr) gguf_free(ctx);
  }
};

GgufFixture typed_keys() {
  // Besides the types the readers accept, the set holds near misses: u8 against bool, i64 against
  // int, and an unsigned array against the signed one. These must be refused, not converted.
  GgufFixture f;
  f.set_str("s", "texte")
      .set_bool("b", true)
      .set_u32("u32", 7)
      .set_i32("i32", -7)
      .set_f32("f32", 0.25f)
      .set_u8("u8", 1)
      .set_i64("i64", 1)
      .set_str_array("sa", {"en", "fr"})
      .set_i32_array("ia", {3, -4})
      .set_u32_array("ua", {1})
      .set_str_array("empty", {});
  return f;
}

TEST(Frame, TypedReadersTellAbsentReadAndWrongType) {
  Gguf g(typed_keys());
  ASSERT_NE(g.ctx, nullptr);
  // The starting values differ from those in the file, so a reader that reports success without
  // writing is caught.
  std::string s = "untouched";
  bool b = false;
  int32_t i = 99;
  std::vector<std::string> sa{"x"};
  std::vector<int32_t> ia{9};

  EXPECT_EQ(gguf_get_string(g.ctx, "s", s), KeyRead::read);
  EXPECT_EQ(s, "texte");
  EXPECT_EQ(gguf_get_string(g.ctx, "u32", s), KeyRead::wrong_type);
  EXPECT_EQ(gguf_get_string(g.ctx, "nope", s), KeyRead::absent);
  EXPECT_EQ(s, "texte");  // written only on a read
  EXPECT_EQ(gguf_get_bool(g.ctx, "b", b), KeyRead::read);
  EXPECT_TRUE(b);
  EXPECT_EQ(gguf_get_bool(g.ctx, "u8", b), KeyRead::wrong_type);
  EXPECT_EQ(gguf_get_int(g.ctx, "i32", i), KeyRead::read);
  EXPECT_EQ(i, -7);
  // The int reader takes both 32-bit kinds, signed and unsigned, but turns down i64 even when the
  // value would fit.
  EXPECT_EQ(gguf_get_int(g.ctx, "u32", i), KeyRead::read);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(gguf_get_int(g.ctx, "i64", i), KeyRead::wrong_type);
  EXPECT_EQ(gguf_get_string_array(g.ctx, "sa", sa), KeyRead::read);
  EXPECT_EQ(sa, (std::vector<std::string>{"en", "fr"}));
  EXPECT_EQ(gguf_get_string_array(g.ctx, "ia", sa), KeyRead::wrong_type);
  EXPECT_EQ(gguf_get_string_array(g.ctx, "s", sa), KeyRead::wrong_type);
  // An empty array is a successful read and not an absence: it replaces the two entries left from
  // the earlier read.
  EXPECT_EQ(gguf_get_string_array(g.ctx, "empty", sa), KeyRead::read);
  EXPECT_TRUE(sa.empty());
  EXPECT_EQ(gguf_get_i32_array(g.ctx, "ia", ia), KeyRead::read);
  EXPECT_EQ(ia, (std::vector<int32_t>{3, -4}));
  EXPECT_EQ(gguf_get_i32_array(g.ctx, "ua", ia), KeyRead::wrong_type);
  // A null context reads as a missing key, so callers get absent and not an error.
  EXPECT_EQ(gguf_get_i32_array(nullptr, "ia", ia), KeyRead::absent);
}

TEST(Frame, CapabilitiesAndLanguageLists) {
  {
    Gguf g(GgufFixture()
               .set_str("stt.capability.translate", "yes")
               .set_bool("stt.capability.lang_detect", true)
               .set_bool("stt.capability.streaming", true));
    transcribe_capabilities caps;
    // One key of the wrong type fails the whole read, although the other two are well formed.
    EXPECT_EQ(read_capabilities(g.ctx, caps), TRANSCRIBE_ERR_GGUF);
    EXPECT_EQ(read_capabilities(nullptr, caps), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  }
  {
    Gguf g(GgufFixture().set_bool("stt.capability.streaming", true));
    transcribe_capabilities caps;
    caps.translate = 1;
    EXPECT_EQ(read_capabilities(g.ctx, caps), TRANSCRIBE_OK);
    EXPECT_EQ(caps.translate, 1);  // absent keys leave the field
    EXPECT_EQ(caps.streaming, 1);
  }
  {
    Gguf g(GgufFixture()
               .set_str_array("general.languages", {"en", "fr"})
               .set_str_array("stt.translation.pairs", {"en>fr"}));
    transcribe_model m;
    ASSERT_EQ(read_language_lists(g.ctx, m), TRANSCRIBE_OK);
    ASSERT_EQ(m.capabilities.n_languages, 2);
    EXPECT_STREQ(m.capabilities.languages[1], "fr");
    EXPECT_EQ(m.capabilities.n_target_languages, 0);
    EXPECT_EQ(m.capabilities.target_languages, nullptr);
    // Pairs are directional: "en>fr" does not allow fr to en. Once a list exists, an empty or null
    // source is refused as well.
    EXPECT_TRUE(is_pair_allowed(m, "en", "fr"));
    EXPECT_FALSE(is_pair_allowed(m, "fr", "en"));
    EXPECT_FALSE(is_pair_allowed(m, "", "fr"));
    EXPECT_FALSE(is_pair_allowed(m, nullptr, "fr"));

    // a second list replaces the first; an empty list leaves no pointer behind
    Gguf again(GgufFixture().set_str_array("general.languages", {}));
    ASSERT_EQ(read_language_lists(again.ctx, m), TRANSCRIBE_OK);
    EXPECT_EQ(m.capabilities.n_languages, 0);
    EXPECT_EQ(m.capabilities.languages, nullptr);
  }
  {
    transcribe_model open_pairs;
    // A model without a pair list restricts nothing, so even null languages pass here, unlike in
    // the block above.
    EXPECT_TRUE(is_pair_allowed(open_pairs, nullptr, nullptr));
    Gguf g(GgufFixture().set_str_array("general.languages", {"en"}).set_i32("stt.translation.pairs", 1));
    // The valid language list does not save the call: an integer where the pair array belongs
    // makes it fail.
    EXPECT_EQ(read_language_lists(g.ctx, open_pairs), TRANSCRIBE_ERR_GGUF);
  }
}

TEST(Frame, RoleCheckReasons) {
  LogCapture log;
  // Only a non-null address is needed. It does not point to a real table, so nothing may be called
  // through it.
  const DiarizeOps* some_diarize = reinterpret_cast<const DiarizeOps*>(&log);
  // Lambdas without captures convert to the plain function pointers that ArchOps holds.
  auto run = [](transcribe_session*, const float*, int32_t, const transcribe_run_params*) { return 0; };
  auto init = [](transcribe_model*, const transcribe_session_params*, transcribe_session**) { return 0; };
  // Role bits run from 1 for ASR through 2, 4 and 8 to 16 for TURN, so 32 is the first unknown one
  // and ASR with DIARIZE makes 3. In the first row, a model that declares no role but has both ASR
  // hooks is given ROLE_ASR; the refused rows keep their roles as they were.
  const struct {
    bool asr_hooks;
    bool diarize_table;
    uint32_t roles;
    transcribe_status want;
    uint32_t roles_after;
    const char* reason;
  } cases[] = {
      {true, false, 0, TRANSCRIBE_OK, ROLE_ASR, nullptr},
      {false, false, 0, TRANSCRIBE_ERR_NOT_IMPLEMENTED, 0, "serves no role (roles 0x0)"},
      {true, false, 32, TRANSCRIBE_ERR_NOT_IMPLEMENTED, 32, "sets an unknown role bit (roles 0x20)"},
      {false, true, ROLE_ASR | ROLE_DIARIZE, TRANSCRIBE_ERR_NOT_IMPLEMENTED, 3,
       "sets the ASR role without init_context / run hooks (roles 0x3)"},
      {true, false, ROLE_DIARIZE, TRANSCRIBE_ERR_NOT_IMPLEMENTED, 2,
       "sets the DIARIZE role without a diarize ops table (roles 0x2)"},
      {false, true, ROLE_DIARIZE, TRANSCRIBE_OK, 2, nullptr},
      {true, false, ROLE_LANGID, TRANSCRIBE_ERR_NOT_IMPLEMENTED, 4, "sets the LANGID role without a langid ops table"},
      {true, false, ROLE_VAD, TRANSCRIBE_ERR_NOT_IMPLEMENTED, 8, "sets the VAD role without a vad ops table"},
      {true, false, ROLE_TURN, TRANSCRIBE_ERR_NOT_IMPLEMENTED, 16, "sets the TURN role without a turn ops table"},
  };
  for (const auto& c : cases) {
    // Without this, a reason logged for an earlier row could satisfy a later one.
    log.clear();
    ArchOps ops;
    ops.name = "essai";
    if (c.asr_hooks) {
      ops.run = run;
      ops.session_init = init;
    }
    if (c.diarize_table) ops.diarize = some_diarize;
    transcribe_model m;
    m.ops = &ops;
    m.roles = c.roles;
    EXPECT_EQ(check_model_roles(&m), c.want) << c.roles;
    EXPECT_EQ(m.roles, c.roles_after);
    if (c.reason != nullptr) {
      EXPECT_TRUE(
          log.contains(TRANSCRIBE_LOG_ERROR, std::string("transcribe_model_load_file: arch 'essai' ") + c.reason))
          << log.dump();
    }
  }
  // A null model and a model without an ops table get the same status as an unusable role.
  EXPECT_EQ(check_model_roles(nullptr), TRANSCRIBE_ERR_NOT_IMPLEMENTED);
  transcribe_model no_ops;
  EXPECT_EQ(check_model_roles(&no_ops), TRANSCRIBE_ERR_NOT_IMPLEMENTED);
}

TEST(Frame, MetadataOfAFile) {
  TempDir dir;
  const std::string path = dir.file("m.gguf");
  GgufFixture f;
  f.set_str("general.architecture", "essai").set_str("general.name", "N").set_u32("n", 1);
  f.add_f32("w", {2}, {1.f, 2.f});
  f.write(path);
  LoadContext ctx;
  ASSERT_EQ(open_model_metadata(ctx, path.c_str()), TRANSCRIBE_OK);
  EXPECT_EQ(ctx.path, path);
  EXPECT_EQ(ctx.architecture, "essai");
  // The file has no variant key, and that is no error: the field just stays empty.
  EXPECT_EQ(ctx.variant, "");
  // Three keys were written, but only two entries are collected.
  EXPECT_EQ(ctx.metadata.size(), 2u);
  ASSERT_NE(ctx.gguf, nullptr);
  EXPECT_EQ(gguf_get_n_tensors(ctx.gguf), 1);

  LoadContext missing;
  // A path that does not exist and a null path give different errors, so callers can tell a
  // missing file from a bad call.
  EXPECT_EQ(open_model_metadata(missing, dir.file("absent").c_str()), TRANSCRIBE_ERR_FILE_NOT_FOUND);
  EXPECT_EQ(open_model_metadata(missing, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(find_arch_ops(nullptr), nullptr);
  EXPECT_EQ(find_arch_ops("cohere_asr"), nullptr);
  EXPECT_TRUE(is_known_arch_name("sava"));
  EXPECT_FALSE(is_known_arch_name("Parakeet"));
}

TEST(Frame, AlignedFixtureTensorsAreReadBack) {
  TempDir dir;
  const std::string path = dir.file("t.gguf");
  GgufFixture f;
  // Q8_0 packs 32 values to a block, so 64 floats shaped {32, 2} make two rows of one block each.
  // That is why the size checked below is twice the type size.
  std::vector<float> q(64);
  for (int i = 0; i < 64; ++i) q[i] = float(i) / 8.f;
  f.alignment(64).add_f32("a", {3}, {1.f, 2.f, 3.f}).add_f16("h", {2}, {0.5f, -1.f}).add_q8_0("q", {32, 2}, q);
  f.write(path);
  gguf_context* g = gguf_init_from_file(path.c_str(), {true, nullptr});
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(gguf_get_alignment(g), 64u);
  // Every tensor has to start on the alignment chosen for the file, here 64 bytes, even though "a"
  // holds only 12 bytes of data.
  for (int64_t i = 0; i < gguf_get_n_tensors(g); ++i) EXPECT_EQ(gguf_get_tensor_offset(g, i) % 64, 0u);
  EXPECT_EQ(gguf_get_tensor_type(g, gguf_find_tensor(g, "h")), GGML_TYPE_F16);
  EXPECT_EQ(gguf_get_tensor_type(g, gguf_find_tensor(g, "q")), GGML_TYPE_Q8_0);
  EXPECT_EQ(gguf_get_tensor_size(g, gguf_find_tensor(g, "q")), 2 * ggml_type_size(GGML_TYPE_Q8_0));
  // the F32 data sits at data offset + tensor offset
  const std::vector<uint8_t> bytes = read_file(path);
  const size_t at = gguf_get_data_offset(g) + gguf_get_tensor_offset(g, gguf_find_tensor(g, "a"));
  float back[3];
  // The file is a plain byte vector, so the floats are copied out instead of being read through a
  // cast pointer.
  std::memcpy(back, bytes.data() + at, sizeof back);
  EXPECT_EQ(back[2], 3.f);
  gguf_free(g);
}

TEST(Frame, ClearResultsEmptiesTheStore) {
  transcribe_session s;
  // Each field checked below first gets a value other than its empty state, so one that
  // clear_results forgets makes the test fail. A new result field needs a line both here and in
  // the checks.
  s.tokens.push_back({});
  s.words.push_back({});
  s.segments.push_back({});
  s.speakers.push_back({});
  s.full_text = "a";
  s.raw_text = "b";
  s.detected_language = "fr";
  s.returned_timestamp_kind = 4;
  s.results_ready = true;
  s.stream_pending.push_back("x");
  s.clear_results();
  EXPECT_TRUE(s.tokens.empty() && s.words.empty() && s.segments.empty() && s.speakers.empty());
  EXPECT_TRUE(s.full_text.empty() && s.raw_text.empty() && s.detected_language.empty());
  EXPECT_EQ(s.returned_timestamp_kind, 0);
  EXPECT_FALSE(s.results_ready);
  EXPECT_TRUE(s.stream_pending.empty());
}

}  // namespace
