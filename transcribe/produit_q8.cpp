#include "produit_q8.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "backend.h"

// GCC 12's AVX-512 headers build their "undefined" registers from themselves
// and then warn about it wherever such an intrinsic is inlined (fixed in
// GCC 13): the warning says nothing about this file's code.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace transcribe {

namespace {

// ggml's Q8_0 block: one F16 scale, then 32 signed values (−127 to 127).
struct BlocQ8 {
  uint16_t d;
  int8_t qs[32];
};
static_assert(sizeof(BlocQ8) == 34, "Q8_0 block layout");

constexpr int64_t kBloc = 32;
// Two blocks fill one 512-bit register: the kernel's unit of K.
constexpr int64_t kPas = 64;
// Weight rows per panel (a thread's unit of work, laid out once), and the
// bytes of quantized activations gone through per pass over a panel: both
// stay in L2 while a tile's few weight rows stay in L1.
constexpr int64_t kColonnesJob = 64;
constexpr size_t kOctetsBlocLignes = 192 * 1024;
// Below this many activation rows, laying the weights out costs more than it
// saves: ggml's own row-by-row Q8_0 product is used.
constexpr int64_t kLignesDirectes = 4;
// The output tile: 16 accumulators, the largest that leaves registers for
// the operands (measured against 4×3, 3×4, 2×8, 5×3, 6×2 and 8×2).
constexpr int kMR = 4;
constexpr int kNR = 4;

#define CIBLE_Q8 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx512dq,f16c,fma")))

// A 64-byte aligned scratch area that only grows.
struct Zone {
  std::vector<uint8_t> brut;
  uint8_t* prendre(size_t octets) {
    if (brut.size() < octets + 64) brut.resize(octets + 64);
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(brut.data()) + 63) & ~uintptr_t(63));
  }
};

// Rows of an operand laid out for the kernel, per step of 64 values: 64 bytes
// of values, then a 16-lane vector with the first block's scale in lanes 0–7
// and the second's in lanes 8–15 (the lanes where each block's partial sums
// land); an odd last block gets a zero partner. The activations are stored
// as q + 128, the unsigned operand the dot product wants; what the shift
// adds, 128·Σw per block, is taken back once per output through `bloc`: the
// activations' plain block scales, and per weight row and block 128·Σw times
// its scale.
struct Panneau {
  int64_t pas = 0, nb = 0, nb16 = 0;
  size_t ligne_octets = 0;
  uint8_t* base = nullptr;

  static size_t octets_ligne(int64_t n_blocs) {
    const int64_t pas = (n_blocs + 1) / 2, nb16 = (n_blocs + 15) / 16 * 16;
    return size_t(pas * (kPas + 16 * int64_t(sizeof(float))) + nb16 * int64_t(sizeof(float)));
  }
  void poser(uint8_t* memoire, int64_t n_blocs) {
    nb = n_blocs;
    pas = (nb + 1) / 2;
    nb16 = (nb + 15) / 16 * 16;
    ligne_octets = octets_ligne(nb);
    base = memoire;
  }
  uint8_t* ligne(int64_t r) const { return base + size_t(r) * ligne_octets; }
  float* echelles_ligne(int64_t r) const { return reinterpret_cast<float*>(ligne(r) + pas * kPas); }
  float* bloc_ligne(int64_t r) const { return echelles_ligne(r) + pas * 16; }
};

CIBLE_Q8 inline void poser_echelle(const Panneau& p, int64_t r, int64_t b, float d) {
  _mm256_storeu_ps(p.echelles_ligne(r) + (b / 2) * 16 + (b % 2) * 8, _mm256_set1_ps(d));
}

CIBLE_Q8 inline void finir_ligne(const Panneau& p, int64_t r, uint8_t remplissage) {
  if (p.nb % 2) {
    std::memset(p.ligne(r) + p.nb * kBloc, remplissage, kBloc);
    poser_echelle(p, r, p.nb, 0.0f);
  }
  for (int64_t b = p.nb; b < p.nb16; ++b) p.bloc_ligne(r)[b] = 0.0f;
}

