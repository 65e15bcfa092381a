// One-row Q8_0 products over weights laid out for them, and the team that
// shares a step's units. Operands whose every sum is exact in floats show
// that each block's integer dot product is the stored Q8_0 one, for every
// kernel this processor can run (the 256-bit VNNI one at least through its
// step computed with AVX2 instructions), with rows in a given order, a
// partial last group and blocks at the extremes of the stored values.
#include "produit_ligne.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ggml.h"

namespace {

using transcribe::NoyauQ8;

std::vector<NoyauQ8> noyaux() {
  std::vector<NoyauQ8> v;
  for (NoyauQ8 n :
       {NoyauQ8::avx2, NoyauQ8::vnni256_emule, NoyauQ8::vnni256_vex, NoyauQ8::vnni256_evex, NoyauQ8::avx512})
    if (transcribe::noyau_q8_executable(n)) v.push_back(n);
  return v;
}

TEST(ProduitLigne, BlockIntegerSumsAreTheStoredOnes) {
  if (noyaux().empty()) GTEST_SKIP() << "no AVX2 on this CPU";
  struct Forme {
    int64_t K, N;
    bool ordre;  // rows laid out in another order
  };
  for (NoyauQ8 noyau : noyaux())
    for (const Forme& f : {Forme{32, 32, false}, Forme{96, 17, false}, Forme{256, 70, true}, Forme{320, 45, true}}) {
      SCOPED_TRACE(std::string(transcribe::nom_noyau_q8(noyau)) + " K=" + std::to_string(f.K) +
                   " N=" + std::to_string(f.N) + (f.ordre ? " ordered" : ""));
      const transcribe::NoyauQ8Impose impose(noyau);
      const int64_t nb = f.K / 32;
      uint32_t s = 5u;
      auto next = [&s](int n) {  // 0 .. n-1
        s = s * 1664525u + 1013904223u;
        return int((s >> 8) % uint32_t(n));
      };
      // Weight blocks: values −15 to 15 with one at ±127, scales 2^−6 or
      // 2^−5; the first block of two rows at −128 and 127 (the extremes a
      // file can store) against activations all at 127: byte pair sums reach
      // 2 × 128 × 127, where a step that saturates would show.
      std::vector<uint8_t> blocs(size_t(f.N * nb * 34));
      std::vector<int> wq(size_t(f.K * f.N));
      std::vector<double> wd(size_t(nb * f.N));
      for (int64_t n = 0; n < f.N; ++n)
        for (int64_t b = 0; b < nb; ++b) {
          const double d = std::ldexp(1.0, -6 + next(2));
          wd[size_t(n * nb + b)] = d;
          uint8_t* bloc = blocs.data() + (n * nb + b) * 34;
          const uint16_t h = ggml_fp32_to_fp16(float(d));
          std::memcpy(bloc, &h, 2);
          for (int k = 0; k < 32; ++k) {
            int v = next(31) - 15;
            if (k == int(n % 32)) v = (n % 2) ? 127 : -127;
            if (b == 0 && n < 2) v = n == 0 ? -128 : 127;
            wq[size_t(n * f.K + b * 32 + k)] = v;
            bloc[2 + k] = uint8_t(int8_t(v));
          }
        }
      // The activation row: one value at ±127·2^e per block fixes its scale
      // 2^e, the others small multiples of it, so the quantized values are
      // exact; the first block all at 127.
      std::vector<int> xq(size_t(f.K));
      std::vector<double> xd(static_cast<size_t>(nb));
      std::vector<float> x(size_t(f.K));
      for (int64_t b = 0; b < nb; ++b) {
        const double d = std::ldexp(1.0, -2 + next(2));
        xd[size_t(b)] = d;
        const int fort = next(32);
        for (int k = 0; k < 32; ++k) {
          int v = k == fort ? (next(2) ? 127 : -127) : next(15) - 7;
          if (b == 0) v = 127;
          xq[size_t(b * 32 + k)] = v;
          x[size_t(b * 32 + k)] = float(v * d);
        }
      }
      std::vector<int32_t> ordre(size_t(f.N));
      for (int64_t r = 0; r < f.N; ++r) ordre[size_t(r)] = int32_t(f.ordre ? (r * 7 + 3) % f.N : r);
      transcribe::MatriceLigne w;
      ASSERT_TRUE(w.ranger(blocs.data(), f.K, f.N, f.ordre ? &ordre : nullptr));
      ASSERT_TRUE(w.utilisable());
      EXPECT_EQ(w.groupes(), (f.N + 31) / 32);
      transcribe::LigneQ8 xl;
      xl.dimensionner(f.K);
      xl.quantifier(x.data());
      // All groups at once, then one at a time into a fresh buffer.
      for (const bool un_par_un : {false, true}) {
        std::vector<float> y(size_t(w.sorties()), -1.0f);
        if (un_par_un) {
          for (int64_t g = 0; g < w.groupes(); ++g) transcribe::produit_ligne(w, xl, g, g + 1, y.data());
        } else {
          transcribe::produit_ligne(w, xl, 0, w.groupes(), y.data());
        }
        for (int64_t r = 0; r < w.sorties(); ++r) {
          double exact = 0.0;
          if (r < f.N) {
            const int64_t n = ordre[size_t(r)];
            for (int64_t b = 0; b < nb; ++b) {
              int64_t somme = 0;
              for (int k = 0; k < 32; ++k) somme += int64_t(wq[size_t(n * f.K + b * 32 + k)]) * xq[size_t(b * 32 + k)];
              exact += double(somme) * wd[size_t(n * nb + b)] * xd[size_t(b)];
            }
          }
          ASSERT_EQ(double(y[size_t(r)]), exact) << "row " << r;
        }
      }
      // A layout made for another kernel is not used by this one.
      if (noyau != NoyauQ8::avx2) {
        const transcribe::NoyauQ8Impose autre(NoyauQ8::avx2);
        EXPECT_FALSE(w.utilisable());
      }
    }
}

TEST(ProduitLigne, RefusesWhatItCannotLayOut) {
  const std::vector<uint8_t> blocs(34 * 4, 0);
  transcribe::MatriceLigne w;
  EXPECT_FALSE(w.ranger(blocs.data(), 48, 2));  // rows of partial blocks
  EXPECT_FALSE(w.ranger(nullptr, 32, 4));
  const std::vector<int32_t> court(3, 0);
  EXPECT_FALSE(w.ranger(blocs.data(), 32, 4, &court));
  {
    const transcribe::NoyauQ8Impose ggml(NoyauQ8::ggml);
    EXPECT_FALSE(w.ranger(blocs.data(), 32, 4));
  }
  EXPECT_FALSE(w.pret());
}

// Every unit of every job runs exactly once, whatever the team's size, the
// jobs' sizes (none, fewer units than threads, many) and the calling thread
// alone; jobs follow each other at once, as a decoder's steps do, and after
// the workers have gone to sleep.
TEST(EquipeLigne, EachUnitOnceInEveryJob) {
  for (int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    transcribe::EquipeLigne equipe(threads);
    EXPECT_EQ(equipe.taille(), threads);
    struct Compte {
      std::vector<std::atomic<int>> vus;
      explicit Compte(size_t n) : vus(n) {}
    };
    for (int tour = 0; tour < 600; ++tour) {
      const int64_t unites = (tour * 37) % 101;
      Compte c(size_t(unites) + 1);
      auto tache = [](void* p, int64_t u) { static_cast<Compte*>(p)->vus[size_t(u)].fetch_add(1); };
      equipe.executer(tache, &c, unites, tour % 5 == 4);
      for (int64_t u = 0; u < unites; ++u) ASSERT_EQ(c.vus[size_t(u)].load(), 1) << "job " << tour << " unit " << u;
      ASSERT_EQ(c.vus[size_t(unites)].load(), 0);
      if (tour % 200 == 199) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

}  // namespace
