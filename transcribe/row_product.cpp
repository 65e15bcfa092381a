/*
 * Multiplies a matrix of Q8_0 rows by one quantized activation row, giving one float per matrix
 * row. RowMatrix::lay_out interleaves the rows in groups for the kernel chosen at that moment,
 * Q8Row turns floats into bytes with a scale and a correction per block of 32, and row_product
 * picks the kernel that the matrix was laid out for. A product therefore needs a successful
 * lay_out and a Q8Row sized for the same row length and filled beforehand.
 */
#include "row_product.h"

#include <immintrin.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "q8_steps256.h"

// GCC 12's AVX-512 headers build their "undefined" registers from themselves
// and then warn about it wherever such an intrinsic is inlined (fixed in
// GCC 13): the warning says nothing about this file's code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace transcribe {

namespace {

// ggml's Q8_0 block: one F16 scale, then 32 signed values (−127 to 127).
struct BlockQ8 {
  uint16_t d;
  int8_t qs[32];
};
// Source rows are read by indexing raw tensor bytes as BlockQ8, so padding here would shift each
// block after the first.
static_assert(sizeof(BlockQ8) == 34, "Q8_0 block layout");

#define TARGET_AVX2 __attribute__((target("avx2,fma,f16c")))

// The 256-bit kernels, one per dot-product step (q8_steps256.h).

namespace avx2 {
using Step = steps256::Avx2;
// The same kernel text is included once per namespace; Step and this target attribute are what
// differ, and the namespace keeps the resulting functions apart.
#define ROW_TARGET_256 TARGET_AVX2
#include "row_kernel256.inc"
#undef ROW_TARGET_256
}  // namespace avx2

namespace vnni_emulated {
using Step = steps256::VnniEmulated;
#define ROW_TARGET_256 TARGET_AVX2
#include "row_kernel256.inc"
#undef ROW_TARGET_256
}  // namespace vnni_emulated

namespace vnni_vex {
using Step = steps256::VnniVex;
#define ROW_TARGET_256 __attribute__((target("avxvnni,avx2,fma,f16c")))
#include "row_kernel256.inc"
#undef ROW_TARGET_256
}  // namespace vnni_vex

namespace vnni_evex {
using Step = steps256::VnniEvex;
#define ROW_TARGET_256 __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx512vnni,avx2,fma,f16c")))
#include "row_kernel256.inc"
#undef ROW_TARGET_256
}  // namespace vnni_evex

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
      // vpdpbusd needs one unsigned operand, so weights are stored plus 128 and the sum comes out
      // too large by 128 times the sum of the activations. Starting from c = -128 * sum cancels
      // that: weight 3 and activation 5 give 131 * 5 - 640 = 15. It goes into the even set alone
      // so that it counts once.
      const __m512i c = _mm512_set1_epi32(x.c[size_t(b)]);
      __m512i s[2][2] = {{c, c}, {_mm512_setzero_si512(), _mm512_setzero_si512()}};
#pragma GCC unroll 8
      // Each step broadcasts four activation bytes to the 16 lanes; a lane holds the matching four
      // weights of one row and adds their four products to its 32-bit sum.
      for (int k = 0; k < 8; ++k) {
        int32_t q4;
        std::memcpy(&q4, xq + b * 32 + 4 * k, sizeof q4);
        const __m512i xb = _mm512_set1_epi32(q4);
        for (int j = 0; j < 2; ++j)
          s[k % 2][j] = _mm512_dpbusd_epi32(s[k % 2][j], _mm512_load_si512(p + (2 * k + j) * 64), xb);
      }
      const __m512 dx = _mm512_set1_ps(x.d[size_t(b)]);
      for (int j = 0; j < 2; ++j) {
        // The scales follow the weights of the block: 8 steps * 2 registers * 64 bytes = 1024.
        // They are per row and per block, so the integer sums must become floats before the next
        // block is added.
        const __m512 sw = _mm512_cvtph_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(p + 1024 + 32 * j)));
        acc[j] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_add_epi32(s[0][j], s[1][j])), _mm512_mul_ps(sw, dx), acc[j]);
      }
    }
    // Writes whole groups at positions counted from row 0, not from g0. With N = 40 the second
    // group writes y[32] to y[63], so y needs room up to the next multiple of 32.
    for (int j = 0; j < 2; ++j) _mm512_storeu_ps(y + g * 32 + 16 * j, acc[j]);
  }
}

