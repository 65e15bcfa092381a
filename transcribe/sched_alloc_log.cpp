/*
 * Allocates a graph through the ggml scheduler and logs the back-end buffers whose size differs
 * from the one last recorded. The sizes sit in a process-wide map keyed by the scheduler pointer
 * and guarded by a mutex, so forget_sched_sizes has to be called when a scheduler goes away.
 */
#include "sched_alloc_log.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "logging.h"

namespace transcribe {

namespace {

std::mutex g_sched_mutex;
std::map<ggml_backend_sched_t, std::vector<size_t>>& sched_sizes() {
  static std::map<ggml_backend_sched_t, std::vector<size_t>> m;
  return m;
}

}  // namespace

bool sched_alloc_logged(ggml_backend_sched_t sched, ggml_cgraph* graph, const char* tag, int call_site,
                        long long extent) {
  if (!ggml_backend_sched_alloc_graph(sched, graph)) return false;
  std::vector<std::pair<std::string, size_t>> changes;
  {
    std::lock_guard<std::mutex> lock(g_sched_mutex);
    std::vector<size_t>& rec = sched_sizes()[sched];
    const int n = ggml_backend_sched_get_n_backends(sched);
    // New slots start at 0, so the first call reports each buffer that is not empty. max() keeps a
    // negative count from turning into a huge size_t.
    rec.resize(static_cast<size_t>(std::max(n, 0)), 0);
    for (int i = 0; i < n; ++i) {
      ggml_backend_t b = ggml_backend_sched_get_backend(sched, i);
      const size_t size = ggml_backend_sched_get_buffer_size(sched, b);
      if (size != rec[static_cast<size_t>(i)]) {
        rec[static_cast<size_t>(i)] = size;
        changes.emplace_back(ggml_backend_name(b), size);
      }
    }
  }
  // Logging happens after the lock is released, from copied names, so a slow log sink does not
  // hold up other schedulers. 2500000 bytes print as 2.5 MB.
  for (const auto& [name, size] : changes) {
    if (extent >= 0)
      transcribe_log(TRANSCRIBE_LOG_DEBUG, "%s@%d: sched buffer %s -> %.1f MB (extent %lld)", tag, call_site,
                     name.c_str(), size / 1000000.0, extent);
    else
      transcribe_log(TRANSCRIBE_LOG_DEBUG, "%s@%d: sched buffer %s -> %.1f MB", tag, call_site, name.c_str(),
                     size / 1000000.0);
  }
  return true;
}

void forget_sched_sizes(ggml_backend_sched_t sched) {
  std::lock_guard<std::mutex> lock(g_sched_mutex);
  sched_sizes().erase(sched);
}

}  // namespace transcribe
