/*
 * Frees ggml back ends, buffers and schedulers, and turns an exception thrown by those calls into
 * a logged warning so that the rest of a teardown can go on. NULL handles are skipped.
 */
#include "safe_free.h"

#include <exception>

#include "logging.h"
#include "sched_alloc_log.h"

namespace transcribe {

namespace {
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
  // Runs even if the free threw. Sizes are keyed by pointer, so a later scheduler at the same
  // address would otherwise inherit them.
  forget_sched_sizes(sched);
}

// Both slots end as NULL, which makes a second call harmless.
void release_sched_and_ctx(ggml_backend_sched_t& sched, ggml_context*& ctx) {
  safe_sched_free(sched);
  sched = nullptr;
  if (ctx) ggml_free(ctx);
  ctx = nullptr;
}

}  // namespace transcribe
