// Whole runs through the entry points on small Parakeet files: constructed
// heads give known transcripts, the debug dump receives the named
// intermediates, and a Q8_0 model stays close to its F32 twin.
#include "arch/parakeet/pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "arch/parakeet/parakeet_model.h"
#include "arch/parakeet/tests/loading.h"
#include "cpu_threads.h"
#include "dump.h"
#include "q8_kernel.h"

namespace tp = transcribe::parakeet;
namespace fx = transcribe::fixtures;
using tp::testing::load_options;
using tp::testing::SessionPtr;

namespace {

// 2 s of a tone with a little noise: 200 mel frames, 25 encoder frames.
std::vector<float> clip(int n = 32000) {
  std::vector<float> s(static_cast<size_t>(n));
  uint32_t r = 12345;
  for (int i = 0; i < n; ++i) {
    r = r * 1664525u + 1013904223u;
    s[size_t(i)] = 0.3f * std::sin(float(i) * 0.05f) + 0.01f * (float(r >> 8) / float(1 << 24) - 0.5f);
  }
  return s;
}

// A head whose output does not depend on its inputs: the joint output
// weight (or the CTC weight) is zero and its bias is one-hot.
fx::ParakeetFixtureOptions forced_head(const std::string& kind, int class_id, int duration_index) {
  fx::ParakeetFixtureOptions o;
  o.head_kind = kind;
  const int V = int(fx::parakeet_fixture_vocab(o));
  o.fill = [=](const std::string& name, const std::vector<int64_t>&, std::vector<float>& v) {
    if (name == "joint.out.weight" || name == "head.ctc.weight") std::fill(v.begin(), v.end(), 0.0f);
    if (name == "joint.out.bias" || name == "head.ctc.bias") {
      std::fill(v.begin(), v.end(), 0.0f);
      v[size_t(class_id)] = 8.0f;
      if (duration_index >= 0) v[size_t(V + duration_index)] = 8.0f;
    }
  };
  return o;
}

struct PassRun {
  tp::testing::LoadResult load;
  SessionPtr session;
  transcribe_status status = -1;
};

PassRun run_pass(const fx::ParakeetFixtureOptions& o, int32_t timestamps = TRANSCRIBE_TIMESTAMPS_AUTO,
                 const std::vector<float>& samples = clip()) {
  PassRun r;
  r.load = load_options(o);
  EXPECT_EQ(r.load.status, TRANSCRIBE_OK);
  if (r.load.status != TRANSCRIBE_OK) return r;
  transcribe_session_params sp;
  transcribe_session_params_init(&sp);
  sp.n_threads = 2;
  transcribe_session* s = nullptr;
  EXPECT_EQ(transcribe_session_init(r.load.model.get(), &sp, &s), TRANSCRIBE_OK);
  r.session.reset(s);
  transcribe_run_params rp;
  transcribe_run_params_init(&rp);
  rp.timestamps = timestamps;
  r.status = transcribe_run(s, samples.data(), int32_t(samples.size()), &rp);
  return r;
}

}  // namespace

