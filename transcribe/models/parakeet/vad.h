// The voice-activity head: a speech probability per encoder frame, computed
// from the encoder's own subsampling stage, a projection, a context
// convolution over frames and a sigmoid output. Long recordings are scanned
// block by block with it to find the pauses where they are cut.
#pragma once

#include <ggml.h>

#include <cstdint>
#include <vector>

#include "models/parakeet/encoder.h"
#include "models/parakeet/segmentation.h"

namespace transcribe::parakeet {

struct ParakeetModel;
struct ParakeetSession;

struct VadGraph {
  ggml_tensor* mel_in = nullptr;      // "vad.mel.in" F32 [M, n_mels]
  PreEncodeMasks masks;               // only with length masking
  ggml_tensor* pre_encode = nullptr;  // "vad.pre_encode" [d, F]
  ggml_tensor* proj = nullptr;        // "vad.proj" [H, F]
  ggml_tensor* ctx = nullptr;         // "vad.ctx" [H, F]
  ggml_tensor* prob = nullptr;        // "vad.prob" [1, F]
  ggml_cgraph* graph = nullptr;
};

// The head's graph over M mel frames, in a no-allocation context. A record
// without graph or probability output is a failure (logged).
VadGraph build_vad_graph(ggml_context* ctx, const ParakeetTensors& t, const ParakeetHparams& hp, int64_t mel_frames,
                         const char* backend_name);

// What the scan of one long recording keeps: blocks scanned by the head and
// every frame probability (for the debug dump).
struct VadScan {
  int32_t blocks = 0;
  std::vector<float> probabilities;
  std::vector<float> mel;  // block-local features, reused from block to block
  // The head runs over the block's features in slices of this many frames
  // (a multiple of 8), each with enough neighbouring frames on both sides
  // that its probabilities are those of the whole block: the first
  // subsampling convolution of a 120 s block alone held some 390 MB.
  int64_t slice_frames = 3000;
  std::vector<float> slice;  // one slice's features
};

// Speech intervals (seconds from the block's start) of samples[start, start + length).
transcribe_status scan_block_vad(ParakeetSession& session, const ParakeetModel& model, const SegmenterConfig& cfg,
                                 const float* samples, int64_t start, int64_t length, VadScan& scan,
                                 std::vector<Interval>& out);

}  // namespace transcribe::parakeet
