// The activations' quantizer node on 512-bit registers.
#include <immintrin.h>

#include "kernels/arch/x86/avx512/q8_quantize.h"
#include "kernels/arch/x86/avx512_warnings.h"
#include "kernels/q8_quantize.h"

namespace transcribe::q8 {

namespace {

#define TARGET_Q8 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx512dq,f16c,fma")))

// Row r of K floats (K a multiple of 32), block by block.
TARGET_Q8 void quantize_row(const float* x, const QuantizedRows& l, int64_t r) {
  for (int64_t b = 0; b < l.nb; ++b)
    quantize_block_avx512(x + b * kBlock, l.values(r) + b * kBlock, l.scales(r) + b, l.corrections(r) + b);
}

}  // namespace

void quantize_avx512(ggml_tensor* dst, int ith, int nth, void* /*userdata*/) {
  quantize_rows(dst, ith, nth, quantize_row);
}

}  // namespace transcribe::q8
