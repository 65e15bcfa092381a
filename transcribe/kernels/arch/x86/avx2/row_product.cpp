// The one-row products on 256-bit registers, q8_row.inc built once per
// dot-product step of q8_steps.h, and the row's quantizer.
#include <immintrin.h>

#include <cstring>

#include "kernels/arch/x86/avx2/q8_quantize.h"
#include "kernels/arch/x86/avx2/q8_steps.h"
#include "kernels/arch/x86/avx512_warnings.h"
#include "kernels/row_product.h"
#include "kernels/row_product_levels.h"

namespace transcribe {

namespace {

#define KERNEL_256 "kernels/arch/x86/avx2/q8_row.inc"
#include "kernels/arch/x86/avx2/q8_each_step.inc"
#undef KERNEL_256

}  // namespace

namespace row_levels {

void product_avx2(const RowMatrix& w, const Q8Row& x, int64_t g0, int64_t g1, float* y) {
  avx2::product(w, x, g0, g1, y);
}
void product_vnni_emulated(const RowMatrix& w, const Q8Row& x, int64_t g0, int64_t g1, float* y) {
  vnni_emulated::product(w, x, g0, g1, y);
}
void product_vnni_vex(const RowMatrix& w, const Q8Row& x, int64_t g0, int64_t g1, float* y) {
  vnni_vex::product(w, x, g0, g1, y);
}
void product_vnni_evex(const RowMatrix& w, const Q8Row& x, int64_t g0, int64_t g1, float* y) {
  vnni_evex::product(w, x, g0, g1, y);
}

}  // namespace row_levels

// The batch kernels' bytes.
__attribute__((target("avx2,fma,f16c"))) void Q8Row::quantize_block(const float* x32, int64_t b) {
  q8::quantize_block_avx2(x32, q.data() + b * 32, d.data() + b, c.data() + b);
}

}  // namespace transcribe
