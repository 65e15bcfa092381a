// Weight products of the recognizer: y = w·x for a weight matrix w [K, N]
// and activations x [K, M, B2, B3] giving y [N, M, B2, B3], as ggml_mul_mat.
//
// For Q8_0 weights the product runs in a kernel of our own over weights laid
// out once, at load, for it (PoidsRanges). With 512-bit integer dot products
// (AVX-512 VNNI): sixteen weight rows interleaved four bytes at a time, so
// that one 512-bit load feeds sixteen output rows and a block's integer sum
// for sixteen rows builds up in one register; the block scales in an array
// of their own. On 256-bit registers (AVX2, AVX-VNNI) the same with eight
// rows. ggml's Q8_0 kernel on x86 converts every 32-value block to floats
// apart.
//
// The activations are quantized to 8 bits in blocks of 32, as ggml does for
// the same product, and the weights are the stored Q8_0 values: both give
// the same integer dot product per block; only the order of the float sums
// across blocks differs. Everything else (weights not laid out, other types,
// other CPUs, strided rows) goes to ggml_mul_mat.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ggml.h"

namespace transcribe {

// What follows the product in the same pass over its output, in this order:
// y = residu + facteur · silu(w·x + biais). Each is what the separate graph
// nodes (ggml_add, ggml_silu, ggml_scale, ggml_add) would compute, without
// their passes over the output and their barriers.
struct Suite {
  ggml_tensor* biais = nullptr;  // [N]
  bool silu = false;
  ggml_tensor* residu = nullptr;  // the output's shape
  float facteur = 1.0f;           // of the activated product, before the residual
};

struct PoidsQ8;

// Q8_0 weight matrices laid out for the kernel, owned here; each laid-out
// tensor points at its layout until this owner is gone (the tensors must not
// be used with it afterwards).
class PoidsRanges {
 public:
  PoidsRanges();
  ~PoidsRanges();
  PoidsRanges(const PoidsRanges&) = delete;
  PoidsRanges& operator=(const PoidsRanges&) = delete;

  // Lays out w (Q8_0 [K, N] with K a multiple of 32, rows adjacent) for the
  // kernel. False, and nothing done, when the kernel is not in use or w does
  // not qualify. With `rendre`, the pages that held w's values are handed
  // back to the system (MADV_DONTNEED): only for weights mapped from a file,
  // which read back from it if they are ever touched again (ggml's product
  // on the same tensor). Several threads may lay out different tensors at
  // once.
  bool ranger(ggml_tensor* w, bool rendre);
  // The same for F16 or F32 weights w (values adjacent) read as a matrix of
  // rows of K values (K a multiple of 32), a convolution's kernel for
  // instance: quantized to Q8_0 first by ggml's own quantizer (the blocks a
  // Q8_0 file of the same weights would hold), then laid out. A product
  // whose weights are a reshape of the whole of w to [K, N] uses the layout.
  bool ranger_en_q8(ggml_tensor* w, int64_t K, bool rendre);
  // Bytes of the laid-out weights, and how many tensors.
  size_t octets() const;
  size_t nombre() const { return poids_.size(); }

 private:
  // Memory for the layouts, taken from large anonymous areas in huge pages
  // (fewer page faults at load, fewer TLB misses in the kernel).
  uint8_t* prendre(size_t octets);
  // Lays out the Q8_0 blocks `source` ([K, N], rows adjacent) for w.
  bool disposer(ggml_tensor* w, const uint8_t* source, int64_t K, int64_t N);
  struct Zone {
    void* base = nullptr;
    size_t taille = 0, prise = 0, debut = 0;
  };
  std::mutex garde_;
  std::vector<Zone> zones_;
  std::vector<std::unique_ptr<PoidsQ8>> poids_;
};

// Whether w carries a layout of PoidsRanges for the kernel in use.
bool poids_ranges(const ggml_tensor* w);

// Barrier waits of the products: for each product node, how long its first
// thread to finish waited for the last one. A product hands its rows out to
// the threads as they come, so on a quiet machine they finish within a
// share of each other; a thread the system has taken its core from finishes
// late and holds the others up.
struct AttentesProduits {
  std::atomic<int64_t> attente_ns{0};
  std::atomic<int64_t> noeuds{0};
  void remettre() {
    attente_ns.store(0);
    noeuds.store(0);
  }
};

// The products built on this thread while an instance lives report their
// waits to `releve` (which must outlive the graphs).
class MesureAttentes {
 public:
  explicit MesureAttentes(AttentesProduits* releve);
  ~MesureAttentes();
  MesureAttentes(const MesureAttentes&) = delete;
  MesureAttentes& operator=(const MesureAttentes&) = delete;

 private:
  AttentesProduits* avant_;
};

// The product, plus the bias b [N] when given.
ggml_tensor* produit(ggml_context* ctx, ggml_tensor* w, ggml_tensor* x, ggml_tensor* b = nullptr);

// The product and what follows it. `xq`, from activations_q8(x), lets
// several products of the same activations quantize them once.
ggml_tensor* produit(ggml_context* ctx, ggml_tensor* w, ggml_tensor* x, const Suite& suite, ggml_tensor* xq = nullptr);

// The activations x quantized for the kernel (a graph node), or null when
// the kernel cannot take them.
ggml_tensor* activations_q8(ggml_context* ctx, ggml_tensor* x);

// Whether produit() would use our kernel for these operands: a kernel is in
// use, w is laid out for it and x is F32 rows of whole blocks, values adjacent.
bool produit_q8_applicable(const ggml_tensor* w, const ggml_tensor* x);

// The kernels of the product. Each lays the weights out for itself.
//   avx2           256-bit registers, vpmaddubsw on the weights as stored
//                  (|w| times x with w's sign) and vpmaddwd: exact
//   vnni256_*      256-bit vpdpbusd over the weights plus 128: AVX-VNNI (VEX),
//                  AVX-512 VL + VNNI (EVEX), or the same step computed with
//                  AVX2 instructions (emule: for tests on any AVX2 machine)
//   avx512         the 512-bit kernel described above
//   ggml           none of ours: ggml_mul_mat
enum class NoyauQ8 { ggml, avx2, vnni256_emule, vnni256_vex, vnni256_evex, avx512 };

// The kernel in use: the one of the processor's level (niveau_cpu(), capped
// by TRANSCRIBE_CPU), ggml's products below AVX2; or the one a
// NoyauQ8Impose in force names.
NoyauQ8 noyau_q8();

// Whether this processor can run kernel n.
bool noyau_q8_executable(NoyauQ8 n);

const char* nom_noyau_q8(NoyauQ8 n);

// For tests and benchmarks: while an instance lives, noyau_q8() is n (which
// must be executable here), for every thread. Weights laid out for another
// kernel go to ggml's product meanwhile.
class NoyauQ8Impose {
 public:
  explicit NoyauQ8Impose(NoyauQ8 n);
  ~NoyauQ8Impose();
  NoyauQ8Impose(const NoyauQ8Impose&) = delete;
  NoyauQ8Impose& operator=(const NoyauQ8Impose&) = delete;

 private:
  int avant_;
};

// Kernel n's inner step alone, from registers, `tours` rounds: the
// multiply-adds done (0 when n is ggml or cannot run here).
uint64_t pic_noyau_q8(NoyauQ8 n, uint64_t tours);

// Whether a kernel of ours is in use (noyau_q8() is not ggml).
bool produit_q8_actif();

}  // namespace transcribe
