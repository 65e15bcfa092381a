/*
 * Packs a Q8_0 matrix into groups of 32 rows, quantizes one activation row, and sends the pair to
 * a kernel's product. The matrix records its kernel when laid out, and the product goes by that
 * record, because stored values carry the 128 offset for some kernels only. A Q8Row has to be
 * resized before it is quantized, and both operands prepared before the product.
 */
#include "kernels/row_product.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "kernels/q8_layout.h"
#include "kernels/row_product_levels.h"

namespace transcribe {

namespace {

// Rows per register and whether the values are stored plus 128, per kernel.
// With AMX the one-row products are the 512-bit ones: one row is no tile.
int rows_per_register(Q8Kernel n) { return n == Q8Kernel::avx512 || n == Q8Kernel::amx ? 16 : 8; }
bool shifted(Q8Kernel n) { return n != Q8Kernel::avx2; }

}  // namespace

// ---- layout ---------------------------------------------------------------------------------

RowMatrix::~RowMatrix() { release(); }

RowMatrix::RowMatrix(RowMatrix&& o) noexcept { *this = std::move(o); }

// Ownership of the buffer moves: the old one is freed first, and the source's pointer is cleared
// so that its destructor frees nothing and ready() turns false.
RowMatrix& RowMatrix::operator=(RowMatrix&& o) noexcept {
  if (this != &o) {
    release();
    kernel_ = o.kernel_;
    K_ = o.K_;
    N_ = o.N_;
    nb_ = o.nb_;
    groups_ = o.groups_;
    values_ = o.values_;
    bytes_ = o.bytes_;
    o.values_ = nullptr;
    o.bytes_ = 0;
  }
  return *this;
}

void RowMatrix::release() {
  std::free(values_);
  values_ = nullptr;
  bytes_ = 0;
}

// Any earlier layout is dropped before the checks, so a refused call leaves the matrix not ready.
// A negative entry in `order` gives a row of zeros.
bool RowMatrix::lay_out(const void* blocks, int64_t K, int64_t N, const std::vector<int32_t>* order) {
  release();
  const Q8Kernel n = q8_kernel();
  if (n == Q8Kernel::ggml || blocks == nullptr || K < 32 || K % 32 != 0 || N < 1 ||
      (order != nullptr && int64_t(order->size()) != N))
    return false;
  kernel_ = n;
  K_ = K;
  N_ = N;
  nb_ = K / 32;
  // N = 40 makes 2 groups; rows 40 to 63 are zeros, yet the product's output still needs room for
  // 64 floats.
  groups_ = (N + kGroup - 1) / kGroup;
  bytes_ = size_t(groups_) * group_bytes();
  // A block of a group takes 1088 bytes, 17 × 64, so each one starts on a 64-byte boundary.
  values_ = static_cast<uint8_t*>(std::aligned_alloc(64, (bytes_ + 63) / 64 * 64));
  if (values_ == nullptr) return false;
  const int R = rows_per_register(n);
  const uint32_t plus = shifted(n) ? 0x80808080u : 0u;
  const auto* source = static_cast<const BlockQ8*>(blocks);
  for (int64_t g = 0; g < groups_; ++g) {
    const BlockQ8* row[kGroup];
    for (int64_t r = 0; r < kGroup; ++r) {
      const int64_t lr = g * kGroup + r;
      const int64_t sr = lr >= N ? -1 : order ? (*order)[size_t(lr)] : lr;
      row[r] = sr >= 0 ? source + size_t(sr) * size_t(nb_) : nullptr;
    }
    for (int64_t b = 0; b < nb_; ++b) {
      uint8_t* o = values_ + size_t(g) * group_bytes() + size_t(b) * kGroupBlockBytes;
      // Step k: the registers of the group in turn, lane l of register j
      // holding values 4k to 4k+3 of row R·j + l.
      for (int k = 0; k < 8; ++k)
        for (int r = 0; r < kGroup; ++r) {
          uint32_t q = 0;
          if (row[r]) std::memcpy(&q, row[r][b].qs + 4 * k, sizeof q);
          // Flipping each byte's top bit adds 128: −127 (0x81) becomes 1, and 5 becomes 133.
          // Absent rows become 128, which the activation's correction cancels to a zero sum.
          q ^= plus;
          const int j = r / R, l = r % R;
          // Row 13 at step 2 with R = 8 is register 1, lane 5: byte 256 + 32 + 20 = 308.
          std::memcpy(o + size_t(k) * kGroup * 4 + size_t(j) * size_t(R) * 4 + size_t(l) * 4, &q, sizeof q);
        }
      auto* e = reinterpret_cast<uint16_t*>(o + kGroup * 32);
      for (int r = 0; r < kGroup; ++r) e[r] = row[r] ? row[r][b].d : uint16_t(0);
    }
  }
  return true;
}

// ---- the activation row ---------------------------------------------------------------------

void Q8Row::resize(int64_t K) {
  nb = K / 32;
  q.assign(size_t(K), 0);
  d.assign(size_t(nb), 0.0f);
  c.assign(size_t(nb), 0);
}

void Q8Row::quantize(const float* x) {
  for (int64_t b = 0; b < nb; ++b) quantize_block(x + b * 32, b);
}

// ---- products -------------------------------------------------------------------------------

void row_product(const RowMatrix& w, const Q8Row& x, int64_t g0, int64_t g1, float* y) {
  // A matrix never laid out has kernel ggml, and y is then left untouched.
  switch (w.kernel()) {
    case Q8Kernel::avx2: return row_levels::product_avx2(w, x, g0, g1, y);
    case Q8Kernel::vnni256_emulated: return row_levels::product_vnni_emulated(w, x, g0, g1, y);
    case Q8Kernel::vnni256_vex: return row_levels::product_vnni_vex(w, x, g0, g1, y);
    case Q8Kernel::vnni256_evex: return row_levels::product_vnni_evex(w, x, g0, g1, y);
    case Q8Kernel::avx512:
    case Q8Kernel::amx: return row_levels::product_avx512(w, x, g0, g1, y);
    case Q8Kernel::ggml: break;
  }
}

}  // namespace transcribe
