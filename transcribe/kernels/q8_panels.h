// A Q8_0 weight matrix laid out in panels for one kernel of the product (the
// record WeightLayouts keeps for each tensor it lays out) and the sizes the
// layout, the quantizer and the kernels share. For the product's own files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ggml.h"
#include "kernels/q8_kernel.h"

namespace transcribe {

namespace q8 {

// Values of a Q8_0 block.
constexpr int64_t kBlock = 32;
// Weight rows per panel of the 512-bit kernel: one per 32-bit lane of a
// 512-bit register.
constexpr int64_t kRows = 16;
// The 256-bit kernels: panels of 8 rows, one per 32-bit lane.
constexpr int64_t kRows8 = 8;
constexpr uint32_t kMark = 0x52385150u;  // "PQ8R"

}  // namespace q8

// A weight matrix laid out for one kernel. For the 512-bit kernel, panel p
// holds rows 16p to 16p+15 (rows past N are zeros); per block, 8 steps of 64
// bytes, lane l of step s holding values 4s to 4s+3 of the block for row
// 16p+l, each plus 128 (the unsigned operand of the dot product). The
// 256-bit kernels' panels are the same with 8 rows, the values plus 128 for
// the VNNI steps and as stored for the AVX2 one. The scales, F16 as stored,
// one per row of the panel and block, in their own array.
struct Q8Layout {
  uint32_t mark = q8::kMark;
  Q8Kernel kernel = Q8Kernel::ggml;
  int64_t K = 0, N = 0, nb = 0, panels = 0, rows = q8::kRows;
  uint8_t* values = nullptr;
  uint16_t* scales = nullptr;
  size_t bytes = 0;
  const uint8_t* panel(int64_t p) const { return values + size_t(p * nb * rows) * q8::kBlock; }
  const uint16_t* panel_scales(int64_t p) const { return scales + size_t(p * nb * rows); }
};

namespace q8 {

// The layout of w, or of the tensor w reshapes whole (a convolution's kernel
// seen as a matrix) when w's rows are the layout's; null when it has none.
const Q8Layout* layout_of(const ggml_tensor* w);

}  // namespace q8

}  // namespace transcribe
