#include "models/parakeet/attention.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <vector>

#include "models/parakeet/fused_attention.h"
#include "models/parakeet/prelude_dots.h"
#include "kernels/q8_product.h"

namespace transcribe::parakeet {

namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// The relative shift: a view [n_keys, n_q, ·, ·] of scores laid out by
// positional row, where element (k, j) is row (n_q − 1 − j + k) of query j.
ggml_tensor* relative_shift(ggml_context* ctx, ggml_tensor* bd, int64_t n_keys, int64_t n_q) {
  const size_t es = ggml_element_size(bd);
  const size_t row = n_q == 1 ? bd->nb[1] : bd->nb[1] - es;
  return ggml_view_4d(ctx, bd, n_keys, n_q, bd->ne[2], bd->ne[3], row, bd->nb[2], bd->nb[3], size_t(n_q - 1) * es);
}

// Pads the time axis of a [dh, H, T, B] tensor to n_b × o frames and makes
// it [dh, o, H, n_b × B].
ggml_tensor* chunk_queries(ggml_context* ctx, ggml_tensor* q4, int o, int n_b, int pad) {
  ggml_tensor* x = pad > 0 ? ggml_pad(ctx, q4, 0, 0, pad, 0) : q4;
  x = ggml_reshape_4d(ctx, ggml_cont(ctx, x), x->ne[0], x->ne[1], o, int64_t(n_b) * x->ne[3]);
  return ggml_cont(ctx, ggml_permute(ctx, x, 0, 2, 1, 3));
}

// The key (or value) window of every block: [dh, w, H, n_b] (batch 1).
// Window i covers frames i·o − m … i·o − m + w − 1, zeros outside.
ggml_tensor* chunk_window_keys(ggml_context* ctx, ggml_tensor* k, int dh, int H, int T, int o, int m, int w, int n_b,
                               int pad, ggml_type t) {
  const int64_t B = k->ne[2];
  ggml_tensor* x = ggml_reshape_4d(ctx, k, dh, H, T, B);
  if (pad > 0) x = ggml_pad(ctx, x, 0, 0, pad, 0);
  x = ggml_cont(ctx, ggml_permute(ctx, x, 1, 2, 0, 3));  // [T + pad, dh, H, B]
  x = ggml_reshape_3d(ctx, x, T + pad, dh, H * B);
  // im2col only reads the kernel's shape.
  ggml_tensor* shape = ggml_new_tensor_2d(ctx, GGML_TYPE_F16, w, dh);
  ggml_tensor* cols = ggml_im2col(ctx, shape, x, o, 0, m, 0, 1, 0, false, t);
  // cols: [w·dh (window offset fastest), n_windows, H·B]
  if (cols->ne[1] < n_b) {
    std::fprintf(stderr, "conformer rel_pos_mhsa: im2col produced too few chunk windows\n");
    return nullptr;
  }
  if (cols->ne[1] > n_b) {
    cols = ggml_view_3d(ctx, cols, cols->ne[0], n_b, cols->ne[2], cols->nb[1], cols->nb[2], 0);
  }
  ggml_tensor* win = ggml_reshape_4d(ctx, ggml_cont(ctx, cols), w, dh, n_b, H * B);
  return ggml_cont(ctx, ggml_permute(ctx, win, 1, 0, 3, 2));  // [dh, w, H, n_b]
}

// Resolves the automatic flash value from the key weight's type.
int resolve_flash(int flash, const ggml_tensor* k_w) {
  if (flash == kFlashAuto) return k_w->type != GGML_TYPE_F32 ? 1 : 0;
  return flash;
}

#define ATTENTION_TARGET __attribute__((target("avx2,fma,f16c")))

// What the attention's prelude node needs besides its sources.
struct Prelude {
  int64_t dh = 0, H = 0, T = 0, n_pos = 0;
  int64_t L = 0;  // the table row of distance 0 for query 0
  float s = 1.0f;
  bool tiles = false;  // ggml's product would run tiled (the table's rows a multiple of 4)
};

// A float rounded to F16 (to nearest).
ATTENTION_TARGET inline uint16_t to_f16(float x) { return uint16_t(_mm_cvtsi128_si32(_mm_cvtps_ph(_mm_set_ss(x), 0))); }

// The F16 keys and values [dh, T, H] of the projections [d, T], as a copy
// to F16 rounds them (to nearest).
ATTENTION_TARGET void head_to_f16(const float* x, int64_t d, int64_t dh, int64_t h, int64_t t, uint16_t* y) {
  const float* a = x + t * d + h * dh;
  int64_t i = 0;
  for (; i + 8 <= dh; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), _mm256_cvtps_ph(_mm256_loadu_ps(a + i), 0));
  for (; i < dh; ++i) y[i] = to_f16(a[i]);
}

