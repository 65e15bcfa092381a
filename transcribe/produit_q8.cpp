#include "produit_q8.h"

#include <cpuid.h>
#include <immintrin.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>

#include "backend.h"
#include "exp_avx512.h"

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
struct BlocQ8 {
  uint16_t d;
  int8_t qs[32];
};
static_assert(sizeof(BlocQ8) == 34, "Q8_0 block layout");

constexpr int64_t kBloc = 32;
// Weight rows per panel: one per 32-bit lane of a 512-bit register.
constexpr int64_t kLignes = 16;
// One block of a panel: 8 steps of 4 values for each of its 16 rows.
constexpr int64_t kOctetsBloc = kLignes * kBloc;
// The output tile: MR activation rows × NV panels (16 weight rows each),
// MR·NV integer sums and as many float accumulators in registers.
constexpr int kMR = 4;
constexpr int kNV = 2;
// Bytes of quantized activations a thread's unit of work goes through, so
// they stay in L2 while its few panels of weights are reused from L1 / L2.
constexpr size_t kOctetsBlocLignes = 96 * 1024;
constexpr uint32_t kMarque = 0x52385150u;  // "PQ8R"

#define CIBLE_Q8 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx512dq,f16c,fma")))

}  // namespace

// A weight matrix laid out for the kernel. Panel p holds rows 16p to 16p+15
// (rows past N are zeros); per block, 8 steps of 64 bytes, lane l of step s
// holding values 4s to 4s+3 of the block for row 16p+l, each plus 128 (the
// unsigned operand of the dot product). The scales, F16 as stored, 16 per
// panel and block, in their own array.
struct PoidsQ8 {
  uint32_t marque = kMarque;
  int64_t K = 0, N = 0, nb = 0, panneaux = 0;
  uint8_t* valeurs = nullptr;
  uint16_t* echelles = nullptr;
  size_t octets = 0;
  const uint8_t* panneau(int64_t p) const { return valeurs + size_t(p * nb) * kOctetsBloc; }
  const uint16_t* echelles_panneau(int64_t p) const { return echelles + size_t(p * nb) * kLignes; }
};

namespace {

const PoidsQ8* poids_de(const ggml_tensor* w) {
  const auto* p = static_cast<const PoidsQ8*>(w->extra);
  return p != nullptr && p->marque == kMarque ? p : nullptr;
}

// Quantized activation rows: K signed values, then per block the scale
// (float, max|x|/127) and the shift correction −128·Σq, which starts each
// block's integer sum: Σ(w+128)·q − 128·Σq = Σw·q exactly.
struct Lignes {
  int64_t nb = 0;
  size_t pas = 0;
  uint8_t* base = nullptr;
  static size_t octets_ligne(int64_t n_blocs) {
    return (size_t(n_blocs) * (kBloc + 2 * sizeof(float)) + 63) / 64 * 64;
  }
  void poser(uint8_t* memoire, int64_t n_blocs) {
    nb = n_blocs;
    pas = octets_ligne(nb);
    base = memoire;
  }
  int8_t* valeurs(int64_t r) const { return reinterpret_cast<int8_t*>(base + size_t(r) * pas); }
  float* echelles(int64_t r) const { return reinterpret_cast<float*>(base + size_t(r) * pas + size_t(nb) * kBloc); }
  int32_t* corrections(int64_t r) const { return reinterpret_cast<int32_t*>(echelles(r) + nb); }
};

// Quantizes row r of K floats (K a multiple of 32) in blocks of 32 with the
// scale max|x|/127, rounded to nearest, as ggml's activation quantizer.
CIBLE_Q8 void quantifier_ligne(const float* x, const Lignes& l, int64_t r) {
  const __m512 signe = _mm512_set1_ps(-0.0f);
  int8_t* q = l.valeurs(r);
  float* d = l.echelles(r);
  int32_t* c = l.corrections(r);
  for (int64_t b = 0; b < l.nb; ++b) {
    const __m512 v0 = _mm512_loadu_ps(x + b * kBloc);
    const __m512 v1 = _mm512_loadu_ps(x + b * kBloc + 16);
    const __m512 a = _mm512_max_ps(_mm512_andnot_ps(signe, v0), _mm512_andnot_ps(signe, v1));
    const float amax = _mm512_reduce_max_ps(a);
    const __m512 id = _mm512_set1_ps(amax != 0.0f ? 127.0f / amax : 0.0f);
    const __m512i i0 = _mm512_cvtps_epi32(_mm512_mul_ps(v0, id));
    const __m512i i1 = _mm512_cvtps_epi32(_mm512_mul_ps(v1, id));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + b * kBloc), _mm512_cvtepi32_epi8(i0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + b * kBloc + 16), _mm512_cvtepi32_epi8(i1));
    d[b] = amax / 127.0f;
    c[b] = -128 * _mm512_reduce_add_epi32(_mm512_add_epi32(i0, i1));
  }
}

