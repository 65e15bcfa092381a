// Q8_0 weight matrices laid out once, at load, for the product's kernel in
// use (see q8_product.h). With 512-bit integer dot products (AVX-512 VNNI):
// sixteen weight rows interleaved four bytes at a time, so that one 512-bit
// load feeds sixteen output rows and a block's integer sum for sixteen rows
// builds up in one register; the block scales in an array of their own. On
// 256-bit registers (AVX2, AVX-VNNI) the same with eight rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ggml.h"

namespace transcribe {

// ggml's Q8_0 block: one F16 scale, then 32 signed values (−127 to 127).
struct BlockQ8 {
  uint16_t d;
  int8_t qs[32];
};
static_assert(sizeof(BlockQ8) == 34, "Q8_0 block layout");

// One laid-out matrix (q8_panels.h).
struct Q8Layout;

// Q8_0 weight matrices laid out for the kernel, owned here; each laid-out
// tensor points at its layout until this owner is gone (the tensors must not
// be used with it afterwards).
class WeightLayouts {
 public:
  WeightLayouts();
  ~WeightLayouts();
  WeightLayouts(const WeightLayouts&) = delete;
  WeightLayouts& operator=(const WeightLayouts&) = delete;

  // Lays out w (Q8_0 [K, N] with K a multiple of 32, rows adjacent) for the
  // kernel. False, and nothing done, when the kernel is not in use or w does
  // not qualify. With `give_back`, the pages that held w's values are handed
  // back to the system (MADV_DONTNEED): only for weights mapped from a file,
  // which read back from it if they are ever touched again (ggml's product
  // on the same tensor). Several threads may lay out different tensors at
  // once.
  bool lay_out(ggml_tensor* w, bool give_back);
  // The same for F16 or F32 weights w (values adjacent) read as a matrix of
  // rows of K values (K a multiple of 32), a convolution's kernel for
  // instance: quantized to Q8_0 first by ggml's own quantizer (the blocks a
  // Q8_0 file of the same weights would hold), then laid out. A product
  // whose weights are a reshape of the whole of w to [K, N] uses the layout.
  bool lay_out_as_q8(ggml_tensor* w, int64_t K, bool give_back);
  // Bytes of the laid-out weights, and how many tensors.
  size_t bytes() const;
  size_t count() const { return layouts_.size(); }

 private:
  // Memory for the layouts, taken from large anonymous areas in huge pages
  // (fewer page faults at load, fewer TLB misses in the kernel).
  uint8_t* take(size_t bytes);
  // Lays out the Q8_0 blocks `source` ([K, N], rows adjacent) for w.
  bool arrange(ggml_tensor* w, const uint8_t* source, int64_t K, int64_t N);
  struct Area {
    void* base = nullptr;
    size_t size = 0, taken = 0, start = 0;
  };
  std::mutex mutex_;
  std::vector<Area> areas_;
  std::vector<std::unique_ptr<Q8Layout>> layouts_;
};

// Whether w carries a layout of WeightLayouts for the kernel in use.
bool has_layout(const ggml_tensor* w);

}  // namespace transcribe