// Quantizes row r of K floats (K a multiple of 32) in blocks of 32 with the
// scale max|x|/127, rounded to nearest, as ggml's activation quantizer.
CIBLE_Q8 void quantifier_ligne(const float* x, const Panneau& p, int64_t r) {
  const __m512 signe = _mm512_set1_ps(-0.0f);
  const __m128i decalage = _mm_set1_epi8(static_cast<char>(0x80));
  uint8_t* q = p.ligne(r);
  float* bloc = p.bloc_ligne(r);
  for (int64_t b = 0; b < p.nb; ++b) {
    const __m512 v0 = _mm512_loadu_ps(x + b * kBloc);
    const __m512 v1 = _mm512_loadu_ps(x + b * kBloc + 16);
    const __m512 a = _mm512_max_ps(_mm512_andnot_ps(signe, v0), _mm512_andnot_ps(signe, v1));
    const float amax = _mm512_reduce_max_ps(a);
    const float d = amax / 127.0f;
    const __m512 id = _mm512_set1_ps(d != 0.0f ? 127.0f / amax : 0.0f);
    const __m128i q0 = _mm512_cvtepi32_epi8(_mm512_cvtps_epi32(_mm512_mul_ps(v0, id)));
    const __m128i q1 = _mm512_cvtepi32_epi8(_mm512_cvtps_epi32(_mm512_mul_ps(v1, id)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + b * kBloc), _mm_xor_si128(q0, decalage));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + b * kBloc + 16), _mm_xor_si128(q1, decalage));
    poser_echelle(p, r, b, d);
    bloc[b] = d;
  }
  finir_ligne(p, r, 0x80);  // the unsigned zero
}

// Copies weight row `row` into the panel, with its scales and its correction.
CIBLE_Q8 void copier_poids(const BlocQ8* row, const Panneau& p, int64_t r) {
  uint8_t* q = p.ligne(r);
  float* bloc = p.bloc_ligne(r);
  const __m256i c128 = _mm256_set1_epi8(static_cast<char>(0x80));
  for (int64_t b = 0; b < p.nb; ++b) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[b].qs));
    _mm256_store_si256(reinterpret_cast<__m256i*>(q + b * kBloc), w);  // the weight panel is ours: aligned
    const float d = _cvtsh_ss(row[b].d);
    poser_echelle(p, r, b, d);
    // 128·Σw of the block, from the same dot product as the kernel's.
    const __m256i s = _mm256_dpbusd_epi32(_mm256_setzero_si256(), c128, w);
    __m128i t = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4e));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xb1));
    bloc[b] = static_cast<float>(_mm_cvtsi128_si32(t)) * d;
  }
  finir_ligne(p, r, 0);
}

CIBLE_Q8 inline float somme(__m512 v) {
  const __m256 a = _mm256_add_ps(_mm512_castps512_ps256(v), _mm512_extractf32x8_ps(v, 1));
  const __m128 b = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
  const __m128 c = _mm_add_ps(b, _mm_movehl_ps(b, b));
  return _mm_cvtss_f32(_mm_add_ss(c, _mm_movehdup_ps(c)));
}

