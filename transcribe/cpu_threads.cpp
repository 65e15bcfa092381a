/*
 * Chooses how many CPU threads to use and manages the ggml back-ends and pools that run them. The
 * starting count comes from the allowed cores less other running tasks; ThreadCadence then moves
 * it by at most one after each piece, from measured times. CpuWorkers holds two back-ends with
 * separate pools: prepare sets up the main one, steps the other, and release frees both.
 * with_session_cpu substitutes the main one into a list, so prepare must come first. Nothing here
 * locks, so calls on one object must not overlap.
 */
#include "cpu_threads.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "safe_free.h"
#include "ggml-cpu.h"

namespace transcribe {

// ---- thread counts ---------------------------------------------------------------------------

int32_t allowed_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  // Reached when the affinity call fails, as it does if the kernel's mask is larger than
  // cpu_set_t. hardware_concurrency may return 0 for unknown, hence the floor of one.
  return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

int32_t other_running_tasks() {
  // /proc/stat is small; procs_running counts the reading thread itself.
  std::FILE* f = std::fopen("/proc/stat", "re");
  // An unreadable load counts as an idle machine.
  if (!f) return 0;
  char line[256];
  long running = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "procs_running ", 14) == 0) {
      running = std::strtol(line + 14, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return running > 1 ? static_cast<int32_t>(std::min<long>(running - 1, 1 << 20)) : 0;
}

int32_t automatic_thread_count(int32_t allowed, int32_t others) {
  allowed = std::max<int32_t>(allowed, 1);
  others = std::max<int32_t>(others, 0);
  // 12 allowed and 3 others leave 9, cut to 8 below; 6 and 2 give 4; 4 and 9 give 1.
  const int32_t free_cores = allowed > others ? allowed - others : 1;
  return std::max<int32_t>(1, std::min<int32_t>({free_cores, allowed, 8}));
}

int32_t default_thread_count() { return automatic_thread_count(allowed_cores(), other_running_tasks()); }

int set_backend_threads(ggml_backend_sched_t sched, int n) {
  if (n < 1) n = default_thread_count();
  if (!sched) return n;
  const int count = ggml_backend_sched_get_n_backends(sched);
  for (int i = 0; i < count; ++i) {
    ggml_backend_t b = ggml_backend_sched_get_backend(sched, i);
    ggml_backend_dev_t dev = ggml_backend_get_device(b);
    ggml_backend_reg_t reg = dev ? ggml_backend_dev_backend_reg(dev) : nullptr;
    if (!reg) continue;
    // The setter is looked up by name because a back-end may not offer one; those without it are
    // passed over.
    auto fn = reinterpret_cast<ggml_backend_set_n_threads_t>(
        ggml_backend_reg_get_proc_address(reg, "ggml_backend_set_n_threads"));
    if (fn) fn(b, n);
  }
  return n;
}

// ---- the automatic cadence -----------------------------------------------------------------

void ThreadCadence::start(int32_t n, int32_t ceiling_) {
  // The ceiling is settled first because clamp needs an upper bound no lower than 1.
  ceiling = std::max<int32_t>(1, ceiling_);
  current = std::clamp<int32_t>(n, 1, ceiling);
  patience = 2;
  quiet_pieces = 0;
  trial = false;
  cheapest = 0;
}

int32_t ThreadCadence::after(int64_t piece_ns, int64_t wait_ns, int32_t free_cores) {
  const double share = piece_ns > 0 ? double(wait_ns) / double(piece_ns) : 0.0;
  // Cost is elapsed time times threads: 100 ms on 4 threads is 400, 90 ms on 5 is 450. That extra
  // worker is judged slow only if 1.125 exceeds kSlow.
  const int64_t cost = std::max<int64_t>(piece_ns, 0) * current;
  const bool slow = cheapest > 0 && double(cost) > kSlow * double(cheapest);
  // Updated after the slow test, so a piece is compared with earlier ones only. Zero means nothing
  // measured yet, so the first piece can't be slow.
  if (cost > 0 && (cheapest == 0 || cost < cheapest)) cheapest = cost;
  if (share > kTooMuch || slow) {
    if (current > 1) --current;
    // One more worker has just been tried and did not pay: wait longer
    // before the next try.
    if (trial) patience = std::min(patience * 2, kPatienceMax);
    trial = false;
    quiet_pieces = 0;
    return current;
  }
  if (share < kQuiet) {
    // The tried worker paid off, so patience halves, never below 2: 8 becomes 4.
    if (trial) patience = std::max<int32_t>(2, patience / 2);
    trial = false;
    // Quiet pieces are counted only while there is room to grow. With patience 2, the second in a
    // row adds a worker, on trial for the next piece.
    if (current < std::min(ceiling, free_cores) && ++quiet_pieces >= patience) {
      ++current;
      quiet_pieces = 0;
      trial = true;
    }
  } else {
    // Between the two limits the count holds and the streak restarts, but a pending trial stays
    // open for a later piece to settle.
    quiet_pieces = 0;
  }
  return current;
}

// ---- session workers -----------------------------------------------------------------------

bool CpuWorkers::prepare(int32_t n) {
  n = std::max<int32_t>(n, 1);
  if (!backend) {
    backend = ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr);
    if (!backend) return false;
  }
  ggml_backend_cpu_set_n_threads(backend, n);
  // One thread needs no pool, and a pool with spare workers serves a smaller count, so it is never
  // shrunk here.
  if (n == 1 || (pool && pool_threads >= n)) return true;
  // A larger pool replaces the old one; the back-end must not point at a freed pool.
  if (pool) {
    ggml_backend_cpu_set_threadpool(backend, nullptr);
    ggml_threadpool_free(pool);
    pool = nullptr;
    pool_threads = 0;
  }
  // Room for later growth avoids rebuilding: with 16 allowed cores, 3 threads get a pool of 8 and
  // 12 get 12.
  const int32_t size = std::max(n, std::min<int32_t>(allowed_cores(), 8));
  ggml_threadpool_params tp = ggml_threadpool_params_default(size);
  tp.poll = 0;  // idle workers sleep: a dictation session is idle most of the time
  pool = ggml_threadpool_new(&tp);
  if (!pool) return false;
  pool_threads = size;
  ggml_backend_cpu_set_threadpool(backend, pool);
  return true;
}

