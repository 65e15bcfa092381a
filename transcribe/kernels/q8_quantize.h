// The activations of a Q8_0 product quantized to 8 bits in blocks of 32, as
// ggml quantizes them for its own Q8_0 product: the first of the product's
// two graph nodes. For the product's own files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ggml.h"
#include "kernels/q8_panels.h"

namespace transcribe::q8 {

// Quantized activation rows: K signed values, then per block the scale
// (float, max|x|/127) and the shift correction −128·Σq, which starts each
// block's integer sum: Σ(w+128)·q − 128·Σq = Σw·q exactly.
struct QuantizedRows {
  int64_t nb = 0;
  size_t stride = 0;
  uint8_t* base = nullptr;
  static size_t row_bytes(int64_t n_blocks) { return (size_t(n_blocks) * (kBlock + 2 * sizeof(float)) + 63) / 64 * 64; }
  void place(uint8_t* memory, int64_t n_blocks) {
    nb = n_blocks;
    stride = row_bytes(nb);
    base = memory;
  }
  int8_t* values(int64_t r) const { return reinterpret_cast<int8_t*>(base + size_t(r) * stride); }
  float* scales(int64_t r) const { return reinterpret_cast<float*>(base + size_t(r) * stride + size_t(nb) * kBlock); }
  int32_t* corrections(int64_t r) const { return reinterpret_cast<int32_t*>(scales(r) + nb); }
};

// The node: dst holds its source's rows quantized as QuantizedRows, the rows
// shared among the threads. On 512-bit registers, or on 256-bit ones (the
// same bytes); each level's body is under arch/.
void quantize_avx512(ggml_tensor* dst, int ith, int nth, void* userdata);
void quantize_avx2(ggml_tensor* dst, int ith, int nth, void* userdata);

// The nodes' shared walk: the rows of dst's source divided among the
// threads, row r quantized by `row` into dst's QuantizedRows.
using QuantizeRow = void (*)(const float* x, const QuantizedRows& l, int64_t r);
void quantize_rows(ggml_tensor* dst, int ith, int nth, QuantizeRow row);

}  // namespace transcribe::q8