// An MR × NR tile of the output over all of K: per step, one dot product per
// pair, its conversion and one multiply-add by the two scales; then the shift
// correction of each pair, a dot product over the blocks.
template <int MR, int NR>
CIBLE_Q8 void tuile(const Panneau& xq, int64_t i0, const Panneau& wq, int64_t j0, float* const* y,
                    int64_t n0, const float* biais) {
  __m512 acc[MR][NR];
  for (int i = 0; i < MR; ++i)
    for (int j = 0; j < NR; ++j) acc[i][j] = _mm512_setzero_ps();
  const uint8_t* xv[MR];
  const float* xs[MR];
  const uint8_t* wv[NR];
  const float* ws[NR];
  for (int i = 0; i < MR; ++i) xv[i] = xq.ligne(i0 + i), xs[i] = xq.echelles_ligne(i0 + i);
  for (int j = 0; j < NR; ++j) wv[j] = wq.ligne(j0 + j), ws[j] = wq.echelles_ligne(j0 + j);
  for (int64_t p = 0; p < xq.pas; ++p) {
    __m512i w[NR];
    __m512 sw[NR];
    for (int j = 0; j < NR; ++j) {
      w[j] = _mm512_load_si512(wv[j] + p * kPas);
      sw[j] = _mm512_load_ps(ws[j] + p * 16);
    }
    for (int i = 0; i < MR; ++i) {
      // ggml aligns tensors to 32 bytes only: the activations' rows may straddle lines.
      const __m512i x = _mm512_loadu_si512(xv[i] + p * kPas);
      const __m512 sx = _mm512_loadu_ps(xs[i] + p * 16);
      for (int j = 0; j < NR; ++j) {
        const __m512i dot = _mm512_dpbusd_epi32(_mm512_setzero_si512(), x, w[j]);
        acc[i][j] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot), _mm512_mul_ps(sx, sw[j]), acc[i][j]);
      }
    }
  }
  for (int i = 0; i < MR; ++i) {
    for (int j = 0; j < NR; ++j) {
      const float* a = xq.bloc_ligne(i0 + i);
      const float* c = wq.bloc_ligne(j0 + j);
      __m512 corr = _mm512_setzero_ps();
      for (int64_t b = 0; b < xq.nb16; b += 16)
        corr = _mm512_fmadd_ps(_mm512_loadu_ps(a + b), _mm512_load_ps(c + b), corr);
      const float v = somme(_mm512_sub_ps(acc[i][j], corr));
      y[i][n0 + j] = biais ? v + biais[n0 + j] : v;
    }
  }
}

// Partial tiles at the edges: the tile sizes below the full one.
template <int MR, int NR>
CIBLE_Q8 void tuile_n(int nr, const Panneau& xq, int64_t i0, const Panneau& wq, int64_t j0,
                      float* const* y, int64_t n0, const float* biais) {
  if constexpr (NR > 1) {
    if (nr < NR) return tuile_n<MR, NR - 1>(nr, xq, i0, wq, j0, y, n0, biais);
  }
  tuile<MR, NR>(xq, i0, wq, j0, y, n0, biais);
}

template <int MR>
CIBLE_Q8 void tuile_mn(int mr, int nr, const Panneau& xq, int64_t i0, const Panneau& wq, int64_t j0,
                       float* const* y, int64_t n0, const float* biais) {
  if constexpr (MR > 1) {
    if (mr < MR) return tuile_mn<MR - 1>(mr, nr, xq, i0, wq, j0, y, n0, biais);
  }
  tuile_n<MR, kNR>(nr, xq, i0, wq, j0, y, n0, biais);
}

// Row r of a [K, M, B2, B3] tensor flattened over its last three dimensions.
inline const char* ligne_tenseur(const ggml_tensor* t, int64_t r) {
  const int64_t m = t->ne[1], b2 = t->ne[2];
  const int64_t i1 = r % m, i23 = r / m;
  return static_cast<const char*>(t->data) + i1 * t->nb[1] + (i23 % b2) * t->nb[2] + (i23 / b2) * t->nb[3];
}

// First node: the activations quantized once, rows shared among the threads.
CIBLE_Q8 void quantifier(ggml_tensor* dst, int ith, int nth, void* /*userdata*/) {
  const ggml_tensor* x = dst->src[0];
  const int64_t R = x->ne[1] * x->ne[2] * x->ne[3];
  Panneau xq;
  xq.poser(static_cast<uint8_t*>(dst->data), x->ne[0] / kBloc);
  for (int64_t r = R * ith / nth; r < R * (ith + 1) / nth; ++r)
    quantifier_ligne(reinterpret_cast<const float*>(ligne_tenseur(x, r)), xq, r);
}

