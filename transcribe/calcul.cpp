/*
 * Handles the work around running a ggml graph: reading switches, reserving graph memory while
 * tracking buffer sizes, uploading masks and tearing objects down. Recorded sizes live in one
 * process-wide map keyed by scheduler pointer and guarded by a mutex, while the list of changes
 * belongs to the calling thread. sched_alloc_logged updates both, and safe_sched_free drops the
 * scheduler's entry. Masks are built in host memory and then copied, so their tensor must already
 * have a buffer.
 */
#include "calcul.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>

#include "journal.h"

namespace transcribe {

// ---- environment switches ------------------------------------------------------------------

std::optional<std::string> env_get(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool env_flag(const char* name) {
  const std::optional<std::string> v = env_get(name);
  // env_get turns an empty value into nothing, so a first character exists here. Only that
  // character counts: "0" and "0.5" are off, "false" is on.
  return v && (*v)[0] != '0';
}

void apply_flash_env(bool& a, bool& b) {
  if (env_flag("TRANSCRIBE_NO_FLASH")) a = b = false;
  // Tested second, so forcing wins when both variables are set.
  if (env_flag("TRANSCRIBE_FORCE_FLASH")) a = b = true;
}

// ---- scheduler sizes ------------------------------------------------------------------

namespace {

std::mutex g_sched_mutex;
// Built on first use, so it doesn't depend on the order of static constructors. Callers hold
// g_sched_mutex.
std::map<ggml_backend_sched_t, std::vector<size_t>>& sched_sizes() {
  static std::map<ggml_backend_sched_t, std::vector<size_t>> m;
  return m;
}
thread_local std::vector<std::pair<std::string, size_t>> t_changes;

}  // namespace

const std::vector<std::pair<std::string, size_t>>& sched_size_changes() { return t_changes; }

bool sched_alloc_logged(ggml_backend_sched_t sched, ggml_cgraph* graph, const char* tag, int call_site,
                        long long extent) {
  if (!ggml_backend_sched_alloc_graph(sched, graph)) return false;
  t_changes.clear();
  {
    std::lock_guard<std::mutex> lock(g_sched_mutex);
    std::vector<size_t>& rec = sched_sizes()[sched];
    const int n = ggml_backend_sched_get_n_backends(sched);
    // New slots start at zero, so a scheduler's first call reports each back-end whose buffer
    // isn't empty.
    rec.resize(static_cast<size_t>(std::max(n, 0)), 0);
    for (int i = 0; i < n; ++i) {
      ggml_backend_t b = ggml_backend_sched_get_backend(sched, i);
      const size_t size = ggml_backend_sched_get_buffer_size(sched, b);
      if (size != rec[static_cast<size_t>(i)]) {
        rec[static_cast<size_t>(i)] = size;
        t_changes.emplace_back(ggml_backend_name(b), size);
      }
    }
  }
  // Logging reads the thread's own list after the lock is released, so a slow log doesn't hold up
  // other threads.
  for (const auto& [name, size] : t_changes) {
    if (extent >= 0)
      transcribe_log(TRANSCRIBE_LOG_DEBUG, "%s@%d: sched buffer %s -> %.1f MB (extent %lld)", tag, call_site,
                     name.c_str(), size / 1000000.0, extent);
    else
      transcribe_log(TRANSCRIBE_LOG_DEBUG, "%s@%d: sched buffer %s -> %.1f MB", tag, call_site, name.c_str(),
                     size / 1000000.0);
  }
  return true;
}

// ---- length masks ----------------------------------------------------------------------------

namespace {
void build_mask(ggml_tensor* t, const std::vector<int32_t>& lengths, int64_t width, int64_t rows, float on, float off) {
  if (!t) return;
  std::vector<float> table(static_cast<size_t>(std::max<int64_t>(width, 0) * std::max<int64_t>(rows, 0)), off);
  for (int64_t r = 0; r < rows; ++r) {
    // A row without a length counts as 0 and stays off. With width 4, two rows and lengths {6},
    // the first row is capped at four on entries and the second has none.
    const int64_t len = r < static_cast<int64_t>(lengths.size()) ? lengths[static_cast<size_t>(r)] : 0;
    for (int64_t c = 0; c < std::min(len, width); ++c) table[static_cast<size_t>(r * width + c)] = on;
  }
  ggml_backend_tensor_set(t, table.data(), 0, table.size() * sizeof(float));
}
}  // namespace

void build_additive_length_mask(ggml_tensor* t, const std::vector<int32_t>& lengths, int64_t width, int64_t rows) {
  // In a softmax, -1e30 leaves practically no weight, yet a row that is entirely off stays finite,
  // where negative infinity would give NaN.
  build_mask(t, lengths, width, rows, 0.0f, -1e30f);
}

void build_length_mask(ggml_tensor* t, const std::vector<int32_t>& lengths, int64_t width, int64_t rows) {
  build_mask(t, lengths, width, rows, 1.0f, 0.0f);
}

// ---- contained releases -------------------------------------------------------------------------

namespace {
// Turns an exception into a warning so the caller's remaining releases still run.
template <typename F>
void contained(const char* fn_name, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    transcribe_log(TRANSCRIBE_LOG_WARN, "%s threw during teardown (contained; resource may leak): %s", fn_name,
                   e.what());
  } catch (...) {
    transcribe_log(TRANSCRIBE_LOG_WARN, "%s threw an unknown exception during teardown (contained; resource may leak)",
                   fn_name);
  }
}
}  // namespace

void safe_backend_free(ggml_backend_t backend) {
  if (backend) contained("ggml_backend_free", [&] { ggml_backend_free(backend); });
}

void safe_buffer_free(ggml_backend_buffer_t buffer) {
  if (buffer) contained("ggml_backend_buffer_free", [&] { ggml_backend_buffer_free(buffer); });
}

void safe_sched_free(ggml_backend_sched_t sched) {
  if (!sched) return;
  contained("ggml_backend_sched_free", [&] { ggml_backend_sched_free(sched); });
  // The entry goes even if the free threw; a stale one would hide equal sizes from a new scheduler
  // at the same address.
  std::lock_guard<std::mutex> lock(g_sched_mutex);
  sched_sizes().erase(sched);
}

void release_sched_and_ctx(ggml_backend_sched_t& sched, ggml_context*& ctx) {
  safe_sched_free(sched);
  sched = nullptr;
  if (ctx) ggml_free(ctx);
  ctx = nullptr;
}

}  // namespace transcribe
