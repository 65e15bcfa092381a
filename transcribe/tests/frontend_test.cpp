// The log-mel front-end against a plain reference written here: a
// double-precision DFT by the definition, the Slaney filterbank from its
// formulas, and each normalisation as a straightforward loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "frontend.h"

using transcribe::MelFrontend;
using transcribe::MelFrontendConfig;

namespace {

// A broadband test signal: two tones, a chirp and deterministic noise, so that
// every band carries energy well above rounding.
std::vector<float> test_signal(size_t n, int32_t rate = 16000) {
  std::vector<float> x(n);
  uint32_t state = 12345u;
  for (size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, and the seed is fixed, so a given length yields the
    // same noise on every run.
    state = state * 1664525u + 1013904223u;
    // The shift keeps the upper 24 bits; dividing by 2^24 gives a value in [0, 1), which is then
    // centred and scaled to [-0.1, 0.1).
    const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.2;
    const double t = static_cast<double>(i) / rate;
    // The amplitudes add up to at most 0.8, so the signal stays inside [-1, 1]. The chirp's phase
    // is 200t + 3000t², hence an instantaneous frequency of 200 + 6000t Hz: it climbs from 200 to
    // about 1119 Hz over 2450 samples at 16 kHz.
    x[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440 * t) +
                              0.2 * std::sin(2 * std::numbers::pi * 3100 * t) +
                              0.1 * std::sin(2 * std::numbers::pi * (200 + 3000 * t) * t) + noise);
  }
  return x;
}

// Linear below 1000 Hz and logarithmic from there on. The branches meet at 1000 / (200 / 3) = 15
// mel, and each factor of 6.4 in frequency then adds 27, so 6400 Hz maps to 42.
double ref_hz_to_mel(double f) {
  const double step = 200.0 / 3.0;
  if (f < 1000.0) return f / step;
  return 1000.0 / step + std::log(f / 1000.0) / (std::log(6.4) / 27.0);
}

// Exact inverse of ref_hz_to_mel, with the same switch at 15 mel: 42 gives 1000 * exp(log 6.4) =
// 6400 Hz. Both must change together or the filter edges drift.
double ref_mel_to_hz(double m) {
  const double step = 200.0 / 3.0;
  const double brk = 1000.0 / step;
  if (m < brk) return m * step;
  return 1000.0 * std::exp((m - brk) * (std::log(6.4) / 27.0));
}

std::vector<double> ref_filterbank(const MelFrontendConfig& c) {
  const int bins = c.n_fft / 2 + 1;
  // A custom bank is used as it stands, without scaling, and must already be laid out as num_mels
  // rows of bins values.
  if (!c.custom_filterbank.empty()) return {c.custom_filterbank.begin(), c.custom_filterbank.end()};
  // Neighbouring triangles share their edges, so two more points than filters are enough. With 24
  // mels there are 26 points, evenly spaced in mel: index 0 falls on f_min and index 25 on f_max.
  std::vector<double> h(static_cast<size_t>(c.num_mels) + 2);
  const double lo = ref_hz_to_mel(c.f_min), hi = ref_hz_to_mel(c.f_max);
  for (size_t i = 0; i < h.size(); ++i)
    h[i] = ref_mel_to_hz(lo + (hi - lo) * static_cast<double>(i) / (c.num_mels + 1));
  std::vector<double> fb(static_cast<size_t>(c.num_mels * bins));
  for (int r = 0; r < c.num_mels; ++r) {
    for (int k = 0; k < bins; ++k) {
      const double f = static_cast<double>(c.sample_rate) * k / c.n_fft;
      // Filter r climbs from h[r] to its top at h[r + 1] and drops back to zero at h[r + 2]; up
      // and down are those two straight lines, both equal to 1 at the top.
      const double up = (f - h[r]) / (h[r + 1] - h[r]);
      const double down = (h[r + 2] - f) / (h[r + 2] - h[r + 1]);
      // The lower of the two lines is the triangle, and it goes negative outside the edges, hence
      // the clamp. Scaling by 2 / width gives each triangle an area of 1 in Hz, whatever its
      // width.
      fb[static_cast<size_t>(r * bins + k)] = std::max(0.0, std::min(up, down)) * 2.0 / (h[r + 2] - h[r]);
    }
  }
  return fb;
}

