// Weight products of the recognizer: y = w·x for a weight matrix w [K, N]
// and activations x [K, M, B2, B3] giving y [N, M, B2, B3], as ggml_mul_mat.
//
// For Q8_0 weights on a CPU with 512-bit integer dot products (AVX-512 VNNI)
// the product runs in a kernel of our own: ggml's Q8_0 kernel on x86 uses
// 256-bit registers and converts every 32-value block to floats apart, which
// leaves most of such a core's integer throughput unused. The activations are
// quantized to 8 bits in blocks of 32, as ggml does for the same product, so
// both give the same integer dot products; only the order of the float sums
// differs. Everything else (other types, other CPUs, strided rows) goes to
// ggml_mul_mat.
#pragma once

#include <cstdint>

#include "ggml.h"

namespace transcribe {

// What follows the product in the same pass over its output, in this order:
// y = residu + facteur · silu(w·x + biais). Each is what the separate graph
// nodes (ggml_add, ggml_silu, ggml_scale, ggml_add) would compute, without
// their passes over the output and their barriers.
struct Suite {
  ggml_tensor* biais = nullptr;   // [N]
  bool silu = false;
  ggml_tensor* residu = nullptr;  // the output's shape
  float facteur = 1.0f;           // of the activated product, before the residual
};

// The product, plus the bias b [N] when given.
ggml_tensor* produit(ggml_context* ctx, ggml_tensor* w, ggml_tensor* x, ggml_tensor* b = nullptr);

// The product and what follows it. `xq`, from activations_q8(x), lets
// several products of the same activations quantize them once.
ggml_tensor* produit(ggml_context* ctx, ggml_tensor* w, ggml_tensor* x, const Suite& suite,
                     ggml_tensor* xq = nullptr);

// The activations x quantized for the kernel (a graph node), or null when
// the kernel cannot take them.
ggml_tensor* activations_q8(ggml_context* ctx, ggml_tensor* x);

// Whether produit() would use our kernel for these operands (also false when
// the CPU lacks the instructions or TRANSCRIBE_PRODUIT_GGML is set).
bool produit_q8_applicable(const ggml_tensor* w, const ggml_tensor* x);

// Whether this CPU has the instructions of the kernel.
bool produit_q8_cpu();

// Whether the kernel is in use: the CPU has it and TRANSCRIBE_PRODUIT_GGML
// does not turn it off.
bool produit_q8_actif();

}  // namespace transcribe
