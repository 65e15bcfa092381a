// Products of a Q8_0 weight matrix with one activation row, and the small
// team of threads that shares a decoder step's products.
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

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "produit_q8.h"

namespace transcribe {

// A Q8_0 matrix [K, N] laid out for one-row products by the kernel in use.
class MatriceLigne {
 public:
  static constexpr int64_t kGroupe = 32;

  MatriceLigne() = default;
  ~MatriceLigne();
  MatriceLigne(const MatriceLigne&) = delete;
  MatriceLigne& operator=(const MatriceLigne&) = delete;
  MatriceLigne(MatriceLigne&& o) noexcept;
  MatriceLigne& operator=(MatriceLigne&& o) noexcept;

  // Lays out N rows of Q8_0 blocks (`blocs`, rows of K/32 blocks, adjacent)
  // for noyau_q8(). Laid-out row r is source row ordre[r] when `ordre` is
  // given (N entries), else row r. False, nothing kept, when no kernel of
  // ours is in use or K is not a positive multiple of 32.
  bool ranger(const void* blocs, int64_t K, int64_t N, const std::vector<int32_t>* ordre = nullptr);

  bool pret() const { return valeurs_ != nullptr; }
  // Whether the layout is the one of the kernel now in use.
  bool utilisable() const { return pret() && noyau_ == noyau_q8(); }
  int64_t K() const { return K_; }
  int64_t N() const { return N_; }
  int64_t groupes() const { return groupes_; }
  // Output floats for all groups (N rounded up to 32).
  int64_t sorties() const { return groupes_ * kGroupe; }
  NoyauQ8 noyau() const { return noyau_; }
  size_t octets() const { return octets_; }
  const uint8_t* groupe(int64_t g) const { return valeurs_ + size_t(g) * octets_groupe(); }
  size_t octets_groupe() const { return size_t(nb_) * kOctetsBlocGroupe; }
  int64_t blocs() const { return nb_; }

  // One block of a group: 32 rows × 32 values, then 32 F16 scales.
  static constexpr size_t kOctetsBlocGroupe = kGroupe * 32 + kGroupe * sizeof(uint16_t);

 private:
  void liberer();
  NoyauQ8 noyau_ = NoyauQ8::ggml;
  int64_t K_ = 0, N_ = 0, nb_ = 0, groupes_ = 0;
  uint8_t* valeurs_ = nullptr;
  size_t octets_ = 0;
};

// One activation row quantized for the one-row products: K values, per
// block the scale and the correction −128·Σq (the VNNI steps' weights are
// stored plus 128).
struct LigneQ8 {
  int64_t nb = 0;
  std::vector<int8_t> q;
  std::vector<float> d;
  std::vector<int32_t> c;
  void dimensionner(int64_t K);
  // The whole row (K = 32·nb floats).
  void quantifier(const float* x);
  // Block b alone from its 32 floats.
  void quantifier_bloc(const float* x32, int64_t b);
};

// y[32g .. 32g+31] = the laid-out rows of groups [g0, g1) times x, for
// w.utilisable() and x of w.K() values (y indexed from group 0).
void produit_ligne(const MatriceLigne& w, const LigneQ8& x, int64_t g0, int64_t g1, float* y);

// A few threads that take the units of a job as they come, the caller with
// them: no thread waits for another thread, only for units that were taken
// and are not finished. Between jobs the workers spin briefly (a decoder's
// steps follow each other within microseconds), then sleep.
class EquipeLigne {
 public:
  using Tache = void (*)(void* contexte, int64_t unite);

  // n − 1 workers beside the calling thread (none when n < 2).
  explicit EquipeLigne(int n);
  ~EquipeLigne();
  EquipeLigne(const EquipeLigne&) = delete;
  EquipeLigne& operator=(const EquipeLigne&) = delete;

  int taille() const { return int(fils_.size()) + 1; }
  // Runs tache(contexte, u) for u in [0, unites) and returns when all are
  // done; with `seul`, on the calling thread alone.
  void executer(Tache tache, void* contexte, int64_t unites, bool seul = false);

 private:
  void travailler();
  // Runs units of job `epoque` while there are some; how many it ran.
  int64_t prendre(uint32_t epoque);
  void reveiller();

  std::vector<std::thread> fils_;
  // Epoch (high 32 bits) and next unit (low 32 bits): a unit is taken only
  // by a thread that saw its job's epoch.
  alignas(64) std::atomic<uint64_t> billet_{0};
  alignas(64) std::atomic<int64_t> faites_{0};
  std::atomic<Tache> tache_{nullptr};
  std::atomic<void*> contexte_{nullptr};
  std::atomic<int64_t> unites_{0};
  std::atomic<int> endormis_{0};
  std::atomic<bool> fin_{false};
  std::mutex garde_;
  std::condition_variable reveil_;
};

}  // namespace transcribe
