#include "kernels/q8_peak.h"

#include <atomic>

#include "kernels/q8_kernel_parts.h"

namespace transcribe {

uint64_t q8_kernel_peak(Q8Kernel n, uint64_t rounds) {
  const q8::KernelParts* parts = q8::parts_of(n);
  if (parts == nullptr || !q8_kernel_runnable(n)) return 0;
  // The sums' value keeps the loop; the count is what was done.
  static std::atomic<uint64_t> keep{0};
  keep.fetch_add(parts->peak(rounds), std::memory_order_relaxed);
  return rounds * parts->peak_multiply_adds;
}

}  // namespace transcribe