TEST(SinglePass, ForcedTdtGivesTokensWordsSegmentAndText) {
  // "▁bon" (id 9) with duration 4 (index 4) at every step: frames 0, 4, …, 24.
  PassRun r = run_pass(forced_head("tdt", 9, 4));
  ASSERT_EQ(r.status, TRANSCRIBE_OK);
  transcribe_session* s = r.session.get();
  EXPECT_STREQ(transcribe_full_text(s), "bon bon bon bon bon bon bon");
  ASSERT_EQ(transcribe_n_tokens(s), 7);
  for (int i = 0; i < 7; ++i) {
    transcribe_token t;
    transcribe_token_init(&t);
    ASSERT_EQ(transcribe_get_token(s, i, &t), TRANSCRIBE_OK);
    EXPECT_EQ(t.id, 9);
    EXPECT_EQ(t.t0_ms, 320 * i);
    EXPECT_EQ(t.t1_ms, 320 * i + 320);
    EXPECT_EQ(t.word, i);
    EXPECT_GT(t.confidence, 0.9f);
  }
  ASSERT_EQ(transcribe_n_words(s), 7);
  transcribe_word w;
  transcribe_word_init(&w);
  ASSERT_EQ(transcribe_get_word(s, 6, &w), TRANSCRIBE_OK);
  EXPECT_STREQ(w.text, "bon");
  EXPECT_EQ(w.t0_ms, 1920);
  EXPECT_EQ(w.t1_ms, 2240);
  ASSERT_EQ(transcribe_n_segments(s), 1);
  transcribe_segment g;
  transcribe_segment_init(&g);
  ASSERT_EQ(transcribe_get_segment(s, 0, &g), TRANSCRIBE_OK);
  EXPECT_EQ(g.t0_ms, 0);
  EXPECT_EQ(g.t1_ms, 2240);
  EXPECT_EQ(g.n_words, 7);
  EXPECT_EQ(g.n_tokens, 7);
  EXPECT_STREQ(g.text, "bon bon bon bon bon bon bon");
  // The encoder saw 200 mel frames and gave 25 frames.
  auto* ps = dynamic_cast<tp::ParakeetSession*>(s);
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(ps->pass.enc_out.size(), 25u * 32u);

  transcribe_timings tm;
  transcribe_timings_init(&tm);
  ASSERT_EQ(transcribe_get_timings(s, &tm), TRANSCRIBE_OK);
  EXPECT_GT(tm.frontend_ms, 0.0f);
  EXPECT_GT(tm.encode_ms, 0.0f);
  EXPECT_GT(tm.decode_ms, 0.0f);

  // Segment granularity keeps the text and the times only.
  PassRun r2 = run_pass(forced_head("tdt", 9, 4), TRANSCRIBE_TIMESTAMPS_SEGMENT);
  ASSERT_EQ(r2.status, TRANSCRIBE_OK);
  EXPECT_EQ(transcribe_n_tokens(r2.session.get()), 0);
  EXPECT_EQ(transcribe_n_words(r2.session.get()), 0);
  ASSERT_EQ(transcribe_get_segment(r2.session.get(), 0, &g), TRANSCRIBE_OK);
  EXPECT_EQ(g.t1_ms, 2240);
  EXPECT_EQ(g.n_words, 0);
}