// Second node: the products. Each thread takes one contiguous run of panels
// of kColonnesJob weight rows, lays each panel out once, then goes through
// the activations in blocks that stay in L2. Every output value is computed
// by one thread in a fixed order, so the result does not depend on the
// thread count.
// The flags of what follows the product travel in the node's user pointer:
// bit 0 SiLU, the upper 32 bits the factor's float.
uintptr_t coder_suite(const Suite& s) {
  uint32_t f = 0;
  std::memcpy(&f, &s.facteur, sizeof f);
  return (uintptr_t(f) << 32) | (s.silu ? 1u : 0u);
}

CIBLE_Q8 void calculer(ggml_tensor* dst, int ith, int nth, void* userdata) {
  const ggml_tensor* w = dst->src[0];
  const ggml_tensor* xt = dst->src[1];
  const ggml_tensor* x = dst->src[2];
  const auto* biais = dst->src[3] ? static_cast<const float*>(dst->src[3]->data) : nullptr;
  const ggml_tensor* residu = dst->src[4];
  const auto code = reinterpret_cast<uintptr_t>(userdata);
  const bool silu = (code & 1u) != 0;
  float facteur = 1.0f;
  const auto bits = uint32_t(code >> 32);
  std::memcpy(&facteur, &bits, sizeof facteur);
  const bool suite = silu || residu != nullptr || facteur != 1.0f;
  const int64_t K = w->ne[0], N = w->ne[1];
  const int64_t R = x->ne[1] * x->ne[2] * x->ne[3];
  const int64_t nb = K / kBloc;
  const int64_t panneaux = (N + kColonnesJob - 1) / kColonnesJob;
  const int64_t debut = panneaux * ith / nth, fin = panneaux * (ith + 1) / nth;
  if (debut >= fin) return;

  Panneau xq, wq;
  xq.poser(static_cast<uint8_t*>(xt->data), nb);
  thread_local Zone zw;
  wq.poser(zw.prendre(Panneau::octets_ligne(nb) * kColonnesJob), nb);
  const int64_t bloc_lignes =
      std::max<int64_t>(kMR, int64_t(kOctetsBlocLignes / Panneau::octets_ligne(nb)) / kMR * kMR);
  auto* y0 = static_cast<char*>(dst->data);
  const size_t y_ligne = size_t(N) * sizeof(float);

  for (int64_t pn = debut; pn < fin; ++pn) {
    const int64_t n_debut = pn * kColonnesJob, n_fin = std::min(N, n_debut + kColonnesJob);
    for (int64_t n = n_debut; n < n_fin; ++n)
      copier_poids(reinterpret_cast<const BlocQ8*>(static_cast<const char*>(w->data) + n * w->nb[1]), wq,
                   n - n_debut);
    for (int64_t rb = 0; rb < R; rb += bloc_lignes) {
      const int64_t rb_fin = std::min(R, rb + bloc_lignes);
      for (int64_t n = n_debut; n < n_fin; n += kNR) {
        const int nr = static_cast<int>(std::min<int64_t>(kNR, n_fin - n));
        for (int64_t r = rb; r < rb_fin; r += kMR) {
          const int mr = static_cast<int>(std::min<int64_t>(kMR, rb_fin - r));
          float* y[kMR];
          for (int i = 0; i < mr; ++i) y[i] = reinterpret_cast<float*>(y0 + size_t(r + i) * y_ligne);
          tuile_mn<kMR>(mr, nr, xq, r, wq, n - n_debut, y, n, biais);
          if (!suite) continue;
          for (int i = 0; i < mr; ++i) {
            const float* ri = residu ? reinterpret_cast<const float*>(ligne_tenseur(residu, r + i)) : nullptr;
            for (int j = 0; j < nr; ++j) {
              float v = y[i][n + j];
              if (silu) v = v / (1.0f + std::exp(-v));
              v *= facteur;
              y[i][n + j] = ri ? ri[n + j] + v : v;
            }
          }
        }
      }
    }
  }
}

}  // namespace

