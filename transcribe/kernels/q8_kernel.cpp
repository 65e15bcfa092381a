/*
 * Picks the kernel of the Q8_0 product: a forced choice wins over the one derived from the CPU
 * level, and the resulting value selects the kernel's name, processor check and functions.
 */
#include "kernels/q8_kernel.h"

#include <atomic>

#include "cpu.h"
#include "kernels/q8_kernel_parts.h"

namespace transcribe {

namespace {

// −1 while nothing is forced, otherwise a Q8Kernel as an int.
std::atomic<int> g_forced{-1};

Q8Kernel kernel_of_level(CpuLevel n) {
  switch (n) {
    case CpuLevel::amx: return Q8Kernel::amx;
    case CpuLevel::avx512: return Q8Kernel::avx512;
    // One level, two encodings of the 256-bit step: EVEX is taken where AVX-VNNI is absent.
    case CpuLevel::avxvnni: return cpu_instructions().avx_vnni ? Q8Kernel::vnni256_vex : Q8Kernel::vnni256_evex;
    case CpuLevel::avx2: return Q8Kernel::avx2;
    case CpuLevel::none: break;
  }
  return Q8Kernel::ggml;
}

}  // namespace

Q8Kernel q8_kernel() {
  const int forced = g_forced.load(std::memory_order_relaxed);
  if (forced >= 0) return static_cast<Q8Kernel>(forced);
  // Computed on the first unforced call and then kept; the forced value is read before it, so
  // forcing still works afterwards.
  static const Q8Kernel n = kernel_of_level(cpu_level());
  return n;
}

bool q8_kernel_runnable(Q8Kernel n) {
  static const CpuInstructions i = cpu_instructions();
  switch (n) {
    case Q8Kernel::ggml: return true;
    case Q8Kernel::avx2:
    case Q8Kernel::vnni256_emulated: return i.avx2;
    case Q8Kernel::vnni256_vex: return i.avx_vnni;
    case Q8Kernel::vnni256_evex:
    case Q8Kernel::avx512: return i.avx512_vnni;
    case Q8Kernel::amx: return i.amx_int8;
  }
  return false;
}

const char* q8_kernel_name(Q8Kernel n) {
  switch (n) {
    case Q8Kernel::ggml: return "ggml";
    case Q8Kernel::avx2: return "avx2";
    case Q8Kernel::vnni256_emulated: return "vnni256-emulated";
    case Q8Kernel::vnni256_vex: return "avxvnni";
    case Q8Kernel::vnni256_evex: return "avx512vl-vnni";
    case Q8Kernel::avx512: return "avx512";
    case Q8Kernel::amx: return "amx";
  }
  return "?";
}

// Nested objects must end in reverse order: avx2 forced inside ggml restores ggml, then −1.
// Meanwhile has_layout rejects weights arranged for another kernel.
ForcedQ8Kernel::ForcedQ8Kernel(Q8Kernel n) : previous_(g_forced.exchange(int(n))) {}
ForcedQ8Kernel::~ForcedQ8Kernel() { g_forced.store(previous_); }

bool q8_product_active() { return q8_kernel() != Q8Kernel::ggml; }

const q8::KernelParts* q8::parts_of(Q8Kernel n) {
  switch (n) {
    case Q8Kernel::avx512: return &kAvx512Parts;
    case Q8Kernel::amx: return &kAmxParts;
    case Q8Kernel::avx2: return &kAvx2Parts;
    case Q8Kernel::vnni256_emulated: return &kVnniEmulatedParts;
    case Q8Kernel::vnni256_vex: return &kVnniVexParts;
    case Q8Kernel::vnni256_evex: return &kVnniEvexParts;
    // The null makes WeightLayouts::arrange return false before it takes memory.
    case Q8Kernel::ggml: break;
  }
  return nullptr;
}

}  // namespace transcribe