TEST(SinglePass, OtherHeadsAndFavouredBlank) {
  struct Case {
    const char* name;
    std::string head;
    int class_id, duration;
    const char* text;
    int tokens;
  };
  fx::ParakeetFixtureOptions base;
  const int blank = int(fx::parakeet_fixture_vocab(base)) - 1;
  const Case cases[] = {
      {"tdt, blanc favorise", "tdt", blank, 1, "", 0},
      // RNNT: a token at every step, max_symbols (10) tokens per frame.
      {"rnnt, jeton force", "rnnt", 10, -1, nullptr, 250},
      {"rnnt, blanc favorise", "rnnt", blank, -1, "", 0},
      // CTC: one class at every frame collapses to one token.
      {"ctc, classe forcee", "ctc", 5, -1, "le", 1},
      {"ctc, blanc favorise", "ctc", blank, -1, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PassRun r = run_pass(forced_head(c.head, c.class_id, c.duration));
    ASSERT_EQ(r.status, TRANSCRIBE_OK);
    transcribe_session* s = r.session.get();
    EXPECT_EQ(transcribe_n_tokens(s), c.tokens);
    if (c.text) {
      EXPECT_STREQ(transcribe_full_text(s), c.text);
    }
    if (c.tokens == 0) {
      EXPECT_STREQ(transcribe_raw_text(s), "");
      EXPECT_EQ(transcribe_n_segments(s), 0);
    }
    if (c.head == "rnnt" && c.tokens > 0) {
      transcribe_token t;
      transcribe_token_init(&t);
      ASSERT_EQ(transcribe_get_token(s, 249, &t), TRANSCRIBE_OK);
      EXPECT_EQ(t.t0_ms, 24 * 80);
      EXPECT_EQ(t.t1_ms, 25 * 80);
      EXPECT_EQ(transcribe_n_words(s), 1);  // "jour" never opens a word
    }
  }
}

TEST(SinglePass, DumpReceivesTheNamedTensors) {
  fx::TempDir dir;
  ::setenv("TRANSCRIBE_DUMP_DIR", dir.path().c_str(), 1);
  transcribe::dump_reset_for_tests();
  PassRun r = run_pass(forced_head("tdt", 9, 4));
  ::unsetenv("TRANSCRIBE_DUMP_DIR");
  transcribe::dump_reset_for_tests();
  ASSERT_EQ(r.status, TRANSCRIBE_OK);
  for (const char* name : {"enc.mel.in", "enc.pos_emb", "enc.pre_encode.out", "enc.block.0.ff1", "enc.block.0.attn",
                           "enc.block.0.conv", "enc.block.0.ff2", "enc.block.0.out", "enc.final", "dec.enc_out",
                           "dec.embed.0", "dec.lstm.0.h.0", "dec.lstm.0.c.0", "dec.joint.0"}) {
    EXPECT_TRUE(std::filesystem::exists(dir.file(std::string(name) + ".f32"))) << name;
    EXPECT_TRUE(std::filesystem::exists(dir.file(std::string(name) + ".json"))) << name;
  }
  // The encoder frames as dumped: 25 frames of 32 values.
  EXPECT_EQ(std::filesystem::file_size(dir.file("dec.enc_out.f32")), 25u * 32u * 4u);
  EXPECT_EQ(std::filesystem::file_size(dir.file("enc.final.f32")), 25u * 32u * 4u);
}

// Q8_0 matrices, and F16 matrices with F16 convolution kernels, against
// their F32 twin: the encoder frames differ by less than 3 % of their range
// (about 1 % measured for Q8_0).
TEST(SinglePass, Q8_0AndF16StayCloseToTheirF32Twin) {
  fx::ParakeetFixtureOptions o;
  o.n_layers = 2;
  o.scale = 0.2f;
  PassRun f32 = run_pass(o);
  ASSERT_EQ(f32.status, TRANSCRIBE_OK);
  const auto& a = dynamic_cast<tp::ParakeetSession*>(f32.session.get())->pass.enc_out;
  struct Case {
    const char* name;
    fx::FixtureWeights matrices, kernels;
  };
  for (const Case& c : {Case{"q8_0", fx::FixtureWeights::q8_0, fx::FixtureWeights::f32},
                        Case{"f16", fx::FixtureWeights::f16, fx::FixtureWeights::f16}}) {
    SCOPED_TRACE(c.name);
    o.matrices = c.matrices;
    o.kernels = c.kernels;
    PassRun q = run_pass(o);
    ASSERT_EQ(q.status, TRANSCRIBE_OK);
    const auto& b = dynamic_cast<tp::ParakeetSession*>(q.session.get())->pass.enc_out;
    ASSERT_EQ(a.size(), b.size());
    double deviation = 0, extent = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      deviation = std::max(deviation, std::fabs(double(a[i]) - double(b[i])));
      extent = std::max(extent, std::fabs(double(a[i])));
    }
    EXPECT_GT(extent, 0.1);
    EXPECT_LT(deviation, 0.03 * extent);
  }
}

