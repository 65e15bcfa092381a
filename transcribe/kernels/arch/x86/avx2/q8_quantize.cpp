// The activations' quantizer node on 256-bit registers (the 512-bit node's
// bytes).
#include "kernels/arch/x86/avx2/q8_quantize.h"

#include "kernels/q8_quantize.h"

namespace transcribe::q8 {

namespace {

__attribute__((target("avx2,fma,f16c"))) void quantize_row_avx2(const float* x, const QuantizedRows& l, int64_t r) {
  for (int64_t b = 0; b < l.nb; ++b)
    quantize_block_avx2(x + b * kBlock, l.values(r) + b * kBlock, l.scales(r) + b, l.corrections(r) + b);
}

}  // namespace

void quantize_avx2(ggml_tensor* dst, int ith, int nth, void* /*userdata*/) {
  quantize_rows(dst, ith, nth, quantize_row_avx2);
}

}  // namespace transcribe::q8