bool produit_q8_cpu() {
  static const bool oui = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("f16c") &&
           __builtin_cpu_supports("fma");
  }();
  return oui;
}

bool produit_q8_actif() { return produit_q8_cpu() && !env_flag("TRANSCRIBE_PRODUIT_GGML"); }

namespace {

// Activations the kernel can quantize: F32 rows of whole blocks, values
// adjacent, enough rows to repay the weights' layout.
bool activations_acceptees(const ggml_tensor* x) {
  return produit_q8_actif() && x->type == GGML_TYPE_F32 && x->nb[0] == sizeof(float) && x->ne[0] % kBloc == 0 &&
         ggml_nrows(x) >= kLignesDirectes;
}

}  // namespace

bool produit_q8_applicable(const ggml_tensor* w, const ggml_tensor* x) {
  return activations_acceptees(x) && w->type == GGML_TYPE_Q8_0 && w->ne[2] == 1 && w->ne[3] == 1 &&
         w->ne[0] == x->ne[0] && w->nb[0] == sizeof(BlocQ8);
}

ggml_tensor* activations_q8(ggml_context* ctx, ggml_tensor* x) {
  if (!activations_acceptees(x)) return nullptr;
  ggml_tensor* xs[1] = {x};
  return ggml_custom_4d(ctx, GGML_TYPE_I8, int64_t(Panneau::octets_ligne(x->ne[0] / kBloc)), ggml_nrows(x), 1, 1,
                        xs, 1, quantifier, GGML_N_TASKS_MAX, nullptr);
}

ggml_tensor* produit(ggml_context* ctx, ggml_tensor* w, ggml_tensor* x, ggml_tensor* b) {
  Suite s;
  s.biais = b;
  return produit(ctx, w, x, s);
}

ggml_tensor* produit(ggml_context* ctx, ggml_tensor* w, ggml_tensor* x, const Suite& suite, ggml_tensor* xq) {
  ggml_tensor* b = suite.biais;
  const bool biais_simple = b == nullptr || (b->type == GGML_TYPE_F32 && ggml_is_contiguous(b) &&
                                             ggml_nelements(b) == w->ne[1]);
  const int64_t ne[4] = {w->ne[1], x->ne[1], x->ne[2], x->ne[3]};
  ggml_tensor* r = suite.residu;
  const bool residu_simple = r == nullptr || (r->type == GGML_TYPE_F32 && r->nb[0] == sizeof(float) &&
                                              r->ne[0] == ne[0] && r->ne[1] == ne[1] && r->ne[2] == ne[2] &&
                                              r->ne[3] == ne[3]);
  if (!produit_q8_applicable(w, x) || !biais_simple || !residu_simple) {
    ggml_tensor* y = ggml_mul_mat(ctx, w, x);
    if (b) y = ggml_add(ctx, y, b);
    if (suite.silu) y = ggml_silu(ctx, y);
    if (suite.facteur != 1.0f) y = ggml_scale(ctx, y, suite.facteur);
    return r ? ggml_add(ctx, r, y) : y;
  }
  if (xq == nullptr || xq->src[0] != x) xq = activations_q8(ctx, x);
  ggml_tensor* args[5] = {w, xq, x, b, r};
  const int n_args = r ? 5 : b ? 4 : 3;
  return ggml_custom_4d(ctx, GGML_TYPE_F32, ne[0], ne[1], ne[2], ne[3], args, n_args, calculer, GGML_N_TASKS_MAX,
                        reinterpret_cast<void*>(coder_suite(suite)));
}

}  // namespace transcribe
