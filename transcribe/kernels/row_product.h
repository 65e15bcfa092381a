// Products of a Q8_0 weight matrix with one activation row.
//
// A decoder step multiplies one row (the embedding of the last token, a
// state, the joint's hidden row) by each of its matrices: every weight is
// read once per step and used once, so the layout is made for that read.
// Groups of 32 output rows; per 32-value block of the inputs, the values of
// the group's rows interleaved four bytes at a time as the kernel's
// registers take them (8 rows per 256-bit register, 16 per 512-bit one),
// then the group's 32 F16 scales as stored: one contiguous stream per
// group. The activation row is quantized once per product in blocks of 32
// (scale max|x|/127, rounded to nearest, as the batch kernels do), so each
// block's integer sum is the one of the stored Q8_0 values; then one
// conversion and one multiply-add by the two scales per block and register,
// in block order, as the batch kernels do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels/q8_kernel.h"

namespace transcribe {

// A Q8_0 matrix [K, N] laid out for one-row products by the kernel in use.
class RowMatrix {
 public:
  static constexpr int64_t kGroup = 32;

  RowMatrix() = default;
  ~RowMatrix();
  RowMatrix(const RowMatrix&) = delete;
  RowMatrix& operator=(const RowMatrix&) = delete;
  RowMatrix(RowMatrix&& o) noexcept;
  RowMatrix& operator=(RowMatrix&& o) noexcept;

  // Lays out N rows of Q8_0 blocks (`blocks`, rows of K/32 blocks, adjacent)
  // for q8_kernel(). Laid-out row r is source row order[r] when `order` is
  // given (N entries), else row r. False, nothing kept, when no kernel of
  // ours is in use or K is not a positive multiple of 32.
  bool lay_out(const void* blocks, int64_t K, int64_t N, const std::vector<int32_t>* order = nullptr);

  bool ready() const { return values_ != nullptr; }
  // Whether the layout is the one of the kernel now in use.
  bool usable() const { return ready() && kernel_ == q8_kernel(); }
  int64_t K() const { return K_; }
  int64_t N() const { return N_; }
  int64_t groups() const { return groups_; }
  // Output floats for all groups (N rounded up to 32).
  int64_t outputs() const { return groups_ * kGroup; }
  Q8Kernel kernel() const { return kernel_; }
  size_t bytes() const { return bytes_; }
  const uint8_t* group(int64_t g) const { return values_ + size_t(g) * group_bytes(); }
  size_t group_bytes() const { return size_t(nb_) * kGroupBlockBytes; }
  int64_t blocks() const { return nb_; }

  // One block of a group: 32 rows × 32 values, then 32 F16 scales.
  static constexpr size_t kGroupBlockBytes = kGroup * 32 + kGroup * sizeof(uint16_t);

 private:
  void release();
  Q8Kernel kernel_ = Q8Kernel::ggml;
  int64_t K_ = 0, N_ = 0, nb_ = 0, groups_ = 0;
  uint8_t* values_ = nullptr;
  size_t bytes_ = 0;
};

// One activation row quantized for the one-row products: K values, per
// block the scale and the correction −128·Σq (the VNNI steps' weights are
// stored plus 128).
struct Q8Row {
  int64_t nb = 0;
  std::vector<int8_t> q;
  std::vector<float> d;
  std::vector<int32_t> c;
  void resize(int64_t K);
  // The whole row (K = 32·nb floats).
  void quantize(const float* x);
  // Block b alone from its 32 floats.
  void quantize_block(const float* x32, int64_t b);
};

// y[32g .. 32g+31] = the laid-out rows of groups [g0, g1) times x, for
// w.usable() and x of w.K() values (y indexed from group 0).
void row_product(const RowMatrix& w, const Q8Row& x, int64_t g0, int64_t g1, float* y);

}  // namespace transcribe