// A session keeps one CPU back-end, one pool and one scheduler across its
// runs (a failed run drops the scheduler, the next run makes a new one); the
// thread count (given, or automatic) changes no result.
TEST(SinglePass, SessionKeepsItsWorkersBetweenRuns) {
  fx::ParakeetFixtureOptions o;
  o.n_layers = 2;
  o.scale = 0.2f;
  tp::testing::LoadResult load = load_options(o);
  ASSERT_EQ(load.status, TRANSCRIBE_OK);
  const std::vector<float> samples = clip();
  transcribe_run_params rp;
  transcribe_run_params_init(&rp);
  std::vector<float> reference;
  for (int32_t threads : {1, 3, 0}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    transcribe_session_params sp;
    transcribe_session_params_init(&sp);
    sp.n_threads = threads;
    transcribe_session* raw = nullptr;
    ASSERT_EQ(transcribe_session_init(load.model.get(), &sp, &raw), TRANSCRIBE_OK);
    SessionPtr session(raw);
    auto* ps = dynamic_cast<tp::ParakeetSession*>(raw);
    ASSERT_EQ(transcribe_run(raw, samples.data(), int32_t(samples.size()), &rp), TRANSCRIBE_OK);
    const ggml_backend_t backend = ps->cpu.backend;
    const ggml_threadpool_t pool = ps->cpu.pool;
    ASSERT_NE(backend, nullptr);
    if (threads == 3) {
      ASSERT_NE(pool, nullptr);
      EXPECT_GE(ps->cpu.pool_threads, 3);
    }
    const ggml_backend_sched_t scheduler = ps->scheduler;
    ASSERT_NE(scheduler, nullptr);
    EXPECT_EQ(ps->compute_ctx, nullptr);
    const std::vector<float> first = ps->pass.enc_out;
    ASSERT_EQ(transcribe_run(raw, samples.data(), int32_t(samples.size()), &rp), TRANSCRIBE_OK);
    EXPECT_EQ(ps->cpu.backend, backend);
    if (threads != 0) {
      EXPECT_EQ(ps->cpu.pool, pool);  // the automatic count may grow it
    }
    EXPECT_EQ(ps->scheduler, scheduler);
    EXPECT_EQ(ps->pass.enc_out, first);
    if (threads == 1) {
      raw->abort_callback = [](void*) { return true; };
      EXPECT_EQ(transcribe_run(raw, samples.data(), int32_t(samples.size()), &rp), TRANSCRIBE_ERR_ABORTED);
      EXPECT_EQ(ps->scheduler, nullptr);
      raw->abort_callback = nullptr;
      ASSERT_EQ(transcribe_run(raw, samples.data(), int32_t(samples.size()), &rp), TRANSCRIBE_OK);
      EXPECT_NE(ps->scheduler, nullptr);
      EXPECT_EQ(ps->pass.enc_out, first);
    }
    if (reference.empty()) reference = first;
    ASSERT_EQ(first.size(), reference.size());
    for (size_t i = 0; i < first.size(); ++i) ASSERT_NEAR(first[i], reference[i], 1e-4) << i;
  }
}

