/*
 * Loads generated Parakeet models and checks that what the file declares turns up in the model,
 * its decoder settings and its sessions. One parameterized test runs over the list from variants()
 * and derives its expectations from the same options that built the file. The remaining tests
 * change single keys or tensors, or call the architecture's own functions directly, some of them
 * on objects made by hand. No audio is transcribed: the run calls here are all meant to be
 * refused.
 */
#include "models/parakeet/parakeet_model.h"

#include <gtest/gtest.h>

#include "models/parakeet/tests/loading.h"

namespace transcribe::parakeet {
namespace {

using fixtures::FixtureWeights;
using fixtures::ParakeetFixtureOptions;
using testing::load_options;

// The name becomes the suffix of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct Variant {
  const char* name;
  ParakeetFixtureOptions options;
};

// Takes a plain function pointer, so only lambdas without captures can be passed. Options that the
// change leaves alone keep their defaults.
ParakeetFixtureOptions with(void (*change)(ParakeetFixtureOptions&)) {
  ParakeetFixtureOptions o;
  change(o);
  return o;
}

// Each entry departs from the defaults in few options, so the name of a failing case points at the
// cause. A new entry needs no further expectations as long as the test body can derive them from
// its options.
std::vector<Variant> variants() {
  return {
      {"tdt", {}},
      {"rnnt", with([](ParakeetFixtureOptions& o) { o.head_kind = "rnnt"; })},
      {"ctc", with([](ParakeetFixtureOptions& o) { o.head_kind = "ctc"; })},
      {"vad", with([](ParakeetFixtureOptions& o) { o.vad = true; })},
      {"prompt", with([](ParakeetFixtureOptions& o) { o.prompt = true; })},
      {"layer_norm", with([](ParakeetFixtureOptions& o) { o.conv_norm_type = "layer_norm"; })},
      {"no_bias", with([](ParakeetFixtureOptions& o) { o.use_bias = false; })},
      {"two_layers_two_lstm", with([](ParakeetFixtureOptions& o) {
         o.n_layers = 2;
         o.pred_n_layers = 2;
       })},
      {"f16", with([](ParakeetFixtureOptions& o) {
         o.matrices = FixtureWeights::f16;
         o.kernels = FixtureWeights::f16;
       })},
      {"q8_0", with([](ParakeetFixtureOptions& o) {
         // Q8_0 packs a row in blocks of 32 values, which the short rows of convolution kernels
         // need not fill, so the kernels are stored as F16.
         o.matrices = FixtureWeights::q8_0;
         o.kernels = FixtureWeights::f16;
       })},
      {"ctc_q8_0_vad", with([](ParakeetFixtureOptions& o) {
         o.head_kind = "ctc";
         o.matrices = FixtureWeights::q8_0;
         o.vad = true;
       })},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Variant's namespace.
// Without it, failures would print the struct's raw bytes.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class EveryKind : public ::testing::TestWithParam<Variant> {};

TEST_P(EveryKind, LoadsOpensASessionAndAnnouncesItsFeatures) {
  const ParakeetFixtureOptions& o = GetParam().options;
  fixtures::LogCapture log;
  testing::LoadResult r = load_options(o);
  ASSERT_EQ(r.status, TRANSCRIBE_OK) << log.dump();
  ParakeetModel* m = r.parakeet();
  ASSERT_NE(m, nullptr);

  // Compares addresses: the model must point at the one shared table, not at an equal copy.
  EXPECT_EQ(m->ops, &kParakeetOps);
  EXPECT_EQ(m->roles, 1u);  // speech recognition, set by the frame's role check
  // No variant sets o.variant, so the same label is expected for the rnnt and ctc heads: it does
  // not follow from the head kind.
  EXPECT_EQ(m->variant, "tdt-0.6b-v2");
  EXPECT_FALSE(m->backend_name.empty());
  EXPECT_NE(m->backend, nullptr);
  EXPECT_EQ(m->capabilities.sample_rate, 16000);
  EXPECT_EQ(m->capabilities.timestamp_kind, TRANSCRIBE_TIMESTAMPS_TOKEN);
  EXPECT_EQ(m->capabilities.translate, 0);
  EXPECT_EQ(m->capabilities.streaming, 0);
  EXPECT_EQ(m->capabilities.n_languages, 0);
  EXPECT_EQ(m->tokenizer(), &m->vocab);
  EXPECT_EQ(m->vocab.size(), o.pieces.size());

  const bool ctc = o.head_kind == "ctc";
  // Compared for equality, so an extra bit fails as well as a missing one. For "ctc_q8_0_vad" the
  // result is BIT3 and LONG_FORM without VOCABULARY; for "vad" it is all three.
  uint64_t features = TRANSCRIBE_FEATURE_BIT3;
  if (o.vad) features |= TRANSCRIBE_FEATURE_LONG_FORM;
  if (!ctc) features |= TRANSCRIBE_FEATURE_VOCABULARY;
  EXPECT_EQ(m->features, features);

  const ParakeetHparams& hp = m->hparams;
  EXPECT_EQ(hp.has_vad_head, o.vad);
  EXPECT_EQ(hp.has_prompt, o.prompt);
  ASSERT_EQ(m->tensors.blocks.size(), o.n_layers);
  const ConformerBlockTensors& b = m->tensors.blocks[0];
  // Optional tensors that the options leave out must be null, which is how the two cases are told
  // apart here. The same pattern covers the batch-norm, voice-activity and prompt tensors and the
  // two kinds of head.
  EXPECT_EQ(b.linear_q_b != nullptr, o.use_bias);
  EXPECT_EQ(b.pointwise1_b != nullptr, o.use_bias);
  const bool bn = o.conv_norm_type == "batch_norm";
  EXPECT_EQ(b.bn_mean != nullptr, bn);
  EXPECT_EQ(b.bn_scale != nullptr, bn);
  EXPECT_EQ(m->bn_ctx != nullptr, bn);
  EXPECT_EQ(m->tensors.vad_ctx_w != nullptr, o.vad);
  EXPECT_EQ(m->tensors.prompt_mlp0_w != nullptr, o.prompt);
  EXPECT_EQ(m->tensors.ctc_w != nullptr, ctc);
  EXPECT_EQ(m->tensors.pred_embed != nullptr, !ctc);
  ASSERT_NE(m->frontend, nullptr);
  EXPECT_EQ(m->frontend->config().num_mels, static_cast<int32_t>(o.num_mels));

  const int32_t vocab = static_cast<int32_t>(fixtures::parakeet_fixture_vocab(o));
  // The vocabulary size counts the blank, which takes the last id.
  EXPECT_EQ(m->decoder.blank, vocab - 1);
  if (ctc) {
    EXPECT_EQ(hp.ctc_vocab, vocab);
    // The decoder kinds are 0 for tdt, 1 for rnnt and 2 for ctc. The symbol limit is 0 for ctc and
    // 10 for the other two.
    EXPECT_EQ(m->decoder.kind, 2);
    EXPECT_EQ(m->decoder.max_symbols, 0);
  } else {
    EXPECT_EQ(m->decoder.kind, o.head_kind == "tdt" ? 0 : 1);
    EXPECT_EQ(m->decoder.max_symbols, 10);
    EXPECT_EQ(m->decoder.layers.size(), o.pred_n_layers);
    EXPECT_TRUE(m->decoder.pred_ready);
    EXPECT_TRUE(m->decoder.joint.ready);
  }

  transcribe_session_params sp;
  transcribe_session_params_init(&sp);
  sp.n_threads = 3;
  sp.flash_attn = 2;
  transcribe_session* raw = nullptr;
  ASSERT_EQ(transcribe_session_init(m, &sp, &raw), TRANSCRIBE_OK) << log.dump();
  // Declared after r, so the session is freed before the model it points at.
  testing::SessionPtr session(raw);
  auto* ps = dynamic_cast<ParakeetSession*>(raw);
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(ps->model, m);
  EXPECT_EQ(ps->n_threads, 3);
  EXPECT_EQ(ps->flash_attn, 2);
  // The session only borrows the model, which r frees. That is what lets a second session be
  // opened and freed below while the first is still alive.
  EXPECT_FALSE(ps->owns_model);

  // A second session shares the model.
  transcribe_session* second = nullptr;
  ASSERT_EQ(transcribe_session_init(m, nullptr, &second), TRANSCRIBE_OK);
  transcribe_session_free(second);
}

INSTANTIATE_TEST_SUITE_P(Parakeet, EveryKind, ::testing::ValuesIn(variants()),
                         [](const ::testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

TEST(ParakeetLoad, KeepsTheFileVariantAndLanguages) {
  ParakeetFixtureOptions o;
  o.variant = "ctc-110m";
  fixtures::GgufFixture f = fixtures::make_parakeet_fixture(o);
  // Set on the finished fixture, as the key is added to the file directly. Without it the model
  // reports 0 languages, as the test above expects.
  f.set_str_array("general.languages", {"en", "fr"});
  testing::LoadResult r = testing::load_fixture(f);
  ASSERT_EQ(r.status, TRANSCRIBE_OK);
  EXPECT_EQ(r.model->variant, "ctc-110m");
  ASSERT_EQ(r.model->capabilities.n_languages, 2);
  EXPECT_STREQ(r.model->capabilities.languages[1], "fr");
}

TEST(ParakeetLoad, FailureLeavesNoModel) {
  fixtures::GgufFixture f = fixtures::make_parakeet_fixture();
  f.remove_tensor("joint.out.bias");
  fixtures::TempDir dir;
  f.write(dir.file("m.gguf"));
  fixtures::LogCapture log;
  // A non-null marker that is never dereferenced: it shows that a failed load writes null to the
  // output. load_fixture starts from a null pointer and could not show this, so the library is
  // called directly.
  transcribe_model* m = reinterpret_cast<transcribe_model*>(0x1);
  EXPECT_EQ(transcribe_model_load_file(dir.file("m.gguf").c_str(), nullptr, &m), TRANSCRIBE_ERR_GGUF);
  EXPECT_EQ(m, nullptr);
  EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_ERROR, "parakeet: missing tensor \"joint.out.bias\"")) << log.dump();
}

TEST(ParakeetLoad, StreamingCapabilityFollowsTheAttentionStyle) {
  struct Case {
    const char* style;
    std::vector<int32_t> chunks;
    int32_t left;
    uint8_t streaming;
  };
  // With chunked_limited, streaming is on for a left context of 64 and off for -1.
  const Case cases[] = {
      {"chunked_limited", {}, 64, 1},
      {"chunked_limited", {}, -1, 0},
      {"chunked_limited_with_rc", {70, 1}, 64, 1},
  };
  for (const Case& c : cases) {
    ParakeetFixtureOptions o;
    o.att_context_left = c.left;
    o.att_context_style = c.style;
    // One list serves for all three choices; it is empty for the plain chunked style.
    o.att_chunk_left_choices = o.att_chunk_chunk_choices = o.att_chunk_right_choices = c.chunks;
    fixtures::GgufFixture f = fixtures::make_parakeet_fixture(o);
    fixtures::LogCapture log;
    testing::LoadResult r = testing::load_fixture(f);
    ASSERT_EQ(r.status, TRANSCRIBE_OK) << c.style << "\n" << log.dump();
    EXPECT_EQ(r.model->capabilities.streaming, c.streaming) << c.style << " left " << c.left;
  }
}

TEST(ParakeetSession, RefusesAModelOfAnotherArchitecture) {
  struct Other : transcribe_model {};
  Other other;
  // Calls the Parakeet function directly with a model whose ops table is a different one, so the
  // refusal comes from that function's own check.
  ArchOps foreign{};
  foreign.name = "other";
  other.ops = &foreign;
  transcribe_session* s = nullptr;
  EXPECT_EQ(parakeet_session_init(&other, nullptr, &s), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(s, nullptr);
}

TEST(ParakeetSession, ResetForgetsTheEncoderOutputAndTheStreamingCache) {
  ParakeetSession s;
  // Only its address matters. It lives on the stack, so reset() must drop the pointer without
  // freeing the tensor.
  ggml_tensor dummy{};
  s.encoder_out = &dummy;
  s.streaming.key_frame = 12;
  s.streaming.key_offset = 3;
  s.streaming.valid = true;
  s.streaming.primed = true;
  s.streaming.pre_encode = {1.0f};
  s.streaming.attention_keys = {1.0f};
  s.streaming.attention_values = {1.0f};
  s.streaming.convolution = {1.0f};
  s.reset();
  EXPECT_EQ(s.encoder_out, nullptr);
  // The key fields go back to -1, not 0, and the cached vectors must be emptied along with the two
  // flags.
  EXPECT_EQ(s.streaming.key_frame, -1);
  EXPECT_EQ(s.streaming.key_offset, -1);
  EXPECT_FALSE(s.streaming.valid || s.streaming.primed);
  EXPECT_TRUE(s.streaming.pre_encode.empty() && s.streaming.attention_keys.empty() &&
              s.streaming.attention_values.empty() && s.streaming.convolution.empty());
}

TEST(ParakeetRun, RefusesMissingInput) {
  testing::LoadResult r = load_options({});
  ASSERT_EQ(r.status, TRANSCRIBE_OK);
  transcribe_session* raw = nullptr;
  ASSERT_EQ(parakeet_session_init(r.model.get(), nullptr, &raw), TRANSCRIBE_OK);
  testing::SessionPtr s(raw);
  const float samples[4] = {};
  EXPECT_EQ(parakeet_run(nullptr, samples, 4, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(parakeet_run(raw, nullptr, 4, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(parakeet_run(raw, samples, 0, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
  // Comes last because the session has no model from here on. The model itself is still owned and
  // freed by r.
  raw->model = nullptr;
  EXPECT_EQ(parakeet_run(raw, samples, 4, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
}

TEST(ParakeetExtensions, OnlyStreamingRecordsOfTheMatchingStyleAtPointOne) {
  // Built without a file: the check is exercised with nothing but the attention style set.
  ParakeetModel m;
  struct Case {
    AttContextStyle style;
    int32_t point;
    uint32_t kind;
    bool accepted;
  };
  // The first two rows pair each streaming style with its own record kind. The next two swap the
  // kinds, the fifth has a matching pair at point 0, and the last two use a style that accepts
  // neither kind.
  const Case cases[] = {
      {AttContextStyle::chunked_limited_with_rc, 1, kExtBufferedStreaming, true},
      {AttContextStyle::chunked_limited, 1, kExtStreaming, true},
      {AttContextStyle::chunked_limited, 1, kExtBufferedStreaming, false},
      {AttContextStyle::chunked_limited_with_rc, 1, kExtStreaming, false},
      {AttContextStyle::chunked_limited, 0, kExtStreaming, false},
      {AttContextStyle::regular, 1, kExtStreaming, false},
      {AttContextStyle::regular, 1, kExtBufferedStreaming, false},
  };
  for (const Case& c : cases) {
    m.hparams.att_context_style = c.style;
    EXPECT_EQ(parakeet_accepts_ext_kind(&m, c.point, c.kind), c.accepted)
        << static_cast<int>(c.style) << " point " << c.point << " kind " << std::hex << c.kind;
  }
  EXPECT_FALSE(parakeet_accepts_ext_kind(nullptr, 1, kExtStreaming));
  // The tag is packed with its first letter in the lowest byte: 0x50, 0x4B, 0x53 and 0x54 give
  // 0x54534B50. Shifts bind tighter than |, so no inner parentheses are needed.
  EXPECT_EQ(kExtStreaming, static_cast<uint32_t>('P' | 'K' << 8 | 'S' << 16 | 'T' << 24));
}

}  // namespace
}  // namespace transcribe::parakeet