std::vector<double> ref_window(const MelFrontendConfig& c) {
  std::vector<double> w(static_cast<size_t>(c.n_fft), 0.0);
  const int N = c.win_length;
  if (!c.custom_window.empty()) {
    // A custom window starts at the frame's first sample when there is no padding and is centred
    // otherwise: a 400-point window in a 512-point frame begins at 0 or at 56. The named windows
    // below are centred in both cases.
    const int off = c.pad_mode == "none" ? 0 : (c.n_fft - N) / 2;
    for (int i = 0; i < N && i < static_cast<int>(c.custom_window.size()); ++i) w[off + i] = c.custom_window[i];
    return w;
  }
  const int off = (c.n_fft - N) / 2;
  for (int i = 0; i < N; ++i) {
    double v;
    // Periodic windows divide by N, the symmetric one by N - 1, so only the latter returns to zero
    // at its last point. A single point would divide by zero there, hence the fixed 1.0. A name
    // that matches neither periodic form gets the symmetric Hann.
    if (c.window == "hann_periodic") v = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / N);
    else if (c.window == "hamming_periodic") v = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / N);
    else v = N == 1 ? 1.0 : 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (N - 1));
    w[off + i] = v;
  }
  return w;
}

struct RefResult {
  int frames = 0;
  std::vector<double> m;  // mels x frames
};

