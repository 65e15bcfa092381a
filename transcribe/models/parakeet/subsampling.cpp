#include "models/parakeet/subsampling.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "models/parakeet/encoder.h"
#include "models/parakeet/tensors.h"
#include "ggml-cpu.h"
#include "kernels/q8_kernel.h"

namespace transcribe::parakeet {
namespace {

#define SUBSAMPLING_TARGET __attribute__((target("avx2,fma,f16c")))

// Sizes of the stages, in the nodes' context with the graph's descriptions.
struct Stages {
  int p = 1;
  int64_t C = 0;
  int64_t F = 0, T = 0;    // the log-mel
  int64_t Fa = 0, Ta = 0;  // the input map of the node's depthwise stage
  int64_t Fb = 0, Tb = 0;  // its output
  // Past these the input map is zeroed (the causal extent; Fa, Ta otherwise).
  int64_t lim_f = 0, lim_t = 0;
  bool f16 = false;  // the first convolution's kernel is F16: its columns are rounded to F16
};

int64_t stage_output(int64_t n, int p) { return (n + 2 * p - 3) / 2 + 1; }

const float* f32(const ggml_tensor* t) { return t ? static_cast<const float*>(t->data) : nullptr; }

// A 3×3 kernel [3, 3, 1, C] laid out tap by tap, [9][C], as floats.
SUBSAMPLING_TARGET void kernel_by_tap(const ggml_tensor* w, int64_t C, std::vector<float>& out) {
  out.resize(size_t(9 * C));
  for (int64_t c = 0; c < C; ++c)
    for (int k = 0; k < 9; ++k) {
      const int64_t i = c * 9 + k;
      out[size_t(k * C + c)] = w->type == GGML_TYPE_F16 ? _cvtsh_ss(static_cast<const uint16_t*>(w->data)[i])
                                                        : static_cast<const float*>(w->data)[i];
    }
}

// Rows of a stage's input map, each [F][C], kept for the three output rows
// that read them: row r in slot r mod 3.
struct Rows3 {
  std::vector<float> v;
  int64_t label[3] = {-1, -1, -1};
  int64_t size = 0;
  void prepare(int64_t n) {
    size = n;
    v.resize(size_t(3 * n));
    label[0] = label[1] = label[2] = -1;
  }
  float* place(int64_t r) { return v.data() + (r % 3) * size; }
};

// The depthwise 3×3, stride 2, of output row tb from the three input rows
// (null past the map's ends), then its bias and mask: the fused
// multiply-adds from zero over the taps in the order ggml's direct depthwise
// convolution takes them, the bias added after.
SUBSAMPLING_TARGET void depthwise_taps(const Stages& e, const float* const rows[3], const float* weights,
                                       const float* bias, const float* mask, int64_t tb, float* y) {
  const int64_t C = e.C;
  const __m256 m = _mm256_set1_ps(mask ? mask[tb] : 1.0f);
  for (int64_t fb = 0; fb < e.Fb; ++fb) {
    for (int64_t c = 0; c < C; c += 8) {
      __m256 acc = _mm256_setzero_ps();
      for (int kt = 0; kt < 3; ++kt) {
        if (!rows[kt]) continue;
        for (int kf = 0; kf < 3; ++kf) {
          const int64_t f = 2 * fb - e.p + kf;
          if (f < 0 || f >= e.Fa) continue;
          acc = _mm256_fmadd_ps(_mm256_loadu_ps(weights + (kt * 3 + kf) * C + c), _mm256_loadu_ps(rows[kt] + f * C + c),
                                acc);
        }
      }
      if (bias) acc = _mm256_add_ps(acc, _mm256_loadu_ps(bias + c));
      if (mask) acc = _mm256_mul_ps(acc, m);
      _mm256_storeu_ps(y + fb * C + c, acc);
    }
  }
}

// The first stage's row t1, [Fa][C]: relu(Σ taps + b0) × mask, zero past
// the causal extent. The nine taps of each output are summed as ggml's
// direct convolution sums its columns (its row-by-row product of 9 values):
// over an F16 kernel, the inputs rounded to F16 and the products (exact in
// float) added in double in column order; over an F32 kernel by ggml's own
// F32 product (`dot_f32`, the kernel's rows [C][9] as the file has them):
// its 9 values all fall in its scalar loop, whose roundings depend on how
// the compiler built it (fused multiply-adds or not), so no fixed order of
// ours would match every build.
SUBSAMPLING_TARGET void stage1(const Stages& e, const ggml_tensor* mel, const float* weights, const float* kernel_rows,
                               const float* bias, const float* mask, int64_t t1, float* input, float* y) {
  const ggml_vec_dot_t dot_f32 = ggml_get_type_traits_cpu(GGML_TYPE_F32)->vec_dot;
  const int64_t C = e.C, large = e.F + 2 * e.p;
  const auto* base = static_cast<const char*>(mel->data);
  for (int kt = 0; kt < 3; ++kt) {
    float* laid_out = input + kt * large;
    std::fill(laid_out, laid_out + large, 0.0f);
    const int64_t t = 2 * t1 - e.p + kt;
    if (t < 0 || t >= e.T) continue;
    for (int64_t f = 0; f < e.F; ++f) {
      const float x = *reinterpret_cast<const float*>(base + t * mel->nb[0] + f * mel->nb[1]);
      laid_out[f + e.p] = e.f16 ? _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtps_ph(_mm_set_ss(x), 0))) : x;
    }
  }
  const __m256 m = _mm256_set1_ps(mask ? mask[t1] : 1.0f);
  const bool outside_t = t1 >= e.lim_t;
  for (int64_t f1 = 0; f1 < e.Fa; ++f1) {
    float x[9];
    for (int kt = 0; kt < 3; ++kt)
      for (int kf = 0; kf < 3; ++kf) x[kt * 3 + kf] = input[kt * large + 2 * f1 + kf];
    const bool outside = outside_t || f1 >= e.lim_f;
    for (int64_t c = 0; c < C; c += 8) {
      __m256 s;
      if (e.f16) {
        __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
        for (int k = 0; k < 9; ++k) {
          const __m256 pr = _mm256_mul_ps(_mm256_set1_ps(x[k]), _mm256_loadu_ps(weights + k * C + c));
          a0 = _mm256_add_pd(a0, _mm256_cvtps_pd(_mm256_castps256_ps128(pr)));
          a1 = _mm256_add_pd(a1, _mm256_cvtps_pd(_mm256_extractf128_ps(pr, 1)));
        }
        s = _mm256_set_m128(_mm256_cvtpd_ps(a1), _mm256_cvtpd_ps(a0));
      } else {
        alignas(32) float sums[8];
        for (int j = 0; j < 8; ++j) dot_f32(9, &sums[j], 0, kernel_rows + (c + j) * 9, 0, x, 0, 1);
        s = _mm256_load_ps(sums);
      }
      if (bias) s = _mm256_add_ps(s, _mm256_loadu_ps(bias + c));
      s = _mm256_max_ps(s, _mm256_setzero_ps());
      if (mask) s = _mm256_mul_ps(s, m);
      if (outside) s = _mm256_mul_ps(s, _mm256_setzero_ps());
      _mm256_storeu_ps(y + f1 * C + c, s);
    }
  }
}

