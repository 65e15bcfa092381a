// The length masks fed to graphs.
#pragma once

#include <cstdint>
#include <vector>

#include "ggml.h"

namespace transcribe {

// rows x width float table: 0 / -1e30 (additive) or 1 / 0, entry (r, c) on
// when c < lengths[r]; uploaded whole. A NULL tensor does nothing.
void build_additive_length_mask(ggml_tensor* t, const std::vector<int32_t>& lengths, int64_t width, int64_t rows);
void build_length_mask(ggml_tensor* t, const std::vector<int32_t>& lengths, int64_t width, int64_t rows);

}  // namespace transcribe
