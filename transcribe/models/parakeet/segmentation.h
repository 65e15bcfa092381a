// Long recordings: a clip longer than the maximum segment is scanned in long
// blocks by the model's voice-activity head, cut into segments at the pauses
// between speech, recognised segment by segment and merged back onto the
// clip's own time line. The encoder never sees more than one segment, and the
// head never more than one scan block, so memory stays bounded whatever the
// length of the clip.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model.h"
#include "transcribe.h"

namespace transcribe::parakeet {

struct ParakeetHparams;

struct SegmenterConfig {
  int32_t sample_rate = 16000;
  double frame_seconds = 0.08;    // one encoder frame
  float speech_threshold = 0.5f;  // compared in single precision
  double min_speech = 0.1;
  double min_gap = 0.1;
  double max_segment = 30.0;
  double min_segment = 1.0;
  double min_pause = 0.2;
  double scan_block = 120.0;
  double short_guard = 0.1;
  double long_guard = 0.5;
  int32_t min_tail = 320;  // samples
};

// Seconds, from the start of whatever the interval is relative to.
struct Interval {
  double start = 0.0;
  double end = 0.0;
  bool operator==(const Interval&) const = default;
};

// Samples from the start of the clip.
struct Segment {
  int64_t start = 0;
  int64_t length = 0;
  bool operator==(const Segment&) const = default;
};

// Speech intervals of one block (seconds from the block's start); a non-zero
// status ends the scan.
using BlockScan =
    std::function<transcribe_status(int64_t block_start, int64_t block_length, std::vector<Interval>& out)>;

// The settings of a model with a voice-activity head. The second values go
// through "%.6g" text so that 0.1 stored in single precision becomes the
// double nearest 0.1, not its widened value.
SegmenterConfig make_segmenter_config(const ParakeetHparams& hp);

// Samples in the maximum segment: rint(max_segment x sample rate).
int64_t max_segment_samples(const SegmenterConfig& cfg);
// True when the clip fits in one pass.
bool needs_single_segment(int64_t n, const SegmenterConfig& cfg);
// The lengths of the scan blocks; a last block is never shorter than the guard.
std::vector<int64_t> scan_blocks(int64_t n, const SegmenterConfig& cfg);
// Frame probabilities to speech intervals (runs above the threshold, short
// gaps bridged, short runs dropped).
std::vector<Interval> speech_intervals(const float* probabilities, int64_t count, const SegmenterConfig& cfg);
// The pauses between (and after) the intervals within [0, total_seconds].
std::vector<Interval> find_pauses(std::vector<Interval> intervals, const SegmenterConfig& cfg, double total_seconds);
// Cuts n samples into segments at pauses. On a scan failure the segments made
// so far stay in `segments` and the status is returned.
transcribe_status segment_audio(int64_t n, const SegmenterConfig& cfg, const BlockScan& scan,
                                std::vector<Segment>& segments);

// The results of the passes of one long recording, on the clip's time line.
struct MergedResults {
  std::vector<TokenResult> tokens;
  std::vector<WordResult> words;
  std::vector<SegmentResult> segments;
  std::string full_text;
  std::string raw_text;
};

// Appends the results of one pass (times in ms from the segment's start) with
// times moved by the segment's start and clamped to its end, indices moved
// past what was merged before, and texts joined by one space.
void merge_pass(MergedResults& run, const transcribe_session& pass, const Segment& segment, int32_t sample_rate);
// Drops what a granularity below token does not ask for (kind 0, 2, 3 or 4).
void apply_timestamp_granularity(MergedResults& run, int32_t kind);

}  // namespace transcribe::parakeet