// First node: mel [T, F] → the second stage's depthwise output [C, F2, T2].
// Sources: mel, w0, b0, the first stage's mask, w2, b2, the mask after the
// depthwise. Each thread takes a run of output rows and computes the first
// stage's rows they read.
SUBSAMPLING_TARGET void compute_stages12(ggml_tensor* dst, int ith, int nth, void* userdata) {
  const Stages& e = *static_cast<const Stages*>(userdata);
  const int64_t t0 = e.Tb * ith / nth, t1 = e.Tb * (ith + 1) / nth;
  if (t0 >= t1) return;
  thread_local std::vector<float> weights0, weights2, input;
  thread_local Rows3 rows;
  kernel_by_tap(dst->src[1], e.C, weights0);
  kernel_by_tap(dst->src[4], e.C, weights2);
  input.resize(size_t(3 * (e.F + 2 * e.p)));
  rows.prepare(e.Fa * e.C);
  const float *b0 = f32(dst->src[2]), *m1 = f32(dst->src[3]), *b2 = f32(dst->src[5]), *v2 = f32(dst->src[6]);
  const float* kernel_rows = e.f16 ? nullptr : f32(dst->src[1]);
  for (int64_t tb = t0; tb < t1; ++tb) {
    const float* rows_in[3];
    for (int kt = 0; kt < 3; ++kt) {
      const int64_t r = 2 * tb - e.p + kt;
      rows_in[kt] = nullptr;
      if (r < 0 || r >= e.Ta) continue;
      float* place = rows.place(r);
      if (rows.label[r % 3] != r) {
        stage1(e, dst->src[0], weights0.data(), kernel_rows, b0, m1, r, input.data(), place);
        rows.label[r % 3] = r;
      }
      rows_in[kt] = place;
    }
    depthwise_taps(e, rows_in, weights2.data(), b2, v2, tb, static_cast<float*>(dst->data) + tb * e.Fb * e.C);
  }
}