// Lays out panel p of a Q8_0 matrix (rows of `pas` bytes). Per block, the
// 16 rows' values are a 16 × 8 table of 4-byte groups: register r holds rows
// r and r + 8, and an 8 × 8 transposition in each half gives step s of all
// 16 rows in lane order.
CIBLE_Q8 void ranger_panneau(const uint8_t* source, size_t pas, int64_t N, const PoidsQ8& w, int64_t p) {
  static const int8_t zeros[32] = {};
  const int64_t premiere = p * kLignes;
  const int lignes = int(std::min<int64_t>(kLignes, N - premiere));
  auto* v = const_cast<uint8_t*>(w.panneau(p));
  auto* e = const_cast<uint16_t*>(w.echelles_panneau(p));
  const BlocQ8* ligne[kLignes];
  for (int l = 0; l < kLignes; ++l)
    ligne[l] = l < lignes ? reinterpret_cast<const BlocQ8*>(source + size_t(premiere + l) * pas) : nullptr;
  const __m512i decalage = _mm512_set1_epi8(static_cast<char>(0x80));
  const __m512i bas = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
  const __m512i haut = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
  for (int64_t b = 0; b < w.nb; ++b) {
    __m512i z[8];
    for (int r = 0; r < 8; ++r) {
      const int8_t* a = ligne[r] ? ligne[r][b].qs : zeros;
      const int8_t* c = ligne[r + 8] ? ligne[r + 8][b].qs : zeros;
      z[r] = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a))),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)), 1);
    }
    __m512i t[8], u[8];
    for (int r = 0; r < 8; r += 2) {
      t[r] = _mm512_unpacklo_epi32(z[r], z[r + 1]);
      t[r + 1] = _mm512_unpackhi_epi32(z[r], z[r + 1]);
    }
    for (int r = 0; r < 8; r += 4) {
      u[r] = _mm512_unpacklo_epi64(t[r], t[r + 2]);
      u[r + 1] = _mm512_unpackhi_epi64(t[r], t[r + 2]);
      u[r + 2] = _mm512_unpacklo_epi64(t[r + 1], t[r + 3]);
      u[r + 3] = _mm512_unpackhi_epi64(t[r + 1], t[r + 3]);
    }
    uint8_t* o = v + b * kOctetsBloc;
    for (int s = 0; s < 4; ++s) {
      _mm512_store_si512(o + s * 64, _mm512_xor_si512(_mm512_permutex2var_epi64(u[s], bas, u[s + 4]), decalage));
      _mm512_store_si512(o + (s + 4) * 64,
                         _mm512_xor_si512(_mm512_permutex2var_epi64(u[s], haut, u[s + 4]), decalage));
    }
    for (int l = 0; l < kLignes; ++l) e[b * kLignes + l] = ligne[l] ? ligne[l][b].d : uint16_t(0);
  }
}

// What a tile writes: its output rows and what follows the product.
struct Fin {
  const float* biais = nullptr;
  bool silu = false;
  float facteur = 1.0f;
  int64_t N = 0;
};

