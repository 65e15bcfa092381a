// The Q8_0 product on 256-bit registers: q8_kernel256.inc built once per
// dot-product step of q8_steps256.h (q8_each_step256.inc), panels of eight
// weight rows.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "avx512_warnings.h"
#include "exp_avx2.h"
#include "q8_kernel_parts.h"
#include "q8_layout.h"
#include "q8_node.h"
#include "q8_panels.h"
#include "q8_quantize.h"
#include "q8_steps256.h"

namespace transcribe::q8 {

namespace {

// One block of a panel: 8 steps of 4 values for each of its 8 rows.
constexpr int64_t kBlockBytes8 = kRows8 * kBlock;
// Bytes of quantized activations a thread's unit of work goes through. The
// VNNI steps, as the 512-bit kernel: all the rows of 640 KB, the panels'
// weights read from memory once for the 125 frames of a 10 s clip at 4,096
// values a row (about 8 % faster there). The AVX2 step, whose weights at that
// length are one panel, 32 KB, kept in L1, is a few percent slower so: its
// units keep 96 KB of rows.
constexpr size_t kRowBlockBytesVnni = 640 * 1024;
constexpr size_t kRowBlockBytesAvx2 = 96 * 1024;

// Partial rows of 8 floats at the output's edge.
__attribute__((target("avx2"), always_inline)) inline __m256i partial_mask(int64_t n) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(int(n)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}
__attribute__((target("avx2"), always_inline)) inline __m256 load_partial(const float* p, int64_t n) {
  return _mm256_maskload_ps(p, partial_mask(n));
}

#define KERNEL_256 "q8_kernel256.inc"
#include "q8_each_step256.inc"
#undef KERNEL_256

// A peak round: 4 × 2 steps of 32 multiply-adds.
constexpr uint64_t kPeakMultiplyAdds = 8 * 32;

}  // namespace

const KernelParts kAvx2Parts = {kRows8,        avx2::arrange_panel, quantize_avx2,
                                avx2::compute, avx2::peak,          kPeakMultiplyAdds};
// The three VNNI kernels share one layout (the weights plus 128), made by
// the emulated step's copy, which runs on each of their processors.
const KernelParts kVnniEmulatedParts = {
    kRows8,           vnni_emulated::arrange_panel, quantize_avx2, vnni_emulated::compute, vnni_emulated::peak,
    kPeakMultiplyAdds};
const KernelParts kVnniVexParts = {
    kRows8, vnni_emulated::arrange_panel, quantize_avx2, vnni_vex::compute, vnni_vex::peak, kPeakMultiplyAdds};
const KernelParts kVnniEvexParts = {
    kRows8, vnni_emulated::arrange_panel, quantize_avx2, vnni_evex::compute, vnni_evex::peak, kPeakMultiplyAdds};

}  // namespace transcribe::q8