// Row r of a pointwise product's output [C, Fa·Ta], activated: relu(z + b)
// × mask, zero past the causal extent.
SUBSAMPLING_TARGET void activate(const Stages& e, const float* z, const float* bias, const float* mask, int64_t r,
                                 float* y) {
  const int64_t C = e.C;
  const __m256 m = _mm256_set1_ps(mask ? mask[r] : 1.0f);
  const bool outside_t = r >= e.lim_t;
  const float* row = z + r * e.Fa * C;
  for (int64_t f = 0; f < e.Fa; ++f) {
    const bool outside = outside_t || f >= e.lim_f;
    for (int64_t c = 0; c < C; c += 8) {
      __m256 s = _mm256_loadu_ps(row + f * C + c);
      if (bias) s = _mm256_add_ps(s, _mm256_loadu_ps(bias + c));
      s = _mm256_max_ps(s, _mm256_setzero_ps());
      if (mask) s = _mm256_mul_ps(s, m);
      if (outside) s = _mm256_mul_ps(s, _mm256_setzero_ps());
      _mm256_storeu_ps(y + f * C + c, s);
    }
  }
}

// Middle node: the second stage's product [C, F2·T2] → the third stage's
// depthwise output [C, F3, T3]. Sources: z, b3, the mask after ReLU, w5, b5,
// the mask after the depthwise.
SUBSAMPLING_TARGET void compute_stage3(ggml_tensor* dst, int ith, int nth, void* userdata) {
  const Stages& e = *static_cast<const Stages*>(userdata);
  const int64_t t0 = e.Tb * ith / nth, t1 = e.Tb * (ith + 1) / nth;
  if (t0 >= t1) return;
  thread_local std::vector<float> weights5;
  thread_local Rows3 rows;
  kernel_by_tap(dst->src[3], e.C, weights5);
  rows.prepare(e.Fa * e.C);
  const float *z = f32(dst->src[0]), *b3 = f32(dst->src[1]), *m3 = f32(dst->src[2]), *b5 = f32(dst->src[4]),
              *v3 = f32(dst->src[5]);
  for (int64_t tb = t0; tb < t1; ++tb) {
    const float* rows_in[3];
    for (int kt = 0; kt < 3; ++kt) {
      const int64_t r = 2 * tb - e.p + kt;
      rows_in[kt] = nullptr;
      if (r < 0 || r >= e.Ta) continue;
      float* place = rows.place(r);
      if (rows.label[r % 3] != r) {
        activate(e, z, b3, m3, r, place);
        rows.label[r % 3] = r;
      }
      rows_in[kt] = place;
    }
    depthwise_taps(e, rows_in, weights5.data(), b5, v3, tb, static_cast<float*>(dst->data) + tb * e.Fb * e.C);
  }
}

// Last node: the third stage's product [C, F3·T3] activated and written
// [Fb, C, Tb] (the frequencies, then the channels, of each frame), cut to
// Fb × Tb. Sources: z, b6, the mask after ReLU.
SUBSAMPLING_TARGET void compute_output(ggml_tensor* dst, int ith, int nth, void* userdata) {
  const Stages& e = *static_cast<const Stages*>(userdata);
  const int64_t t0 = e.Tb * ith / nth, t1 = e.Tb * (ith + 1) / nth;
  const float *z = f32(dst->src[0]), *b6 = f32(dst->src[1]), *m6 = f32(dst->src[2]);
  const int64_t C = e.C;
  alignas(32) float v[8];
  for (int64_t t = t0; t < t1; ++t) {
    const __m256 m = _mm256_set1_ps(m6 ? m6[t] : 1.0f);
    float* y = static_cast<float*>(dst->data) + t * e.Fb * C;
    for (int64_t f = 0; f < e.Fb; ++f) {
      const float* row = z + (t * e.Fa + f) * C;
      for (int64_t c = 0; c < C; c += 8) {
        __m256 s = _mm256_loadu_ps(row + c);
        if (b6) s = _mm256_add_ps(s, _mm256_loadu_ps(b6 + c));
        s = _mm256_max_ps(s, _mm256_setzero_ps());
        if (m6) s = _mm256_mul_ps(s, m);
        _mm256_store_ps(v, s);
        for (int i = 0; i < 8; ++i) y[f + e.Fb * (c + i)] = v[i];
      }
    }
  }
}

