// The benchmarks' peak of the Q8_0 kernels: each kernel's inner step alone.
#pragma once

#include <cstdint>

#include "kernels/q8_kernel.h"

namespace transcribe {

// Kernel n's inner step alone, from registers, `rounds` rounds: the
// multiply-adds done (0 when n is ggml or cannot run here).
uint64_t q8_kernel_peak(Q8Kernel n, uint64_t rounds);

}  // namespace transcribe