// Q8_0 matrices go through our product kernels over weights laid out at
// load, each kernel the processor runs in turn; without one (a processor
// without AVX2) nothing is laid out and ggml's products read the file's
// blocks. All give the same transcript and encoder frames within the
// rounding of the activations' scales, and our kernels the same frames as
// each other (the same integer block sums); the automatic thread count
// computes the encoder a layer at a time and gives the explicit count's
// frames.
TEST(SinglePass, Q8KernelAndItsFallbackGiveTheSameText) {
  fx::ParakeetFixtureOptions o;
  o.n_layers = 2;
  o.scale = 0.2f;
  o.matrices = fx::FixtureWeights::q8_0;
  const std::vector<float> samples = clip();
  transcribe_run_params rp;
  transcribe_run_params_init(&rp);
  struct PassOutput {
    std::string text;
    std::vector<float> frames;
  };
  auto pass_once = [&](tp::testing::LoadResult& load, int32_t threads, size_t* pieces) {
    transcribe_session_params sp;
    transcribe_session_params_init(&sp);
    sp.n_threads = threads;
    transcribe_session* raw = nullptr;
    EXPECT_EQ(transcribe_session_init(load.model.get(), &sp, &raw), TRANSCRIBE_OK);
    SessionPtr session(raw);
    EXPECT_EQ(transcribe_run(raw, samples.data(), int32_t(samples.size()), &rp), TRANSCRIBE_OK);
    auto* ps = dynamic_cast<tp::ParakeetSession*>(raw);
    if (pieces) *pieces = ps->piece_threads.size();
    return PassOutput{transcribe_full_text(raw), ps->pass.enc_out};
  };

  PassOutput ggml;
  {
    const transcribe::ForcedQ8Kernel without(transcribe::Q8Kernel::ggml);
    tp::testing::LoadResult fallback = load_options(o);
    ASSERT_EQ(fallback.status, TRANSCRIBE_OK);
    EXPECT_EQ(fallback.parakeet()->laid_out_weights.count(), 0u);
    ggml = pass_once(fallback, 2, nullptr);
  }
  const PassOutput* first = nullptr;
  PassOutput guard;
  for (transcribe::Q8Kernel n :
       {transcribe::Q8Kernel::avx2, transcribe::Q8Kernel::vnni256_emulated, transcribe::Q8Kernel::vnni256_vex,
        transcribe::Q8Kernel::vnni256_evex, transcribe::Q8Kernel::avx512}) {
    if (!transcribe::q8_kernel_runnable(n)) continue;
    SCOPED_TRACE(transcribe::q8_kernel_name(n));
    const transcribe::ForcedQ8Kernel impose(n);
    tp::testing::LoadResult kernel = load_options(o);
    ASSERT_EQ(kernel.status, TRANSCRIBE_OK);
    // 9 matrices and 2 pointwise kernels per layer, the projection, the joint's encoder side.
    EXPECT_EQ(kernel.parakeet()->laid_out_weights.count(), 2u * 11u + 1u + 1u);
    size_t pieces = 0;
    const PassOutput two = pass_once(kernel, 2, &pieces);
    EXPECT_EQ(pieces, 0u);  // an explicit count: the whole graph at once
    const PassOutput auto_ = pass_once(kernel, 0, &pieces);
    if (transcribe::allowed_cores() >= 2) {
      EXPECT_EQ(pieces, 2u);
    }
    EXPECT_EQ(auto_.text, two.text);
    ASSERT_EQ(auto_.frames.size(), two.frames.size());
    for (size_t i = 0; i < two.frames.size(); ++i) ASSERT_NEAR(auto_.frames[i], two.frames[i], 1e-4) << i;
    if (first == nullptr) {
      guard = two;
      first = &guard;
    } else {
      // The fused convolution module of the 512-bit level computes its
      // sigmoid and SiLU apart: close, not equal.
      EXPECT_EQ(two.text, first->text);
      ASSERT_EQ(two.frames.size(), first->frames.size());
      for (size_t i = 0; i < two.frames.size(); ++i) ASSERT_NEAR(two.frames[i], first->frames[i], 1e-3) << i;
    }
    EXPECT_FALSE(two.text.empty());
    EXPECT_EQ(ggml.text, two.text);
    ASSERT_EQ(ggml.frames.size(), two.frames.size());
    double deviation = 0, extent = 0;
    for (size_t i = 0; i < two.frames.size(); ++i) {
      deviation = std::max(deviation, std::fabs(double(ggml.frames[i]) - double(two.frames[i])));
      extent = std::max(extent, std::fabs(double(two.frames[i])));
    }
    EXPECT_GT(extent, 0.1);
    // ggml rounds each block's activation scale to F16 (up to 5e-4 of each
    // product term); through two layers that is about 0.5 % of the range here.
    EXPECT_LT(deviation, 1e-2 * extent);
  }
  EXPECT_NE(first, nullptr);
}

