#include "models/parakeet/fused_attention.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "kernels/arch/x86/avx512_warnings.h"
#include "kernels/q8_kernel.h"

// ggml's softmax step of its flash attention: e^(x − max) of n scores into
// y and their sum (in double). The node calls it for each tile of keys, as
// ggml's flash attention does, so the exponentials and the sums are ggml's.
extern "C" double ggml_vec_soft_max_f32(int n, float* y, const float* x, float max);

namespace transcribe::parakeet {
namespace {

// The node's shape, and its units of work handed out one by one (a thread
// the system holds back then delays no other at the node's end); the last
// thread to finish sets them back for the next compute.
struct alignas(64) Geometry {
  int64_t dh = 0, H = 0, T = 0;
  float scale = 1.0f;
  alignas(64) std::atomic<int64_t> next{0};
  alignas(64) std::atomic<int32_t> finished{0};
};

void finish(Geometry& g, int nth) {
  if (g.finished.fetch_add(1, std::memory_order_acq_rel) + 1 < nth) return;
  g.next.store(0, std::memory_order_relaxed);
  g.finished.store(0, std::memory_order_release);
}

// A thread's widened keys and values of one head, and a tile of queries:
// their scores, softmax state and sums.
struct Buffers {
  std::vector<float> store;
  float *keys, *values, *row, *queries, *scores, *sums;
  float M[kAttentionTile], S[kAttentionTile];
  int live[kAttentionTile];
};

Buffers& buffers(int64_t dh, int64_t Tp) {
  thread_local Buffers b;
  const int64_t tile = kAttentionTile;
  b.store.resize(size_t(2 * dh * Tp + dh + 2 * tile * dh + tile * tile));
  b.keys = b.store.data();
  b.values = b.keys + dh * Tp;
  b.row = b.values + dh * Tp;
  b.queries = b.row + dh;
  b.scores = b.queries + tile * dh;
  b.sums = b.scores + tile * tile;
  return b;
}

double softmax_step(int n, float* y, const float* x, float max) { return ggml_vec_soft_max_f32(n, y, x, max); }

// The two widths: AVX-512 and AVX2 with FMA.
namespace attention512 {
#define ATT_TARGET __attribute__((target("avx512f,avx512dq,avx512vl,f16c,fma")))
struct W {
  using V = __m512;
  static constexpr int lanes = 16;
  ATT_TARGET static V zero() { return _mm512_setzero_ps(); }
  ATT_TARGET static V set1(float v) { return _mm512_set1_ps(v); }
  ATT_TARGET static V load(const float* p) { return _mm512_loadu_ps(p); }
  ATT_TARGET static V load_f16(const uint16_t* p) {
    return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  ATT_TARGET static void store(float* p, V v) { _mm512_storeu_ps(p, v); }
  ATT_TARGET static V add(V a, V b) { return _mm512_add_ps(a, b); }
  ATT_TARGET static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
  ATT_TARGET static V max(V a, V b) { return _mm512_max_ps(a, b); }
  ATT_TARGET static V fmadd(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
  ATT_TARGET static float hmax(V v) { return _mm512_reduce_max_ps(v); }
};
constexpr int Rows = 4, Keys = 4, Values = 4;
#include "models/parakeet/fused_attention_body.inc"
#undef ATT_TARGET
}  // namespace attention512

namespace attention256 {
#define ATT_TARGET __attribute__((target("avx2,f16c,fma")))
struct W {
  using V = __m256;
  static constexpr int lanes = 8;
  ATT_TARGET static V zero() { return _mm256_setzero_ps(); }
  ATT_TARGET static V set1(float v) { return _mm256_set1_ps(v); }
  ATT_TARGET static V load(const float* p) { return _mm256_loadu_ps(p); }
  ATT_TARGET static V load_f16(const uint16_t* p) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  ATT_TARGET static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
  ATT_TARGET static V add(V a, V b) { return _mm256_add_ps(a, b); }
  ATT_TARGET static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  ATT_TARGET static V max(V a, V b) { return _mm256_max_ps(a, b); }
  ATT_TARGET static V fmadd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
  ATT_TARGET static float hmax(V v) {
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    return _mm_cvtss_f32(_mm_max_ss(m, _mm_movehdup_ps(m)));
  }
};
constexpr int Rows = 3, Keys = 4, Values = 4;
#include "models/parakeet/fused_attention_body.inc"
#undef ATT_TARGET
}  // namespace attention256

bool f32_rows(const ggml_tensor* t, int64_t n0, int64_t n1) {
  return t != nullptr && t->type == GGML_TYPE_F32 && ggml_is_contiguous(t) && t->ne[0] == n0 &&
         ggml_nelements(t) == n0 * n1;
}

}  // namespace

ggml_tensor* fused_attention(ggml_context* ctx, ggml_tensor* prelude, ggml_tensor* q, ggml_tensor* u, int dh, int H,
                             int T, float scale) {
  if (!q8_product_active() || T < kAttentionTile || dh < 8 || dh % 8 != 0 || H < 1) return nullptr;
  const int64_t d = int64_t(dh) * H;
  if (prelude == nullptr || prelude->type != GGML_TYPE_F16 || !ggml_is_contiguous(prelude) ||
      ggml_nelements(prelude) != 2 * d * T + int64_t(T) * T * H || !f32_rows(q, d, T) || !f32_rows(u, dh, H))
    return nullptr;
  void* place = ggml_new_buffer(ctx, sizeof(Geometry) + 64);
  auto* g = new (reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(place) + 63) & ~uintptr_t(63))) Geometry;
  g->dh = dh;
  g->H = H;
  g->T = T;
  g->scale = scale;
  const bool wide = (q8_kernel() == Q8Kernel::avx512 || q8_kernel() == Q8Kernel::amx) && dh % 16 == 0;
  ggml_tensor* args[3] = {prelude, q, u};
  return ggml_custom_4d(ctx, GGML_TYPE_F32, d, T, 1, 1, args, 3, wide ? attention512::compute : attention256::compute,
                        GGML_N_TASKS_MAX, g);
}

}  // namespace transcribe::parakeet
