#include "arch/parakeet/fused_convolution.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "exp_avx2.h"
#include "exp_avx512.h"
#include "q8_kernel.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace transcribe::parakeet {
namespace {

#define CIBLE_CONV __attribute__((target("avx512f,avx512dq,avx512vl,f16c,fma")))

// 1 / (1 + e^−x)
CIBLE_CONV inline __m512 sigmoide(__m512 x) {
  return _mm512_div_ps(_mm512_set1_ps(1.0f),
                       _mm512_add_ps(_mm512_set1_ps(1.0f), exp_avx512(_mm512_sub_ps(_mm512_setzero_ps(), x))));
}

// The taps along time in the node's user pointer.
struct Taps {
  int K, gauche;
};

// Frames shared among the threads; each computes the gated frames its
// outputs reach (its frames and K − 1 around them) in a buffer of its own.
// What both register widths share: the node's operands, this thread's
// frames, and the kernel's taps laid out [K][d] (one load takes a tap for
// adjacent channels). False when the thread has no frames.
struct Tranche {
  const ggml_tensor* z;
  const float *echelle, *decalage, *biais, *masque;
  int K, gauche;
  int64_t d, T, t0, t1, n;  // n: the gated frames the thread's outputs reach
  const float* poids;
  float* portes;  // n × d, for the gated frames
};

__attribute__((target("f16c"))) bool preparer(ggml_tensor* dst, int ith, int nth, void* userdata, Tranche& s) {
  s.z = dst->src[0];
  const ggml_tensor* noyau = dst->src[1];
  s.echelle = static_cast<const float*>(dst->src[2]->data);
  s.decalage = static_cast<const float*>(dst->src[3]->data);
  s.biais = dst->src[4] ? static_cast<const float*>(dst->src[4]->data) : nullptr;
  s.masque = dst->src[5] ? static_cast<const float*>(dst->src[5]->data) : nullptr;
  Taps taps;
  std::memcpy(&taps, &userdata, sizeof taps);
  s.K = taps.K;
  s.gauche = taps.gauche;
  s.d = dst->ne[0];
  s.T = dst->ne[1];
  s.t0 = s.T * ith / nth;
  s.t1 = s.T * (ith + 1) / nth;
  if (s.t0 >= s.t1) return false;

  const int K = s.K;
  const int64_t d = s.d;
  thread_local std::vector<float> poids, portes;
  poids.resize(size_t(K * d));
  for (int64_t c = 0; c < d; ++c) {
    for (int k = 0; k < K; ++k) {
      const int64_t i = c * K + k;  // the kernel [K, 1, d]
      poids[size_t(k * d + c)] = noyau->type == GGML_TYPE_F16 ? _cvtsh_ss(static_cast<const uint16_t*>(noyau->data)[i])
                                                              : static_cast<const float*>(noyau->data)[i];
    }
  }
  s.n = s.t1 - s.t0 + K - 1;
  portes.resize(size_t(s.n * d));
  s.poids = poids.data();
  s.portes = portes.data();
  return true;
}

CIBLE_CONV void calculer(ggml_tensor* dst, int ith, int nth, void* userdata) {
  Tranche s;
  if (!preparer(dst, ith, nth, userdata, s)) return;
  const ggml_tensor* z = s.z;
  const float *echelle = s.echelle, *decalage = s.decalage, *biais = s.biais, *masque = s.masque;
  const int K = s.K, gauche = s.gauche;
  const int64_t d = s.d, T = s.T, t0 = s.t0, t1 = s.t1, n = s.n;
  for (int64_t j = 0; j < n; ++j) {
    const int64_t t = t0 - gauche + j;
    float* g = s.portes + j * d;
    if (t < 0 || t >= T) {
      std::fill(g, g + d, 0.0f);
      continue;
    }
    const auto* ligne = reinterpret_cast<const float*>(static_cast<const char*>(z->data) + t * z->nb[1]);
    const __m512 m = _mm512_set1_ps(masque ? masque[t] : 1.0f);
    for (int64_t c = 0; c < d; c += 16) {
      const __m512 a = _mm512_loadu_ps(ligne + c), b = _mm512_loadu_ps(ligne + d + c);
      _mm512_storeu_ps(g + c, _mm512_mul_ps(_mm512_mul_ps(a, sigmoide(b)), m));
    }
  }
  for (int64_t t = t0; t < t1; ++t) {
    float* y = reinterpret_cast<float*>(static_cast<char*>(dst->data) + t * dst->nb[1]);
    const float* g = s.portes + (t - t0) * d;
    for (int64_t c = 0; c < d; c += 16) {
      __m512 acc = biais ? _mm512_loadu_ps(biais + c) : _mm512_setzero_ps();
      for (int k = 0; k < K; ++k)
        acc = _mm512_fmadd_ps(_mm512_loadu_ps(s.poids + k * d + c), _mm512_loadu_ps(g + k * d + c), acc);
      const __m512 v = _mm512_fmadd_ps(acc, _mm512_loadu_ps(echelle + c), _mm512_loadu_ps(decalage + c));
      _mm512_storeu_ps(y + c, _mm512_mul_ps(v, sigmoide(v)));
    }
  }
}

#define CIBLE_CONV_AVX2 __attribute__((target("avx2,f16c,fma")))

CIBLE_CONV_AVX2 inline __m256 sigmoide_avx2(__m256 x) {
  return _mm256_div_ps(_mm256_set1_ps(1.0f),
                       _mm256_add_ps(_mm256_set1_ps(1.0f), exp_avx2(_mm256_sub_ps(_mm256_setzero_ps(), x))));
}

// The same on 256-bit registers (AVX2 and FMA).
CIBLE_CONV_AVX2 void calculer_avx2(ggml_tensor* dst, int ith, int nth, void* userdata) {
  Tranche s;
  if (!preparer(dst, ith, nth, userdata, s)) return;
  const ggml_tensor* z = s.z;
  const float *echelle = s.echelle, *decalage = s.decalage, *biais = s.biais, *masque = s.masque;
  const int K = s.K, gauche = s.gauche;
  const int64_t d = s.d, T = s.T, t0 = s.t0, t1 = s.t1, n = s.n;
  for (int64_t j = 0; j < n; ++j) {
    const int64_t t = t0 - gauche + j;
    float* g = s.portes + j * d;
    if (t < 0 || t >= T) {
      std::fill(g, g + d, 0.0f);
      continue;
    }
    const auto* ligne = reinterpret_cast<const float*>(static_cast<const char*>(z->data) + t * z->nb[1]);
    const __m256 m = _mm256_set1_ps(masque ? masque[t] : 1.0f);
    for (int64_t c = 0; c < d; c += 8) {
      const __m256 a = _mm256_loadu_ps(ligne + c), b = _mm256_loadu_ps(ligne + d + c);
      _mm256_storeu_ps(g + c, _mm256_mul_ps(_mm256_mul_ps(a, sigmoide_avx2(b)), m));
    }
  }
  for (int64_t t = t0; t < t1; ++t) {
    float* y = reinterpret_cast<float*>(static_cast<char*>(dst->data) + t * dst->nb[1]);
    const float* g = s.portes + (t - t0) * d;
    for (int64_t c = 0; c < d; c += 8) {
      __m256 acc = biais ? _mm256_loadu_ps(biais + c) : _mm256_setzero_ps();
      for (int k = 0; k < K; ++k)
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(s.poids + k * d + c), _mm256_loadu_ps(g + k * d + c), acc);
      const __m256 v = _mm256_fmadd_ps(acc, _mm256_loadu_ps(echelle + c), _mm256_loadu_ps(decalage + c));
      _mm256_storeu_ps(y + c, _mm256_mul_ps(v, sigmoide_avx2(v)));
    }
  }
}

