// The product's graph nodes: the activations quantized once, then the
// product in the kernel the weights were laid out for, or ggml's nodes when
// the operands are not for a kernel of ours.
#include "kernels/q8_product.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <new>

#include "kernels/q8_kernel_parts.h"
#include "kernels/q8_node.h"
#include "kernels/q8_panels.h"
#include "kernels/q8_quantize.h"

namespace transcribe {

namespace {

thread_local ProductWaits* t_waits = nullptr;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Activations the kernel can quantize: F32 rows of whole blocks, values adjacent.
bool activations_accepted(const ggml_tensor* x) {
  return q8_product_active() && x->type == GGML_TYPE_F32 && x->nb[0] == sizeof(float) && x->ne[0] % q8::kBlock == 0;
}

// Rows of x's quantized activations: for the AMX kernel, rows up to the
// next multiple of 16 (its tiles read 16 at a time) and room for the
// rows' scales side by side after them (arch/x86/amx/q8_batch.cpp).
int64_t activation_rows(const ggml_tensor* x) {
  if (q8_kernel() != Q8Kernel::amx) return ggml_nrows(x);
  return q8::amx_activation_rows(ggml_nrows(x), x->ne[0] / q8::kBlock);
}

// A quantized twin and the tensor it stands for, both custom nodes, point
// at each other from the end of their op_params, past ggml's custom-op
// record (zeros in every other custom node; other ops use the bytes for
// their own parameters).
constexpr size_t kLinkAt = GGML_MAX_OP_PARAMS - 2 * sizeof(ggml_tensor*);
static_assert(kLinkAt >= 32, "room after ggml's custom-op parameters");

ggml_tensor* link(const ggml_tensor* t, int which) {
  if (t->op != GGML_OP_CUSTOM) return nullptr;
  ggml_tensor* p;
  std::memcpy(&p, reinterpret_cast<const char*>(t->op_params) + kLinkAt + size_t(which) * sizeof p, sizeof p);
  return p;
}
void set_link(ggml_tensor* t, int which, ggml_tensor* p) {
  std::memcpy(reinterpret_cast<char*>(t->op_params) + kLinkAt + size_t(which) * sizeof p, &p, sizeof p);
}
constexpr int kTwin = 0, kStandsFor = 1;

// Whether xq holds x's activations: made from x by the quantizer node, or
// x's twin (which does not read x).
bool quantizes(const ggml_tensor* xq, const ggml_tensor* x) {
  if (const ggml_tensor* s = link(xq, kStandsFor)) return s == x;
  return xq->src[0] == x;
}

// A product node's state, in the context with the graph's descriptions.
q8::ProductState* new_state(ggml_context* ctx, const Epilogue& epilogue, bool quantized) {
  void* place = ggml_new_buffer(ctx, sizeof(q8::ProductState) + 64);
  auto* state = new (reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(place) + 63) & ~uintptr_t(63)))
      q8::ProductState;
  state->waits = t_waits;
  state->silu = epilogue.silu;
  state->scale = epilogue.scale;
  state->quantized = quantized;
  return state;
}

}  // namespace