// The positional terms of keys [from, to) of query u = (h, j) with the
// vector b into its mask row: key c reads table row L − j + c, eight keys at
// a time where they can (`eights`).
ATTENTION_TARGET void prelude_keys(const Prelude& e, const float* P, uint16_t* mask, bool eights, int64_t u,
                                   const float* b, int64_t from, int64_t to) {
  const int64_t dh = e.dh, T = e.T, d = dh * e.H;
  const int64_t h = u / T, j = u % T;
  uint16_t* row = mask + u * T;
  int64_t c = from;
  if (eights)
    for (; c + 8 <= to; c += 8) {
      const float* pr = P + (e.L - j + c) * d + h * dh;
      alignas(32) float out[8];
      float* o[1] = {out};
      if (e.tiles) {
        prelude::eight_dots<false, 1>(pr, d, &b, dh, o);
      } else {
        prelude::eight_dots<true, 1>(pr, d, &b, dh, o);
      }
      const __m256 scaled = _mm256_mul_ps(_mm256_load_ps(out), _mm256_set1_ps(e.s));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + c), _mm256_cvtps_ph(scaled, 0));
    }
  for (; c < to; ++c) {
    const float* pr = P + (e.L - j + c) * d + h * dh;
    row[c] = to_f16((e.tiles ? prelude::tile_dot(pr, b, dh) : prelude::row_dot(pr, b, dh)) * e.s);
  }
}

// The prelude of the attention on F16 keys: from the projections q, k, v
// [d, T] and the projected positional table [d, n_pos], the keys and values
// in F16 [dh, T, H], then the positional term of every score, s × (q + v_b)
// · P(row L − j + k) for query j and key k, as the F16 mask [T, T, H] the
// flash attention adds (−∞ where the row lies outside the table: a key
// beyond the local window). Each dot product is a chain of fused
// multiply-adds over 8 lanes and the same horizontal sum as ggml's tiled
// product, so the mask is the one its product, scale and copy gave.
// Sources: q, k, v, the bias v_b [dh, H], the table.
ATTENTION_TARGET void compute_prelude(ggml_tensor* dst, int ith, int nth, void* userdata) {
  const Prelude& e = *static_cast<const Prelude*>(userdata);
  const int64_t dh = e.dh, H = e.H, T = e.T, d = dh * H;
  const auto* q_rows = static_cast<const float*>(dst->src[0]->data);
  const auto* k = static_cast<const float*>(dst->src[1]->data);
  const auto* v = static_cast<const float*>(dst->src[2]->data);
  const auto* bv = static_cast<const float*>(dst->src[3]->data);
  const auto* P = static_cast<const float*>(dst->src[4]->data);
  auto* kk = static_cast<uint16_t*>(dst->data);
  uint16_t* vv = kk + d * T;
  uint16_t* mask = vv + d * T;
  const int64_t n = H * T;
  const uint16_t minus_infinity = 0xFC00;
  const bool eights = e.tiles || dh % 32 == 0;
  thread_local std::vector<float> qv;
  qv.resize(size_t(2 * dh));
  const int64_t u1 = n * (ith + 1) / nth;
  for (int64_t u = n * ith / nth; u < u1;) {
    const int64_t h = u / T, j = u % T;
    // Queries j and j + 1 of a head together: key c of the one and key c + 1
    // of the other read the same table row.
    const int Q = eights && u + 1 < u1 && j + 1 < T ? 2 : 1;
    int64_t c0[2], c1[2];
    float* b[2] = {qv.data(), qv.data() + dh};
    for (int q = 0; q < Q; ++q) {
      head_to_f16(k, d, dh, h, j + q, kk + (u + q) * dh);
      head_to_f16(v, d, dh, h, j + q, vv + (u + q) * dh);
      const float* qrow = q_rows + (j + q) * d + h * dh;
      for (int64_t i = 0; i < dh; ++i) b[q][i] = qrow[i] + bv[h * dh + i];
      // The keys whose rows lie in the table, [c0, c1); −∞ for the others.
      c0[q] = std::clamp<int64_t>(j + q - e.L, 0, T);
      c1[q] = std::clamp<int64_t>(e.n_pos + j + q - e.L, c0[q], T);
      uint16_t* row = mask + (u + q) * T;
      for (int64_t c = 0; c < c0[q]; ++c) row[c] = minus_infinity;
      for (int64_t c = c1[q]; c < T; ++c) row[c] = minus_infinity;
    }
    if (Q == 1) {
      prelude_keys(e, P, mask, eights, u, b[0], c0[0], c1[0]);
      u += 1;
      continue;
    }
    // Keys c of query j with c + 1 a key of query j + 1, eight at a time.
    const int64_t cs = std::max(c0[0], c0[1] - 1), ce = std::max(cs, std::min(c1[0], c1[1] - 1));
    const int64_t m = (ce - cs) / 8 * 8;
    for (int64_t c = cs; c < cs + m; c += 8) {
      const float* pr = P + (e.L - j + c) * d + h * dh;
      alignas(32) float out[2][8];
      float* o[2] = {out[0], out[1]};
      if (e.tiles) {
        prelude::eight_dots<false, 2>(pr, d, b, dh, o);
      } else {
        prelude::eight_dots<true, 2>(pr, d, b, dh, o);
      }
      for (int q = 0; q < 2; ++q) {
        const __m256 scaled = _mm256_mul_ps(_mm256_load_ps(out[q]), _mm256_set1_ps(e.s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mask + (u + q) * T + c + q), _mm256_cvtps_ph(scaled, 0));
      }
    }
    // The keys left of each query.
    for (int q = 0; q < 2; ++q) {
      const int64_t done0 = m > 0 ? cs + q : c0[q], done1 = m > 0 ? cs + q + m : c0[q];
      prelude_keys(e, P, mask, eights, u + q, b[q], c0[q], done0);
      prelude_keys(e, P, mask, eights, u + q, b[q], done1, c1[q]);
    }
    u += 2;
  }
}

