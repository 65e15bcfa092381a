#include "models/parakeet/segmentation.h"

#include "models/parakeet/hparams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <limits>
#include <vector>

namespace transcribe::parakeet {
namespace {

constexpr int64_t kRate = 16000;

}  // namespace

void PrintTo(const Segment& s, std::ostream* os) { *os << "{" << s.start << ", " << s.length << "}"; }
void PrintTo(const Interval& iv, std::ostream* os) { *os << "[" << iv.start << ", " << iv.end << "]"; }

namespace {

// A block callback over a clip whose speech is known: the parts of the
// global speech intervals that fall in each block, relative to the block.
BlockScan speech_map(std::vector<Interval> speech, std::vector<std::pair<int64_t, int64_t>>* calls = nullptr) {
  return [speech = std::move(speech), calls](int64_t start, int64_t length, std::vector<Interval>& out) {
    if (calls) calls->push_back({start, length});
    const double b0 = static_cast<double>(start) / kRate;
    const double b1 = static_cast<double>(start + length) / kRate;
    for (const Interval& iv : speech) {
      const double s = std::max(iv.start, b0);
      const double e = std::min(iv.end, b1);
      if (e > s) out.push_back({s - b0, e - b0});
    }
    return 0;
  };
}

TEST(SegmenterSettings, SecondsComeFromTheFileThroughText) {
  ParakeetHparams hp;
  hp.sample_rate = 16000;
  hp.hop_length = 160;
  hp.subsampling_factor = 8;
  hp.min_speech_seconds = 0.1f;
  hp.max_segment_seconds = 12.3f;
  hp.speech_threshold = 0.3f;
  const SegmenterConfig cfg = make_segmenter_config(hp);
  EXPECT_EQ(cfg.min_speech, 0.1);  // not 0.100000001490116...
  EXPECT_EQ(cfg.max_segment, 12.3);
  EXPECT_EQ(cfg.speech_threshold, 0.3f);
  EXPECT_DOUBLE_EQ(cfg.frame_seconds, 0.08);
  EXPECT_EQ(max_segment_samples(cfg), 196800);
}

TEST(SegmenterLimits, SingleSegmentUpToExactlyTheMaximum) {
  SegmenterConfig cfg;
  EXPECT_TRUE(needs_single_segment(480000, cfg));
  EXPECT_FALSE(needs_single_segment(480001, cfg));
  cfg.max_segment = 0.00003125;  // 0.5 sample: rounds to even, 0
  EXPECT_EQ(max_segment_samples(cfg), 0);
}

TEST(SegmenterBlocks, LastBlockNeverShorterThanTheGuard) {
  SegmenterConfig cfg;
  struct Case {
    int64_t n;
    std::vector<int64_t> blocks;
  };
  const std::vector<Case> cases = {
      {300 * kRate, {1920000, 1920000, 960000}},
      {1920000, {1920000}},
      {1920001, {1912001, 8000}},
      {1928000, {1920000, 8000}},
      {1, {1}},
      {0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(scan_blocks(c.n, cfg), c.blocks) << "n=" << c.n;

  cfg.scan_block = 0.0;  // refused at load; the plan must still end
  EXPECT_EQ(scan_blocks(100, cfg), (std::vector<int64_t>{100}));
}

TEST(SegmenterIntervals, RunsAreBridgedAndFiltered) {
  SegmenterConfig cfg;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> p;
    std::vector<Interval> expected;
  };
  const std::vector<Case> cases = {
      // The gap of one frame (0.08 s) is below the minimum gap: merged.
      {{0.6f, 0.6f, 0.2f, 0.7f}, {{0.0, 0.32}}},
      // Two frames of gap (0.16 s) stay apart; the threshold is inclusive.
      {{0.5f, 0.5f, 0.1f, 0.1f, 0.9f, 0.9f}, {{0.0, 0.16}, {0.32, 0.48}}},
      // A single frame (0.08 s) is shorter than the minimum speech; NaN is silence.
      {{0.1f, 0.9f, 0.1f, 0.1f, nan, nan}, {}},
      {{0.9f, 0.9f, nan, 0.1f}, {{0.0, 0.16}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    const auto got = speech_intervals(c.p.data(), static_cast<int64_t>(c.p.size()), cfg);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].start, c.expected[i].start, 1e-12);
      EXPECT_NEAR(got[i].end, c.expected[i].end, 1e-12);
    }
  }
}

TEST(SegmenterPauses, SortedWithTrailingPauseAndTolerance) {
  SegmenterConfig cfg;
  // Unsorted input; overlapping intervals; a gap just under 0.2 s still counts
  // within the tolerance, one clearly under does not.
  const std::vector<Interval> speech = {{5.0, 6.0}, {1.0, 2.0}, {1.5, 3.0}, {3.1999995, 4.0}, {4.1, 4.8}};
  const auto pauses = find_pauses(speech, cfg, 10.0);
  ASSERT_EQ(pauses.size(), 4u);
  EXPECT_EQ(pauses[0], (Interval{0.0, 1.0}));
  EXPECT_EQ(pauses[1], (Interval{3.0, 3.1999995}));
  EXPECT_EQ(pauses[2], (Interval{4.8, 5.0}));
  EXPECT_EQ(pauses[3], (Interval{6.0, 10.0}));
  EXPECT_EQ(find_pauses({}, cfg, 0.1).size(), 0u);
}

TEST(SegmenterCuts, SegmentsOfKnownClips) {
  SegmenterConfig cfg;
  struct Case {
    const char* name;
    int64_t n;
    double scan_block;
    std::vector<Interval> speech;
    std::vector<Segment> expected;
  };
  const std::vector<Case> cases = {
      {"one pass at the limit", 480000, 120.0, {{0.0, 30.0}}, {{0, 480000}}},
      {"speech throughout: cuts at exactly 30 s",
       70 * kRate,
       120.0,
       {{0.0, 70.0}},
       {{0, 480000}, {480000, 480000}, {960000, 160000}}},
      {"silence only: nothing", 70 * kRate, 120.0, {}, {}},
      {"cut in the later of two pauses",
       40 * kRate,
       120.0,
       {{0.0, 12.0}, {12.64, 25.04}, {25.44, 40.0}},
       {{0, 403840}, {403840, 236160}}},
      {"tail of 319 samples dropped", 480000 + 319, 120.0, {{0.0, 31.0}}, {{0, 480000}}},
      {"tail of 320 samples with speech kept", 480000 + 320, 120.0, {{0.0, 31.0}}, {{0, 480000}, {480000, 320}}},
      {"tail without speech dropped", 35 * kRate, 120.0, {{0.0, 30.0}}, {{0, 480000}}},
      // Silence before 31 s: the first cut lands mid-pause at 15.5 s with no
      // speech before it (no segment), the next at 7.75 s of the rest.
      {"silent start yields no segment", 50 * kRate, 120.0, {{31.0, 50.0}}, {{372000, 428000}}},
      // Two blocks (640,000 + 480,000 samples): the second block's speech is
      // placed after the audio still pending from the first.
      {"speech across blocks",
       70 * kRate,
       40.0,
       {{0.5, 20.0}, {20.5, 45.0}, {45.6, 69.0}},
       {{0, 324000}, {324000, 400800}, {724800, 395200}}},
  };
  for (const Case& c : cases) {
    cfg.scan_block = c.scan_block;
    std::vector<Segment> segments;
    EXPECT_EQ(segment_audio(c.n, cfg, speech_map(c.speech), segments), 0) << c.name;
    EXPECT_EQ(segments, c.expected) << c.name;
  }
}

TEST(SegmenterCuts, ScanFailureKeepsEarlierSegmentsAndStops) {
  SegmenterConfig cfg;
  cfg.scan_block = 40.0;
  std::vector<std::pair<int64_t, int64_t>> calls;
  auto inner = speech_map({{0.0, 100.0}}, &calls);
  const BlockScan failing = [&](int64_t start, int64_t length, std::vector<Interval>& out) {
    return start == 0 ? inner(start, length, out) : 8;
  };
  std::vector<Segment> segments;
  EXPECT_EQ(segment_audio(100 * kRate, cfg, failing, segments), 8);
  EXPECT_EQ(segments, (std::vector<Segment>{{0, 480000}}));
  EXPECT_EQ(calls.size(), 1u);

  EXPECT_EQ(segment_audio(0, cfg, failing, segments), 0);
  EXPECT_TRUE(segments.empty());
}

TEST(SegmenterCuts, ZeroLengthPauseAtTheStartStillAdvances) {
  SegmenterConfig cfg;
  cfg.min_segment = 0.0;
  cfg.min_pause = 0.0;
  std::vector<Segment> segments;
  // Speech from the first sample: the only pause of length 0 sits at 0.
  ASSERT_EQ(segment_audio(40 * kRate, cfg, speech_map({{0.0, 40.0}}), segments), 0);
  EXPECT_EQ(segments, (std::vector<Segment>{{0, 480000}, {480000, 160000}}));
}

}  // namespace
}  // namespace transcribe::parakeet

