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

// The product, plus the bias b [N] when given (the same sums as a separate
// ggml_add, without its pass over the output and its graph node).
ggml_tensor* produit(ggml_context* ctx, ggml_tensor* w, ggml_tensor* x, ggml_tensor* b = nullptr);

// Whether produit() would use our kernel for these operands (also false when
// the CPU lacks the instructions or TRANSCRIBE_PRODUIT_GGML is set).
bool produit_q8_applicable(const ggml_tensor* w, const ggml_tensor* x);

// Whether this CPU has the instructions of the kernel.
bool produit_q8_cpu();

// Whether the kernel is in use: the CPU has it and TRANSCRIBE_PRODUIT_GGML
// does not turn it off.
bool produit_q8_actif();

}  // namespace transcribe