// Everything in double precision, by the definitions.
RefResult reference(const MelFrontendConfig& c, const std::vector<float>& x, int keep = 0) {
  const int n = static_cast<int>(x.size());
  const int half = c.n_fft / 2;
  const int bins = half + 1;
  std::vector<double> y(x.size());
  // The first sample has no predecessor and passes through unchanged. Emphasis is applied before
  // padding, so a reflected edge mirrors the filtered signal.
  for (int i = 0; i < n; ++i) y[i] = x[i] - (i ? c.pre_emphasis * static_cast<double>(x[i - 1]) : 0.0);
  std::vector<double> s;
  int F;
  if (c.pad_mode == "none") {
    s = y;
    // The last frame may start as late as n - win_length yet reads n_fft samples, so the tail
    // needs n_fft - win_length zeros to stay in range.
    s.resize(y.size() + static_cast<size_t>(c.n_fft - c.win_length), 0.0);
    // Only whole windows count, and n must be at least win_length: 2450 samples give 2050 / 160 +
    // 1 = 13 frames.
    F = (n - c.win_length) / c.hop_length + 1;
  } else {
    // The two roundings differ only when n is a multiple of the hop: 1600 samples give 10 frames
    // with ceil_frames and 11 without, while 2450 give 16 either way.
    F = c.ceil_frames ? (n + c.hop_length - 1) / c.hop_length : n / c.hop_length + 1;
    s.assign(static_cast<size_t>(n + 2 * half), 0.0);
    // With half a transform of padding in front, frame t is centred on sample t * hop_length.
    for (int i = 0; i < n; ++i) s[half + i] = y[i];
    if (c.pad_mode != "constant") {
      // The mirror leaves out the edge sample: the value just before y[0] is y[1], and the one
      // just after y[n - 1] is y[n - 2]. Filling half positions this way needs n > half, so at
      // least 257 samples for a 512-point transform.
      for (int i = 0; i < half; ++i) s[i] = y[half - i];
      for (int j = 0; j < half; ++j) s[half + n + j] = y[n - 2 - j];
    }
  }
  const std::vector<double> w = ref_window(c);
  const std::vector<double> fb = ref_filterbank(c);
  std::vector<double> cosv(static_cast<size_t>(c.n_fft)), sinv(static_cast<size_t>(c.n_fft));
  for (int i = 0; i < c.n_fft; ++i) {
    cosv[i] = std::cos(2 * std::numbers::pi * i / c.n_fft);
    sinv[i] = std::sin(2 * std::numbers::pi * i / c.n_fft);
  }
  RefResult r;
  r.frames = F;
  r.m.assign(static_cast<size_t>(c.num_mels * F), 0.0);
  std::vector<double> frame(static_cast<size_t>(c.n_fft)), power(static_cast<size_t>(bins));
  for (int t = 0; t < F; ++t) {
    for (int i = 0; i < c.n_fft; ++i) frame[i] = s[static_cast<size_t>(t * c.hop_length + i)] * w[i];
    for (int k = 0; k < bins; ++k) {
      double re = 0, im = 0;
      for (int j = 0; j < c.n_fft; ++j) {
        // The angle repeats every n_fft steps, so k * j is reduced modulo n_fft to index the
        // tables: k = 3 and j = 200 give 600, entry 88 of 512. The product is formed in 64 bits
        // before the reduction.
        const size_t idx = static_cast<size_t>((static_cast<int64_t>(k) * j) % c.n_fft);
        re += frame[j] * cosv[idx];
        im -= frame[j] * sinv[idx];
      }
      power[k] = re * re + im * im;
    }
    for (int m = 0; m < c.num_mels; ++m) {
      double e = 0;
      for (int k = 0; k < bins; ++k) e += fb[static_cast<size_t>(m * bins + k)] * power[k];
      double v;
      // The normalisation also picks the logarithm. sentence_mean works in decibels over log_floor
      // or 1e-10; per_utterance and global take log10 over 1e-10 and ignore log_floor; the rest
      // use the natural log, with either the floor or an added 2^-24 to keep a zero energy finite.
      if (c.normalize == "sentence_mean") v = 10 * std::log10(std::max(e, c.log_floor > 0 ? c.log_floor : 1e-10));
      else if (c.normalize == "per_utterance" || c.normalize == "global") v = std::log10(std::max(e, 1e-10));
      else
        v = c.log_floor > 0 ? std::log(std::max(e, static_cast<double>(c.log_floor)))
                            : std::log(e + std::pow(2.0, -24));
      r.m[static_cast<size_t>(m * F + t)] = v;
    }
  }
  auto at = [&](int m, int t) -> double& { return r.m[static_cast<size_t>(m * F + t)]; };
  if (c.normalize == "sentence_mean") {
    if (c.top_db > 0) {
      // The peak is taken over the whole matrix, not per mel row, and the clamp comes before the
      // means are subtracted, since it changes them.
      const double peak = *std::max_element(r.m.begin(), r.m.end());
      for (double& v : r.m) v = std::max(v, peak - c.top_db);
    }
    for (int m = 0; m < c.num_mels; ++m) {
      double mean = 0;
      for (int t = 0; t < F; ++t) mean += at(m, t) / F;
      for (int t = 0; t < F; ++t) at(m, t) -= mean;
    }
  } else if (c.normalize == "none") {
    // Padding yields frames beyond the n / hop_length whole hops, and these are cleared: of the 16
    // frames from 2450 samples, index 15 becomes zero. Without padding nothing is cleared.
    if (c.pad_mode != "none")
      for (int m = 0; m < c.num_mels; ++m)
        for (int t = n / c.hop_length; t < F; ++t) at(m, t) = 0;
  } else if (c.normalize == "per_utterance" || c.normalize == "global") {
    // With no explicit keep, the last frame is dropped. The per_utterance peak below is searched
    // in the kept frames only, so a loud frame past K has no effect on the result; global takes
    // its peak from the configuration.
    const int K = keep > 0 ? keep : F - 1;
    double peak = c.global_log_mel_max;
    if (c.normalize == "per_utterance") {
      peak = -std::numeric_limits<double>::infinity();
      for (int m = 0; m < c.num_mels; ++m)
        for (int t = 0; t < K; ++t) peak = std::max(peak, at(m, t));
    }
    // A new matrix is needed because the row stride shrinks from F to K. Values are held to at
    // most 8 below the peak, then mapped by (v + 4) / 4: with a peak of 0, the range -8 to 0
    // becomes -1 to 1.
    RefResult kept;
    kept.frames = K;
    kept.m.resize(static_cast<size_t>(c.num_mels * K));
    for (int m = 0; m < c.num_mels; ++m)
      for (int t = 0; t < K; ++t) kept.m[static_cast<size_t>(m * K + t)] = (std::max(at(m, t), peak - 8) + 4) / 4;
    return kept;
  } else {
    // Under constant padding the last frame is left out of the statistics and set to zero at the
    // end.
    const int V = c.pad_mode == "constant" ? F - 1 : F;
    for (int m = 0; m < c.num_mels; ++m) {
      double mean = 0, var = 0;
      for (int t = 0; t < V; ++t) mean += at(m, t);
      mean /= V;
      for (int t = 0; t < V; ++t) var += (at(m, t) - mean) * (at(m, t) - mean);
      // This is the sample deviation, divided by V - 1, so the reference needs at least two valid
      // frames. The 1e-5 added below keeps a constant row from dividing by zero.
      const double sd = std::sqrt(var / (V - 1));
      for (int t = 0; t < V; ++t) at(m, t) = (at(m, t) - mean) / (sd + 1e-5);
      for (int t = V; t < F; ++t) at(m, t) = 0;
    }
  }
  return r;
}