Stages* stages(ggml_context* ctx) {
  void* place = ggml_new_buffer(ctx, sizeof(Stages));
  return new (place) Stages;
}

bool kernel_3x3(const ggml_tensor* w, int64_t C) {
  return w && (w->type == GGML_TYPE_F16 || w->type == GGML_TYPE_F32) && ggml_is_contiguous(w) && w->ne[0] == 3 &&
         w->ne[1] == 3 && w->ne[2] == 1 && w->ne[3] == C;
}
bool kernel_1x1(const ggml_tensor* w, int64_t C) {
  return w && (w->type == GGML_TYPE_F16 || w->type == GGML_TYPE_F32) && ggml_is_contiguous(w) && w->ne[0] == 1 &&
         w->ne[1] == 1 && w->ne[2] == C && w->ne[3] == C;
}
bool is_vector(const ggml_tensor* v, int64_t n) {
  return v == nullptr || (v->type == GGML_TYPE_F32 && ggml_is_contiguous(v) && ggml_nelements(v) == n);
}

// The pointwise convolution as a product over the channels: [C, n] → [C, n],
// in F16 as ggml's convolution through F16 columns computes it (an F32
// kernel rounded to F16 too), or through an F32 kernel where the separate
// nodes used F32 columns. The separate nodes' product has the n positions'
// columns as its rows: ggml takes its tiled kernel for them only when n is a
// multiple of 4, and its row-by-row one otherwise, which adds in another
// order. With the kernel first the product is tiled for any n (C is a
// multiple of 8), and the tiled kernel adds each output in the same order
// whichever operand comes first; so the columns come first where n is not a
// multiple of 4 (a small model's third stage: 80 mel bands leave 10
// positions a frame), and the result is laid back channels first.
ggml_tensor* pointwise_product(ggml_context* ctx, ggml_tensor* w, ggml_tensor* x, int64_t C, bool f32_pw) {
  ggml_tensor* k = ggml_reshape_2d(ctx, w, C, C);
  const ggml_type type = f32_pw ? GGML_TYPE_F32 : GGML_TYPE_F16;
  if (k->type != type) k = ggml_cast(ctx, k, type);
  const int64_t n = ggml_nelements(x) / C;
  ggml_tensor* columns = ggml_reshape_2d(ctx, x, C, n);
  if (n % 4 == 0) return ggml_mul_mat(ctx, k, columns);
  if (columns->type != type) columns = ggml_cast(ctx, columns, type);
  return ggml_cont(ctx, ggml_transpose(ctx, ggml_mul_mat(ctx, columns, k)));
}

}  // namespace

