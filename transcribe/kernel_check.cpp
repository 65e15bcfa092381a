// The check mode's computation: whether this process can run transcriptions
// here, without a model. The programs' check modes run it before an update
// is put in place and say the outcome in their own words.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "cpu.h"
#include "ggml-backend.h"
#include "ggml-cpu.h"
#include "ggml.h"
#include "q8_product.h"
#include "q8_reference.h"
#include "transcribe.h"

namespace transcribe {

namespace {

struct FreeContext {
  void operator()(ggml_context* c) const { ggml_free(c); }
};
struct FreeBackend {
  void operator()(ggml_backend* b) const { ggml_backend_free(b); }
};

int32_t check_kernels(int32_t& own_kernel) {
  if (cpu_level() == CpuLevel::none) return TRANSCRIBE_CHECK_NO_AVX2;
  std::unique_ptr<ggml_backend, FreeBackend> cpu{ggml_backend_cpu_init()};
  if (!cpu) return TRANSCRIBE_CHECK_NO_CPU_BACKEND;
  ggml_backend_cpu_set_n_threads(cpu.get(), 2);

  // Sizes the kernel takes: whole blocks of 32, several row groups and frames.
  constexpr int64_t K = 256, N = 64, M = 12;
  ggml_init_params p{};
  p.mem_size = size_t(4) << 20;
  p.no_alloc = false;
  std::unique_ptr<ggml_context, FreeContext> ctx{ggml_init(p)};
  if (!ctx) return TRANSCRIBE_CHECK_NO_MEMORY;
  ggml_tensor* w_ours = ggml_new_tensor_2d(ctx.get(), GGML_TYPE_Q8_0, K, N);
  ggml_tensor* w_ggml = ggml_new_tensor_2d(ctx.get(), GGML_TYPE_Q8_0, K, N);
  ggml_tensor* x = ggml_new_tensor_2d(ctx.get(), GGML_TYPE_F32, K, M);
  std::vector<float> w(size_t(K * N));
  for (size_t i = 0; i < w.size(); ++i) w[i] = std::sin(0.37f * float(i)) * 0.5f;
  ggml_quantize_chunk(GGML_TYPE_Q8_0, w.data(), w_ours->data, 0, N, K, nullptr);
  std::memcpy(w_ggml->data, w_ours->data, ggml_nbytes(w_ours));
  auto* xs = static_cast<float*>(x->data);
  for (int64_t i = 0; i < K * M; ++i) xs[i] = std::cos(0.11f * float(i)) - 0.25f;

  WeightLayouts layouts;
  own_kernel = layouts.lay_out(w_ours, false) ? 1 : 0;
  ggml_tensor* y_ours = product(ctx.get(), w_ours, x);
  ggml_tensor* y_ggml = ggml_mul_mat(ctx.get(), w_ggml, x);
  ggml_cgraph* g = ggml_new_graph(ctx.get());
  ggml_build_forward_expand(g, y_ours);
  ggml_build_forward_expand(g, y_ggml);
  if (ggml_backend_graph_compute(cpu.get(), g) != GGML_STATUS_SUCCESS) return TRANSCRIBE_CHECK_COMPUTE_FAILED;
  const auto* a = static_cast<const float*>(y_ours->data);
  const auto* b = static_cast<const float*>(y_ggml->data);
  // Our kernel gives the product's scalar reference bit for bit.
  if (own_kernel) {
    std::vector<float> expected(size_t(N * M));
    q8::reference_product(w_ggml->data, K, N, xs, size_t(K), M, q8::ReferenceEnd{}, expected.data());
    if (std::memcmp(expected.data(), a, expected.size() * sizeof(float)) != 0) return TRANSCRIBE_CHECK_MISMATCH;
  }
  float gap = 0.0f, magnitude = 0.0f;
  for (int64_t i = 0; i < N * M; ++i) {
    if (!std::isfinite(a[i]) || !std::isfinite(b[i])) return TRANSCRIBE_CHECK_NOT_FINITE;
    gap = std::max(gap, std::fabs(a[i] - b[i]));
    magnitude = std::max(magnitude, std::fabs(b[i]));
  }
  // Same integer block sums; ggml rounds each block's activation scale to
  // F16 where our kernels keep it in F32 (up to 5e-4 of each term), and the
  // order of the float sums may differ.
  if (magnitude == 0.0f || gap > 2e-3f * magnitude + 1e-5f) return TRANSCRIBE_CHECK_MISMATCH;
  return TRANSCRIBE_CHECK_OK;
}

}  // namespace

}  // namespace transcribe

int32_t transcribe_check_kernels(int32_t* own_kernel) {
  int32_t ours = 0;
  int32_t outcome;
  try {
    outcome = transcribe::check_kernels(ours);
  } catch (const std::bad_alloc&) {
    outcome = TRANSCRIBE_CHECK_NO_MEMORY;
  } catch (...) {
    outcome = TRANSCRIBE_CHECK_COMPUTE_FAILED;
  }
  if (own_kernel != nullptr) *own_kernel = ours;
  return outcome;
}