struct Computed {
  // The -1 defaults are values a finished run does not return here, so a count still at -1 shows
  // that compute left it alone. ShortInputBoundaries relies on this.
  transcribe_status status = -1;
  int32_t mels = -1, frames = -1;
  std::vector<float> out;
};

Computed run(const MelFrontend& fe, const std::vector<float>& x, int32_t threads = 0, int32_t keep = 0) {
  Computed c;
  c.status = fe.compute(x.data(), x.size(), c.out, c.mels, c.frames, threads, keep);
  return c;
}

MelFrontendConfig small_config() {
  MelFrontendConfig c;
  c.num_mels = 24;
  return c;
}

}  // namespace

namespace {

void expect_matches_reference(const MelFrontendConfig& c, const std::vector<float>& x, double tol,
                              const std::string& label) {
  MelFrontend fe;
  fe.init(c);
  const Computed got = run(fe, x, 3);
  const RefResult want = reference(c, x);
  // A failed ASSERT leaves only this helper, so the caller goes on with its next combination.
  // Sizes are checked before the loop because it indexes both arrays by the reference's length.
  ASSERT_EQ(got.status, 0) << label;
  ASSERT_EQ(got.mels, c.num_mels) << label;
  ASSERT_EQ(got.frames, want.frames) << label;
  ASSERT_EQ(got.out.size(), want.m.size()) << label;
  double worst = 0;
  size_t where = 0;
  for (size_t i = 0; i < want.m.size(); ++i) {
    const double d = std::abs(static_cast<double>(got.out[i]) - want.m[i]);
    if (!(d <= worst)) {
      worst = d;
      where = i;
    }
  }
  // Values are stored row by row, so the index splits into mel and frame: with 16 frames, 37 is
  // mel 2, frame 5.
  EXPECT_LE(worst, tol) << label << ": worst at mel " << where / want.frames << " frame " << where % want.frames
                        << " got " << got.out[where] << " want " << want.m[where];
}

}  // namespace

// Every padding x window x normalisation on the double-precision (power of two)
// path; log values agree to 5e-4 (features to 5e-4 after normalisation).
TEST(MelFrontend, MatchesPlainReferenceForEveryMode) {
  // 2450 is not a multiple of the 160-sample hop, so the signal ends inside a hop: 16 frames with
  // padding, 13 without.
  const std::vector<float> x = test_signal(2450);
  // As long as the default window, with ends at 0.3 instead of near zero, so a window placed one
  // sample off still shows up in the result.
  std::vector<float> custom(400);
  for (size_t i = 0; i < custom.size(); ++i)
    custom[i] = static_cast<float>(0.3 + 0.7 * std::sin(std::numbers::pi * i / 399.0));
  for (const char* pad : {"none", "constant", "reflect"}) {
    for (const char* window : {"hann_symmetric", "hann_periodic", "hamming_periodic", "custom"}) {
      for (const char* norm :
           {"none", "per_utterance", "global", "sentence_mean", "per_feature", "sentence_mean/top_db"}) {
        MelFrontendConfig c = small_config();
        c.pad_mode = pad;
        // The name is only a filler in the custom case; the reference looks at custom_window first
        // and never reaches it.
        c.window = std::string(window) == "custom" ? "hann" : window;
        if (std::string(window) == "custom") c.custom_window = custom;
        c.normalize = norm;
        // This label is no mode of its own: it stands for sentence_mean with a 20 dB limit below
        // the peak.
        if (std::string(norm) == "sentence_mean/top_db") {
          c.normalize = "sentence_mean";
          c.top_db = 20.0f;
        }
        expect_matches_reference(c, x, 5e-4, std::string(pad) + "/" + window + "/" + norm);
      }
    }
  }
}

