// A run that only checks that a benchmark builds and starts, as CI's does
// through CTest: QUILLORA_BENCH_CHECK set to anything but "0". Its rows run
// one iteration, once, and the benchmarks of the real-size model take the
// small one instead; nothing such a run prints is a measure.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace bench {

inline bool check_run() {
  const char* v = std::getenv("QUILLORA_BENCH_CHECK");
  return v != nullptr && *v != '\0' && *v != '0';
}

// A row's iterations or repetitions: `n`, or 1 in a check run.
inline benchmark::IterationCount iterations(benchmark::IterationCount n) { return check_run() ? 1 : n; }
inline int repetitions(int n) { return check_run() ? 1 : n; }

// For a row's Apply(): measured for as long as the library's own rule says,
// or one iteration in a check run.
inline void once_in_check(benchmark::internal::Benchmark* b) {
  if (check_run()) b->Iterations(1);
}
// Measured for at least a second, or one iteration in a check run.
inline void at_least_a_second(benchmark::internal::Benchmark* b) {
  if (check_run()) b->Iterations(1);
  else b->MinTime(1.0);
}

}  // namespace bench
