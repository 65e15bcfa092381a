// The pace of a decoder's steps: which threads compute them, chosen by
// measuring.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "cpu_threads.h"

namespace transcribe::parakeet {

// The decoder's monotonic clock, in microseconds.
inline int64_t decode_clock_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline constexpr int kStepThreadsMax = 4;

// Threads for the step graphs: the run's count, but no more than 4 (the
// steps are products over 20 to 50 MB of weights, bound by memory rather
// than arithmetic) and no more than the cores free when the loop starts,
// even when the caller asked for more: one worker without a core stalls
// every barrier of every step.
inline int step_thread_count(int n_threads) {
  return std::max(1, std::min({n_threads, kStepThreadsMax, int(default_thread_count())}));
}

// Chooses, by measuring the joint rows it times, between the calling thread
// alone and a small pool for the step graphs. Every joint row costs the same
// (one product over the output weights), so the two are compared on it:
// the rows of a probe window alternate between them, the faster one serves
// the next rows (200, or up to 1,600 while the single thread keeps winning),
// then the next probe starts. On a quiet machine the
// pool pulls the weights several times faster; on a busy one a pool worker
// that loses its core stalls every barrier of every step, and the probe
// falls back to the single thread within a few steps.
template <class Choice>
class StepPacer {
 public:
  StepPacer() = default;
  void set(Choice one, Choice many) {
    one_ = one;
    many_ = many;
    chosen_ = one;
  }
  Choice current() const {
    if (!many_) return one_;
    if (probe_ < kProbe) return (probe_ % 2) ? many_ : one_;
    return chosen_;
  }
  // The time of the joint row just computed on current().
  void record(int64_t us) {
    if (!many_) return;
    if (probe_ < kProbe) {
      // The first pair warms both up and is not counted.
      if (probe_ >= 2) ((probe_ % 2) ? many_us_ : one_us_) += us;
      if (++probe_ == kProbe) {
        chosen_ = many_us_ < one_us_ ? many_ : one_;
        // Each time the single thread wins, the pool is tried half as often.
        period_ = chosen_ == many_ ? kSteady : std::min(2 * period_, 8 * kSteady);
        steady_ = 0;
      }
    } else if (++steady_ >= period_) {
      probe_ = 0;
      one_us_ = many_us_ = 0;
    }
  }

 private:
  static constexpr int kProbe = 2 + 6;  // warm-up pair, then 3 rows on each
  static constexpr int kSteady = 200;
  Choice one_{}, many_{}, chosen_{};
  int probe_ = 0, steady_ = 0, period_ = kSteady;
  int64_t one_us_ = 0, many_us_ = 0;
};

}  // namespace transcribe::parakeet
