#include "kernels/row_team.h"

#include <immintrin.h>

#include <chrono>

namespace transcribe {

namespace {

// How long an idle worker spins for the next job before it sleeps.
constexpr int64_t kSpinNs = 100'000;

int64_t clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

RowTeam::RowTeam(int n) {
  for (int i = 1; i < n; ++i) workers_.emplace_back([this] { work(); });
}

RowTeam::~RowTeam() {
  stop_.store(true);
  // A new epoch wakes the sleepers; they see the end.
  ticket_.fetch_add(uint64_t(1) << 32);
  wake();
  for (std::thread& t : workers_) t.join();
}

// A sleeper checks the epoch under the lock before it waits: taking the lock
// here, after the epoch changed, means it either saw the change or waits
// already and gets the notification.
void RowTeam::wake() {
  { const std::lock_guard<std::mutex> lock(mutex_); }
  wakeup_.notify_all();
}

int64_t RowTeam::take(uint32_t epoch) {
  uint64_t b = ticket_.load(std::memory_order_acquire);
  // An odd epoch is a job being set up.
  if (epoch % 2 != 0 || uint32_t(b >> 32) != epoch) return 0;
  // Read after the epoch: the job's, or a later one's, in which case no unit
  // of this epoch is left to take.
  const Task task = task_.load(std::memory_order_acquire);
  void* context = context_.load(std::memory_order_acquire);
  const int64_t units = units_.load(std::memory_order_acquire);
  int64_t done = 0;
  while (true) {
    if (uint32_t(b >> 32) != epoch || int64_t(b & 0xFFFFFFFFu) >= units) break;
    // Taken only while the job is still this epoch's.
    if (!ticket_.compare_exchange_weak(b, b + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
    task(context, int64_t(b & 0xFFFFFFFFu));
    ++done;
    done_.fetch_add(1, std::memory_order_release);
    b = ticket_.load(std::memory_order_acquire);
  }
  return done;
}

void RowTeam::work() {
  // The epoch when the team was made (a worker may start after the first
  // jobs, or after the end).
  uint32_t seen = 0;
  while (true) {
    uint64_t b = ticket_.load(std::memory_order_acquire);
    if (uint32_t(b >> 32) == seen) {
      const int64_t start = clock_ns();
      int spins = 0;
      while (uint32_t((b = ticket_.load(std::memory_order_acquire)) >> 32) == seen) {
        _mm_pause();
        if (++spins % 64 == 0 && clock_ns() - start > kSpinNs) {
          std::unique_lock<std::mutex> lock(mutex_);
          sleeping_.fetch_add(1);
          wakeup_.wait(lock, [&] { return uint32_t(ticket_.load() >> 32) != seen; });
          sleeping_.fetch_sub(1);
          break;
        }
      }
      continue;
    }
    if (stop_.load()) return;
    seen = uint32_t(b >> 32);
    take(seen);
  }
}

void RowTeam::run(Task task, void* context, int64_t units, bool alone) {
  if (units <= 0) return;
  if (alone || workers_.empty()) {
    for (int64_t u = 0; u < units; ++u) task(context, u);
    return;
  }
  // The last job is closed (an odd epoch) before its description changes: a
  // worker that read the new description cannot take a unit of the old job.
  const uint32_t closed = uint32_t(ticket_.load(std::memory_order_relaxed) >> 32) + 1;
  ticket_.store(uint64_t(closed) << 32, std::memory_order_seq_cst);
  task_.store(task, std::memory_order_release);
  context_.store(context, std::memory_order_release);
  units_.store(units, std::memory_order_release);
  done_.store(0, std::memory_order_relaxed);
  const uint32_t epoch = closed + 1;
  ticket_.store(uint64_t(epoch) << 32, std::memory_order_seq_cst);
  if (sleeping_.load(std::memory_order_seq_cst) > 0) wake();
  take(epoch);
  while (done_.load(std::memory_order_acquire) < units) _mm_pause();
}

}  // namespace transcribe