CIBLE_Q8 inline void ecrire(__m512 v, float* y, const float* residu, int64_t n0, const Fin& f) {
  const int64_t reste = f.N - n0;
  const __mmask16 m = reste >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << reste) - 1u);
  if (f.biais) v = _mm512_add_ps(v, _mm512_maskz_loadu_ps(m, f.biais + n0));
  if (f.silu) v = _mm512_div_ps(v, _mm512_add_ps(_mm512_set1_ps(1.0f), exp_avx512(_mm512_sub_ps(_mm512_setzero_ps(), v))));
  if (f.facteur != 1.0f) v = _mm512_mul_ps(v, _mm512_set1_ps(f.facteur));
  if (residu) v = _mm512_add_ps(v, _mm512_maskz_loadu_ps(m, residu + n0));
  _mm512_mask_storeu_ps(y + n0, m, v);
}

// An MR × (16·NV) tile of the output over all of K. Per block: the integer
// sums of MR rows × 16·NV weight rows, started at the rows' corrections,
// 8 dot products each; then one conversion and one multiply-add by the two
// scales per register.
template <int MR, int NV>
CIBLE_Q8 void tuile(const Lignes& xa, int64_t i0, const PoidsQ8& w, int64_t p0, float* const* y,
                    const float* const* residu, const Fin& f) {
  __m512 acc[MR][NV];
  for (int i = 0; i < MR; ++i)
    for (int j = 0; j < NV; ++j) acc[i][j] = _mm512_setzero_ps();
  const uint8_t* wv[NV];
  const uint16_t* ws[NV];
  for (int j = 0; j < NV; ++j) wv[j] = w.panneau(p0 + j), ws[j] = w.echelles_panneau(p0 + j);
  const int8_t* xv[MR];
  const float* xd[MR];
  const int32_t* xc[MR];
  for (int i = 0; i < MR; ++i) xv[i] = xa.valeurs(i0 + i), xd[i] = xa.echelles(i0 + i), xc[i] = xa.corrections(i0 + i);
  for (int64_t b = 0; b < w.nb; ++b) {
    __m512i s[MR][NV];
    for (int i = 0; i < MR; ++i) {
      const __m512i c = _mm512_set1_epi32(xc[i][b]);
      for (int j = 0; j < NV; ++j) s[i][j] = c;
    }
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      __m512i wk[NV];
      for (int j = 0; j < NV; ++j) wk[j] = _mm512_load_si512(wv[j] + (b * 8 + k) * 64);
      for (int i = 0; i < MR; ++i) {
        int32_t q4;
        std::memcpy(&q4, xv[i] + b * kBloc + 4 * k, sizeof q4);
        const __m512i xb = _mm512_set1_epi32(q4);
        for (int j = 0; j < NV; ++j) s[i][j] = _mm512_dpbusd_epi32(s[i][j], wk[j], xb);
      }
    }
    for (int j = 0; j < NV; ++j) {
      const __m512 sw = _mm512_cvtph_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(ws[j] + b * kLignes)));
      for (int i = 0; i < MR; ++i)
        acc[i][j] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(s[i][j]), _mm512_mul_ps(sw, _mm512_set1_ps(xd[i][b])),
                                    acc[i][j]);
    }
  }
  for (int i = 0; i < MR; ++i)
    for (int j = 0; j < NV; ++j) ecrire(acc[i][j], y[i], residu[i], (p0 + j) * kLignes, f);
}

// Partial tiles at the edges: the tile sizes below the full one.
template <int MR, int NV>
CIBLE_Q8 void tuile_n(int nv, const Lignes& xa, int64_t i0, const PoidsQ8& w, int64_t p0, float* const* y,
                      const float* const* residu, const Fin& f) {
  if constexpr (NV > 1) {
    if (nv < NV) return tuile_n<MR, NV - 1>(nv, xa, i0, w, p0, y, residu, f);
  }
  tuile<MR, NV>(xa, i0, w, p0, y, residu, f);
}

