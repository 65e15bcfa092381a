/*
 * Fills a row-major table on the CPU from the row lengths, then copies it whole into a graph
 * tensor; the two public builders differ only in their on and off values.
 */
#include "length_mask.h"

#include <algorithm>

#include "ggml-backend.h"

namespace transcribe {

namespace {
void build_mask(ggml_tensor* t, const std::vector<int32_t>& lengths, int64_t width, int64_t rows, float on, float off) {
  if (!t) return;
  std::vector<float> table(static_cast<size_t>(std::max<int64_t>(width, 0) * std::max<int64_t>(rows, 0)), off);
  for (int64_t r = 0; r < rows; ++r) {
    // A row without a length counts as empty and stays off; a length beyond width is cut. Lengths
    // {2} with width 3 and 2 rows give on, on, off, then three offs.
    const int64_t len = r < static_cast<int64_t>(lengths.size()) ? lengths[static_cast<size_t>(r)] : 0;
    for (int64_t c = 0; c < std::min(len, width); ++c) table[static_cast<size_t>(r * width + c)] = on;
  }
  ggml_backend_tensor_set(t, table.data(), 0, table.size() * sizeof(float));
}
}  // namespace

void build_additive_length_mask(ggml_tensor* t, const std::vector<int32_t>& lengths, int64_t width, int64_t rows) {
  build_mask(t, lengths, width, rows, 0.0f, -1e30f);
}

void build_length_mask(ggml_tensor* t, const std::vector<int32_t>& lengths, int64_t width, int64_t rows) {
  build_mask(t, lengths, width, rows, 1.0f, 0.0f);
}

}  // namespace transcribe
