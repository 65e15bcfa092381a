// Plain double-precision references of the recognizer's stages, written from
// the arithmetic of each stage and not from the graph code, and a small
// helper that computes ggml graphs on the CPU in an allocating context.
#pragma once

#include <ggml-cpu.h>
#include <ggml.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace reference {

using Mat = std::vector<double>;  // row-major

// A ggml context that owns tensor data, for building test graphs.
struct Graph {
  ggml_context* ctx = nullptr;
  explicit Graph(size_t bytes = 8u << 20) {
    ggml_init_params p{bytes, nullptr, false};
    ctx = ggml_init(p);
  }
  ~Graph() { ggml_free(ctx); }
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  bool compute(ggml_tensor* output, int threads = 2) {
    ggml_cgraph* g = ggml_new_graph_custom(ctx, 8192, false);
    ggml_build_forward_expand(g, output);
    return ggml_graph_compute_with_ctx(ctx, g, threads) == GGML_STATUS_SUCCESS;
  }
};

struct Random {
  std::mt19937 gen;
  explicit Random(uint32_t seed) : gen(seed) {}
  std::vector<float> values(size_t n, float scale) {
    std::uniform_real_distribution<float> u(-scale, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = u(gen);
    return v;
  }
};

// A tensor of the given shape filled with the values (ggml order).
inline ggml_tensor* tensor(ggml_context* ctx, const std::vector<float>& v, int64_t n0, int64_t n1 = 1, int64_t n2 = 1,
                           int64_t n3 = 1, ggml_type type = GGML_TYPE_F32) {
  ggml_tensor* t = ggml_new_tensor_4d(ctx, type, n0, n1, n2, n3);
  if (type == GGML_TYPE_F32) {
    std::copy(v.begin(), v.end(), static_cast<float*>(t->data));
  } else {
    ggml_tensor* f = ggml_new_tensor_4d(ctx, GGML_TYPE_F32, n0, n1, n2, n3);
    std::copy(v.begin(), v.end(), static_cast<float*>(f->data));
    ggml_quantize_chunk(type, static_cast<const float*>(f->data), t->data, 0, n1 * n2 * n3, n0, nullptr);
  }
  return t;
}

inline std::vector<float> read_back(const ggml_tensor* t) {
  const float* p = static_cast<const float*>(t->data);
  return std::vector<float>(p, p + ggml_nelements(t));
}

// y = W x + b for a weight stored as ggml [n_in, n_out] (row o holds the
// n_in weights of output o).
inline std::vector<double> linear(const std::vector<float>& w, const std::vector<float>* b,
                                  const std::vector<double>& x, int n_in, int n_out) {
  std::vector<double> y(size_t(n_out), 0.0);
  for (int o = 0; o < n_out; ++o) {
    double s = b ? double((*b)[size_t(o)]) : 0.0;
    for (int i = 0; i < n_in; ++i) s += double(w[size_t(o) * size_t(n_in) + size_t(i)]) * x[size_t(i)];
    y[size_t(o)] = s;
  }
  return y;
}

inline std::vector<double> norm(const std::vector<double>& x, const std::vector<float>& g, const std::vector<float>& b,
                                double eps = 1e-5) {
  double m = 0, v = 0;
  for (double e : x) m += e;
  m /= double(x.size());
  for (double e : x) v += (e - m) * (e - m);
  v /= double(x.size());
  std::vector<double> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = (x[i] - m) / std::sqrt(v + eps) * g[i] + b[i];
  return y;
}

inline double silu(double x) { return x / (1.0 + std::exp(-x)); }
inline double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// Sinusoidal row of the relative distance p.
inline std::vector<double> position(double p, int d) {
  std::vector<double> pe(static_cast<size_t>(d));
  for (int k = 0; k < d / 2; ++k) {
    const double w = std::exp(-2.0 * k * std::log(10000.0) / d);
    pe[size_t(2 * k)] = std::sin(p * w);
    pe[size_t(2 * k + 1)] = std::cos(p * w);
  }
  return pe;
}

struct RefAttentionWeights {
  std::vector<float> wq, bq, wk, bk, wv, bv, wo, bo, wpos, u, v;  // u, v: [H][dh]
};

// Which keys a query may see.
struct Visibility {
  enum Reach { all, window, blocks } reach = all;
  int left = 0, right = 0;
  int valid = -1;  // keys at or beyond are padding (-1: none)
  bool sees(int i, int j) const {
    if (valid >= 0 && j >= valid) return false;
    if (reach == window) return j >= i - left && j <= i + right;
    if (reach == blocks) {
      const int a = right + 1, c = left / a;
      const int ci = i / a;
      return j >= std::max(0, ci - c) * a && j < (ci + 1) * a;
    }
    return true;
  }
};

// Attention of x (T rows of d) with relative positions; rows of d outputs.
inline std::vector<std::vector<double>> attention(const std::vector<std::vector<double>>& x,
                                                  const RefAttentionWeights& p, int d, int H,
                                                  const Visibility& visibility) {
  const int T = int(x.size());
  const int dh = d / H;
  const double s = 1.0 / std::sqrt(double(dh));
  const size_t nT = static_cast<size_t>(T);
  std::vector<std::vector<double>> q(nT), k(nT), v(nT);
  for (int t = 0; t < T; ++t) {
    q[size_t(t)] = linear(p.wq, p.bq.empty() ? nullptr : &p.bq, x[size_t(t)], d, d);
    k[size_t(t)] = linear(p.wk, p.bk.empty() ? nullptr : &p.bk, x[size_t(t)], d, d);
    v[size_t(t)] = linear(p.wv, p.bv.empty() ? nullptr : &p.bv, x[size_t(t)], d, d);
  }
  std::vector<std::vector<double>> out(nT);
  for (int i = 0; i < T; ++i) {
    std::vector<double> r(size_t(d), 0.0);
    for (int h = 0; h < H; ++h) {
      std::vector<double> sc(size_t(T), -INFINITY);
      double mx = -INFINITY;
      for (int j = 0; j < T; ++j) {
        if (!visibility.sees(i, j)) continue;
        const auto pj = linear(p.wpos, nullptr, position(double(i - j), d), d, d);
        double a = 0;
        for (int e = 0; e < dh; ++e) {
          const size_t c = size_t(h * dh + e);
          a += (q[size_t(i)][c] + p.u[c]) * k[size_t(j)][c] + (q[size_t(i)][c] + p.v[c]) * pj[c];
        }
        sc[size_t(j)] = s * a;
        mx = std::max(mx, sc[size_t(j)]);
      }
      double z = 0;
      for (int j = 0; j < T; ++j) z += std::isinf(sc[size_t(j)]) ? 0.0 : std::exp(sc[size_t(j)] - mx);
      for (int j = 0; j < T; ++j) {
        if (std::isinf(sc[size_t(j)])) continue;
        const double a = std::exp(sc[size_t(j)] - mx) / z;
        for (int e = 0; e < dh; ++e) r[size_t(h * dh + e)] += a * v[size_t(j)][size_t(h * dh + e)];
      }
    }
    out[size_t(i)] = linear(p.wo, p.bo.empty() ? nullptr : &p.bo, r, d, d);
  }
  return out;
}

}  // namespace reference
