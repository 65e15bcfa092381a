#include "kernels/row_product.h"

#include <immintrin.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "kernels/arch/x86/avx512_warnings.h"
#include "kernels/q8_layout.h"
#include "kernels/q8_quantize.h"
#include "kernels/arch/x86/avx2/q8_steps.h"

namespace transcribe {

namespace {

#define TARGET_AVX2 __attribute__((target("avx2,fma,f16c")))

// The 256-bit kernels, one per dot-product step.
#define KERNEL_256 "kernels/arch/x86/avx2/q8_row.inc"
#include "kernels/arch/x86/avx2/q8_each_step.inc"
#undef KERNEL_256

// The 512-bit kernel: a group is 2 registers of 16 rows; per block 8 steps
// of 2 registers. Two sets of sums (even and odd steps) for the latency of
// vpdpbusd.
#define TARGET_512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx512dq,f16c,fma")))
TARGET_512 void product_512(const RowMatrix& w, const Q8Row& x, int64_t g0, int64_t g1, float* y) {
  const int64_t nb = w.blocks();
  const int8_t* xq = x.q.data();
  for (int64_t g = g0; g < g1; ++g) {
    const uint8_t* p = w.group(g);
    __m512 acc[2] = {_mm512_setzero_ps(), _mm512_setzero_ps()};
    for (int64_t b = 0; b < nb; ++b, p += RowMatrix::kGroupBlockBytes) {
      const __m512i c = _mm512_set1_epi32(x.c[size_t(b)]);
      __m512i s[2][2] = {{c, c}, {_mm512_setzero_si512(), _mm512_setzero_si512()}};
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) {
        int32_t q4;
        std::memcpy(&q4, xq + b * 32 + 4 * k, sizeof q4);
        const __m512i xb = _mm512_set1_epi32(q4);
        for (int j = 0; j < 2; ++j)
          s[k % 2][j] = _mm512_dpbusd_epi32(s[k % 2][j], _mm512_load_si512(p + (2 * k + j) * 64), xb);
      }
      const __m512 dx = _mm512_set1_ps(x.d[size_t(b)]);
      for (int j = 0; j < 2; ++j) {
        const __m512 sw = _mm512_cvtph_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(p + 1024 + 32 * j)));
        acc[j] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_add_epi32(s[0][j], s[1][j])), _mm512_mul_ps(sw, dx), acc[j]);
      }
    }
    for (int j = 0; j < 2; ++j) _mm512_storeu_ps(y + g * 32 + 16 * j, acc[j]);
  }
}

// Rows per register and whether the values are stored plus 128, per kernel.
// With AMX the one-row products are the 512-bit ones: one row is no tile.
int rows_per_register(Q8Kernel n) { return n == Q8Kernel::avx512 || n == Q8Kernel::amx ? 16 : 8; }
bool shifted(Q8Kernel n) { return n != Q8Kernel::avx2; }

}  // namespace

// ---- layout ---------------------------------------------------------------------------------

RowMatrix::~RowMatrix() { release(); }

RowMatrix::RowMatrix(RowMatrix&& o) noexcept { *this = std::move(o); }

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
  groups_ = (N + kGroup - 1) / kGroup;
  bytes_ = size_t(groups_) * group_bytes();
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
          q ^= plus;
          const int j = r / R, l = r % R;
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

// The batch kernels' bytes.
TARGET_AVX2 void Q8Row::quantize_block(const float* x32, int64_t b) {
  q8::quantize_block_avx2(x32, q.data() + b * 32, d.data() + b, c.data() + b);
}

// ---- products -------------------------------------------------------------------------------

void row_product(const RowMatrix& w, const Q8Row& x, int64_t g0, int64_t g1, float* y) {
  switch (w.kernel()) {
    case Q8Kernel::avx2: return avx2::product(w, x, g0, g1, y);
    case Q8Kernel::vnni256_emulated: return vnni_emulated::product(w, x, g0, g1, y);
    case Q8Kernel::vnni256_vex: return vnni_vex::product(w, x, g0, g1, y);
    case Q8Kernel::vnni256_evex: return vnni_evex::product(w, x, g0, g1, y);
    case Q8Kernel::avx512:
    case Q8Kernel::amx: return product_512(w, x, g0, g1, y);
    case Q8Kernel::ggml: break;
  }
}

}  // namespace transcribe
