// What each kernel of the Q8_0 product brings: its layout of the weights,
// the quantizer of its activations, its product node and its peak, in one
// record per kernel. For the product's own files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ggml.h"
#include "kernels/q8_kernel.h"
#include "kernels/q8_panels.h"

namespace transcribe::q8 {

struct KernelParts {
  // Weight rows per panel.
  int64_t rows;
  // Lays out panel p of w from N rows of Q8_0 blocks at `source`, `stride`
  // bytes apart (rows past N are zeros).
  void (*arrange_panel)(const uint8_t* source, size_t stride, int64_t N, const Q8Layout& w, int64_t p);
  // The graph nodes: the activations quantized (q8_quantize.h), then the
  // product (userdata: the node's ProductState, q8_node.h).
  ggml_custom_op_t quantize;
  ggml_custom_op_t compute;
  // The inner step alone on registers, `rounds` rounds (the sums' value,
  // for the caller to keep), and the multiply-adds a round does.
  uint64_t (*peak)(uint64_t rounds);
  uint64_t peak_multiply_adds;
};

extern const KernelParts kAvx512Parts;
extern const KernelParts kAmxParts;
extern const KernelParts kAvx2Parts;
extern const KernelParts kVnniEmulatedParts;
extern const KernelParts kVnniVexParts;
extern const KernelParts kVnniEvexParts;

// The rows of the AMX kernel's quantized activations for R rows of nb
// blocks: R up to a multiple of 16, then the scales of each 16 rows side
// by side, block after block.
int64_t amx_activation_rows(int64_t R, int64_t nb);

// Kernel n's parts; null for ggml.
const KernelParts* parts_of(Q8Kernel n);

}  // namespace transcribe::q8