bool f32_rows(const ggml_tensor* t, int64_t n0, int64_t n1) {
  return t != nullptr && t->type == GGML_TYPE_F32 && ggml_is_contiguous(t) && t->ne[0] == n0 &&
         ggml_nelements(t) == n0 * n1;
}

// The prelude node of the attention over the whole clip or a local window
// without blocks, on F16 keys, one clip, no additive mask: the F16 keys
// [dh, T, H], values [dh, T, H] and positional mask [T, T, H] one after the
// other. Null where it does not apply: the caller builds the separate nodes
// (for each head a product, a shifted copy, a scale and a cast, joined; or
// one product padded by −∞ columns).
ggml_tensor* prelude_attention(ggml_context* ctx, ggml_tensor* q, ggml_tensor* k, ggml_tensor* v, ggml_tensor* pp,
                               const AttentionWeights& w, const BlockOptions& opt, bool flash, bool local, int dh,
                               int H, int T, int B, int n_pos, float s) {
  if (!flash || resolve_flash(opt.flash, w.k_w) != 1 || opt.chunked || opt.attn_pad_mask || B != 1 ||
      !q8_product_active() || dh % 8 != 0)
    return nullptr;
  const int64_t d = int64_t(dh) * H;
  if (!f32_rows(q, d, T) || !f32_rows(k, d, T) || !f32_rows(v, d, T) || !f32_rows(pp, d, n_pos) ||
      !f32_rows(w.pos_bias_v, dh, H))
    return nullptr;
  const int L = local ? opt.att_left : T - 1;
  if (n_pos != (local ? opt.att_left + opt.att_right + 1 : 2 * T - 1)) return nullptr;
  auto* e = new (ggml_new_buffer(ctx, sizeof(Prelude))) Prelude;
  e->dh = dh;
  e->H = H;
  e->T = T;
  e->n_pos = n_pos;
  e->L = L;
  e->s = s;
  e->tiles = n_pos % 4 == 0;
  ggml_tensor* args[5] = {q, k, v, w.pos_bias_v, pp};
  return ggml_custom_4d(ctx, GGML_TYPE_F16, 2 * d * T + int64_t(T) * T * H, 1, 1, 1, args, 5, compute_prelude,
                        GGML_N_TASKS_MAX, e);
}

}  // namespace

