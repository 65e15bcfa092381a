/*
 * Turns one block of audio into speech intervals by running the voice-activity head over its mel
 * features. The features are computed once for the block, then cut into overlapping slices; each
 * slice gets its own graph, built in a context freed at the end of the iteration. Frames from the
 * overlap are discarded and the rest joined before thresholding. The scheduler lives in the
 * session and is reset for each slice, while the feature buffers and collected probabilities live
 * in the scan record passed from block to block.
 */
#include "models/parakeet/vad.h"

#include <ggml-backend.h>

#include <algorithm>
#include <string>

#include "models/parakeet/parakeet_model.h"
#include "cpu_threads.h"
#include "sched_alloc_log.h"
#include "dump.h"
#include "logging.h"
#include "kernels/q8_product.h"

namespace transcribe::parakeet {

namespace {

constexpr size_t kBlockContextBytes = 1024 * 1024;  // descriptions only
constexpr int kVadGraphNodes = 1024;
// ggml requires this to cover the nodes and leaves of a graph given to the scheduler, so it must
// stay above kVadGraphNodes.
constexpr int kSchedulerGraphSize = 8192;

// Writes 1 to the first valid positions along ne[1] and 0 to the rest, for each row. A count of
// zero or less gives all zeros, and one beyond the width gives all ones. A mask the graph did not
// create is null and skipped.
void fill_mask(ggml_tensor* mask, int64_t valid) {
  if (mask == nullptr) return;
  const int64_t width = mask->ne[1];
  const int64_t rows = ggml_nelements(mask) / std::max<int64_t>(width, 1);
  std::vector<float> values(static_cast<size_t>(ggml_nelements(mask)), 0.0f);
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t i = 0; i < std::min(valid, width); ++i) values[static_cast<size_t>(r * width + i)] = 1.0f;
  }
  ggml_backend_tensor_set(mask, values.data(), 0, values.size() * sizeof(float));
}

// Length after one stride-2 stage, rounded up: 3000 gives 1500, 750, then 375, while 3001 gives
// 1501, 751, then 376.
int64_t halve(int64_t n) { return (n - 1) / 2 + 1; }

// Feature frames on each side of a slice that reach its probabilities: the
// three stride-2 subsampling convolutions (up to kernel - 1 frames of their
// own stride to one side, with the causal padding) and the context
// convolution's K / 2 taps of 8 frames; a multiple of 8.
int64_t slice_margin(const ParakeetTensors& t, const ParakeetHparams& hp) {
  const int64_t kw = t.pre_conv0_w ? std::max(t.pre_conv0_w->ne[0], t.pre_conv0_w->ne[1]) : 3;
  // The three stages step by 1, 2 and 4 feature frames, so kernel - 1 counts 7 times. With a
  // kernel of 3 and 5 context taps the reach is 14 + 16 = 30, rounded up to 32, and the extra
  // encoder frame makes 40.
  const int64_t reach = 7 * std::max<int64_t>(kw - 1, 0) + 8 * (hp.vad_context_kernel / 2);
  return (reach + 7) / 8 * 8 + 8;
}

// Frees the block's compute context on every path.
struct ContextGuard {
  ggml_context* ctx;
  ~ContextGuard() {
    if (ctx) ggml_free(ctx);
  }
};

}  // namespace

