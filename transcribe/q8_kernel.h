// Which kernel computes the Q8_0 weight products: the one of the processor's
// level, or the one a test or a benchmark forces.
#pragma once

namespace transcribe {

// The kernels of the product. Each lays the weights out for itself.
//   avx2           256-bit registers, vpmaddubsw on the weights as stored
//                  (|w| times x with w's sign) and vpmaddwd: exact
//   vnni256_*      256-bit vpdpbusd over the weights plus 128: AVX-VNNI (VEX),
//                  AVX-512 VL + VNNI (EVEX), or the same step computed with
//                  AVX2 instructions (emulated: for tests on any AVX2 machine)
//   avx512         512-bit vpdpbusd, panels of sixteen weight rows
//   amx            AMX tiles: each block's products of 16 activation rows by
//                  a panel of sixteen weight rows in one tile operation, the
//                  scaling on 512-bit registers as avx512's
//   ggml           none of ours: ggml_mul_mat
enum class Q8Kernel { ggml, avx2, vnni256_emulated, vnni256_vex, vnni256_evex, avx512, amx };

// The kernel in use: the one of the processor's level (cpu_level(), capped
// by TRANSCRIBE_CPU), ggml's products below AVX2; or the one a
// ForcedQ8Kernel in force names.
Q8Kernel q8_kernel();

// Whether this processor can run kernel n.
bool q8_kernel_runnable(Q8Kernel n);

const char* q8_kernel_name(Q8Kernel n);

// For tests and benchmarks: while an instance lives, q8_kernel() is n (which
// must be runnable here), for every thread. Weights laid out for another
// kernel go to ggml's product meanwhile.
class ForcedQ8Kernel {
 public:
  explicit ForcedQ8Kernel(Q8Kernel n);
  ~ForcedQ8Kernel();
  ForcedQ8Kernel(const ForcedQ8Kernel&) = delete;
  ForcedQ8Kernel& operator=(const ForcedQ8Kernel&) = delete;

 private:
  int previous_;
};

// Whether a kernel of ours is in use (q8_kernel() is not ggml).
bool q8_product_active();

}  // namespace transcribe