// Transform lengths that are not powers of two take the single-precision path;
// also the log floor, the frame-count rounding and a shorter window.
TEST(MelFrontend, MatchesPlainReferenceOnOtherLengthsAndOptions) {
  const std::vector<float> x = test_signal(2450);
  struct Case {
    const char* label;
    int32_t n_fft, win;
    const char* pad;
    const char* norm;
    float log_floor;
    bool ceil;
    double tol;
  };
  const Case cases[] = {
      {"400 none", 400, 400, "none", "per_feature", 0, false, 2e-3},
      {"400 constant", 400, 320, "constant", "per_feature", 0, false, 2e-3},
      {"400 reflect dB", 400, 400, "reflect", "sentence_mean", 0, false, 2e-3},
      {"400 reflect log10", 400, 256, "reflect", "per_utterance", 0, false, 2e-3},
      {"floor ln", 512, 400, "constant", "none", 1e-2f, false, 5e-4},
      {"floor dB", 512, 400, "reflect", "sentence_mean", 1e-2f, false, 5e-4},
      {"ceil constant", 512, 400, "constant", "per_feature", 0, true, 5e-4},
      {"ceil reflect", 512, 400, "reflect", "none", 0, true, 5e-4},
  };
  for (const Case& k : cases) {
    MelFrontendConfig c = small_config();
    c.n_fft = k.n_fft;
    // A window shorter than the transform is centred in it: 320 points in 400 start at 40, and 256
    // start at 72.
    c.win_length = k.win;
    c.pad_mode = k.pad;
    c.normalize = k.norm;
    c.log_floor = k.log_floor;
    c.ceil_frames = k.ceil;
    expect_matches_reference(c, x, k.tol, k.label);
  }
}

TEST(MelFrontend, SlaneyFilterbankAndBandLimits) {
  MelFrontendConfig c;  // 128 mels, 512-point transform
  MelFrontend fe;
  fe.init(c);
  const std::vector<double> want = ref_filterbank(c);
  ASSERT_EQ(fe.filterbank().size(), want.size());
  // The bank is held in single precision, so the bound is mostly relative, with a small absolute
  // part for entries at or near zero.
  for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(fe.filterbank()[i], want[i], 1e-7 + 1e-6 * want[i]) << i;
  ASSERT_EQ(fe.band_start().size(), 128u);
  for (size_t m = 0; m < 128; ++m) {
    const float* row = fe.filterbank().data() + m * 257;
    // A band is the half-open range [start, end) of bins worth summing. The start is rounded down
    // to a multiple of 4, so it may cover leading zeros, but the end sits right after the last
    // non-zero bin. An end of 0 marks an empty row.
    const int32_t s = fe.band_start()[m], e = fe.band_end()[m];
    EXPECT_EQ(s % 4, 0) << m;
    for (int32_t k = 0; k < 257; ++k)
      if (k < s || k >= e) {
        EXPECT_EQ(row[k], 0.0f) << m << " " << k;
      }
    if (e > 0) {
      EXPECT_NE(row[e - 1], 0.0f) << m;
    }
  }
}

// The recognizer's record: constant padding, per-feature normalisation.
TEST(MelFrontend, RecognizerRecordFrameCountsAndTrim) {
  MelFrontendConfig c;
  c.pad_mode = "constant";
  MelFrontend fe;
  fe.init(c);
  // One second at a hop of 160 gives 16000 / 160 + 1 = 101 frames, of which the first 100 are
  // valid and the last is zeroed.
  std::vector<float> x = test_signal(16000);
  Computed r = run(fe, x);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.frames, 101);
  for (int m = 0; m < 128; ++m) {
    double sum = 0, sq = 0;
    for (int t = 0; t < 100; ++t) sum += r.out[static_cast<size_t>(m * 101 + t)];
    for (int t = 0; t < 100; ++t) sq += std::pow(r.out[static_cast<size_t>(m * 101 + t)] - sum / 100, 2);
    EXPECT_NEAR(sum / 100, 0.0, 1e-4) << m;
    // Dividing by 99 matches the V - 1 of the normalisation. The result falls slightly short of 1
    // because of the 1e-5 added to the deviation.
    EXPECT_NEAR(std::sqrt(sq / 99), 1.0, 1e-3) << m;
    EXPECT_EQ(r.out[static_cast<size_t>(m * 101 + 100)], 0.0f) << m;
  }
  std::vector<float> trimmed = r.out;
  // Trimming to n / hop frames must also repack the rows, as the stride goes from 101 to 100: mel
  // 1 moves from offset 101 to offset 100.
  EXPECT_EQ(fe.trim_frames(trimmed, r.frames, x.size()), 100);
  ASSERT_EQ(trimmed.size(), 128u * 100u);
  for (int m = 0; m < 128; ++m)
    for (int t = 0; t < 100; t += 33)
      EXPECT_EQ(trimmed[static_cast<size_t>(m * 100 + t)], r.out[static_cast<size_t>(m * 101 + t)]);
  // Already short enough: left alone.
  EXPECT_EQ(fe.trim_frames(trimmed, 100, x.size()), 100);
  EXPECT_EQ(trimmed.size(), 128u * 100u);
  // 16159 is one sample short of the next hop, so the quotient is still 100.
  EXPECT_EQ(fe.trim_frames(trimmed, 100, 16159), 100);
}