// The fused nodes of the subsampling, the layer norms and the attention's
// prelude give the separate nodes' values bit for bit on F32 and F16 files,
// here with 80 mel bands: the third subsampling stage then has 10 positions
// a frame, 250 for this clip (not a multiple of 4), and the first stage of
// the F32 file an F32 kernel (256 channels: enough values that an order of
// its nine sums other than ggml's shows), and once more the F16 file with a
// local window of 16 positions (the prelude's other sum: a table whose
// rows are a multiple of 4) and with heads of 32 values (the prelude's dot
// products eight at a time, two queries at once, over the whole clip). Compared through the dump: the subsampling's
// output, and the first block's feed-forward and attention outputs (the
// convolution module's fused node computes its activations apart: close to
// ggml's, not equal).
TEST(SinglePass, FusedNodesGiveTheSeparateNodesValuesWith80MelBands) {
  if (!transcribe::q8_product_active()) GTEST_SKIP() << "no kernel of ours on this CPU: no fused node";
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  struct Case {
    const char* name;
    fx::FixtureWeights weights;
    int32_t left = 64, right = 64;
    uint32_t d_model = 32;
  };
  for (const Case& c : {Case{"f32", fx::FixtureWeights::f32}, Case{"f16", fx::FixtureWeights::f16},
                        Case{"f16, local window", fx::FixtureWeights::f16, 10, 5},
                        Case{"f16, heads of 32", fx::FixtureWeights::f16, 64, 64, 64}}) {
    SCOPED_TRACE(c.name);
    fx::ParakeetFixtureOptions o;
    o.d_model = c.d_model;
    o.att_context_left = c.left;
    o.att_context_right = c.right;
    o.n_layers = 2;
    o.scale = 0.1f;
    o.num_mels = 80;
    o.subsampling_channels = 256;
    o.matrices = c.weights;
    o.kernels = c.weights;
    fx::TempDir separate_dir, fused_dir;
    auto dumped = [&](const fx::TempDir& dir, bool separate) {
      ::setenv("TRANSCRIBE_DUMP_DIR", dir.path().c_str(), 1);
      transcribe::dump_reset_for_tests();
      std::optional<transcribe::ForcedQ8Kernel> without;
      if (separate) without.emplace(transcribe::Q8Kernel::ggml);
      PassRun r = run_pass(o);
      ::unsetenv("TRANSCRIBE_DUMP_DIR");
      transcribe::dump_reset_for_tests();
      EXPECT_EQ(r.status, TRANSCRIBE_OK);
      return std::string(r.status == TRANSCRIBE_OK ? transcribe_full_text(r.session.get()) : "");
    };
    const std::string separate_text = dumped(separate_dir, true);
    const std::string fused_text = dumped(fused_dir, false);
    EXPECT_EQ(fused_text, separate_text);
    for (const char* name : {"enc.pre_encode.out", "enc.block.0.ff1", "enc.block.0.attn"}) {
      const std::string a = read(separate_dir.file(std::string(name) + ".f32"));
      ASSERT_FALSE(a.empty()) << name;
      EXPECT_TRUE(a == read(fused_dir.file(std::string(name) + ".f32"))) << name;
    }
  }
}

