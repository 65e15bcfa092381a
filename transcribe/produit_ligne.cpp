#include "produit_ligne.h"

#include <immintrin.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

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

#define CIBLE_AVX2 __attribute__((target("avx2,fma,f16c")))
#define PAS_AVX2   __attribute__((target("avx2,fma,f16c"), always_inline)) static inline

// The dot-product steps of the batch kernels (produit_q8.cpp), one per level.

// AVX2: |w| · (x · sign w) by vpmaddubsw (pair sums at most 2 × 128 × 127),
// pairs of int16 into int32 by vpmaddwd: exact, on the weights as stored.
namespace avx2 {
struct Pas {
  static constexpr bool decale = false;
  PAS_AVX2 __m256i prep(__m256i w) { return _mm256_abs_epi8(w); }
  PAS_AVX2 __m256i pas(__m256i s, __m256i a, __m256i w, __m256i x) {
    const __m256i p = _mm256_maddubs_epi16(a, _mm256_sign_epi8(x, w));
    return _mm256_add_epi32(s, _mm256_madd_epi16(p, _mm256_set1_epi16(1)));
  }
};
#define CIBLE_256 CIBLE_AVX2
#include "ligne256.inc"
#undef CIBLE_256
}  // namespace avx2

// The VNNI step (w + 128 unsigned times x signed into int32) computed
// exactly with AVX2 instructions, so the VNNI layout runs on any AVX2
// machine.
namespace vnni_emule {
struct Pas {
  static constexpr bool decale = true;
  PAS_AVX2 __m256i prep(__m256i w) { return w; }
  PAS_AVX2 __m256i pas(__m256i s, __m256i /*a*/, __m256i w, __m256i x) {
    const __m256i bas = _mm256_set1_epi16(0x00FF);
    const __m256i wb = _mm256_and_si256(w, bas), wh = _mm256_srli_epi16(w, 8);
    const __m256i xb = _mm256_srai_epi16(_mm256_slli_epi16(x, 8), 8), xh = _mm256_srai_epi16(x, 8);
    return _mm256_add_epi32(s, _mm256_add_epi32(_mm256_madd_epi16(wb, xb), _mm256_madd_epi16(wh, xh)));
  }
};
#define CIBLE_256 CIBLE_AVX2
#include "ligne256.inc"
#undef CIBLE_256
}  // namespace vnni_emule

// AVX-VNNI (VEX).
namespace vnni_vex {
#define CIBLE_VEX __attribute__((target("avxvnni,avx2,fma,f16c")))
struct Pas {
  static constexpr bool decale = true;
  __attribute__((target("avxvnni,avx2,fma,f16c"), always_inline)) static inline __m256i prep(__m256i w) { return w; }
  __attribute__((target("avxvnni,avx2,fma,f16c"), always_inline)) static inline __m256i pas(__m256i s, __m256i /*a*/,
                                                                                            __m256i w, __m256i x) {
    return _mm256_dpbusd_avx_epi32(s, w, x);
  }
};
#define CIBLE_256 CIBLE_VEX
#include "ligne256.inc"
#undef CIBLE_256
}  // namespace vnni_vex

// AVX-512 VL + VNNI (EVEX) on 256-bit registers.
namespace vnni_evex {
#define CIBLE_EVEX256 __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx512vnni,avx2,fma,f16c")))
struct Pas {
  static constexpr bool decale = true;
  __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx512vnni,avx2,fma,f16c"),
                 always_inline)) static inline __m256i
  prep(__m256i w) {
    return w;
  }
  __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx512vnni,avx2,fma,f16c"),
                 always_inline)) static inline __m256i
  pas(__m256i s, __m256i /*a*/, __m256i w, __m256i x) {
    return _mm256_dpbusd_epi32(s, w, x);
  }
};
#define CIBLE_256 CIBLE_EVEX256
#include "ligne256.inc"
#undef CIBLE_256
}  // namespace vnni_evex