ggml_tensor* fused_subsampling(ggml_context* ctx, const ParakeetTensors& t, ggml_tensor* mel, bool causal, bool extent,
                               bool f32_pw, const PreEncodeMasks* masks) {
  if (!q8_product_active() || mel == nullptr || mel->type != GGML_TYPE_F32 || mel->ne[2] != 1 || mel->ne[3] != 1 ||
      mel->nb[0] != sizeof(float) || t.pre_conv0_w == nullptr)
    return nullptr;
  const int64_t C = t.pre_conv0_w->ne[3];
  if (C < 8 || C % 8 != 0 || !kernel_3x3(t.pre_conv0_w, C) || !kernel_3x3(t.pre_conv2_w, C) ||
      !kernel_3x3(t.pre_conv5_w, C) || !kernel_1x1(t.pre_conv3_w, C) || !kernel_1x1(t.pre_conv6_w, C))
    return nullptr;
  for (const ggml_tensor* b : {t.pre_conv0_b, t.pre_conv2_b, t.pre_conv3_b, t.pre_conv5_b, t.pre_conv6_b})
    if (!is_vector(b, C)) return nullptr;
  const int p = causal ? 2 : 1;
  const int64_t T = mel->ne[0], F = mel->ne[1];
  const int64_t F1 = stage_output(F, p), T1 = stage_output(T, p);
  const int64_t F2 = stage_output(F1, p), T2 = stage_output(T1, p);
  const int64_t F3 = stage_output(F2, p), T3 = stage_output(T2, p);
  if (F3 < 1 || T3 < 1) return nullptr;
  // The causal extent of each stage; the separate nodes zero what lies past
  // it after the first two stages and cut the third stage's output to it.
  const int64_t e0 = stage_frames(F, true), e1 = stage_frames(T, true);
  const int64_t e0b = stage_frames(e0, true), e1b = stage_frames(e1, true);
  const int64_t e0c = stage_frames(e0b, true), e1c = stage_frames(e1b, true);
  auto mask = [&](ggml_tensor* m, int64_t n) -> ggml_tensor* { return m && is_vector(m, n) ? m : nullptr; };
  ggml_tensor *m1 = nullptr, *v2 = nullptr, *m3 = nullptr, *v3 = nullptr, *m6 = nullptr;
  if (masks) {
    if (masks->valid_s1 && !(m1 = mask(masks->valid_s1, T1))) return nullptr;
    ggml_tensor* a3 = extent ? masks->extent_s2 : masks->valid_s2;
    ggml_tensor* a6 = extent ? masks->extent_s3 : masks->valid_s3;
    if (a3 && !(m3 = mask(a3, T2))) return nullptr;
    if (a6 && !(m6 = mask(a6, T3))) return nullptr;
    if (extent) {
      if (masks->valid_s2 && !(v2 = mask(masks->valid_s2, T2))) return nullptr;
      if (masks->valid_s3 && !(v3 = mask(masks->valid_s3, T3))) return nullptr;
    }
  }

  Stages* a = stages(ctx);
  a->p = p;
  a->C = C;
  a->F = F;
  a->T = T;
  a->Fa = F1;
  a->Ta = T1;
  a->Fb = F2;
  a->Tb = T2;
  a->lim_f = causal ? std::min(F1, e0) : F1;
  a->lim_t = causal ? std::min(T1, e1) : T1;
  a->f16 = t.pre_conv0_w->type == GGML_TYPE_F16;
  ggml_tensor* args1[7] = {mel, t.pre_conv0_w, t.pre_conv0_b, m1, t.pre_conv2_w, t.pre_conv2_b, v2};
  ggml_tensor* x = ggml_custom_4d(ctx, GGML_TYPE_F32, C, F2, T2, 1, args1, 7, compute_stages12, GGML_N_TASKS_MAX, a);

  x = pointwise_product(ctx, t.pre_conv3_w, x, C, f32_pw);
  Stages* b = stages(ctx);
  *b = *a;
  b->Fa = F2;
  b->Ta = T2;
  b->Fb = F3;
  b->Tb = T3;
  b->lim_f = causal ? std::min(F2, e0b) : F2;
  b->lim_t = causal ? std::min(T2, e1b) : T2;
  ggml_tensor* args2[6] = {x, t.pre_conv3_b, m3, t.pre_conv5_w, t.pre_conv5_b, v3};
  x = ggml_custom_4d(ctx, GGML_TYPE_F32, C, F3, T3, 1, args2, 6, compute_stage3, GGML_N_TASKS_MAX, b);

  x = pointwise_product(ctx, t.pre_conv6_w, x, C, f32_pw);
  Stages* c = stages(ctx);
  *c = *b;
  c->Fa = F3;
  c->Ta = T3;
  c->Fb = causal ? std::min(F3, e0c) : F3;
  c->Tb = causal ? std::min(T3, e1c) : T3;
  ggml_tensor* args3[3] = {x, t.pre_conv6_b, m6};
  return ggml_custom_4d(ctx, GGML_TYPE_F32, c->Fb * C, c->Tb, 1, 1, args3, 3, compute_output, GGML_N_TASKS_MAX, c);
}

}  // namespace transcribe::parakeet
