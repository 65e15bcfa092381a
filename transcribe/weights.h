// The weights: how a model's tensors reach its primary device, and their
// checked lookup. Memory-mapped from the model file and wrapped without a copy
// when the device can use host memory, copied otherwise (load_weights);
// TRANSCRIBE_NO_MMAP forbids the mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "backend_selection.h"
#include "ggml-backend.h"
#include "ggml.h"
#include "gguf.h"
#include "transcribe.h"

namespace transcribe {

struct LoadContext;

// ---- weights -----------------------------------------------------------------------

struct WeightStorage {
  void* map = nullptr;  // read-only shared mapping of the whole model file
  size_t map_len = 0;
  ggml_backend_buffer_t mapped_buffer = nullptr;  // wraps the mapping
  ggml_backend_buffer_t copy_buffer = nullptr;    // copied weights, on the primary

  WeightStorage() = default;
  WeightStorage(const WeightStorage&) = delete;
  WeightStorage& operator=(const WeightStorage&) = delete;
  ~WeightStorage() { release(); }

  // Frees both buffers (safe_buffer_free), then unmaps the file.
  void release();
  // Unmaps the file and clears map and map_len.
  void unmap();
};

// Maps the whole file read-only and shared (any earlier mapping released).
// On failure sets `error` ("open failed[: why]", "fstat failed[: why]",
// "not a non-empty regular file", "mmap failed[: why]") and returns false.
bool map_model_file(WeightStorage& storage, const std::string& path, std::string& error);

// The first half of load_weights: places every tensor of `weights` that the file holds
// as-is at its address in the mapping, and allocates the rest on the primary.
transcribe_status place_weights(const LoadContext& lc, gguf_context* gguf, ggml_context* weights,
                                const BackendSelection& selection, const transcribe_model_load_params* params,
                                const char* tag, WeightStorage& storage);

// The second half of load_weights, run once place_weights gave 0: reads from the
// file every tensor that does not live in the mapping.
transcribe_status read_tensor_data(const LoadContext& lc, gguf_context* gguf, ggml_context* weights, const char* tag,
                                   const WeightStorage& storage);

// The name of the first tensor of `weights` in host memory holding a value
// that is not finite (F32, F16, BF16, and the scales of Q8_0 blocks), or
// null when there is none.
const char* first_non_finite_weight(ggml_context* weights);

// place_weights, then read_tensor_data when it gave 0; a tensor holding a
// value that is not finite then gives TRANSCRIBE_ERR_GGUF.
transcribe_status load_weights(const LoadContext& lc, gguf_context* gguf, ggml_context* weights,
                               const BackendSelection& selection, const transcribe_model_load_params* params,
                               const char* tag, WeightStorage& storage);

// The named tensor when its type is one of `types` and its first n_dims sizes
// equal `ne` (the others being 1); NULL with a level-3 message otherwise.
ggml_tensor* lookup_tensor(ggml_context* ctx, const char* name, const ggml_type* types, size_t n_types,
                           const int64_t* ne, size_t n_dims, const char* tag);

}  // namespace transcribe
