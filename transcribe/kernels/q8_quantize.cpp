/*
 * Gives each thread one contiguous, disjoint range of the source's flattened rows.
 */
#include "kernels/q8_quantize.h"

#include "kernels/q8_node.h"

namespace transcribe::q8 {

void quantize_rows(ggml_tensor* dst, int ith, int nth, QuantizeRow row) {
  const ggml_tensor* x = dst->src[0];
  const int64_t R = x->ne[1] * x->ne[2] * x->ne[3];
  QuantizedRows xa;
  xa.place(static_cast<uint8_t*>(dst->data), x->ne[0] / kBlock);
  // Ten rows on four threads split as 0–1, 2–4, 5–6, 7–9.
  for (int64_t r = R * ith / nth; r < R * (ith + 1) / nth; ++r)
    row(reinterpret_cast<const float*>(tensor_row(x, r)), xa, r);
}

}  // namespace transcribe::q8
