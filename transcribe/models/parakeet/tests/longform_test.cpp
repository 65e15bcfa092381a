/*
 * Checks voice-activity scanning, segmentation and multi-pass transcription on small generated
 * models whose weights are overwritten, or recorded, so that the right answer can be worked out by
 * hand. Every test but the last goes through open(), which loads a fixture and starts a session,
 * and then calls either scan_block_vad or the public transcribe_run. The scan tests hand in a
 * VadScan that gathers probabilities and a block count across calls. The last test needs no
 * session: it computes the head's graph directly and compares it with nested loops.
 */
#include <gtest/gtest.h>
#include <ggml-alloc.h>
#include <ggml-backend.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "models/parakeet/segmentation.h"
#include "models/parakeet/tests/loading.h"
#include "models/parakeet/vad.h"

namespace transcribe::parakeet {
namespace {

using testing::load_options;

// Samples per second: the 70 s clips below hold 1,120,000 samples, and a 30 s segment is 480,000.
constexpr int64_t kRate = 16000;

// A voice-activity head whose output ignores its input: sigmoid(bias)
// everywhere, so +20 is speech throughout and -20 silence throughout.
fixtures::ParakeetFixtureOptions constant_head(float out_bias, float scan_block = 120.0f) {
  fixtures::ParakeetFixtureOptions o;
  o.vad = true;
  o.scan_block_seconds = scan_block;
  // Runs once the fixture is being built, after this function has returned, so out_bias is
  // captured by value. Zeroing the output weights removes whatever the earlier layers contribute
  // and leaves the bias alone; tensors with other names keep the values they arrive with.
  o.fill = [out_bias](const std::string& name, const std::vector<int64_t>&, std::vector<float>& v) {
    if (name == "vad.out.weight") std::fill(v.begin(), v.end(), 0.0f);
    if (name == "vad.out.bias") v.assign(v.size(), out_bias);
  };
  return o;
}

// The session points at the model, so it is declared last: members are destroyed in reverse order,
// which frees the session first.
struct Opened {
  testing::LoadResult loaded;
  testing::SessionPtr session;
  ParakeetSession& ps() const { return *dynamic_cast<ParakeetSession*>(session.get()); }
};

Opened open(const fixtures::ParakeetFixtureOptions& o) {
  Opened r;
  r.loaded = load_options(o);
  // EXPECT rather than ASSERT, because the fatal macros return void and cannot be used in a
  // function that returns a value. A failed load is therefore reported here, and execution goes
  // on.
  EXPECT_EQ(r.loaded.status, TRANSCRIBE_OK);
  transcribe_session_params sp;
  transcribe_session_params_init(&sp);
  sp.n_threads = 2;
  transcribe_session* s = nullptr;
  EXPECT_EQ(transcribe_session_init(r.loaded.model.get(), &sp, &s), TRANSCRIBE_OK);
  r.session.reset(s);
  return r;
}

// Segments are {start, length} in samples: 480,000 + 480,000 + 160,000 makes up the 70 s. With 40
// s scan blocks the second block starts in the middle of speech, at 640,000, and the segments must
// still come out the same, so a block border is not a cut.
TEST(LongformScan, SpeechThroughoutIsCutAtTheMaximumSegment) {
  const std::vector<float> samples(70 * kRate, 0.01f);
  struct Case {
    float scan_block;
    int32_t blocks;
  };
  for (const Case c : {Case{120.0f, 1}, Case{40.0f, 2}}) {
    Opened m = open(constant_head(20.0f, c.scan_block));
    const ParakeetModel& model = *m.loaded.parakeet();
    const SegmenterConfig cfg = make_segmenter_config(model.hparams);
    VadScan scan;
    std::vector<Segment> segments;
    // segment_audio chooses the ranges and this callback scans them. The same scan object is
    // captured for all blocks, so its probabilities and block count cover the whole clip.
    const BlockScan callback = [&](int64_t start, int64_t length, std::vector<Interval>& out) {
      return scan_block_vad(m.ps(), model, cfg, samples.data(), start, length, scan, out);
    };
    ASSERT_EQ(segment_audio(static_cast<int64_t>(samples.size()), cfg, callback, segments), 0);
    EXPECT_EQ(segments, (std::vector<Segment>{{0, 480000}, {480000, 480000}, {960000, 160000}})) << c.scan_block;
    EXPECT_EQ(scan.blocks, c.blocks);
    // About one probability per 80 ms encoder frame, each sigmoid(20).
    EXPECT_NEAR(static_cast<double>(scan.probabilities.size()), 70.0 / 0.08, 2.0 * c.blocks);
    // ASSERT stops at the first bad frame instead of reporting some 875 of them.
    for (float p : scan.probabilities) ASSERT_GT(p, 0.999f);
    m.ps().release_compute();
  }
}

// A block scanned in slices (each with its neighbouring frames) gives the
// probabilities of the block scanned whole, with and without length masking,
// for a length that is no multiple of the slice or of the subsampling.
TEST(LongformScan, SlicesGiveTheProbabilitiesOfTheWholeBlock) {
  std::vector<float> samples(static_cast<size_t>(9 * kRate + 4321));
  std::mt19937 rnd(5);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  // The factor on the sine's phase climbs from 1 to almost 2 over 7919 samples and then drops
  // back, so different slices see different sound.
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.3f * std::sin(0.002f * float(i) * (1.0f + float(i % 7919) / 7919.0f)) + noise(rnd);
  for (const char* masking : {"", "kestrel"}) {
    SCOPED_TRACE(masking);
    fixtures::ParakeetFixtureOptions o;
    o.vad = true;
    // Nine taps reach four encoder frames to either side, so frames at a slice's edge depend on
    // frames outside it. Scanned without those neighbours they would be computed against padding
    // and differ from the whole block.
    o.vad_context_kernel = 9;
    o.scale = 0.6f;  // weights large enough that the head's output varies
    o.length_masking = masking;
    Opened m = open(o);
    const ParakeetModel& model = *m.loaded.parakeet();
    const SegmenterConfig cfg = make_segmenter_config(model.hparams);
    std::vector<Interval> whole_out, sliced_out;
    VadScan whole, sliced;
    // Far more frames than the clip has, so the block is scanned in one go. The cast comes before
    // the shift because 1 << 40 does not fit an int.
    whole.slice_frames = int64_t(1) << 40;
    sliced.slice_frames = 100;  // taken as 96: nine slices and a short last one
    const int64_t n = static_cast<int64_t>(samples.size());
    ASSERT_EQ(scan_block_vad(m.ps(), model, cfg, samples.data(), 0, n, whole, whole_out), 0);
    ASSERT_EQ(scan_block_vad(m.ps(), model, cfg, samples.data(), 0, n, sliced, sliced_out), 0);
    // 148,321 samples are about 9.27 s, or some 116 frames of 80 ms; the bound keeps the
    // comparison from passing on nearly empty vectors.
    ASSERT_GT(whole.probabilities.size(), 100u);
    ASSERT_EQ(sliced.probabilities.size(), whole.probabilities.size());
    float lo = 1.0f, hi = 0.0f;
    for (size_t k = 0; k < whole.probabilities.size(); ++k) {
      ASSERT_NEAR(sliced.probabilities[k], whole.probabilities[k], 1e-5f) << k;
      lo = std::min(lo, whole.probabilities[k]);
      hi = std::max(hi, whole.probabilities[k]);
    }
    // A head with constant output would agree with itself however it was sliced, so the
    // probabilities must also spread.
    EXPECT_GT(hi - lo, 0.05f);
    EXPECT_EQ(sliced_out, whole_out);
  }
}

// The head here always says silence, so the single speech interval for 319 samples, just under 20
// ms, comes from the rule for short blocks. The block count stays at 0 because such a block is not
// scanned.
TEST(LongformScan, ShortBlockIsSpeechAndAbortStops) {
  Opened m = open(constant_head(-20.0f));
  const ParakeetModel& model = *m.loaded.parakeet();
  const SegmenterConfig cfg = make_segmenter_config(model.hparams);
  const std::vector<float> samples(1000, 0.0f);
  VadScan scan;
  std::vector<Interval> out;
  ASSERT_EQ(scan_block_vad(m.ps(), model, cfg, samples.data(), 0, 319, scan, out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_DOUBLE_EQ(out[0].end, 319.0 / 16000.0);
  EXPECT_EQ(scan.blocks, 0);

  // 1000 samples get past the short-block rule and reach the abort check. The abort shows both in
  // the returned status and in the session's flag.
  m.ps().abort_callback = [](void*) { return true; };
  EXPECT_EQ(scan_block_vad(m.ps(), model, cfg, samples.data(), 0, 1000, scan, out), TRANSCRIBE_ERR_ABORTED);
  EXPECT_TRUE(m.ps().aborted);
}

TEST(LongformRun, SilenceOnlyGivesEmptyResultsAndStatusZero) {
  Opened m = open(constant_head(-20.0f));
  // Created before the run, since the message checked below is logged during it. The 70 s fit into
  // one 120 s scan block, hence "1 scan blocks".
  fixtures::LogCapture log;
  const std::vector<float> samples(70 * kRate, 0.0f);
  transcribe_run_params p;
  transcribe_run_params_init(&p);
  ASSERT_EQ(transcribe_run(m.session.get(), samples.data(), static_cast<int32_t>(samples.size()), &p), TRANSCRIBE_OK);
  EXPECT_STREQ(transcribe_full_text(m.session.get()), "");
  EXPECT_EQ(transcribe_n_segments(m.session.get()), 0);
  EXPECT_EQ(transcribe_n_tokens(m.session.get()), 0);
  EXPECT_EQ(transcribe_returned_timestamp_kind(m.session.get()), 0);
  EXPECT_TRUE(log.contains(TRANSCRIBE_LOG_DEBUG, "parakeet long-form: 1 scan blocks, 0 segments"));
  transcribe_timings t;
  transcribe_timings_init(&t);
  ASSERT_EQ(transcribe_get_timings(m.session.get(), &t), TRANSCRIBE_OK);
  EXPECT_GT(t.encode_ms, 0.0f);  // the scan counts as encoder time
}

// Speech throughout, and a joint network that always says "▁bon" for 4
// frames: 70 s become passes of 30, 30 and 10 s whose results are merged on
// the clip's time line.
TEST(LongformRun, PassesAreMergedOntoTheClip) {
  fixtures::ParakeetFixtureOptions o = constant_head(20.0f);
  const int V = static_cast<int>(fixtures::parakeet_fixture_vocab(o));
  // Copied before o.fill is replaced. The new function calls it first, which keeps the
  // voice-activity weights of constant_head in force.
  const auto head = o.fill;
  o.fill = [head, V](const std::string& name, const std::vector<int64_t>& ne, std::vector<float>& v) {
    head(name, ne, v);
    if (name == "joint.out.weight") std::fill(v.begin(), v.end(), 0.0f);
    if (name == "joint.out.bias") {
      std::fill(v.begin(), v.end(), 0.0f);
      // With zero weights the joint output is its bias whatever the input. The first V entries
      // score tokens and those after them durations, so one entry in each group stands at 8
      // against zeros.
      v[9] = 8.0f;      // "▁bon"
      v[V + 4] = 8.0f;  // duration 4
    }
  };
  Opened m = open(o);
  const std::vector<float> samples(70 * kRate, 0.01f);
  transcribe_run_params p;
  transcribe_run_params_init(&p);
  ASSERT_EQ(transcribe_run(m.session.get(), samples.data(), static_cast<int32_t>(samples.size()), &p), TRANSCRIBE_OK);
  const transcribe_session& s = *m.session;
  ASSERT_EQ(s.segments.size(), 3u);
  EXPECT_EQ(s.segments[0].t0_ms, 0);
  EXPECT_EQ(s.segments[1].t0_ms, 30000);
  EXPECT_EQ(s.segments[2].t0_ms, 60000);
  EXPECT_EQ(s.segments[2].t1_ms, 70000);  // 10,240 ms into the pass, clamped to the clip's end
  std::string expected;
  // A 30 s pass has about 375 frames, and a token every 4 frames starts at 0, 4, ... 372, which is
  // 94 tokens; 10 s has about 125 frames and gives 32. Only the first word of the clip lacks a
  // leading space, so passes are joined with one too.
  for (int i = 0; i < 94 + 94 + 32; ++i) expected += i == 0 ? "bon" : " bon";
  EXPECT_EQ(s.full_text, expected);
  EXPECT_EQ(transcribe_returned_timestamp_kind(&s), TRANSCRIBE_TIMESTAMPS_TOKEN);
  ASSERT_EQ(s.tokens.size(), 220u);
  // Indices are shifted from the pass to the clip: the second pass starts at token 94, the third
  // at 94 + 94 = 188. Each token is a word of its own, so word and token indices coincide.
  EXPECT_EQ(s.segments[1].first_token, 94);
  EXPECT_EQ(s.segments[2].first_word, 188);
  EXPECT_EQ(s.tokens[93].t1_ms, 30000);  // frame 372 + 4 = 30,080 ms, clamped
  EXPECT_EQ(s.tokens[94].t0_ms, 30000);
  EXPECT_EQ(s.tokens[94].segment, 1);
  EXPECT_EQ(s.words[200].segment, 2);
  EXPECT_EQ(s.words[200].first_token, 200);
}

// The head's graph against plain loops over the pre-encoder's output:
// projection, context convolution (zero padded, K taps) and output.
TEST(VadGraph, MatchesAPlainComputation) {
  std::map<std::string, std::vector<float>> weights;
  fixtures::ParakeetFixtureOptions o;
  o.vad = true;
  o.vad_hidden = 6;
  o.vad_context_kernel = 5;
  // Leaves the values unchanged and only records the head's weights, for use in the loops below.
  o.fill = [&weights](const std::string& name, const std::vector<int64_t>&, std::vector<float>& v) {
    if (name.rfind("vad.", 0) == 0) weights[name] = v;
  };
  auto loaded = load_options(o);
  ASSERT_EQ(loaded.status, TRANSCRIBE_OK);
  const ParakeetModel& model = *loaded.parakeet();
  const ParakeetHparams& hp = model.hparams;
  const int64_t M = 97;

  // The last field is no_alloc: the context holds tensor descriptions only. Data memory comes from
  // the graph allocator, so the input can be written only after ggml_gallocr_alloc_graph.
  ggml_init_params ip{1024 * 1024, nullptr, true};
  ggml_context* ctx = ggml_init(ip);
  const VadGraph g = build_vad_graph(ctx, model.tensors, hp, M, model.backend_name.c_str());
  ASSERT_NE(g.graph, nullptr);
  ggml_backend_t cpu = model.backends.backends.back();
  ggml_gallocr_t alloc = ggml_gallocr_new(ggml_backend_get_default_buffer_type(cpu));
  ASSERT_TRUE(ggml_gallocr_alloc_graph(alloc, g.graph));
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> mel(static_cast<size_t>(M * hp.num_mels));
  for (float& x : mel) x = u(rng);
  ggml_backend_tensor_set(g.mel_in, mel.data(), 0, ggml_nbytes(g.mel_in));
  ASSERT_EQ(ggml_backend_graph_compute(cpu, g.graph), GGML_STATUS_SUCCESS);

  const int64_t d = hp.d_model, H = hp.vad_hidden, K = hp.vad_context_kernel, F = g.pre_encode->ne[1];
  auto read = [](const ggml_tensor* t) {
    std::vector<float> v(static_cast<size_t>(ggml_nelements(t)));
    ggml_backend_tensor_get(t, v.data(), 0, v.size() * sizeof(float));
    return v;
  };
  // pre_encode is an inner node of the graph. Reading it after the computation relies on its
  // memory not having been reused for later nodes.
  const std::vector<float> x = read(g.pre_encode), prob = read(g.prob);
  ASSERT_EQ(static_cast<int64_t>(prob.size()), F);
  auto silu = [](double v) { return v / (1.0 + std::exp(-v)); };
  const auto& wp = weights["vad.proj.weight"];  // [1, d, H]
  const auto& bp = weights["vad.proj.bias"];
  const auto& wc = weights["vad.ctx.weight"];  // [K, H, H]
  const auto& bc = weights["vad.ctx.bias"];
  const auto& wo = weights["vad.out.weight"];  // [1, H, 1]
  const auto& bo = weights["vad.out.bias"];
  std::vector<double> h(static_cast<size_t>(H * F)), c(static_cast<size_t>(H * F));
  for (int64_t f = 0; f < F; ++f) {
    for (int64_t j = 0; j < H; ++j) {
      double acc = bp[j];
      // The first ggml dimension runs fastest, so input i of output j lies at i + d * j.
      for (int64_t i = 0; i < d; ++i) acc += wp[i + d * j] * x[i + d * f];
      h[j + H * f] = silu(acc);
    }
  }
  for (int64_t f = 0; f < F; ++f) {
    for (int64_t o2 = 0; o2 < H; ++o2) {
      double acc = bc[o2];
      for (int64_t i = 0; i < H; ++i) {
        for (int64_t k = 0; k < K; ++k) {
          // The kernel is centred and not flipped. With K = 5, frame 0 takes sources -2 to 2, and
          // skipping -2 and -1 amounts to zero padding.
          const int64_t src = f + k - K / 2;
          if (src >= 0 && src < F) acc += wc[k + K * (i + H * o2)] * h[i + H * src];
        }
      }
      c[o2 + H * f] = silu(acc);
    }
  }
  for (int64_t f = 0; f < F; ++f) {
    double acc = bo[0];
    for (int64_t j = 0; j < H; ++j) acc += wo[j] * c[j + H * f];
    EXPECT_NEAR(prob[f], 1.0 / (1.0 + std::exp(-acc)), 1e-5) << "frame " << f;
  }
  // The backend belongs to the model and is not freed here. The tensors in g are gone after these
  // two calls, so everything needed was copied out before.
  ggml_gallocr_free(alloc);
  ggml_free(ctx);

  // No head, or no frames: refused with the message.
  fixtures::LogCapture log;
  ctx = ggml_init(ip);
  // This model does have a head, so the zero frame count alone causes the refusal.
  EXPECT_EQ(build_vad_graph(ctx, model.tensors, hp, 0, nullptr).graph, nullptr);
  EXPECT_TRUE(log.contains(TRANSCRIBE_LOG_ERROR, "parakeet vad: invalid arg (no vad head or empty mel)"));
  ggml_free(ctx);
}

}  // namespace
}  // namespace transcribe::parakeet
