// What the computation shares across the library: the environment's switches
// (flash attention among them), the scheduler's allocation with its
// buffer-size log, the length masks fed to graphs, and releases of ggml
// objects that never let an exception out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ggml-backend.h"
#include "ggml.h"

namespace transcribe {

// ---- environment switches ----------------------------------------------------------------------

// The variable's value, or nothing when unset or empty.
std::optional<std::string> env_get(const char* name);
// Set, not empty, and not beginning with "0".
bool env_flag(const char* name);

// TRANSCRIBE_NO_FLASH clears both flags; TRANSCRIBE_FORCE_FLASH then sets both.
void apply_flash_env(bool& a, bool& b);

// ---- scheduler sizes ---------------------------------------------------------------------------

// ggml_backend_sched_alloc_graph, then logs (level 4) every back-end buffer
// whose size changed since the scheduler's last call. extent < 0: not shown.
bool sched_alloc_logged(ggml_backend_sched_t sched, ggml_cgraph* graph, const char* tag, int call_site,
                        long long extent);

// Buffer-size changes found by this thread's last sched_alloc_logged call:
// (back-end name, new size in bytes).
const std::vector<std::pair<std::string, size_t>>& sched_size_changes();

// ---- length masks ------------------------------------------------------------------------------

// rows x width float table: 0 / -1e30 (additive) or 1 / 0, entry (r, c) on
// when c < lengths[r]; uploaded whole. A NULL tensor does nothing.
void build_additive_length_mask(ggml_tensor* t, const std::vector<int32_t>& lengths, int64_t width, int64_t rows);
void build_length_mask(ggml_tensor* t, const std::vector<int32_t>& lengths, int64_t width, int64_t rows);

// ---- contained releases ------------------------------------------------------------------------

void safe_backend_free(ggml_backend_t backend);
void safe_buffer_free(ggml_backend_buffer_t buffer);
// Also forgets the scheduler's recorded buffer sizes.
void safe_sched_free(ggml_backend_sched_t sched);
// Frees the scheduler and the compute context and clears both slots.
void release_sched_and_ctx(ggml_backend_sched_t& sched, ggml_context*& ctx);

}  // namespace transcribe
