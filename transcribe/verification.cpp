/*
 * Runs one small Q8_0 matrix product twice on the CPU, through product() with weights offered to
 * WeightLayouts and through ggml_mul_mat with a plain copy, then compares the results. Both
 * products sit in one graph and get their values in a single compute call. The string argument
 * receives the reason when the result is false, or the processor level and the kernel used when it
 * is true.
 */
#include "verification.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "cpu.h"
#include "ggml-backend.h"
#include "ggml-cpu.h"
#include "ggml.h"
#include "q8_product.h"

namespace transcribe {

namespace {

struct LibereContexte {
  void operator()(ggml_context* c) const { ggml_free(c); }
};
struct LibereBackend {
  void operator()(ggml_backend* b) const { ggml_backend_free(b); }
};

}  // namespace

bool verifier_noyaux(std::string& compte_rendu) {
  const NiveauCpu niveau = niveau_cpu();
  if (niveau == NiveauCpu::aucun) {
    compte_rendu = "processeur sans AVX2, FMA et F16C";
    return false;
  }
  std::unique_ptr<ggml_backend, LibereBackend> cpu{ggml_backend_cpu_init()};
  if (!cpu) {
    compte_rendu = "le back-end CPU de ggml ne démarre pas";
    return false;
  }
  ggml_backend_cpu_set_n_threads(cpu.get(), 2);

  // Sizes the kernel takes: whole blocks of 32, several row groups and frames.
  constexpr int64_t K = 256, N = 64, M = 12;
  ggml_init_params p{};
  // With no_alloc false, tensor data lives in this 4 MiB pool beside the graph. Each weight tensor
  // takes 256 * 64 / 32 blocks of 34 bytes, 17408 bytes.
  p.mem_size = size_t(4) << 20;
  p.no_alloc = false;
  std::unique_ptr<ggml_context, LibereContexte> ctx{ggml_init(p)};
  if (!ctx) {
    compte_rendu = "mémoire de ggml introuvable";
    return false;
  }
  ggml_tensor* w_nous = ggml_new_tensor_2d(ctx.get(), GGML_TYPE_Q8_0, K, N);
  ggml_tensor* w_ggml = ggml_new_tensor_2d(ctx.get(), GGML_TYPE_Q8_0, K, N);
  ggml_tensor* x = ggml_new_tensor_2d(ctx.get(), GGML_TYPE_F32, K, M);
  std::vector<float> w(size_t(K * N));
  for (size_t i = 0; i < w.size(); ++i) w[i] = std::sin(0.37f * float(i)) * 0.5f;
  ggml_quantize_chunk(GGML_TYPE_Q8_0, w.data(), w_nous->data, 0, N, K, nullptr);
  // Copied before lay_out receives w_nous, so ggml's product reads the plain quantized rows.
  std::memcpy(w_ggml->data, w_nous->data, ggml_nbytes(w_nous));
  auto* xs = static_cast<float*>(x->data);
  for (int64_t i = 0; i < K * M; ++i) xs[i] = std::cos(0.11f * float(i)) - 0.25f;

  WeightLayouts ranges;
  // False is no failure here: the comparison still runs, and the report names ggml.
  const bool notre_noyau = ranges.lay_out(w_nous, false);
  ggml_tensor* y_nous = product(ctx.get(), w_nous, x);
  ggml_tensor* y_ggml = ggml_mul_mat(ctx.get(), w_ggml, x);
  ggml_cgraph* g = ggml_new_graph(ctx.get());
  ggml_build_forward_expand(g, y_nous);
  ggml_build_forward_expand(g, y_ggml);
  if (ggml_backend_graph_compute(cpu.get(), g) != GGML_STATUS_SUCCESS) {
    compte_rendu = "le calcul d'essai échoue";
    return false;
  }
  const auto* a = static_cast<const float*>(y_nous->data);
  const auto* b = static_cast<const float*>(y_ggml->data);
  float ecart = 0.0f, grandeur = 0.0f;
  for (int64_t i = 0; i < N * M; ++i) {
    // Must come before the maxima: std::max(ecart, NaN) keeps ecart, so a NaN would pass
    // unnoticed.
    if (!std::isfinite(a[i]) || !std::isfinite(b[i])) {
      compte_rendu = "le calcul d'essai donne une valeur non finie";
      return false;
    }
    ecart = std::max(ecart, std::fabs(a[i] - b[i]));
    grandeur = std::max(grandeur, std::fabs(b[i]));
  }
  // Same integer block sums; ggml rounds each block's activation scale to
  // F16 where our kernels keep it in F32 (up to 5e-4 of each term), and the
  // order of the float sums may differ.
  if (grandeur == 0.0f || ecart > 2e-3f * grandeur + 1e-5f) {
    compte_rendu = "le produit Q8_0 d'essai diffère de celui de ggml";
    return false;
  }
  compte_rendu = std::string("niveau processeur : ") + nom_niveau(niveau) +
                 ", produit Q8_0 : " + (notre_noyau ? "le nôtre" : "ggml");
  return true;
}

}  // namespace transcribe
