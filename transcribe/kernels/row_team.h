// The small team of threads that shares a decoder step's one-row products.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace transcribe {

// A few threads that take the units of a job as they come, the caller with
// them: no thread waits for another thread, only for units that were taken
// and are not finished. Between jobs the workers spin briefly (a decoder's
// steps follow each other within microseconds), then sleep.
class RowTeam {
 public:
  using Task = void (*)(void* context, int64_t unit);

  // n − 1 workers beside the calling thread (none when n < 2).
  explicit RowTeam(int n);
  ~RowTeam();
  RowTeam(const RowTeam&) = delete;
  RowTeam& operator=(const RowTeam&) = delete;

  int size() const { return int(workers_.size()) + 1; }
  // Runs task(context, u) for u in [0, units) and returns when all are
  // done; with `alone`, on the calling thread alone.
  void run(Task task, void* context, int64_t units, bool alone = false);

 private:
  void work();
  // Runs units of job `epoch` while there are some; how many it ran.
  int64_t take(uint32_t epoch);
  void wake();

  std::vector<std::thread> workers_;
  // Epoch (high 32 bits) and next unit (low 32 bits): a unit is taken only
  // by a thread that saw its job's epoch.
  alignas(64) std::atomic<uint64_t> ticket_{0};
  alignas(64) std::atomic<int64_t> done_{0};
  std::atomic<Task> task_{nullptr};
  std::atomic<void*> context_{nullptr};
  std::atomic<int64_t> units_{0};
  std::atomic<int> sleeping_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wakeup_;
};

}  // namespace transcribe