namespace {
void free_pool(ggml_backend_t b, ggml_threadpool_t& pool) {
  // The back-end must not point at a freed pool.
  if (b && pool) ggml_backend_cpu_set_threadpool(b, nullptr);
  if (pool) ggml_threadpool_free(pool);
  pool = nullptr;
}
}  // namespace

// Unlike prepare, this keeps a pool of exactly n and rebuilds it when n changes. Null means either
// that n is below 2 or that creation failed.
ggml_backend_t CpuWorkers::steps(int32_t n) {
  if (n < 2) return nullptr;
  if (step_backend && step_pool && step_threads == n) return step_backend;
  if (!step_backend) {
    step_backend = ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr);
    if (!step_backend) return nullptr;
  }
  free_pool(step_backend, step_pool);
  // Cleared before the new pool exists, so after a failure the next call builds again.
  step_threads = 0;
  ggml_threadpool_params tp = ggml_threadpool_params_default(n);
  tp.poll = 0;  // a polling worker would take a core from the next single-thread step
  step_pool = ggml_threadpool_new(&tp);
  if (!step_pool) return nullptr;
  step_threads = n;
  ggml_backend_cpu_set_threadpool(step_backend, step_pool);
  ggml_backend_cpu_set_n_threads(step_backend, n);
  return step_backend;
}

// Each pool goes before its back-end, since free_pool detaches it through that back-end. Cleared
// fields make a repeated call harmless and let prepare start afresh.
void CpuWorkers::release() {
  free_pool(step_backend, step_pool);
  step_threads = 0;
  safe_backend_free(step_backend);
  step_backend = nullptr;
  free_pool(backend, pool);
  pool_threads = 0;
  safe_backend_free(backend);
  backend = nullptr;
}

std::vector<ggml_backend_t> with_session_cpu(const std::vector<ggml_backend_t>& list, const CpuWorkers& workers) {
  std::vector<ggml_backend_t> out = list;
  if (!workers.backend) return out;
  for (ggml_backend_t& b : out) {
    ggml_backend_dev_t dev = b ? ggml_backend_get_device(b) : nullptr;
    // The order and the other entries, null ones included, are kept. The inserted pointer still
    // belongs to workers and is invalid after release.
    if (dev && ggml_backend_dev_type(dev) == GGML_BACKEND_DEVICE_TYPE_CPU) b = workers.backend;
  }
  return out;
}

}  // namespace transcribe