// In a Q8_0 model the convolution modules' pointwise weights (F16 in the
// file) are held in Q8_0 from the load and run in our kernel, activations
// quantized as for the other products. What that changes in the encoder
// frames (largest difference, and RMS relative to the frames' RMS) is at
// most what the Q8_0 file itself changes against its F32 twin, and the
// transcript is the one of the pointwise weights as stored.
TEST(SinglePass, Q8_0PointwiseDriftLessThanTheQ8_0FileFromItsF32Twin) {
  if (!transcribe::q8_product_active()) GTEST_SKIP() << "no kernel of ours on this CPU";
  struct Case {
    const char* name;
    uint32_t d, layers, d_ff, kernel;
    uint64_t seed;
    const char* norm;
  };
  struct Deviations {
    double max = 0, rms = 0;  // rms relative to the reference frames'
  };
  auto deviations = [](const std::vector<float>& a, const std::vector<float>& b) {
    Deviations e;
    double square = 0, ref = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      const double t = double(b[i]) - double(a[i]);
      e.max = std::max(e.max, std::fabs(t));
      square += t * t;
      ref += double(a[i]) * double(a[i]);
    }
    e.rms = ref > 0 ? std::sqrt(square / ref) : 0;
    return e;
  };
  for (const Case& c :
       {Case{"d 32", 32, 2, 64, 3, 1, "batch_norm"}, Case{"d 32, other seed", 32, 3, 64, 5, 9, "batch_norm"},
        Case{"d 32, layer norm", 32, 2, 64, 3, 4, "layer_norm"}, Case{"d 256", 256, 2, 1024, 9, 2, "batch_norm"}}) {
    SCOPED_TRACE(c.name);
    fx::ParakeetFixtureOptions o;
    o.d_model = c.d;
    o.n_heads = c.d >= 256 ? 4 : 2;
    o.d_ff = c.d_ff;
    o.n_layers = c.layers;
    o.conv_kernel = c.kernel;
    o.seed = c.seed;
    o.conv_norm_type = c.norm;
    o.scale = c.d >= 256 ? 0.08f : 0.2f;
    PassRun f32 = run_pass(o);
    ASSERT_EQ(f32.status, TRANSCRIBE_OK);
    o.matrices = fx::FixtureWeights::q8_0;
    o.kernels = fx::FixtureWeights::f16;
    PassRun stored;
    {
      const tp::PointwiseAsStored guard;
      stored = run_pass(o);
    }
    ASSERT_EQ(stored.status, TRANSCRIBE_OK);
    PassRun q8 = run_pass(o);
    ASSERT_EQ(q8.status, TRANSCRIBE_OK);
    EXPECT_EQ(q8.load.parakeet()->laid_out_weights.count(),
              stored.load.parakeet()->laid_out_weights.count() + 2 * c.layers);
    const auto& a = dynamic_cast<tp::ParakeetSession*>(f32.session.get())->pass.enc_out;
    const auto& b = dynamic_cast<tp::ParakeetSession*>(stored.session.get())->pass.enc_out;
    const auto& q = dynamic_cast<tp::ParakeetSession*>(q8.session.get())->pass.enc_out;
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(q.size(), b.size());
    EXPECT_EQ(std::string(transcribe_full_text(q8.session.get())), transcribe_full_text(stored.session.get()));
    const Deviations file = deviations(a, b), pointwise = deviations(b, q), both = deviations(a, q);
    std::printf(
        "%s (%s): pointwise in Q8_0 max %.3g, relative RMS %.3g; Q8_0 file against F32 max %.3g, relative RMS %.3g "
        "(%.3g with the pointwise in Q8_0)\n",
        c.name, transcribe::q8_kernel_name(transcribe::q8_kernel()), pointwise.max, pointwise.rms, file.max, file.rms,
        both.rms);
    EXPECT_GT(pointwise.max, 0.0);  // the weights did change
    EXPECT_LE(pointwise.max, file.max);
    EXPECT_LE(pointwise.rms, file.rms);
  }
}

TEST(SinglePass, PromptAndValidLengths) {
  tp::ParakeetHparams hp;
  hp.hop_length = 160;
  const auto l = tp::subsampled_lengths(hp, 16000);
  EXPECT_EQ(l[0], 100);
  EXPECT_EQ(l[1], 50);
  EXPECT_EQ(l[2], 25);
  EXPECT_EQ(l[3], 13);

  hp.has_prompt = true;
  hp.prompt_locales = {"en-US", "fr-FR", "fr"};
  hp.prompt_indices = {2, 1, 3};
  EXPECT_EQ(tp::lookup_prompt_id(hp, "fr"), 3);
  EXPECT_EQ(tp::lookup_prompt_id(hp, "fr-FR"), 1);
  EXPECT_EQ(tp::lookup_prompt_id(hp, "FR"), -1);    // exact, case-sensitive
  EXPECT_EQ(tp::lookup_prompt_id(hp, "en"), -1);    // a prefix does not match
  EXPECT_EQ(tp::lookup_prompt_id(hp, nullptr), 2);  // auto id -1: first index
  hp.prompt_auto_id = 0;
  EXPECT_EQ(tp::lookup_prompt_id(hp, ""), 0);
  hp.has_prompt = false;
  EXPECT_EQ(tp::lookup_prompt_id(hp, "fr"), -1);

  std::vector<float> buf;
  ASSERT_TRUE(tp::fill_prompt_one_hot(buf, 3, 2, 1, {1}));
  EXPECT_EQ(buf, (std::vector<float>{0, 1, 0, 0, 1, 0}));
  EXPECT_FALSE(tp::fill_prompt_one_hot(buf, 3, 2, 1, {3}));
  EXPECT_FALSE(tp::fill_prompt_one_hot(buf, 3, 2, 1, {}));
}

