#include "kernels/q8_layout.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "kernels/q8_kernel.h"
#include "kernels/q8_kernel_parts.h"
#include "kernels/q8_panels.h"

namespace transcribe {

using q8::kBlock;

namespace q8 {

const Q8Layout* layout_of(const ggml_tensor* w) {
  const ggml_tensor* source = w;
  if (w->extra == nullptr && w->view_src != nullptr && w->view_offs == 0 && ggml_is_contiguous(w) &&
      ggml_nelements(w) == ggml_nelements(w->view_src))
    source = w->view_src;
  const auto* p = static_cast<const Q8Layout*>(source->extra);
  if (p == nullptr || p->mark != kMark) return nullptr;
  return p->K == w->ne[0] && p->N * p->K == ggml_nelements(w) ? p : nullptr;
}

}  // namespace q8

WeightLayouts::WeightLayouts() = default;

WeightLayouts::~WeightLayouts() {
  for (const Area& z : areas_) munmap(z.base, z.size);
}

uint8_t* WeightLayouts::take(size_t wanted) {
  constexpr size_t kPage = size_t(2) << 20, kZone = size_t(64) << 20;
  wanted = (wanted + 63) / 64 * 64;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (areas_.empty() || areas_.back().size - areas_.back().taken < wanted) {
    // One huge page more than asked, to start on a huge-page boundary; only
    // the pages touched become resident.
    const size_t area_size = std::max(kZone, (wanted + kPage - 1) / kPage * kPage) + kPage;
    void* base = mmap(nullptr, area_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    Area z;
    z.base = base;
    z.size = area_size;
    z.start = (kPage - reinterpret_cast<uintptr_t>(base) % kPage) % kPage;
    z.taken = z.start;
    madvise(static_cast<uint8_t*>(base) + z.start, area_size - z.start, MADV_HUGEPAGE);
    areas_.push_back(z);
  }
  Area& z = areas_.back();
  uint8_t* p = static_cast<uint8_t*>(z.base) + z.taken;
  z.taken += wanted;
  return p;
}

size_t WeightLayouts::bytes() const {
  const std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(mutex_));
  size_t n = 0;
  for (const auto& p : layouts_) n += p->bytes;
  return n;
}

namespace {

const size_t kSystemPage = size_t(sysconf(_SC_PAGESIZE));

// A mapped tensor's pages in one call rather than a fault each.
void read_pages(const ggml_tensor* w) {
#ifdef MADV_POPULATE_READ
  const auto source = reinterpret_cast<uintptr_t>(w->data);
  const auto a = source / kSystemPage * kSystemPage;
  madvise(reinterpret_cast<void*>(a), source + ggml_nbytes(w) - a, MADV_POPULATE_READ);
#else
  (void)w;
#endif
}

// Only whole pages inside the tensor: a page shared with a neighbour is left
// as it is.
void give_back_pages(const ggml_tensor* w) {
  const auto source = reinterpret_cast<uintptr_t>(w->data);
  const auto first_page = (source + kSystemPage - 1) / kSystemPage * kSystemPage;
  const auto end_page = (source + ggml_nbytes(w)) / kSystemPage * kSystemPage;
  if (end_page > first_page) madvise(reinterpret_cast<void*>(first_page), end_page - first_page, MADV_DONTNEED);
}

}  // namespace

bool WeightLayouts::arrange(ggml_tensor* w, const uint8_t* source, int64_t K, int64_t N) {
  const Q8Kernel kernel = q8_kernel();
  const q8::KernelParts* parts = q8::parts_of(kernel);
  if (parts == nullptr) return false;
  auto p = std::make_unique<Q8Layout>();
  p->K = K;
  p->N = N;
  p->nb = p->K / kBlock;
  p->kernel = kernel;
  p->rows = parts->rows;
  p->panels = (p->N + p->rows - 1) / p->rows;
  const size_t values = size_t(p->panels * p->nb * p->rows) * kBlock;
  const size_t scales = size_t(p->panels * p->nb * p->rows) * sizeof(uint16_t);
  p->bytes = values + scales;
  p->values = take(p->bytes);
  if (p->values == nullptr) return false;
  p->scales = reinterpret_cast<uint16_t*>(p->values + values);
  const size_t stride = size_t(p->nb) * sizeof(BlockQ8);
  for (int64_t q = 0; q < p->panels; ++q) parts->arrange_panel(source, stride, p->N, *p, q);
  const std::lock_guard<std::mutex> lock(mutex_);
  // The layout hangs on the tensor's `extra`, the pointer ggml keeps for a
  // back-end's own data about a tensor; layout_of reads it back. On the CPU
  // only ggml's extra buffer types (the repacked and AMX weights) use it,
  // for tensors in their own buffers, and the weights never are in one: they
  // are in the CPU back-end's default buffer or in one over the file's
  // mapping (weights.cpp). ggml sets it to null in every new tensor, views
  // included, and never reads, copies or frees it otherwise. Both layouts
  // refuse a tensor whose `extra` is already set, and the mark tells a
  // layout from any other pointer. The owner outlives the tensors' use.
  w->extra = p.get();
  layouts_.push_back(std::move(p));
  return true;
}

bool WeightLayouts::lay_out(ggml_tensor* w, bool give_back) {
  if (q8_kernel() == Q8Kernel::ggml || w == nullptr || w->type != GGML_TYPE_Q8_0 || w->data == nullptr ||
      w->ne[2] != 1 || w->ne[3] != 1 || w->ne[0] % kBlock != 0 || w->nb[0] != sizeof(BlockQ8) ||
      w->nb[1] != size_t(w->ne[0] / kBlock) * sizeof(BlockQ8) || w->extra != nullptr || q8::layout_of(w) != nullptr)
    return false;
  if (give_back) read_pages(w);
  if (!arrange(w, static_cast<const uint8_t*>(w->data), w->ne[0], w->ne[1])) return false;
  if (give_back) give_back_pages(w);
  return true;
}

bool WeightLayouts::lay_out_as_q8(ggml_tensor* w, int64_t K, bool give_back) {
  if (q8_kernel() == Q8Kernel::ggml || w == nullptr || (w->type != GGML_TYPE_F16 && w->type != GGML_TYPE_F32) ||
      w->data == nullptr || !ggml_is_contiguous(w) || K <= 0 || K % kBlock != 0 || ggml_nelements(w) % K != 0 ||
      w->extra != nullptr)
    return false;
  const int64_t N = ggml_nelements(w) / K;
  if (give_back) read_pages(w);
  // Row by row through floats, quantized by ggml's own Q8_0 quantizer: the
  // blocks a Q8_0 file of the same weights would hold.
  std::vector<float> row(size_t(K), 0.0f);
  std::vector<BlockQ8> blocks(size_t(N * (K / kBlock)));
  for (int64_t r = 0; r < N; ++r) {
    const float* x = row.data();
    if (w->type == GGML_TYPE_F16) {
      ggml_fp16_to_fp32_row(static_cast<const ggml_fp16_t*>(w->data) + r * K, row.data(), K);
    } else {
      x = static_cast<const float*>(w->data) + r * K;
    }
    ggml_quantize_chunk(GGML_TYPE_Q8_0, x, blocks.data() + r * (K / kBlock), 0, 1, K, nullptr);
  }
  if (!arrange(w, reinterpret_cast<const uint8_t*>(blocks.data()), K, N)) return false;
  if (give_back) give_back_pages(w);
  return true;
}

bool has_layout(const ggml_tensor* w) {
  const Q8Layout* p = w != nullptr ? q8::layout_of(w) : nullptr;
  return p != nullptr && p->kernel == q8_kernel();
}

}  // namespace transcribe