namespace transcribe::parakeet {
namespace {

// One pass's store: two tokens forming one word, one segment.
void fill_pass(transcribe_session& s, int64_t t_end, const std::string& text) {
  s.clear_results();
  s.tokens = {{5,
               "\xE2\x96\x81"
               "a",
               0.9f, 0, 40, 0, 0},
              {6, "b", 0.8f, 40, t_end, 0, 0}};
  s.words = {{"ab", 0, t_end, 0, 0, 2}};
  s.segments = {{text, 0, t_end, 0, 1, 0, 2, 0}};
  s.full_text = text;
  s.raw_text = text.empty() ? "" : "raw " + text;
}

TEST(LongformMerge, TimesIndicesAndTextsOnTheClipTimeLine) {
  transcribe_session pass;
  MergedResults run;
  fill_pass(pass, 29960, "Bonjour.");
  merge_pass(run, pass, {0, 480000}, 16000);
  // Second segment starts at 60 s: 29,960 ms becomes 89,960 ms; a time past
  // the segment's end is clamped to 90,000 ms.
  fill_pass(pass, 30500, "Au revoir.");
  pass.tokens[0].t1_ms = 29960;
  merge_pass(run, pass, {960000, 480000}, 16000);
  fill_pass(pass, 100, "");
  pass.tokens.clear();
  pass.words.clear();
  pass.segments.clear();
  merge_pass(run, pass, {1440000, 16000}, 16000);  // a pass with nothing adds nothing

  EXPECT_EQ(run.full_text, "Bonjour. Au revoir.");
  EXPECT_EQ(run.raw_text, "raw Bonjour. raw Au revoir.");
  ASSERT_EQ(run.tokens.size(), 4u);
  EXPECT_EQ(run.tokens[2].t0_ms, 60000);
  EXPECT_EQ(run.tokens[2].t1_ms, 89960);
  EXPECT_EQ(run.tokens[3].t1_ms, 90000);
  EXPECT_EQ(run.tokens[3].segment, 1);
  EXPECT_EQ(run.tokens[3].word, 1);
  ASSERT_EQ(run.words.size(), 2u);
  EXPECT_EQ(run.words[1].first_token, 2);
  EXPECT_EQ(run.words[1].segment, 1);
  EXPECT_EQ(run.words[1].t1_ms, 90000);
  ASSERT_EQ(run.segments.size(), 2u);
  EXPECT_EQ(run.segments[1].first_word, 1);
  EXPECT_EQ(run.segments[1].first_token, 2);
  EXPECT_EQ(run.segments[1].t0_ms, 60000);

  // Half a millisecond of offset rounds away from zero.
  MergedResults half;
  fill_pass(pass, 80, "x");
  merge_pass(half, pass, {8, 16000}, 16000);
  EXPECT_EQ(half.tokens[0].t0_ms, 1);
}

TEST(LongformMerge, GranularityDropsWhatIsNotAskedFor) {
  transcribe_session pass;
  fill_pass(pass, 80, "x");
  struct Case {
    int32_t kind;
    size_t tokens;
    size_t words;
    int32_t seg_first_word;
    int32_t seg_tokens;
    int32_t word_tokens;  // of the second word, when words are kept
    int64_t seg_t1;
  };
  const std::vector<Case> cases = {
      {TRANSCRIBE_TIMESTAMPS_NONE, 0, 0, 0, 0, 0, 0},
      {TRANSCRIBE_TIMESTAMPS_SEGMENT, 0, 0, 0, 0, 0, 1080},
      {TRANSCRIBE_TIMESTAMPS_WORD, 0, 2, 1, 0, 0, 1080},
      {TRANSCRIBE_TIMESTAMPS_TOKEN, 4, 2, 1, 2, 2, 1080},
  };
  for (const Case& c : cases) {
    MergedResults run;
    merge_pass(run, pass, {0, 16000}, 16000);
    merge_pass(run, pass, {16000, 16000}, 16000);
    apply_timestamp_granularity(run, c.kind);
    EXPECT_EQ(run.tokens.size(), c.tokens) << c.kind;
    ASSERT_EQ(run.words.size(), c.words) << c.kind;
    ASSERT_EQ(run.segments.size(), 2u) << c.kind;
    EXPECT_EQ(run.segments[1].first_word, c.seg_first_word) << c.kind;
    EXPECT_EQ(run.segments[1].n_tokens, c.seg_tokens) << c.kind;
    EXPECT_EQ(run.segments[1].t1_ms, c.seg_t1) << c.kind;
    if (!run.words.empty()) {
      EXPECT_EQ(run.words[1].n_tokens, c.word_tokens) << c.kind;
    }
    EXPECT_EQ(run.full_text, "x x") << c.kind;
  }
}

}  // namespace
}  // namespace transcribe::parakeet
