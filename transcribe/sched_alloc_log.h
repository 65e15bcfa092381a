// The scheduler's allocation with its buffer-size log: each back-end
// buffer's size is logged when it changes.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "ggml-backend.h"
#include "ggml.h"

namespace transcribe {

// ggml_backend_sched_alloc_graph, then logs (level 4) every back-end buffer
// whose size changed since the scheduler's last call. extent < 0: not shown.
bool sched_alloc_logged(ggml_backend_sched_t sched, ggml_cgraph* graph, const char* tag, int call_site,
                        long long extent);

// Forgets the sizes recorded for sched (when it is freed).
void forget_sched_sizes(ggml_backend_sched_t sched);

}  // namespace transcribe