AttentionGeometry attention_geometry(int style, int left, int right, int T, int B) {
  AttentionGeometry g;
  g.ctx_left = left;
  g.ctx_right = right;
  if (style == kStyleChunkedLimited) {
    g.chunked = true;
    if (left >= 0 && right >= 0) {
      const int o = right + 1;
      const int m = (left / o) * o;
      const int w = m + o;
      if (T > 12 * w) {
        g.block = o;
        g.left_extent = m;
        g.window = w;
      }
    }
  } else {
    if (left >= 0 && right >= 0 && std::min(left, right) >= T - 1) g.covers_whole = true;
    if (g.covers_whole) {
      g.ctx_left = -1;
      g.ctx_right = -1;
    } else if (left >= 0 && right >= 0) {
      g.local_window = true;
      if (right <= left) {
        const int span = left + right;
        const int o = span < 128 ? 16 : span < 256 ? 32 : span < 512 ? 64 : span < 1024 ? 128 : 256;
        const int w = span + o;
        if (T > w) {
          g.block = o;
          g.left_extent = left;
          g.window = w;
        }
      }
    }
  }
  // A window without blocks that reaches past the clip's ends holds no key
  // there: its contexts are cut to T - 1, which keeps every key it sees and
  // sizes the positional table from the clip rather than from the file.
  if (g.local_window && g.block < 1) {
    g.ctx_left = std::min(left, T - 1);
    g.ctx_right = std::min(right, T - 1);
  }
  if (g.block >= 1) {
    g.n_pos = g.window + g.block - 1;
  } else if (g.local_window) {
    g.n_pos = g.ctx_left + g.ctx_right + 1;
  } else {
    g.n_pos = 2 * T - 1;
  }
  if (g.block >= 1) {
    const int n_b = (T + g.block - 1) / g.block;
    g.mask_input = true;
    g.mask_ne[0] = g.window;
    g.mask_ne[1] = g.block;
    g.mask_ne[2] = 1;
    g.mask_ne[3] = n_b * std::max(B, 1);
  } else if (g.chunked) {
    g.mask_input = true;
    g.mask_ne[0] = T;
    g.mask_ne[1] = T;
    g.mask_ne[2] = 1;
    g.mask_ne[3] = 1;
  }
  return g;
}

