// The Parakeet model and session, and the hooks through which the frame
// loads a "parakeet" file, opens sessions on it and runs them.
//
// A model is built completely or not at all by parakeet_load; afterwards it
// is read-only and shared by its sessions until transcribe_model_free.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "models/parakeet/hparams.h"
#include "models/parakeet/pass.h"
#include "models/parakeet/tensors.h"
#include "backend_selection.h"
#include "weights.h"
#include "frontend.h"
#include "model.h"
#include "kernels/q8_product.h"
#include "registry.h"
#include "tokenizer.h"

namespace transcribe::parakeet {

// The operations table registered under "parakeet".
extern const ArchOps kParakeetOps;

// Extension records of buffered and streaming runs ("PKBS", "PKST" read as
// little-endian 32-bit values).
inline constexpr uint32_t kExtBufferedStreaming = 0x53424B50u;
inline constexpr uint32_t kExtStreaming = 0x54534B50u;

struct ParakeetModel : transcribe_model {
  Tokenizer vocab;  // loaded from the same file
  ParakeetHparams hparams;
  ParakeetTensors tensors;              // pointers into weights_ctx
  ggml_context* weights_ctx = nullptr;  // descriptors of every tensor of the file
  BackendSelection backends;
  WeightStorage storage;
  // Per-block batch-norm scale and shift (batch_norm only).
  ggml_context* bn_ctx = nullptr;
  ggml_backend_buffer_t bn_buffer = nullptr;
  std::unique_ptr<MelFrontend> frontend;
  ParakeetDecoder decoder;
  // The Q8_0 matrices of the encoder and the joint network's encoder side,
  // laid out for the weight product's kernel at load (none without it).
  // In a model whose matrices are Q8_0, the convolution modules' pointwise
  // weights (F16 or F32 in the file) too, quantized at load.
  WeightLayouts laid_out_weights;
  int64_t layout_us = 0;  // what laying them out took

  ParakeetModel();
  // Buffers and contexts go before the back-ends that own their memory.
  ~ParakeetModel() override;
  const Tokenizer* tokenizer() const override { return &vocab; }
};

// Cache of the streaming path (runs that the application never makes).
struct StreamingCache {
  int32_t key_frame = -1;
  int32_t key_offset = -1;
  bool valid = false;
  bool primed = false;
  std::vector<float> pre_encode;
  std::vector<float> attention_keys;
  std::vector<float> attention_values;
  std::vector<float> convolution;

  void clear();
};

struct ParakeetSession : transcribe_session {
  // The encoder output of the last compute (inside the session's compute
  // context), or null.
  ggml_tensor* encoder_out = nullptr;
  StreamingCache streaming;
  // Buffers of the passes, the emissions of the last one, and the
  // vocabulary-boosting cache.
  PassBuffers pass;
  // Barrier waits of the encoder's products, piece by piece (automatic
  // thread count), and the counts the pieces of the last run used.
  ProductWaits product_waits;
  std::vector<int32_t> piece_threads;

  ParakeetSession() = default;
  ~ParakeetSession() override;
  // Forgets the last encoder output and empties the streaming cache.
  void reset() override;
};

// The frame's hooks.
transcribe_status parakeet_load(const LoadContext& ctx, const transcribe_model_load_params* params,
                                transcribe_model** out);
transcribe_status parakeet_session_init(transcribe_model* model, const transcribe_session_params* params,
                                        transcribe_session** out);
transcribe_status parakeet_run(transcribe_session* session, const float* samples, int32_t n,
                               const transcribe_run_params* params);
bool parakeet_accepts_ext_kind(const transcribe_model* model, int32_t ext_point, uint32_t kind);

// Load steps on a model whose tensors are found and whose weights are placed.
// Folds conv.bn of every block into F32 scale and shift tensors on the
// primary back-end: TRANSCRIBE_OK, or TRANSCRIBE_ERR_OOM when their context or
// buffer cannot be made.
transcribe_status fold_batch_norm(ParakeetModel& model);

// For tests and benchmarks: while an instance lives, models loaded keep the
// convolution modules' pointwise weights as stored (ggml's F16 or F32
// products over them), for every thread.
class PointwiseAsStored {
 public:
  PointwiseAsStored();
  ~PointwiseAsStored();
  PointwiseAsStored(const PointwiseAsStored&) = delete;
  PointwiseAsStored& operator=(const PointwiseAsStored&) = delete;
};

// The two runs the run hook chooses between (one pass over the clip, or the
// long-form run cutting it at pauses); params is the frame's private copy.
transcribe_status run_single(ParakeetSession& session, const ParakeetModel& model, const float* samples, int32_t n,
                             const transcribe_run_params& params);
transcribe_status run_longform(ParakeetSession& session, const ParakeetModel& model, const float* samples, int32_t n,
                               const transcribe_run_params& params);

}  // namespace transcribe::parakeet