template <int MR>
CIBLE_Q8 void tuile_mn(int mr, int nv, const Lignes& xa, int64_t i0, const PoidsQ8& w, int64_t p0, float* const* y,
                       const float* const* residu, const Fin& f) {
  if constexpr (MR > 1) {
    if (mr < MR) return tuile_mn<MR - 1>(mr, nv, xa, i0, w, p0, y, residu, f);
  }
  tuile_n<MR, kNV>(nv, xa, i0, w, p0, y, residu, f);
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
  Lignes xa;
  xa.poser(static_cast<uint8_t*>(dst->data), x->ne[0] / kBloc);
  for (int64_t r = R * ith / nth; r < R * (ith + 1) / nth; ++r)
    quantifier_ligne(reinterpret_cast<const float*>(ligne_tenseur(x, r)), xa, r);
}

thread_local AttentesProduits* t_releve = nullptr;

int64_t maintenant_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The state of one product node, in its graph's context: the next unit of
// work to hand out, and the threads' finishing times. The last thread to
// finish reports the wait and sets everything back for the next compute.
struct alignas(64) EtatProduit {
  std::atomic<int64_t> suivant{0};
  alignas(64) std::atomic<int32_t> sortis{0};
  std::atomic<int64_t> premiere{std::numeric_limits<int64_t>::max()};
  std::atomic<int64_t> derniere{0};
  AttentesProduits* releve = nullptr;
  bool silu = false;
  float facteur = 1.0f;
};

void finir(EtatProduit& e, int nth) {
  const int64_t t = maintenant_ns();
  int64_t v = e.premiere.load(std::memory_order_relaxed);
  while (t < v && !e.premiere.compare_exchange_weak(v, t, std::memory_order_relaxed)) {
  }
  v = e.derniere.load(std::memory_order_relaxed);
  while (t > v && !e.derniere.compare_exchange_weak(v, t, std::memory_order_relaxed)) {
  }
  if (e.sortis.fetch_add(1, std::memory_order_acq_rel) + 1 < nth) return;
  if (e.releve && nth > 1) {
    e.releve->attente_ns.fetch_add(e.derniere.load(std::memory_order_relaxed) -
                                       e.premiere.load(std::memory_order_relaxed),
                                   std::memory_order_relaxed);
    e.releve->noeuds.fetch_add(1, std::memory_order_relaxed);
  }
  e.premiere.store(std::numeric_limits<int64_t>::max(), std::memory_order_relaxed);
  e.derniere.store(0, std::memory_order_relaxed);
  e.suivant.store(0, std::memory_order_relaxed);
  e.sortis.store(0, std::memory_order_release);
}

// Second node: the products. The work is cut into units of a block of
// activation rows (kept in L2) × kNV panels, handed out to the threads as
// they come; every output value is computed by one tile in a fixed order,
// so the result does not depend on the thread count or on who took what.
CIBLE_Q8 void calculer(ggml_tensor* dst, int /*ith*/, int nth, void* userdata) {
  auto& e = *static_cast<EtatProduit*>(userdata);
  const PoidsQ8& w = *poids_de(dst->src[0]);
  const ggml_tensor* xt = dst->src[1];
  const ggml_tensor* x = dst->src[2];
  const ggml_tensor* residu = dst->src[4];
  Fin f;
  f.biais = dst->src[3] ? static_cast<const float*>(dst->src[3]->data) : nullptr;
  f.silu = e.silu;
  f.facteur = e.facteur;
  f.N = w.N;
  const int64_t R = x->ne[1] * x->ne[2] * x->ne[3];
  Lignes xa;
  xa.poser(static_cast<uint8_t*>(xt->data), w.nb);
  const int64_t groupes = (w.panneaux + kNV - 1) / kNV;
  const int64_t bloc_lignes = std::max<int64_t>(kMR, int64_t(kOctetsBlocLignes / xa.pas) / kMR * kMR);
  const int64_t blocs_lignes = (R + bloc_lignes - 1) / bloc_lignes;
  const int64_t unites = groupes * blocs_lignes;
  auto* y0 = static_cast<char*>(dst->data);
  const size_t y_ligne = size_t(w.N) * sizeof(float);

  for (int64_t u = e.suivant.fetch_add(1, std::memory_order_relaxed); u < unites;
       u = e.suivant.fetch_add(1, std::memory_order_relaxed)) {
    const int64_t rb = (u / groupes) * bloc_lignes, rb_fin = std::min(R, rb + bloc_lignes);
    const int64_t p0 = (u % groupes) * kNV;
    const int nv = int(std::min<int64_t>(kNV, w.panneaux - p0));
    for (int64_t r = rb; r < rb_fin; r += kMR) {
      const int mr = int(std::min<int64_t>(kMR, rb_fin - r));
      float* y[kMR];
      const float* res[kMR];
      for (int i = 0; i < mr; ++i) {
        y[i] = reinterpret_cast<float*>(y0 + size_t(r + i) * y_ligne);
        res[i] = residu ? reinterpret_cast<const float*>(ligne_tenseur(residu, r + i)) : nullptr;
      }
      tuile_mn<kMR>(mr, nv, xa, r, w, p0, y, res, f);
    }
  }
  finir(e, nth);
}