TEST(MelFrontend, ShortInputBoundaries) {
  struct Case {
    const char* pad;
    const char* norm;
    size_t n;
    transcribe_status status;
    int32_t frames;
  };
  // The least input is one hop with constant padding (160), one sample more than half the
  // transform with reflection (257), and one full window without padding (400). Each limit is
  // tried from both sides; 319/320 and 559/560 also mark where the next frame appears.
  const Case cases[] = {
      {"constant", "per_feature", 159, 1, 0}, {"constant", "per_feature", 160, 0, 2},
      {"constant", "per_feature", 319, 0, 2}, {"constant", "per_feature", 320, 0, 3},
      {"reflect", "per_feature", 256, 1, 0},  {"reflect", "per_feature", 257, 0, 2},
      {"none", "per_feature", 399, 1, 0},     {"none", "per_feature", 400, 0, 1},
      {"none", "per_feature", 559, 0, 1},     {"none", "per_feature", 560, 0, 2},
      {"constant", "none", 159, 1, 0},        {"constant", "none", 160, 0, 2},
  };
  for (const Case& k : cases) {
    MelFrontendConfig c = small_config();
    c.pad_mode = k.pad;
    c.normalize = k.norm;
    MelFrontend fe;
    fe.init(c);
    const std::vector<float> x = test_signal(k.n);
    Computed r;
    // A marker in the output vector lets a refused call prove that it neither cleared nor resized
    // it.
    r.out = {42.0f};
    r.status = fe.compute(x.data(), x.size(), r.out, r.mels, r.frames);
    const std::string label = std::string(k.pad) + "/" + k.norm + " n=" + std::to_string(k.n);
    ASSERT_EQ(r.status, k.status) << label;
    if (k.status != 0) {
      EXPECT_EQ(r.out, std::vector<float>{42.0f}) << label;  // nothing written
      EXPECT_EQ(r.frames, -1) << label;
      continue;
    }
    EXPECT_EQ(r.frames, k.frames) << label;
    for (float v : r.out) ASSERT_TRUE(std::isfinite(v)) << label;
  }
  MelFrontend fe;
  fe.init(small_config());
  std::vector<float> out;
  int32_t m = 0, f = 0;
  // A null pointer with a non-zero length is refused with status 1.
  EXPECT_EQ(fe.compute(nullptr, 1000, out, m, f), 1);
}

// A per-feature row with a single valid frame has no variance; it comes out as
// zeros rather than NaN (constant padding, 160 to 319 samples; or one frame
// without padding).
TEST(MelFrontend, SingleValidFrameGivesZeroRows) {
  for (const auto& [pad, n] : {std::pair{"constant", 160}, std::pair{"constant", 319}, std::pair{"none", 400}}) {
    MelFrontendConfig c = small_config();
    c.pad_mode = pad;
    MelFrontend fe;
    fe.init(c);
    const Computed r = run(fe, test_signal(static_cast<size_t>(n)));
    ASSERT_EQ(r.status, 0);
    // Checked directly, not against the reference, whose division by V - 1 would be 0 / 0 here.
    for (float v : r.out) EXPECT_EQ(v, 0.0f) << pad << " " << n;
  }
}