ggml_tensor* build_rel_pos_mhsa(ggml_context* ctx, ggml_tensor* x, ggml_tensor* pos_emb, const AttentionWeights& w,
                                const BlockOptions& opt, ggml_tensor* residual) {
  const int d = int(x->ne[0]);
  const int T = int(x->ne[1]);
  const int B = int(x->ne[2]);
  const int H = opt.n_heads;
  const int dh = d / H;
  const int n_pos = int(pos_emb->ne[1]);
  const float s = 1.0f / std::sqrt(float(dh));

  // The three projections quantize their common input once.
  ggml_tensor* xq = q8_activations(ctx, x);
  ggml_tensor* q = product(ctx, w.q_w, x, Epilogue{w.q_b}, xq);
  ggml_tensor* k = product(ctx, w.k_w, x, Epilogue{w.k_b}, xq);
  ggml_tensor* v = product(ctx, w.v_w, x, Epilogue{w.v_b}, xq);
  ggml_tensor* pp = product(ctx, w.pos_w, pos_emb, Epilogue{}, opt.pos_emb_q8);  // [d, n_pos]

  const bool u = opt.flash_allowed;
  const bool local = !opt.chunked && opt.att_left >= 0 && opt.att_right >= 0;

  ggml_tensor* q4 = ggml_reshape_4d(ctx, q, dh, H, T, B);
  ggml_tensor* qu = ggml_add(ctx, q4, w.pos_bias_u);
  ggml_tensor* qv = ggml_add(ctx, q4, w.pos_bias_v);
  ggml_tensor* p3 = ggml_cont(ctx, ggml_permute(ctx, ggml_reshape_4d(ctx, pp, dh, H, n_pos, 1), 0, 2, 1, 3));

  ggml_tensor* r = nullptr;
  if (opt.block >= 1) {
    const int o = opt.block;
    const int m = opt.left_extent;
    const int win = opt.window;
    const int n_b = (T + o - 1) / o;
    const int pad = n_b * o - T;
    const ggml_tensor* mask = opt.attn_mask;
    if (win < 1 || n_b < 1 || m < 0 || n_pos != win + o - 1 || !mask || mask->ne[0] != win || mask->ne[1] != o ||
        mask->ne[3] != int64_t(n_b) * B || B != 1) {
      std::fprintf(stderr,
                   "conformer rel_pos_mhsa: invalid windowed attention geometry (T=%lld B=%lld "
                   "C=%lld W=%lld N=%lld pos=%lld)\n",
                   (long long)T, (long long)B, (long long)o, (long long)win, (long long)n_b, (long long)n_pos);
      return nullptr;
    }
    ggml_tensor* qu_b = chunk_queries(ctx, qu, o, n_b, pad);
    ggml_tensor* qv_b = chunk_queries(ctx, qv, o, n_b, pad);
    ggml_type t = GGML_TYPE_F32;
    if (u) {
      const int f = resolve_flash(opt.flash, w.k_w);
      t = f == 1 ? GGML_TYPE_F16 : GGML_TYPE_F32;
    }
    ggml_tensor* kw = chunk_window_keys(ctx, k, dh, H, T, o, m, win, n_b, pad, t);
    ggml_tensor* vw = chunk_window_keys(ctx, v, dh, H, T, o, m, win, n_b, pad, t);
    if (!kw || !vw) return nullptr;
    ggml_tensor* bd = ggml_mul_mat(ctx, p3, qv_b);  // [n_pos, o, H, n_b]
    ggml_tensor* bd_s = relative_shift(ctx, bd, win, o);
    ggml_tensor* out;
    if (u) {
      ggml_tensor* mk = ggml_add(ctx, ggml_cont(ctx, bd_s), opt.attn_mask);
      mk = ggml_cast(ctx, ggml_scale(ctx, mk, s), GGML_TYPE_F16);
      out = ggml_flash_attn_ext(ctx, qu_b, kw, vw, mk, s, 0.0f, 0.0f);  // [dh, H, o, n_b]
    } else {
      ggml_tensor* sc = ggml_mul_mat(ctx, kw, qu_b);  // [w, o, H, n_b]
      sc = ggml_add(ctx, ggml_add(ctx, sc, bd_s), opt.attn_mask);
      ggml_tensor* a = ggml_soft_max_ext(ctx, sc, nullptr, s, 0.0f);
      ggml_tensor* vt = ggml_cont(ctx, ggml_transpose(ctx, vw));  // [w, dh, H, n_b]
      out = ggml_mul_mat(ctx, vt, a);                             // [dh, o, H, n_b]
      out = ggml_cont(ctx, ggml_permute(ctx, out, 0, 2, 1, 3));
    }
    r = ggml_reshape_3d(ctx, out, d, int64_t(n_b) * o, B);
    if (pad > 0) r = ggml_cont(ctx, ggml_view_3d(ctx, r, d, T, B, r->nb[1], r->nb[2], 0));
  } else if (ggml_tensor* pre = prelude_attention(ctx, q, k, v, pp, w, opt, u, local, dh, H, T, B, n_pos, s)) {
    // The F16 keys, values and positional mask of the prelude node, into our
    // attention node or, for short clips, ggml's flash attention.
    ggml_tensor* out = fused_attention(ctx, pre, q, w.pos_bias_u, dh, H, T, s);
    if (out == nullptr) {
      const size_t es = ggml_element_size(pre);
      const int64_t n = int64_t(d) * T;
      ggml_tensor* kk = ggml_view_4d(ctx, pre, dh, T, H, 1, dh * es, dh * T * es, n * es, 0);
      ggml_tensor* vv = ggml_view_4d(ctx, pre, dh, T, H, 1, dh * es, dh * T * es, n * es, n * es);
      ggml_tensor* mk = ggml_view_4d(ctx, pre, T, T, H, 1, T * es, int64_t(T) * T * es, int64_t(T) * T * H * es,
                                     2 * n * es);
      out = ggml_flash_attn_ext(ctx, ggml_permute(ctx, qu, 0, 2, 1, 3), kk, vv, mk, s, 0.0f, 0.0f);
    }
    r = ggml_reshape_3d(ctx, out, d, T, B);
  } else {
    ggml_tensor* qu_p = ggml_permute(ctx, qu, 0, 2, 1, 3);  // [dh, T, H, B]
    ggml_tensor* qv_p = ggml_cont(ctx, ggml_permute(ctx, qv, 0, 2, 1, 3));
    ggml_tensor* k_p = ggml_permute(ctx, ggml_reshape_4d(ctx, k, dh, H, T, B), 0, 2, 1, 3);
    ggml_tensor* v_p = ggml_permute(ctx, ggml_reshape_4d(ctx, v, dh, H, T, B), 0, 2, 1, 3);

    ggml_tensor* bd_s = nullptr;
    const bool full_term = opt.chunked || opt.attn_pad_mask || !u || local;
    if (full_term) {
      ggml_tensor* bd = ggml_mul_mat(ctx, p3, qv_p);  // [n_pos, T, H, B]
      if (local) {
        const int a = T - 1 - opt.att_left;
        if (a > 0) {
          ggml_tensor* f = ggml_fill(ctx, ggml_new_tensor_4d(ctx, GGML_TYPE_F32, a, T, H, B), kNegInf);
          bd = ggml_concat(ctx, f, bd, 0);
        } else if (a < 0) {
          bd = ggml_cont(ctx, ggml_view_4d(ctx, bd, bd->ne[0] + a, T, H, B, bd->nb[1], bd->nb[2], bd->nb[3],
                                           size_t(-a) * ggml_element_size(bd)));
        }
        const int b = T - 1 - opt.att_right;
        if (b > 0) {
          ggml_tensor* f = ggml_fill(ctx, ggml_new_tensor_4d(ctx, GGML_TYPE_F32, b, T, H, B), kNegInf);
          bd = ggml_concat(ctx, bd, f, 0);
        } else if (b < 0) {
          bd = ggml_cont(ctx, ggml_view_4d(ctx, bd, bd->ne[0] + b, T, H, B, bd->nb[1], bd->nb[2], bd->nb[3], 0));
        }
      }
      bd_s = relative_shift(ctx, bd, T, T);
      if (u) bd_s = ggml_cont(ctx, bd_s);
      if (opt.chunked && opt.attn_mask) bd_s = ggml_add(ctx, bd_s, opt.attn_mask);
      if (opt.attn_pad_mask) bd_s = ggml_add(ctx, bd_s, opt.attn_pad_mask);
      if (u) bd_s = ggml_cast(ctx, ggml_scale(ctx, bd_s, s), GGML_TYPE_F16);
    } else {
      // Head by head, so that one [n_pos, T] product is alive at a time.
      for (int h = 0; h < H; ++h) {
        ggml_tensor* ph = ggml_view_4d(ctx, p3, dh, n_pos, 1, 1, p3->nb[1], p3->nb[2], p3->nb[3],
                                       size_t(h) * p3->nb[2]);
        ggml_tensor* qh = ggml_view_4d(ctx, qv_p, dh, T, 1, B, qv_p->nb[1], qv_p->nb[2], qv_p->nb[3],
                                       size_t(h) * qv_p->nb[2]);
        ggml_tensor* bh = ggml_mul_mat(ctx, ph, qh);  // [n_pos, T, 1, B]
        bh = ggml_cont(ctx, relative_shift(ctx, bh, T, T));
        bh = ggml_cast(ctx, ggml_scale(ctx, bh, s), GGML_TYPE_F16);
        bd_s = bd_s ? ggml_concat(ctx, bd_s, bh, 2) : bh;
      }
    }

    ggml_tensor* out;
    if (u) {
      const int f = resolve_flash(opt.flash, w.k_w);
      ggml_tensor* kk = k_p;
      ggml_tensor* vv = v_p;
      if (f != 0) {
        kk = ggml_cast(ctx, k_p, ggml_type(f));
        vv = ggml_cast(ctx, v_p, ggml_type(f));
      }
      out = ggml_flash_attn_ext(ctx, qu_p, kk, vv, bd_s, s, 0.0f, 0.0f);  // [dh, H, T, B]
    } else {
      ggml_tensor* sc = ggml_add(ctx, ggml_mul_mat(ctx, k_p, qu_p), bd_s);  // [T, T, H, B]
      ggml_tensor* a = ggml_soft_max_ext(ctx, sc, nullptr, s, 0.0f);
      ggml_tensor* vt = ggml_cont(ctx, ggml_transpose(ctx, v_p));  // [T, dh, H, B]
      out = ggml_mul_mat(ctx, vt, a);                              // [dh, T, H, B]
      out = ggml_cont(ctx, ggml_permute(ctx, out, 0, 2, 1, 3));
    }
    r = ggml_reshape_3d(ctx, out, d, T, B);
  }
  Epilogue epilogue;
  epilogue.bias = w.out_b;
  epilogue.residual = residual;
  return product(ctx, w.out_w, r, epilogue);
}