// Whether the CPU has the kernel's instructions and the system saves the
// 512-bit registers (XCR0: SSE, AVX, opmask and both halves of ZMM). Read
// with cpuid, which GCC and clang both offer: clang 14 does not know every
// feature name of __builtin_cpu_supports.
bool cpu_avx512_vnni() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool osxsave = (c >> 27) & 1u, fma = (c >> 12) & 1u, f16c = (c >> 29) & 1u;
  if (!osxsave || !fma || !f16c) return false;
  unsigned xlo = 0, xhi = 0;
  __asm__ volatile("xgetbv" : "=a"(xlo), "=d"(xhi) : "c"(0u));
  if ((xlo & 0xE6u) != 0xE6u) return false;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  const bool f = (b >> 16) & 1u, dq = (b >> 17) & 1u, bw = (b >> 30) & 1u, vl = (b >> 31) & 1u;
  const bool vnni = (c >> 11) & 1u;
  return f && dq && bw && vl && vnni;
}

}  // namespace

// ---- weights laid out at load ------------------------------------------------------

PoidsRanges::PoidsRanges() = default;

PoidsRanges::~PoidsRanges() {
  for (const Zone& z : zones_) munmap(z.base, z.taille);
}

uint8_t* PoidsRanges::prendre(size_t octets) {
  constexpr size_t kPage = size_t(2) << 20, kZone = size_t(64) << 20;
  octets = (octets + 63) / 64 * 64;
  const std::lock_guard<std::mutex> verrou(garde_);
  if (zones_.empty() || zones_.back().taille - zones_.back().prise < octets) {
    // One huge page more than asked, to start on a huge-page boundary; only
    // the pages touched become resident.
    const size_t taille = std::max(kZone, (octets + kPage - 1) / kPage * kPage) + kPage;
    void* base = mmap(nullptr, taille, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    Zone z;
    z.base = base;
    z.taille = taille;
    z.debut = (kPage - reinterpret_cast<uintptr_t>(base) % kPage) % kPage;
    z.prise = z.debut;
    madvise(static_cast<uint8_t*>(base) + z.debut, taille - z.debut, MADV_HUGEPAGE);
    zones_.push_back(z);
  }
  Zone& z = zones_.back();
  uint8_t* p = static_cast<uint8_t*>(z.base) + z.prise;
  z.prise += octets;
  return p;
}

size_t PoidsRanges::octets() const {
  const std::lock_guard<std::mutex> verrou(const_cast<std::mutex&>(garde_));
  size_t n = 0;
  for (const auto& p : poids_) n += p->octets;
  return n;
}

bool PoidsRanges::ranger(ggml_tensor* w, bool rendre) {
  if (!produit_q8_actif() || w == nullptr || w->type != GGML_TYPE_Q8_0 || w->data == nullptr ||
      w->ne[2] != 1 || w->ne[3] != 1 || w->ne[0] % kBloc != 0 || w->nb[0] != sizeof(BlocQ8) ||
      w->nb[1] != size_t(w->ne[0] / kBloc) * sizeof(BlocQ8) || poids_de(w) != nullptr)
    return false;
  auto p = std::make_unique<PoidsQ8>();
  p->K = w->ne[0];
  p->N = w->ne[1];
  p->nb = p->K / kBloc;
  p->panneaux = (p->N + kLignes - 1) / kLignes;
  const size_t valeurs = size_t(p->panneaux * p->nb) * kOctetsBloc;
  const size_t echelles = size_t(p->panneaux * p->nb) * kLignes * sizeof(uint16_t);
  p->octets = valeurs + echelles;
  p->valeurs = prendre(p->octets);
  if (p->valeurs == nullptr) return false;
  p->echelles = reinterpret_cast<uint16_t*>(p->valeurs + valeurs);

  const auto* source = static_cast<const uint8_t*>(w->data);
  const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
#ifdef MADV_POPULATE_READ
  if (rendre) {
    // A mapped tensor's pages in one call rather than a fault each.
    const auto a = reinterpret_cast<uintptr_t>(source) / page * page;
    madvise(reinterpret_cast<void*>(a), reinterpret_cast<uintptr_t>(source) + ggml_nbytes(w) - a,
            MADV_POPULATE_READ);
  }
#endif
  for (int64_t q = 0; q < p->panneaux; ++q) ranger_panneau(source, w->nb[1], p->N, *p, q);
  if (rendre) {
    // Only whole pages inside the tensor: a page shared with a neighbour is
    // left as it is.
    const auto debut = (reinterpret_cast<uintptr_t>(source) + page - 1) / page * page;
    const auto fin = (reinterpret_cast<uintptr_t>(source) + ggml_nbytes(w)) / page * page;
    if (fin > debut) madvise(reinterpret_cast<void*>(debut), fin - debut, MADV_DONTNEED);
  }
  const std::lock_guard<std::mutex> verrou(garde_);
  w->extra = p.get();
  poids_.push_back(std::move(p));
  return true;
}

bool poids_ranges(const ggml_tensor* w) { return w != nullptr && produit_q8_cpu() && poids_de(w) != nullptr; }

MesureAttentes::MesureAttentes(AttentesProduits* releve) : avant_(t_releve) { t_releve = releve; }
MesureAttentes::~MesureAttentes() { t_releve = avant_; }

bool produit_q8_cpu() {
  static const bool oui = cpu_avx512_vnni();
  return oui;
}

bool produit_q8_actif() { return produit_q8_cpu() && !env_flag("TRANSCRIBE_PRODUIT_GGML"); }

namespace {

// Activations the kernel can quantize: F32 rows of whole blocks, values adjacent.
bool activations_acceptees(const ggml_tensor* x) {
  return produit_q8_actif() && x->type == GGML_TYPE_F32 && x->nb[0] == sizeof(float) && x->ne[0] % kBloc == 0;
}

}  // namespace

bool produit_q8_applicable(const ggml_tensor* w, const ggml_tensor* x) {
  return activations_acceptees(x) && poids_ranges(w) && w->ne[0] == x->ne[0];
}

ggml_tensor* activations_q8(ggml_context* ctx, ggml_tensor* x) {
  if (!activations_acceptees(x)) return nullptr;
  ggml_tensor* xs[1] = {x};
  return ggml_custom_4d(ctx, GGML_TYPE_I8, int64_t(Lignes::octets_ligne(x->ne[0] / kBloc)), ggml_nrows(x), 1, 1, xs,
                        1, quantifier, GGML_N_TASKS_MAX, nullptr);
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
  // The node's state lives in the context with the graph's descriptions.
  void* place = ggml_new_buffer(ctx, sizeof(EtatProduit) + 64);
  auto* etat = new (reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(place) + 63) & ~uintptr_t(63))) EtatProduit;
  etat->releve = t_releve;
  etat->silu = suite.silu;
  etat->facteur = suite.facteur;
  ggml_tensor* args[5] = {w, xq, x, b, r};
  const int n_args = r ? 5 : b ? 4 : 3;
  return ggml_custom_4d(ctx, GGML_TYPE_F32, ne[0], ne[1], ne[2], ne[3], args, n_args, calculer, GGML_N_TASKS_MAX,
                        etat);
}

}  // namespace transcribe