// The 512-bit kernel: a group is 2 registers of 16 rows; per block 8 steps
// of 2 registers. Two sets of sums (even and odd steps) for the latency of
// vpdpbusd.
#define CIBLE_512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx512dq,f16c,fma")))
CIBLE_512 void produit_512(const MatriceLigne& w, const LigneQ8& x, int64_t g0, int64_t g1, float* y) {
  const int64_t nb = w.blocs();
  const int8_t* xq = x.q.data();
  for (int64_t g = g0; g < g1; ++g) {
    const uint8_t* p = w.groupe(g);
    __m512 acc[2] = {_mm512_setzero_ps(), _mm512_setzero_ps()};
    for (int64_t b = 0; b < nb; ++b, p += MatriceLigne::kOctetsBlocGroupe) {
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

// Quantizes 32 floats with the scale max|x|/127, rounded to nearest: the
// batch kernels' bytes.
CIBLE_AVX2 void quantifier_32(const float* x, int8_t* q, float* d, int32_t* c) {
  const __m256 signe = _mm256_set1_ps(-0.0f);
  __m256 v[4];
  for (int i = 0; i < 4; ++i) v[i] = _mm256_loadu_ps(x + 8 * i);
  const __m256 a = _mm256_max_ps(_mm256_max_ps(_mm256_andnot_ps(signe, v[0]), _mm256_andnot_ps(signe, v[1])),
                                 _mm256_max_ps(_mm256_andnot_ps(signe, v[2]), _mm256_andnot_ps(signe, v[3])));
  __m128 m = _mm_max_ps(_mm256_extractf128_ps(a, 1), _mm256_castps256_ps128(a));
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  m = _mm_max_ss(m, _mm_movehdup_ps(m));
  const float amax = _mm_cvtss_f32(m);
  const __m256 id = _mm256_set1_ps(amax != 0.0f ? 127.0f / amax : 0.0f);
  __m256i e[4];
  for (int i = 0; i < 4; ++i) e[i] = _mm256_cvtps_epi32(_mm256_mul_ps(v[i], id));
  const __m256i p = _mm256_packs_epi16(_mm256_packs_epi32(e[0], e[1]), _mm256_packs_epi32(e[2], e[3]));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(q),
                      _mm256_permutevar8x32_epi32(p, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
  const __m256i t = _mm256_add_epi32(_mm256_add_epi32(e[0], e[1]), _mm256_add_epi32(e[2], e[3]));
  __m128i u = _mm_add_epi32(_mm256_extracti128_si256(t, 1), _mm256_castsi256_si128(t));
  u = _mm_add_epi32(u, _mm_shuffle_epi32(u, 0x4E));
  u = _mm_add_epi32(u, _mm_shuffle_epi32(u, 0xB1));
  *d = amax / 127.0f;
  *c = -128 * _mm_cvtsi128_si32(u);
}

// Rows per register and whether the values are stored plus 128, per kernel.
int lignes_registre(NoyauQ8 n) { return n == NoyauQ8::avx512 ? 16 : 8; }
bool decale(NoyauQ8 n) { return n != NoyauQ8::avx2; }

}  // namespace

// ---- layout ---------------------------------------------------------------------------------

MatriceLigne::~MatriceLigne() { liberer(); }

MatriceLigne::MatriceLigne(MatriceLigne&& o) noexcept { *this = std::move(o); }

MatriceLigne& MatriceLigne::operator=(MatriceLigne&& o) noexcept {
  if (this != &o) {
    liberer();
    noyau_ = o.noyau_;
    K_ = o.K_;
    N_ = o.N_;
    nb_ = o.nb_;
    groupes_ = o.groupes_;
    valeurs_ = o.valeurs_;
    octets_ = o.octets_;
    o.valeurs_ = nullptr;
    o.octets_ = 0;
  }
  return *this;
}

void MatriceLigne::liberer() {
  std::free(valeurs_);
  valeurs_ = nullptr;
  octets_ = 0;
}

bool MatriceLigne::ranger(const void* blocs, int64_t K, int64_t N, const std::vector<int32_t>* ordre) {
  liberer();
  const NoyauQ8 n = noyau_q8();
  if (n == NoyauQ8::ggml || blocs == nullptr || K < 32 || K % 32 != 0 || N < 1 ||
      (ordre != nullptr && int64_t(ordre->size()) != N))
    return false;
  noyau_ = n;
  K_ = K;
  N_ = N;
  nb_ = K / 32;
  groupes_ = (N + kGroupe - 1) / kGroupe;
  octets_ = size_t(groupes_) * octets_groupe();
  valeurs_ = static_cast<uint8_t*>(std::aligned_alloc(64, (octets_ + 63) / 64 * 64));
  if (valeurs_ == nullptr) return false;
  const int R = lignes_registre(n);
  const uint32_t plus = decale(n) ? 0x80808080u : 0u;
  const auto* source = static_cast<const BlocQ8*>(blocs);
  for (int64_t g = 0; g < groupes_; ++g) {
    const BlocQ8* ligne[kGroupe];
    for (int64_t r = 0; r < kGroupe; ++r) {
      const int64_t lr = g * kGroupe + r;
      const int64_t sr = lr >= N ? -1 : ordre ? (*ordre)[size_t(lr)] : lr;
      ligne[r] = sr >= 0 ? source + size_t(sr) * size_t(nb_) : nullptr;
    }
    for (int64_t b = 0; b < nb_; ++b) {
      uint8_t* o = valeurs_ + size_t(g) * octets_groupe() + size_t(b) * kOctetsBlocGroupe;
      // Step k: the registers of the group in turn, lane l of register j
      // holding values 4k to 4k+3 of row R·j + l.
      for (int k = 0; k < 8; ++k)
        for (int r = 0; r < kGroupe; ++r) {
          uint32_t q = 0;
          if (ligne[r]) std::memcpy(&q, ligne[r][b].qs + 4 * k, sizeof q);
          q ^= plus;
          const int j = r / R, l = r % R;
          std::memcpy(o + size_t(k) * kGroupe * 4 + size_t(j) * size_t(R) * 4 + size_t(l) * 4, &q, sizeof q);
        }
      auto* e = reinterpret_cast<uint16_t*>(o + kGroupe * 32);
      for (int r = 0; r < kGroupe; ++r) e[r] = ligne[r] ? ligne[r][b].d : uint16_t(0);
    }
  }
  return true;
}

// ---- the activation row ---------------------------------------------------------------------

void LigneQ8::dimensionner(int64_t K) {
  nb = K / 32;
  q.assign(size_t(K), 0);
  d.assign(size_t(nb), 0.0f);
  c.assign(size_t(nb), 0);
}

void LigneQ8::quantifier(const float* x) {
  for (int64_t b = 0; b < nb; ++b) quantifier_bloc(x + b * 32, b);
}

void LigneQ8::quantifier_bloc(const float* x32, int64_t b) {
  quantifier_32(x32, q.data() + b * 32, d.data() + b, c.data() + b);
}

// ---- products -------------------------------------------------------------------------------

void produit_ligne(const MatriceLigne& w, const LigneQ8& x, int64_t g0, int64_t g1, float* y) {
  switch (w.noyau()) {
    case NoyauQ8::avx2: return avx2::produit(w, x, g0, g1, y);
    case NoyauQ8::vnni256_emule: return vnni_emule::produit(w, x, g0, g1, y);
    case NoyauQ8::vnni256_vex: return vnni_vex::produit(w, x, g0, g1, y);
    case NoyauQ8::vnni256_evex: return vnni_evex::produit(w, x, g0, g1, y);
    case NoyauQ8::avx512: return produit_512(w, x, g0, g1, y);
    case NoyauQ8::ggml: break;
  }
}

// ---- the team -------------------------------------------------------------------------------

namespace {

// How long an idle worker spins for the next job before it sleeps.
constexpr int64_t kAttenteActiveNs = 100'000;

int64_t horloge_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

EquipeLigne::EquipeLigne(int n) {
  for (int i = 1; i < n; ++i) fils_.emplace_back([this] { travailler(); });
}

EquipeLigne::~EquipeLigne() {
  fin_.store(true);
  // A new epoch wakes the sleepers; they see the end.
  billet_.fetch_add(uint64_t(1) << 32);
  reveiller();
  for (std::thread& t : fils_) t.join();
}

// A sleeper checks the epoch under the lock before it waits: taking the lock
// here, after the epoch changed, means it either saw the change or waits
// already and gets the notification.
void EquipeLigne::reveiller() {
  { const std::lock_guard<std::mutex> verrou(garde_); }
  reveil_.notify_all();
}

int64_t EquipeLigne::prendre(uint32_t epoque) {
  uint64_t b = billet_.load(std::memory_order_acquire);
  // An odd epoch is a job being set up.
  if (epoque % 2 != 0 || uint32_t(b >> 32) != epoque) return 0;
  // Read after the epoch: the job's, or a later one's, in which case no unit
  // of this epoch is left to take.
  const Tache tache = tache_.load(std::memory_order_acquire);
  void* contexte = contexte_.load(std::memory_order_acquire);
  const int64_t unites = unites_.load(std::memory_order_acquire);
  int64_t faites = 0;
  while (true) {
    if (uint32_t(b >> 32) != epoque || int64_t(b & 0xFFFFFFFFu) >= unites) break;
    // Taken only while the job is still this epoch's.
    if (!billet_.compare_exchange_weak(b, b + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
    tache(contexte, int64_t(b & 0xFFFFFFFFu));
    ++faites;
    faites_.fetch_add(1, std::memory_order_release);
    b = billet_.load(std::memory_order_acquire);
  }
  return faites;
}

void EquipeLigne::travailler() {
  // The epoch when the team was made (a worker may start after the first
  // jobs, or after the end).
  uint32_t vue = 0;
  while (true) {
    uint64_t b = billet_.load(std::memory_order_acquire);
    if (uint32_t(b >> 32) == vue) {
      const int64_t debut = horloge_ns();
      int tours = 0;
      while (uint32_t((b = billet_.load(std::memory_order_acquire)) >> 32) == vue) {
        _mm_pause();
        if (++tours % 64 == 0 && horloge_ns() - debut > kAttenteActiveNs) {
          std::unique_lock<std::mutex> verrou(garde_);
          endormis_.fetch_add(1);
          reveil_.wait(verrou, [&] { return uint32_t(billet_.load() >> 32) != vue; });
          endormis_.fetch_sub(1);
          break;
        }
      }
      continue;
    }
    if (fin_.load()) return;
    vue = uint32_t(b >> 32);
    prendre(vue);
  }
}

void EquipeLigne::executer(Tache tache, void* contexte, int64_t unites, bool seul) {
  if (unites <= 0) return;
  if (seul || fils_.empty()) {
    for (int64_t u = 0; u < unites; ++u) tache(contexte, u);
    return;
  }
  // The last job is closed (an odd epoch) before its description changes: a
  // worker that read the new description cannot take a unit of the old job.
  const uint32_t fermee = uint32_t(billet_.load(std::memory_order_relaxed) >> 32) + 1;
  billet_.store(uint64_t(fermee) << 32, std::memory_order_seq_cst);
  tache_.store(tache, std::memory_order_release);
  contexte_.store(contexte, std::memory_order_release);
  unites_.store(unites, std::memory_order_release);
  faites_.store(0, std::memory_order_relaxed);
  const uint32_t epoque = fermee + 1;
  billet_.store(uint64_t(epoque) << 32, std::memory_order_seq_cst);
  if (endormis_.load(std::memory_order_seq_cst) > 0) reveiller();
  prendre(epoque);
  while (faites_.load(std::memory_order_acquire) < unites) _mm_pause();
}

}  // namespace transcribe