// Quantizes 32 floats with the scale max|x|/127, rounded to nearest: the
// batch kernels' bytes.
TARGET_AVX2 void quantize_32(const float* x, int8_t* q, float* d, int32_t* c) {
  // Only the sign bit is set in -0.0f, so andnot with it yields absolute values.
  const __m256 sign = _mm256_set1_ps(-0.0f);
  __m256 v[4];
  for (int i = 0; i < 4; ++i) v[i] = _mm256_loadu_ps(x + 8 * i);
  const __m256 a = _mm256_max_ps(_mm256_max_ps(_mm256_andnot_ps(sign, v[0]), _mm256_andnot_ps(sign, v[1])),
                                 _mm256_max_ps(_mm256_andnot_ps(sign, v[2]), _mm256_andnot_ps(sign, v[3])));
  // Folds eight maxima to four, then two, then one.
  __m128 m = _mm_max_ps(_mm256_extractf128_ps(a, 1), _mm256_castps256_ps128(a));
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  m = _mm_max_ss(m, _mm_movehdup_ps(m));
  const float amax = _mm_cvtss_f32(m);
  // A block of zeros gets the factor 0 instead of a division by zero; its bytes, scale and
  // correction all become 0.
  const __m256 id = _mm256_set1_ps(amax != 0.0f ? 127.0f / amax : 0.0f);
  __m256i e[4];
  // Rounds by the current mode, by default to nearest with ties to even. With a maximum of 2.0 the
  // factor is 63.5, so 2.0 becomes 127 and 1.0 becomes 64.
  for (int i = 0; i < 4; ++i) e[i] = _mm256_cvtps_epi32(_mm256_mul_ps(v[i], id));
  // The pack instructions work within 128-bit halves and leave the four-byte pieces in the order
  // 0, 2, 4, 6, 1, 3, 5, 7; the permutation below restores the input order.
  const __m256i p = _mm256_packs_epi16(_mm256_packs_epi32(e[0], e[1]), _mm256_packs_epi32(e[2], e[3]));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(q),
                      _mm256_permutevar8x32_epi32(p, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
  // Sums the 32 quantized values for the correction c, which product_512 uses as its starting sum.
  const __m256i t = _mm256_add_epi32(_mm256_add_epi32(e[0], e[1]), _mm256_add_epi32(e[2], e[3]));
  __m128i u = _mm_add_epi32(_mm256_extracti128_si256(t, 1), _mm256_castsi256_si128(t));
  u = _mm_add_epi32(u, _mm_shuffle_epi32(u, 0x4E));
  u = _mm_add_epi32(u, _mm_shuffle_epi32(u, 0xB1));
  *d = amax / 127.0f;
  *c = -128 * _mm_cvtsi128_si32(u);
}

// Rows per register and whether the values are stored plus 128, per kernel.
int rows_per_register(Q8Kernel n) { return n == Q8Kernel::avx512 ? 16 : 8; }
bool shifted(Q8Kernel n) { return n != Q8Kernel::avx2; }

}  // namespace

// ---- layout ---------------------------------------------------------------------------------

RowMatrix::~RowMatrix() { release(); }

// The assignment calls release() first, so values_ must already be null when this body runs.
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
    // The source gives up the buffer, so its destructor frees nothing; its shape fields keep their
    // old values.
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

// Copies the blocks into the interleaved layout. With order, laid-out row i comes from source row
// order[i], and a negative entry gives a row of zeros. The old buffer is released first, so after
// a false return values_ is null.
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
  // Rounds up: with 32 rows to a group, 40 rows take 2 groups and the last 24 places are padding.
  groups_ = (N + kGroup - 1) / kGroup;
  bytes_ = size_t(groups_) * group_bytes();
  // aligned_alloc wants a size that is a multiple of the alignment, and product_512 uses aligned
  // loads.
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
          // A padding row starts as 0 and takes the same shift as real values, so it still stands
          // for zero.
          uint32_t q = 0;
          if (row[r]) std::memcpy(&q, row[r][b].qs + 4 * k, sizeof q);
          // Flipping the top bit of each byte adds 128: -127 (0x81) becomes 1 and 5 becomes 133.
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
  // Whole blocks only, so K has to be a multiple of 32 for quantize() to cover the row.
  nb = K / 32;
  q.assign(size_t(K), 0);
  d.assign(size_t(nb), 0.0f);
  c.assign(size_t(nb), 0);
}

void Q8Row::quantize(const float* x) {
  for (int64_t b = 0; b < nb; ++b) quantize_block(x + b * 32, b);
}

void Q8Row::quantize_block(const float* x32, int64_t b) {
  quantize_32(x32, q.data() + b * 32, d.data() + b, c.data() + b);
}

// ---- products -------------------------------------------------------------------------------

void row_product(const RowMatrix& w, const Q8Row& x, int64_t g0, int64_t g1, float* y) {
  // Uses the kernel stored in the matrix because the bytes were shifted for it. lay_out refuses
  // the ggml kernel, and that case leaves y untouched.
  switch (w.kernel()) {
    case Q8Kernel::avx2: return avx2::product(w, x, g0, g1, y);
    case Q8Kernel::vnni256_emulated: return vnni_emulated::product(w, x, g0, g1, y);
    case Q8Kernel::vnni256_vex: return vnni_vex::product(w, x, g0, g1, y);
    case Q8Kernel::vnni256_evex: return vnni_evex::product(w, x, g0, g1, y);
    case Q8Kernel::avx512: return product_512(w, x, g0, g1, y);
    case Q8Kernel::ggml: break;
  }
}

}  // namespace transcribe