bool f32_contigu(const ggml_tensor* t, int64_t n) {
  return t != nullptr && t->type == GGML_TYPE_F32 && ggml_is_contiguous(t) && ggml_nelements(t) == n;
}

}  // namespace

ggml_tensor* module_convolution_fusionne(ggml_context* ctx, ggml_tensor* z, ggml_tensor* masque, ggml_tensor* noyau,
                                         ggml_tensor* biais, ggml_tensor* echelle, ggml_tensor* decalage, int K,
                                         int gauche) {
  if (!q8_product_active() || z == nullptr || noyau == nullptr) return nullptr;
  const int64_t d = z->ne[0] / 2, T = z->ne[1];
  if (z->type != GGML_TYPE_F32 || z->nb[0] != sizeof(float) || z->ne[0] != 2 * d || d % 16 != 0 || z->ne[2] != 1 ||
      z->ne[3] != 1 || K < 1 || gauche < 0 || gauche >= K)
    return nullptr;
  if ((noyau->type != GGML_TYPE_F16 && noyau->type != GGML_TYPE_F32) || !ggml_is_contiguous(noyau) ||
      ggml_nelements(noyau) != int64_t(K) * d)
    return nullptr;
  if (!f32_contigu(echelle, d) || !f32_contigu(decalage, d) || (biais && !f32_contigu(biais, d)) ||
      (masque && !f32_contigu(masque, T)))
    return nullptr;
  ggml_tensor* args[6] = {z, noyau, echelle, decalage, biais, masque};
  const int n_args = masque ? 6 : biais ? 5 : 4;
  const Taps taps{K, gauche};
  void* code = nullptr;
  static_assert(sizeof taps <= sizeof code, "taps in the user pointer");
  std::memcpy(&code, &taps, sizeof taps);
  return ggml_custom_4d(ctx, GGML_TYPE_F32, d, T, 1, 1, args, n_args,
                        q8_kernel() == Q8Kernel::avx512 ? calculer : calculer_avx2, GGML_N_TASKS_MAX, code);
}

}  // namespace transcribe::parakeet