TEST(SinglePass, LanguageOutsideTheDictionaryFails) {
  fx::ParakeetFixtureOptions o;
  o.prompt = true;
  auto load = load_options(o);
  ASSERT_EQ(load.status, TRANSCRIBE_OK);
  transcribe_session* s = nullptr;
  transcribe_session_params sp;
  transcribe_session_params_init(&sp);
  sp.n_threads = 2;
  ASSERT_EQ(transcribe_session_init(load.model.get(), &sp, &s), TRANSCRIBE_OK);
  SessionPtr session(s);
  transcribe_run_params rp;
  transcribe_run_params_init(&rp);
  const auto samples = clip(16000);
  rp.language = "de";
  EXPECT_EQ(transcribe_run(s, samples.data(), int32_t(samples.size()), &rp), TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE);
  rp.language = "fr-FR";
  EXPECT_EQ(transcribe_run(s, samples.data(), int32_t(samples.size()), &rp), TRANSCRIBE_OK);
  EXPECT_EQ(dynamic_cast<tp::ParakeetSession*>(s)->pass.enc_out.size(), 13u * 32u);
}

// Under length masking every front-end frame goes in and the decoder sees
// only the frames the samples cover: 32,080 samples make 200 hop frames,
// hence 25 encoder frames to decode of the 26 that the 201 front-end
// frames give. F16 convolution kernels take the same path.
TEST(SinglePass, LengthMaskingDecodesTheValidFrames) {
  struct Case {
    const char* mask;
    fx::FixtureWeights kernels;
  };
  for (const Case& c : {Case{"kestrel", fx::FixtureWeights::f32}, Case{"transformers", fx::FixtureWeights::f32},
                        Case{"kestrel", fx::FixtureWeights::f16}}) {
    SCOPED_TRACE(std::string(c.mask) + (c.kernels == fx::FixtureWeights::f16 ? ", f16" : ""));
    fx::ParakeetFixtureOptions o = forced_head("tdt", 9, 1);
    o.length_masking = c.mask;
    o.kernels = c.kernels;
    PassRun r = run_pass(o, TRANSCRIBE_TIMESTAMPS_AUTO, clip(32080));
    ASSERT_EQ(r.status, TRANSCRIBE_OK);
    EXPECT_EQ(transcribe_n_tokens(r.session.get()), 25);
    const auto& enc = dynamic_cast<tp::ParakeetSession*>(r.session.get())->pass.enc_out;
    EXPECT_EQ(enc.size(), 26u * 32u);  // 201 front-end frames
    for (float v : enc) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(SinglePass, AbortStopsBeforeTheFeatures) {
  auto load = load_options(forced_head("tdt", 9, 4));
  ASSERT_EQ(load.status, TRANSCRIBE_OK);
  transcribe_session* s = nullptr;
  transcribe_session_params sp;
  transcribe_session_params_init(&sp);
  ASSERT_EQ(transcribe_session_init(load.model.get(), &sp, &s), TRANSCRIBE_OK);
  SessionPtr session(s);
  int calls = 0;
  s->abort_callback = [](void* u) {
    ++*static_cast<int*>(u);
    return true;
  };
  s->abort_user = &calls;
  transcribe_run_params rp;
  transcribe_run_params_init(&rp);
  const auto samples = clip(16000);
  EXPECT_EQ(transcribe_run(s, samples.data(), int32_t(samples.size()), &rp), TRANSCRIBE_ERR_ABORTED);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(dynamic_cast<tp::ParakeetSession*>(s)->pass.mel.empty());
  EXPECT_EQ(transcribe_n_tokens(s), 0);
}