// The returned tensors belong to ctx and are only descriptions: they hold no data until a
// scheduler allocates the graph, and they vanish when ctx is freed.
VadGraph build_vad_graph(ggml_context* ctx, const ParakeetTensors& t, const ParakeetHparams& hp, int64_t mel_frames,
                         const char* backend_name) {
  VadGraph g;
  if (ctx == nullptr || mel_frames < 1 || !hp.has_vad_head || t.vad_proj_w == nullptr) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet vad: invalid arg (no vad head or empty mel)");
    return g;
  }
  const int64_t d = hp.d_model;
  const int64_t H = hp.vad_hidden;
  const int64_t K = hp.vad_context_kernel;

  g.mel_in = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, mel_frames, hp.num_mels);
  ggml_set_name(g.mel_in, "vad.mel.in");
  ggml_set_input(g.mel_in);

  const ConvSwitches sw = conv_switches(hp, backend_name, /*vad=*/true);
  ggml_tensor* x = build_pre_encode(ctx, t, g.mel_in, sw, nullptr, "parakeet vad", hp.masking_on ? &g.masks : nullptr);
  if (x == nullptr) return VadGraph{};
  x = ggml_reshape_2d(ctx, x, d, x->ne[1]);
  ggml_set_name(x, "vad.pre_encode");
  g.pre_encode = x;
  const int64_t F = x->ne[1];

  ggml_tensor* h = ggml_silu(ctx, product(ctx, ggml_reshape_2d(ctx, t.vad_proj_w, d, H), x, t.vad_proj_b));
  ggml_set_name(h, "vad.proj");
  g.proj = h;

  // Context convolution over frames: K taps, H channels in and out, zero
  // padding K / 2 on both sides. The columns are built from h seen as
  // [F, H]; the product with the kernel gives [H, F] directly.
  ggml_tensor* frames_major = ggml_cont(ctx, ggml_transpose(ctx, h));
  ggml_tensor* cols = ggml_im2col(ctx, t.vad_ctx_w, frames_major, 1, 0, static_cast<int>(K / 2), 0, 1, 0, false,
                                  GGML_TYPE_F32);  // [K*H, F]
  // The frame count is preserved only for an odd K: 5 taps with padding 2 give F columns, whereas
  // an even K would give F + 1 and this reshape would abort.
  cols = ggml_reshape_2d(ctx, cols, cols->ne[0], F);
  ggml_tensor* c = ggml_silu(ctx, product(ctx, ggml_reshape_2d(ctx, t.vad_ctx_w, K * H, H), cols, t.vad_ctx_b));
  ggml_set_name(c, "vad.ctx");
  g.ctx = c;

  ggml_tensor* p = ggml_sigmoid(ctx, product(ctx, ggml_reshape_2d(ctx, t.vad_out_w, H, 1), c, t.vad_out_b));
  ggml_set_name(p, "vad.prob");
  ggml_set_output(p);
  g.prob = p;

  g.graph = ggml_new_graph_custom(ctx, kVadGraphNodes, false);
  if (g.graph == nullptr) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet vad: ggml_new_graph_custom failed");
    return VadGraph{};
  }
  // Marking these as outputs before allocation stops the allocator from reusing their memory, so
  // the debug dump can still read them after the computation.
  ggml_set_output(g.pre_encode);
  ggml_set_output(g.proj);
  ggml_set_output(g.ctx);
  ggml_build_forward_expand(g.graph, p);
  return g;
}

