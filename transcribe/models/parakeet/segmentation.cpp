/*
 * Cuts a long clip into segments at pauses in the speech, recognises them one by one and joins the
 * results on the clip's time line. run_longform() drives it: segment_audio() asks a callback for
 * the speech in each scan block, turns the gaps into pauses and picks the cuts, then each segment
 * goes through run_single() and merge_pass(). Timestamp detail is reduced only after the last
 * merge, because merging relies on token and word indices. Positions in the clip are whole
 * samples, while speech and pauses are in seconds from the start of the segment still being built.
 */
#include "models/parakeet/segmentation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "models/parakeet/hparams.h"
#include "models/parakeet/parakeet_model.h"
#include "models/parakeet/vad.h"
#include "dump.h"
#include "logging.h"

namespace transcribe::parakeet {

namespace {

int64_t to_samples(double seconds, int32_t sample_rate) {
  // The load bounds every time; a time beyond 2^62 samples would still
  // saturate rather than overflow the conversion.
  constexpr double kMax = 4611686018427387904.0;
  const double samples = std::nearbyint(seconds * sample_rate);
  // Only NaN differs from itself. It has to be caught here, since clamp would let it through and
  // converting it to an integer is undefined.
  if (!(samples == samples)) return 0;
  return static_cast<int64_t>(std::clamp(samples, -kMax, kMax));
}

bool holds_speech_before(const std::vector<Interval>& intervals, double until) {
  // Both tests are strict, so an interval that merely touches 0 or `until` does not count as
  // speech in the piece.
  return std::any_of(intervals.begin(), intervals.end(),
                     [&](const Interval& iv) { return iv.end > 0.0 && iv.start < until; });
}

// Where to cut the pending audio, in seconds from the segment start.
double choose_cut(const std::vector<Interval>& pauses, const SegmenterConfig& cfg) {
  // First choice is the latest pause lying wholly between the two limits, which keeps segments
  // long. With limits of 1 and 30 s and pauses 12 to 12.4, 27 to 28 and 29.8 to 30.6, the last one
  // overruns, so the cut falls at 27.5.
  for (auto it = pauses.rbegin(); it != pauses.rend(); ++it) {
    if (it->start >= cfg.min_segment && it->end <= cfg.max_segment) return (it->start + it->end) / 2.0;
  }
  // Next comes a pause that crosses a limit but whose middle is still inside: 29.5 to 30.1 is cut
  // at 29.8.
  for (auto it = pauses.rbegin(); it != pauses.rend(); ++it) {
    const double mid = (it->start + it->end) / 2.0;
    if (mid >= cfg.min_segment && mid <= cfg.max_segment) return mid;
  }
  // No usable pause: the cut falls at the maximum, even if that is in the middle of speech.
  return cfg.max_segment;
}

double through_text(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", static_cast<double>(value));
  return std::strtod(text, nullptr);
}

}  // namespace

SegmenterConfig make_segmenter_config(const ParakeetHparams& hp) {
  SegmenterConfig cfg;
  cfg.sample_rate = static_cast<int32_t>(hp.sample_rate);
  // For example, a hop of 160 samples at 16 kHz with a subsampling factor of 8 gives 0.08 s a
  // frame. The guards and min_tail are not set from the model and keep their defaults.
  cfg.frame_seconds = static_cast<double>(hp.hop_length) / static_cast<double>(hp.sample_rate) *
                      static_cast<double>(hp.subsampling_factor);
  cfg.speech_threshold = hp.speech_threshold;
  cfg.min_speech = through_text(hp.min_speech_seconds);
  cfg.min_gap = through_text(hp.min_gap_seconds);
  cfg.max_segment = through_text(hp.max_segment_seconds);
  cfg.min_segment = through_text(hp.min_segment_seconds);
  cfg.min_pause = through_text(hp.min_pause_seconds);
  cfg.scan_block = through_text(hp.scan_block_seconds);
  return cfg;
}

int64_t max_segment_samples(const SegmenterConfig& cfg) { return to_samples(cfg.max_segment, cfg.sample_rate); }

// The limit itself still fits: at 16 kHz and 30 s, 480000 samples take one pass and 480001 do not.
// segment_audio() draws the same line.
bool needs_single_segment(int64_t n, const SegmenterConfig& cfg) { return n <= max_segment_samples(cfg); }

std::vector<int64_t> scan_blocks(int64_t n, const SegmenterConfig& cfg) {
  const int64_t block = to_samples(cfg.scan_block, cfg.sample_rate);
  const int64_t guard = std::max(
      {to_samples(cfg.short_guard, cfg.sample_rate), to_samples(cfg.long_guard, cfg.sample_rate), int64_t{4}});
  std::vector<int64_t> blocks;
  int64_t rest = n;
  while (rest > 0) {
    // A block gives up samples when the remainder would otherwise be shorter than the guard. With
    // a block of 1920000 and a guard of 8000, 1925000 samples become 1917000 and 8000, not 1920000
    // and 5000.
    int64_t take = rest <= block ? rest : std::min(block, rest - guard);
    // A block plan that cannot advance (settings the load refuses) scans the
    // rest at once rather than never ending.
    if (take < 1) take = rest;
    blocks.push_back(take);
    rest -= take;
  }
  return blocks;
}

std::vector<Interval> speech_intervals(const float* probabilities, int64_t count, const SegmenterConfig& cfg) {
  std::vector<Interval> intervals;
  const double f = cfg.frame_seconds;
  int64_t run_start = -1;
  // The loop goes one step past the last frame, which counts as silence, so a run reaching the end
  // is closed like the others.
  for (int64_t i = 0; i <= count; ++i) {
    const bool speech = i < count && probabilities[i] >= cfg.speech_threshold;
    if (speech) {
      if (run_start < 0) run_start = i;
      continue;
    }
    if (run_start < 0) continue;
    const Interval iv{static_cast<double>(run_start) * f, static_cast<double>(i) * f};
    // With 0.08 s frames and a minimum gap of 0.1 s, one silent frame is bridged and two (0.16 s)
    // split the speech.
    if (!intervals.empty() && iv.start - intervals.back().end < cfg.min_gap) {
      intervals.back().end = iv.end;
    } else {
      intervals.push_back(iv);
    }
    run_start = -1;
  }
  // Short intervals are dropped only after bridging, so several brief runs close together can
  // survive as one interval where each alone would be removed.
  std::erase_if(intervals, [&](const Interval& iv) { return iv.end - iv.start < cfg.min_speech; });
  return intervals;
}

std::vector<Interval> find_pauses(std::vector<Interval> intervals, const SegmenterConfig& cfg, double total_seconds) {
  std::sort(intervals.begin(), intervals.end(), [](const Interval& a, const Interval& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  // The small tolerance keeps a pause of exactly the minimum length from being lost to rounding in
  // the subtraction.
  const double needed = cfg.min_pause - 1e-6;
  std::vector<Interval> pauses;
  // c is the furthest end of speech so far, so overlapping or nested intervals open no false
  // pause. With 1 to 4, 2 to 3 and 5 to 9.9 in 10 s, the pauses are 0 to 1 and 4 to 5; the last
  // 0.1 s is below the 0.2 s minimum.
  double c = 0.0;
  for (const Interval& iv : intervals) {
    if (iv.start - c >= needed) pauses.push_back({c, iv.start});
    c = std::max(c, iv.end);
  }
  if (total_seconds - c >= needed) pauses.push_back({c, total_seconds});
  return pauses;
}

transcribe_status segment_audio(int64_t n, const SegmenterConfig& cfg, const BlockScan& scan,
                                std::vector<Segment>& segments) {
  segments.clear();
  if (n <= 0) return TRANSCRIBE_OK;
  const int64_t max_len = max_segment_samples(cfg);
  if (max_len >= n) {
    segments.push_back({0, n});
    return TRANSCRIBE_OK;
  }
  const double rate = static_cast<double>(cfg.sample_rate);

  // Between blocks, seg_start + pending equals block_start: pending counts the samples scanned but
  // not yet assigned to a segment.
  int64_t seg_start = 0;
  int64_t pending = 0;
  std::vector<Interval> intervals;  // seconds from seg_start
  int64_t block_start = 0;
  int64_t cuts = 0;
  std::vector<Interval> found;

  for (int64_t length : scan_blocks(n, cfg)) {
    found.clear();
    if (const transcribe_status status = scan(block_start, length, found); status != TRANSCRIBE_OK) return status;
    // Scan results count from the block's start, which lies `pending` samples after seg_start, so
    // this must be taken before pending grows by the block.
    const double shift = static_cast<double>(pending) / rate;
    for (const Interval& iv : found) intervals.push_back({iv.start + shift, iv.end + shift});
    block_start += length;
    pending += length;

    // One long block can yield many cuts. What remains, at most max_len samples, waits for the
    // next block, so a segment may span two blocks.
    while (pending > max_len) {
      const auto pauses = find_pauses(intervals, cfg, static_cast<double>(pending) / rate);
      int64_t cut = to_samples(choose_cut(pauses, cfg), cfg.sample_rate);
      // A zero-length pause at the very start (a minimum segment and pause of
      // 0) would cut nothing and loop for ever: cut at the maximum instead.
      if (cut < 1) cut = max_len;
      // Taken from the rounded sample count, not from the chosen time, so that the intervals keep
      // the same origin as seg_start after the move.
      const double w = static_cast<double>(cut) / rate;
      // A piece without speech is passed over but not recorded, so the segments need not cover the
      // whole clip.
      if (holds_speech_before(intervals, w)) segments.push_back({seg_start, cut});

      std::vector<Interval> kept;
      for (const Interval& iv : intervals) {
        // Speech running across the cut is kept for the next segment, with its start brought up to
        // 0.
        if (iv.end > w) kept.push_back({std::max(0.0, iv.start - w), iv.end - w});
      }
      intervals.swap(kept);
      seg_start += cut;
      pending -= cut;
      ++cuts;
    }
  }

  if (cuts == 0) {
    segments.push_back({seg_start, pending});
  } else if (pending >= cfg.min_tail && holds_speech_before(intervals, static_cast<double>(pending) / rate)) {
    // A tail gets here only with min_tail samples (320 are 20 ms at 16 kHz) and some speech in it;
    // otherwise it is left out.
    segments.push_back({seg_start, pending});
  }
  return TRANSCRIBE_OK;
}

namespace {

int64_t shifted_ms(int64_t t, double s0, double s1) {
  // The shift is done before rounding: with s0 = 27500, a time of 1200 ms becomes 28700, unless
  // the segment ends sooner.
  return static_cast<int64_t>(std::round(std::min(s1, s0 + static_cast<double>(t))));
}

void append_text(std::string& into, const std::string& piece) {
  if (piece.empty()) return;
  if (!into.empty()) into.push_back(' ');
  into += piece;
}

}  // namespace

void merge_pass(MergedResults& run, const transcribe_session& pass, const Segment& segment, int32_t sample_rate) {
  const double rate = static_cast<double>(sample_rate);
  const double s0 = static_cast<double>(segment.start) * 1000.0 / rate;
  const double s1 = static_cast<double>(segment.start + segment.length) * 1000.0 / rate;
  // These offsets must be read before anything is appended, as they are the positions where this
  // pass's first token, word and segment will land.
  const auto nt = static_cast<int32_t>(run.tokens.size());
  const auto nw = static_cast<int32_t>(run.words.size());
  const auto ns = static_cast<int32_t>(run.segments.size());

  for (TokenResult token : pass.tokens) {
    token.t0_ms = shifted_ms(token.t0_ms, s0, s1);
    token.t1_ms = shifted_ms(token.t1_ms, s0, s1);
    // The pass's tokens and words all point at ns, so a pass is taken to produce a single segment.
    token.segment = ns;
    token.word += nw;
    run.tokens.push_back(std::move(token));
  }
  for (WordResult word : pass.words) {
    word.t0_ms = shifted_ms(word.t0_ms, s0, s1);
    word.t1_ms = shifted_ms(word.t1_ms, s0, s1);
    word.segment = ns;
    word.first_token += nt;
    run.words.push_back(std::move(word));
  }
  for (SegmentResult seg : pass.segments) {
    seg.t0_ms = shifted_ms(seg.t0_ms, s0, s1);
    seg.t1_ms = shifted_ms(seg.t1_ms, s0, s1);
    seg.first_word += nw;
    seg.first_token += nt;
    run.segments.push_back(std::move(seg));
  }
  append_text(run.full_text, pass.full_text);
  append_text(run.raw_text, pass.raw_text);
}

void apply_timestamp_granularity(MergedResults& run, int32_t kind) {
  if (kind == TRANSCRIBE_TIMESTAMPS_TOKEN) return;
  run.tokens.clear();
  for (SegmentResult& seg : run.segments) {
    // The ranges are zeroed together with the list they index, so no segment refers to tokens that
    // are gone.
    seg.first_token = 0;
    seg.n_tokens = 0;
  }
  if (kind == TRANSCRIBE_TIMESTAMPS_WORD) {
    for (WordResult& word : run.words) {
      word.first_token = 0;
      word.n_tokens = 0;
    }
    return;
  }
  // Below word level only segments remain. For TRANSCRIBE_TIMESTAMPS_NONE they lose their times as
  // well, but segments and texts stay.
  run.words.clear();
  for (SegmentResult& seg : run.segments) {
    seg.first_word = 0;
    seg.n_words = 0;
    if (kind == TRANSCRIBE_TIMESTAMPS_NONE) {
      seg.t0_ms = 0;
      seg.t1_ms = 0;
    }
  }
}

transcribe_status run_longform(ParakeetSession& session, const ParakeetModel& model, const float* samples, int32_t n,
                               const transcribe_run_params& params) {
  dump_init();
  const SegmenterConfig cfg = make_segmenter_config(model.hparams);
  const int64_t scan_start = ggml_time_us();

  VadScan scan;
  std::vector<Segment> segments;
  const BlockScan scan_block = [&](int64_t start, int64_t length, std::vector<Interval>& out) {
    return scan_block_vad(session, model, cfg, samples, start, length, scan, out);
  };
  if (const transcribe_status s = segment_audio(n, cfg, scan_block, segments); s != TRANSCRIBE_OK) return s;
  const int64_t scan_us = ggml_time_us() - scan_start;

  transcribe_log(TRANSCRIBE_LOG_DEBUG, "parakeet long-form: %d scan blocks, %zu segments", scan.blocks,
                 segments.size());
  if (dump_enabled()) {
    const int64_t prob_shape[1] = {static_cast<int64_t>(scan.probabilities.size())};
    dump_host_f32("vad.prob", scan.probabilities.data(), prob_shape[0], prob_shape, 1, "vad.prob");
    std::vector<float> cuts;
    for (const Segment& seg : segments) {
      cuts.push_back(static_cast<float>(seg.start));
      cuts.push_back(static_cast<float>(seg.length));
    }
    const int64_t cut_shape[2] = {static_cast<int64_t>(segments.size()), 2};
    dump_host_f32("longform.segments", cuts.data(), static_cast<int64_t>(cuts.size()), cut_shape, 2,
                  "longform.segments");
  }

  // Each pass keeps every time; the caller's granularity applies to the whole.
  transcribe_run_params pass_params = params;
  pass_params.timestamps = TRANSCRIBE_TIMESTAMPS_TOKEN;

  MergedResults merged;
  int64_t frontend_us = 0;
  // Scanning time is reported as part of the encoding time.
  int64_t encode_us = scan_us;
  int64_t decode_us = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    // Checked once before each segment. The merged results are still local here, so an abort or a
    // failed pass returns without handing them to the session.
    if (session.abort_callback && session.abort_callback(session.abort_user)) {
      session.aborted = true;
      return TRANSCRIBE_ERR_ABORTED;
    }
    session.clear_results();
    const std::string scope = "seg." + std::to_string(i) + ".";
    dump_push_scope(scope.c_str());
    const transcribe_status s = run_single(session, model, samples + segments[i].start,
                                           static_cast<int32_t>(segments[i].length), pass_params);
    // The scope is popped before the status is looked at, so a failed pass leaves the dump scopes
    // balanced.
    dump_pop_scope();
    if (s != TRANSCRIBE_OK) return s;
    merge_pass(merged, session, segments[i], cfg.sample_rate);
    frontend_us += session.t_frontend_us;
    encode_us += session.t_encode_us;
    decode_us += session.t_decode_us;
  }

  // A clip without speech has no segments: the call succeeds with empty results and does not set
  // results_ready.
  const bool any = !merged.segments.empty();
  const int32_t kind = params.timestamps == TRANSCRIBE_TIMESTAMPS_AUTO ? model.capabilities.timestamp_kind
                                                                       : params.timestamps;
  if (any) apply_timestamp_granularity(merged, kind);
  session.clear_results();
  session.tokens = std::move(merged.tokens);
  session.words = std::move(merged.words);
  session.segments = std::move(merged.segments);
  session.full_text = std::move(merged.full_text);
  session.raw_text = std::move(merged.raw_text);
  session.t_frontend_us = frontend_us;
  session.t_encode_us = encode_us;
  session.t_decode_us = decode_us;
  if (any) {
    session.returned_timestamp_kind = kind;
    session.results_ready = true;
  }
  return TRANSCRIBE_OK;
}

}  // namespace transcribe::parakeet
