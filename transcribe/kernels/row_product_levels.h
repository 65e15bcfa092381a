// The one-row products of each level, for row_product.cpp's dispatch; the
// bodies are under arch/.
#pragma once

#include <cstdint>

#include "kernels/row_product.h"

namespace transcribe::row_levels {

void product_avx2(const RowMatrix& w, const Q8Row& x, int64_t g0, int64_t g1, float* y);
void product_vnni_emulated(const RowMatrix& w, const Q8Row& x, int64_t g0, int64_t g1, float* y);
void product_vnni_vex(const RowMatrix& w, const Q8Row& x, int64_t g0, int64_t g1, float* y);
void product_vnni_evex(const RowMatrix& w, const Q8Row& x, int64_t g0, int64_t g1, float* y);
void product_avx512(const RowMatrix& w, const Q8Row& x, int64_t g0, int64_t g1, float* y);

}  // namespace transcribe::row_levels