// On failure out stays empty and no probabilities are added to scan, though the block may already
// have been counted. A block below the minimum tail is neither counted nor scored.
transcribe_status scan_block_vad(ParakeetSession& session, const ParakeetModel& model, const SegmenterConfig& cfg,
                                 const float* samples, int64_t start, int64_t length, VadScan& scan,
                                 std::vector<Interval>& out) {
  out.clear();
  const double seconds = static_cast<double>(length) / cfg.sample_rate;
  if (length < cfg.min_tail) {
    out.push_back({0.0, seconds});  // too short to judge: taken as speech
    return TRANSCRIBE_OK;
  }
  // Polled once per block, so an abort requested during the slices takes effect at the next block.
  if (session.abort_callback && session.abort_callback(session.abort_user)) {
    session.aborted = true;
    return TRANSCRIBE_ERR_ABORTED;
  }
  const int32_t block_index = scan.blocks++;

  int32_t n_mels = 0;
  int32_t mel_frames = 0;
  if (const transcribe_status s = model.frontend->compute(samples + start, static_cast<uint64_t>(length), scan.mel,
                                                          n_mels, mel_frames, session.n_threads);
      s != TRANSCRIBE_OK) {
    return s;
  }

  const ParakeetHparams& hp = model.hparams;
  const int64_t M = mel_frames;
  const int64_t hop = hp.hop_length;
  // With masking only complete hops count as valid, which may be fewer than the frames the
  // frontend returns; l1 to l3 follow that length through the three stages.
  const int64_t u = hp.masking_on ? length / hop : M;
  const int64_t l1 = halve(u);
  const int64_t l2 = halve(l1);
  const int64_t l3 = halve(l2);
  // Rounded down to a multiple of 8 and at least 8, so slices begin on encoder frame boundaries
  // and the loop always advances.
  const int64_t slice = std::max<int64_t>(8, scan.slice_frames / 8 * 8);
  const int64_t margin = slice_margin(model.tensors, hp);
  std::vector<float> probabilities;
  int32_t piece = 0;
  for (int64_t c0 = 0; c0 < M; c0 += slice, ++piece) {
    const int64_t c1 = std::min(M, c0 + slice);
    const int64_t p0 = c0 == 0 ? 0 : c0 - margin;  // multiples of 8: the stride phase is kept
    const int64_t p1 = c1 == M ? M : std::min(M, c1 + margin);
    const int64_t n = p1 - p0;
    const float* features = scan.mel.data();
    if (n != M) {
      scan.slice.resize(static_cast<size_t>(n * n_mels));
      // Features are stored band after band, M frames each, so a slice has to be gathered from
      // every band separately.
      for (int64_t b = 0; b < n_mels; ++b) {
        const float* from = scan.mel.data() + b * M + p0;
        std::copy(from, from + n, scan.slice.data() + b * n);
      }
      features = scan.slice.data();
    }

    ggml_init_params ip{kBlockContextBytes, nullptr, true};
    ContextGuard guard{ggml_init(ip)};
    if (guard.ctx == nullptr) return TRANSCRIBE_ERR_OOM;
    const VadGraph g = build_vad_graph(guard.ctx, model.tensors, hp, n, model.backend_name.c_str());
    if (g.graph == nullptr || g.prob == nullptr) return TRANSCRIBE_ERR_GGUF;

    const int32_t threads = session.prepare_workers(session.n_threads);
    if (session.scheduler == nullptr) {
      session.scheduler = session.new_scheduler(model.backends.backends, kSchedulerGraphSize);
      if (session.scheduler == nullptr) return TRANSCRIBE_ERR_BACKEND;
    }
    // Drops the previous slice's allocation, whose tensors went with their context. Inputs can be
    // written only after the new allocation below, since they have no memory before it.
    ggml_backend_sched_reset(session.scheduler);
    if (!sched_alloc_logged(session.scheduler, g.graph, "parakeet", __LINE__, -1)) return TRANSCRIBE_ERR_OOM;
    ggml_backend_tensor_set(g.mel_in, features, 0, ggml_nbytes(g.mel_in));
    if (hp.masking_on) {
      // Valid lengths are moved into slice coordinates at each stage's stride. With p0 = 2960 the
      // offsets are 1480, 740 and 370, exact because p0 is a multiple of 8.
      fill_mask(g.masks.valid_s1, l1 - p0 / 2);
      fill_mask(g.masks.valid_s2, l2 - p0 / 4);
      fill_mask(g.masks.valid_s3, l3 - p0 / 8);
      fill_mask(g.masks.extent_s2, INT64_MAX);
      fill_mask(g.masks.extent_s3, INT64_MAX);
    }
    set_backend_threads(session.scheduler, threads);
    if (ggml_backend_sched_graph_compute(session.scheduler, g.graph) != GGML_STATUS_SUCCESS) {
      return TRANSCRIBE_ERR_BACKEND;
    }

    // Frame k of the slice is frame p0 / 8 + k of the block; only the
    // slice's own frames are kept.
    const int64_t frames = g.prob->ne[1];
    std::vector<float> values(static_cast<size_t>(frames));
    ggml_backend_tensor_get(g.prob, values.data(), 0, values.size() * sizeof(float));
    // For c0 = 3000 and a margin of 40, p0 is 2960 and the first kept frame is 375 - 370 = 5. The
    // last slice runs to its end, because rounding c1 / 8 down would lose a final partial frame.
    const int64_t first = c0 / 8 - p0 / 8;
    const int64_t last = c1 == M ? frames : std::min(frames, c1 / 8 - p0 / 8);
    for (int64_t k = first; k < last; ++k) probabilities.push_back(values[static_cast<size_t>(k)]);

    if (dump_enabled()) {
      std::string scope = "vad.b" + std::to_string(block_index) + ".";
      if (piece > 0) scope += "s" + std::to_string(piece) + ".";
      dump_push_scope(scope.c_str());
      dump_tensor("mel", g.mel_in, "vad.mel");
      dump_tensor("pre_encode", g.pre_encode, "vad.pre_encode");
      dump_tensor("proj", g.proj, "vad.proj");
      dump_tensor("ctx", g.ctx, "vad.ctx");
      dump_tensor("prob", g.prob, "vad.prob");
      dump_pop_scope();
    }
  }
  // Frames beyond the valid length are dropped before thresholding, so padding cannot produce
  // speech.
  const int64_t kept = std::min<int64_t>(l3, static_cast<int64_t>(probabilities.size()));
  probabilities.resize(static_cast<size_t>(std::max<int64_t>(kept, 0)));
  scan.probabilities.insert(scan.probabilities.end(), probabilities.begin(), probabilities.end());
  out = speech_intervals(probabilities.data(), static_cast<int64_t>(probabilities.size()), cfg);
  // A frame can reach past the audio: at 16 kHz with a hop of 160, 8000 samples give 50 valid
  // feature frames and 7 encoder frames, or 0.56 s, cut here to 0.5 s.
  for (Interval& iv : out) iv.end = std::min(iv.end, seconds);
  return TRANSCRIBE_OK;
}

}  // namespace transcribe::parakeet
