// Releases of ggml objects that never let an exception out.
#pragma once

#include "ggml-backend.h"
#include "ggml.h"

namespace transcribe {

void safe_backend_free(ggml_backend_t backend);
void safe_buffer_free(ggml_backend_buffer_t buffer);
// Also forgets the scheduler's recorded buffer sizes.
void safe_sched_free(ggml_backend_sched_t sched);
// Frees the scheduler and the compute context and clears both slots.
void release_sched_and_ctx(ggml_backend_sched_t& sched, ggml_context*& ctx);

}  // namespace transcribe