int positional_centre(const AttentionGeometry& g, int style, int left, int right, int n_pos) {
  if (g.block >= 1) return g.block + g.left_extent - 1;
  if (!g.covers_whole && style != kStyleChunkedLimited && left >= 0 && right >= 0) return g.ctx_left;
  return (n_pos - 1) / 2;
}

void fill_positional_table(std::vector<float>& table, std::vector<float>& inv_freq, int d, int n_pos, int centre) {
  const int half = d / 2;
  inv_freq.resize(size_t(half));
  for (int k = 0; k < half; ++k) {
    inv_freq[size_t(k)] = std::exp((-9.2103405f / float(d)) * float(2 * k));
  }
  table.assign(size_t(n_pos) * size_t(d), 0.0f);
  for (int r = 0; r < n_pos; ++r) {
    const float p = float(centre - r);
    float* row = table.data() + size_t(r) * size_t(d);
    for (int k = 0; k < half; ++k) {
      row[2 * k] = std::sin(p * inv_freq[size_t(k)]);
      row[2 * k + 1] = std::cos(p * inv_freq[size_t(k)]);
    }
  }
}

namespace {

// A row past the last query keeps one open column so its softmax stays finite.
void open_padding_rows(std::vector<float>& buf, int T, int rows, int width) {
  for (int q = T; q < rows; ++q) buf[size_t(q) * size_t(width)] = 0.0f;
}

}  // namespace