void q8::finish(ProductState& e, int nth) {
  const int64_t t = now_ns();
  int64_t v = e.first.load(std::memory_order_relaxed);
  while (t < v && !e.first.compare_exchange_weak(v, t, std::memory_order_relaxed)) {
  }
  v = e.last.load(std::memory_order_relaxed);
  while (t > v && !e.last.compare_exchange_weak(v, t, std::memory_order_relaxed)) {
  }
  if (e.finished.fetch_add(1, std::memory_order_acq_rel) + 1 < nth) return;
  if (e.waits && nth > 1) {
    e.waits->wait_ns.fetch_add(e.last.load(std::memory_order_relaxed) - e.first.load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
    e.waits->nodes.fetch_add(1, std::memory_order_relaxed);
  }
  e.first.store(std::numeric_limits<int64_t>::max(), std::memory_order_relaxed);
  e.last.store(0, std::memory_order_relaxed);
  e.next.store(0, std::memory_order_relaxed);
  e.finished.store(0, std::memory_order_release);
}

ProductWaitScope::ProductWaitScope(ProductWaits* record) : previous_(t_waits) { t_waits = record; }
ProductWaitScope::~ProductWaitScope() { t_waits = previous_; }

bool q8_product_applies(const ggml_tensor* w, const ggml_tensor* x) {
  return activations_accepted(x) && has_layout(w) && w->ne[0] == x->ne[0];
}

ggml_tensor* q8_activations(ggml_context* ctx, ggml_tensor* x) {
  const q8::KernelParts* parts = q8::parts_of(q8_kernel());
  if (parts == nullptr || !activations_accepted(x)) return nullptr;
  if (ggml_tensor* twin = link(x, kTwin)) return twin;
  ggml_tensor* xs[1] = {x};
  return ggml_custom_4d(ctx, GGML_TYPE_I8, int64_t(q8::QuantizedRows::row_bytes(x->ne[0] / q8::kBlock)),
                        activation_rows(x), 1, 1, xs, 1, parts->quantize, GGML_N_TASKS_MAX, nullptr);
}

bool q8_quantized_twin(ggml_context* ctx, ggml_tensor* x, ggml_tensor** args, int n_args, ggml_custom_op_t op,
                       void* userdata) {
  if (q8::parts_of(q8_kernel()) == nullptr || q8_kernel() == Q8Kernel::amx || !activations_accepted(x) ||
      x->op != GGML_OP_CUSTOM || !ggml_is_contiguous(x) || link(x, kTwin) != nullptr)
    return false;
  ggml_tensor* twin = ggml_custom_4d(ctx, GGML_TYPE_I8, int64_t(q8::QuantizedRows::row_bytes(x->ne[0] / q8::kBlock)),
                                     ggml_nrows(x), 1, 1, args, n_args, op, GGML_N_TASKS_MAX, userdata);
  if (twin == nullptr) return false;
  set_link(twin, kStandsFor, x);
  set_link(x, kTwin, twin);
  return true;
}

ggml_tensor* product(ggml_context* ctx, ggml_tensor* w, ggml_tensor* x, ggml_tensor* b) {
  Epilogue s;
  s.bias = b;
  return product(ctx, w, x, s);
}

ggml_tensor* product(ggml_context* ctx, ggml_tensor* w, ggml_tensor* x, const Epilogue& epilogue, ggml_tensor* xq) {
  ggml_tensor* b = epilogue.bias;
  const bool simple_bias = b == nullptr ||
                           (b->type == GGML_TYPE_F32 && ggml_is_contiguous(b) && ggml_nelements(b) == w->ne[1]);
  const int64_t ne[4] = {w->ne[1], x->ne[1], x->ne[2], x->ne[3]};
  ggml_tensor* r = epilogue.residual;
  const bool simple_residual = r == nullptr ||
                               (r->type == GGML_TYPE_F32 && r->nb[0] == sizeof(float) && r->ne[0] == ne[0] &&
                                r->ne[1] == ne[1] && r->ne[2] == ne[2] && r->ne[3] == ne[3]);
  if (!q8_product_applies(w, x) || !simple_bias || !simple_residual) {
    ggml_tensor* y = ggml_mul_mat(ctx, w, x);
    if (b) y = ggml_add(ctx, y, b);
    if (epilogue.silu) y = ggml_silu(ctx, y);
    if (epilogue.scale != 1.0f) y = ggml_scale(ctx, y, epilogue.scale);
    return r ? ggml_add(ctx, r, y) : y;
  }
  if (xq == nullptr || !quantizes(xq, x) || xq->ne[1] < activation_rows(x)) xq = q8_activations(ctx, x);
  // x only for the graph's order (the kernels read its shape from the
  // output's): a twin stands for x without reading it, and x is then left
  // to whatever else reads it.
  ggml_tensor* args[5] = {w, xq, link(xq, kStandsFor) == x ? xq : x, b, r};
  const int n_args = r ? 5 : b ? 4 : 3;
  const Q8Kernel kernel = q8::layout_of(w)->kernel;
  ggml_custom_op_t compute = q8::parts_of(kernel)->compute;
  ggml_tensor* y = ggml_custom_4d(ctx, GGML_TYPE_F32, ne[0], ne[1], ne[2], ne[3], args, n_args, compute,
                                  GGML_N_TASKS_MAX, new_state(ctx, epilogue, false));
  // The 512-bit kernel's tiles are whole blocks of 32 outputs: its product
  // can write its output as the next product's activations (a feed-forward
  // module's hidden rows, read by its second product alone).
  if (y && kernel == Q8Kernel::avx512 && q8_kernel() == Q8Kernel::avx512 && ne[0] % q8::kBlock == 0)
    q8_quantized_twin(ctx, y, args, n_args, compute, new_state(ctx, epilogue, true));
  return y;
}

}  // namespace transcribe
