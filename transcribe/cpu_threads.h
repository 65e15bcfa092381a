// The threads: how many workers ggml's CPU back-end computes with, how that
// count follows the machine's load within a run, and a session's own CPU
// back-ends and thread pools.
#pragma once

#include <cstdint>
#include <vector>

#include "ggml-backend.h"
#include "ggml.h"

namespace transcribe {

// ---- thread counts ----------------------------------------------------------------------------

// Cores this process may run on (its affinity mask), at least 1.
int32_t allowed_cores();

// Tasks the kernel has runnable right now besides the caller (procs_running
// of /proc/stat, less one), 0 when unknown.
int32_t other_running_tasks();

// The automatic worker count for `allowed` usable cores while `others`
// tasks are runnable: the cores left free, capped at 8, at least 1. ggml's
// workers wait for each other after every graph node, so one worker that has
// to share its core with another task holds all of them up.
int32_t automatic_thread_count(int32_t allowed, int32_t others);

// automatic_thread_count(allowed_cores(), other_running_tasks()), measured
// at each call: the library's default worker count.
int32_t default_thread_count();

// Sets the thread count of every back-end of the scheduler that has one;
// n < 1 means default_thread_count(). Returns the count used.
int set_backend_threads(ggml_backend_sched_t sched, int n);

// ---- the automatic cadence ---------------------------------------------------------------------

// The automatic thread count within a run whose graph is computed in pieces
// (the encoder, a layer at a time): the count is chosen when the run starts,
// but other work can start or stop during it, and one worker that shares
// its core holds all the others up at every barrier. After each piece two
// signs say whether the workers had their cores: the time the products'
// fastest threads spent waiting for the slowest, as a share of the piece's
// wall time (above kTooMuch), and the piece's cost in thread time against the
// cheapest piece so far (above kSlow times it: a worker was off its core for
// whole time slices, which the products' waits do not always see). Either
// one: one worker fewer for the next piece. Below kQuiet for `patience`
// pieces in a row, one more, but only up to the cores that are free at that
// moment (nobody else runnable on them) and the ceiling: a worker added
// beside a program that keeps a core busy costs a whole piece at many times
// its time. A count that has just proved too many waits twice as long
// before it is tried again.
struct ThreadCadence {
  static constexpr double kTooMuch = 0.10;
  static constexpr double kQuiet = 0.03;
  static constexpr double kSlow = 1.5;
  static constexpr int32_t kPatienceMax = 32;
  int32_t current = 1;
  int32_t ceiling = 1;
  int32_t patience = 2;
  int32_t quiet_pieces = 0;
  bool trial = false;    // the last change was one more worker
  int64_t cheapest = 0;  // the cheapest piece so far, thread-nanoseconds

  // Starts at n workers, never above `ceiling`.
  void start(int32_t n, int32_t ceiling);
  // The count for the next piece, after one of `piece_ns` in which the
  // products waited `wait_ns`, with `free_cores` cores free now.
  int32_t after(int64_t piece_ns, int64_t wait_ns, int32_t free_cores = INT32_MAX);
};

// ---- session workers ---------------------------------------------------------------------------

// A session's own CPU back-end and thread pool. Made at the session's first
// run and kept until it ends, so runs start no threads; the pool's idle
// workers sleep instead of polling. The pool grows when a run asks for more
// threads than it has.
//
// A second, smaller back-end serves the decoder's step graphs (steps()): a
// pool of exactly the threads they use, so a step does not wake idle
// workers it has no work for (ggml wakes every worker of a pool at each
// graph).
struct CpuWorkers {
  ggml_backend_t backend = nullptr;
  ggml_threadpool_t pool = nullptr;
  int32_t pool_threads = 0;
  ggml_backend_t step_backend = nullptr;
  ggml_threadpool_t step_pool = nullptr;
  int32_t step_threads = 0;

  CpuWorkers() = default;
  CpuWorkers(const CpuWorkers&) = delete;
  CpuWorkers& operator=(const CpuWorkers&) = delete;
  ~CpuWorkers() { release(); }

  // Ready to compute with n threads (n >= 1): back-end started, pool of at
  // least n workers attached, thread count set. False when the back-end or
  // the pool cannot be made (the back-end then computes without a pool).
  bool prepare(int32_t n);
  // A CPU back-end computing with a pool of exactly n >= 2 threads, kept
  // until a different n is asked for; NULL when it cannot be made.
  ggml_backend_t steps(int32_t n);
  void release();
};

// `list` with every CPU back-end replaced by the session's own: what a
// session's scheduler is built from. Unchanged when `workers` has no back-end.
std::vector<ggml_backend_t> with_session_cpu(const std::vector<ggml_backend_t>& list, const CpuWorkers& workers);

}  // namespace transcribe