void fill_chunk_mask(std::vector<float>& buf, int T, int chunk, int chunks_left) {
  const int a = std::max(chunk, 1);
  const int n_b = (T + a - 1) / a;
  const int width = a * (chunks_left + 1);
  buf.assign(size_t(n_b) * size_t(a) * size_t(width), kNegInf);
  for (int i = 0; i < n_b; ++i) {
    for (int j = 0; j < a; ++j) {
      const int q = i * a + j;
      if (q >= T) continue;
      float* row = buf.data() + size_t(q) * size_t(width);
      for (int k = 0; k < width; ++k) {
        const int key = (i - chunks_left) * a + k;
        if (key >= 0 && key < T) row[k] = 0.0f;
      }
    }
  }
  open_padding_rows(buf, T, n_b * a, width);
}

void fill_local_window_mask(std::vector<float>& buf, int T, int block, int left, int right) {
  const int o = std::max(block, 1);
  const int n_b = (T + o - 1) / o;
  const int width = left + right + o;
  buf.assign(size_t(n_b) * size_t(o) * size_t(width), kNegInf);
  for (int i = 0; i < n_b; ++i) {
    for (int j = 0; j < o; ++j) {
      const int q = i * o + j;
      if (q >= T) continue;
      float* row = buf.data() + size_t(q) * size_t(width);
      for (int k = j; k <= j + left + right && k < width; ++k) {
        const int key = i * o - left + k;
        if (key >= 0 && key < T) row[k] = 0.0f;
      }
    }
  }
  open_padding_rows(buf, T, n_b * o, width);
}

void fill_dense_chunk_mask(std::vector<float>& buf, int T, int left, int right) {
  // A negative right context makes one chunk of the whole clip, a negative
  // left context lets every earlier chunk through.
  const int a = right >= 0 ? right + 1 : std::max(T, 1);
  const int c = left >= 0 ? left / a : T;
  buf.assign(size_t(T) * size_t(T), kNegInf);
  for (int i = 0; i < T; ++i) {
    const int ci = i / a;
    const int lo = std::max(0, ci - c) * a;
    const int hi = std::min(T, (ci + 1) * a);
    float* row = buf.data() + size_t(i) * size_t(T);
    for (int k = lo; k < hi; ++k) row[k] = 0.0f;
  }
}

void fill_attention_mask(std::vector<float>& buf, const AttentionGeometry& g, int T, int left, int right) {
  buf.clear();
  if (!g.mask_input) return;
  if (g.block >= 1) {
    if (g.chunked) {
      const int a = right + 1;
      fill_chunk_mask(buf, T, a, right >= 0 ? left / a : 0);
    } else {
      fill_local_window_mask(buf, T, g.block, left, right);
    }
  } else {
    fill_dense_chunk_mask(buf, T, left, right);
  }
}

}  // namespace transcribe::parakeet