TEST(MelFrontend, OnePointSymmetricWindowPassesTheSample) {
  MelFrontendConfig c = small_config();
  c.win_length = 1;
  c.normalize = "none";
  MelFrontend fe;
  fe.init(c);
  EXPECT_EQ(fe.window_coeffs()[255], 1.0);  // placed at (512 - 1) / 2
  EXPECT_EQ(std::count(fe.window_coeffs().begin(), fe.window_coeffs().end(), 0.0), 511);
  // One non-zero sample per frame gives every bin the same power, that sample squared, so the mel
  // values follow from the filter sums alone.
  const Computed r = run(fe, test_signal(1600));
  ASSERT_EQ(r.status, 0);
  for (float v : r.out) ASSERT_TRUE(std::isfinite(v));
  expect_matches_reference(c, test_signal(1600), 5e-4, "one-point window");
}

TEST(MelFrontend, KeptFramesOfPerUtteranceAndGlobal) {
  const std::vector<float> x = test_signal(2450);  // 16 frames with reflection
  for (const char* norm : {"per_utterance", "global"}) {
    MelFrontendConfig c = small_config();
    c.normalize = norm;
    MelFrontend fe;
    fe.init(c);
    // Zero means all but the last of the 16 frames. Asking for 16 keeps that one too, and 17 is
    // more than exist, so the call fails.
    EXPECT_EQ(run(fe, x, 0, 0).frames, 15) << norm;
    EXPECT_EQ(run(fe, x, 0, 16).frames, 16) << norm;
    EXPECT_EQ(run(fe, x, 0, 17).status, 1) << norm;
    const Computed five = run(fe, x, 0, 5);
    ASSERT_EQ(five.frames, 5) << norm;
    // Five kept frames are not simply the first five of a longer result: under per_utterance the
    // peak comes from those five alone, so the reference must be given the same keep.
    const RefResult want = reference(c, x, 5);
    for (size_t i = 0; i < want.m.size(); ++i) ASSERT_NEAR(five.out[i], want.m[i], 5e-4) << norm << " " << i;
  }
}

TEST(MelFrontend, WorkerCountDoesNotChangeTheResult) {
  MelFrontendConfig c;
  c.pad_mode = "constant";
  MelFrontend fe;
  fe.init(c);
  const std::vector<float> x = test_signal(4000);  // 26 frames
  const Computed one = run(fe, x, 1);
  ASSERT_EQ(one.status, 0);
  // The counts cover the default, one that does not divide 26, one worker per frame, and more
  // workers than frames. Equality is exact, so splitting the frames must not change a single
  // value.
  for (int32_t t : {0, 2, 7, 26, 64}) {
    const Computed other = run(fe, x, t);
    ASSERT_EQ(other.status, 0) << t;
    EXPECT_EQ(other.out, one.out) << t;
  }
}

TEST(MelFrontend, ZeroFilterRowGivesTheLogOfTheOffset) {
  MelFrontendConfig c = small_config();
  c.num_mels = 3;
  c.normalize = "none";
  // Three rows of 257 bins: row 0 stays empty, row 1 has bin 5 only, and row 2 has bins 10 to 19.
  c.custom_filterbank.assign(3 * 257, 0.0f);
  for (int k = 10; k < 20; ++k) c.custom_filterbank[static_cast<size_t>(2 * 257 + k)] = 0.1f;
  c.custom_filterbank[257 + 5] = 1.0f;
  MelFrontend fe;
  fe.init(c);
  EXPECT_EQ(fe.band_start()[0], 0);
  EXPECT_EQ(fe.band_end()[0], 0);
  // Bin 5 rounds down to a start of 4 and ends at 6; in the next row, bin 10 rounds down to 8 and
  // bin 19 gives an end of 20.
  EXPECT_EQ(fe.band_start()[1], 4);
  EXPECT_EQ(fe.band_end()[1], 6);
  EXPECT_EQ(fe.band_start()[2], 8);
  EXPECT_EQ(fe.band_end()[2], 20);
  const std::vector<float> x = test_signal(2450);
  const Computed r = run(fe, x);
  ASSERT_EQ(r.status, 0);
  // ln(2^-24) in every frame but the last, which "none" clears after padding.
  for (int t = 0; t + 1 < r.frames; ++t) EXPECT_NEAR(r.out[static_cast<size_t>(t)], -16.6355f, 1e-4) << t;
  expect_matches_reference(c, x, 5e-4, "custom filterbank");
}
