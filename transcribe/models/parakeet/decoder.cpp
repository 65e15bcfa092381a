#include "models/parakeet/decoder.h"

#include <ggml-backend.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "models/parakeet/boosting.h"
#include "models/parakeet/confidence.h"
#include "models/parakeet/row_steps.h"
#include "models/parakeet/step_graphs.h"
#include "models/parakeet/step_pacer.h"
#include "cpu_threads.h"
#include "dump.h"
#include "logging.h"

namespace transcribe::parakeet {

namespace {

void dump_vec(const char* name, const float* data, int64_t n, const char* stage) {
  const int64_t shape[1] = {n};
  dump_host_f32(name, data, n, shape, 1, stage);
}

// The token chosen at one step: the unboosted best class, or, when the
// boosting graph is active and that class is a token, the best token of the
// boosted copy (the blank forced out).
int choose_token(const float* logits, int V, int blank, const BoostingGraph* boost, int32_t state,
                 std::vector<float>& copy) {
  int k = argmax(logits, V);
  if (boost && boost->nodes.size() >= 2 && k != blank) {
    copy.assign(logits, logits + V);
    boost->apply(state, copy.data(), V, blank);
    if (blank >= 0 && blank < V) copy[size_t(blank)] = -std::numeric_limits<float>::infinity();
    k = argmax(copy.data(), V);
  }
  return k;
}

struct Chrono {
  int64_t proj = 0, pred = 0, joint = 0, conf = 0;
};

// The prelude of the three decoders: frames present, T ≥ 1, d ≥ 1 (else
// TRANSCRIBE_ERR_INVALID_ARGUMENT without a message), and d the head's
// width (else the same status, logged with the decoder's `tag`: "" for
// TDT, " (rnnt)", " (ctc)").
transcribe_status check_frames(const float* frames, int T, int d, int width, const char* tag) {
  if (!frames || T < 1 || d < 1) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (d != width) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder%s: enc d_model mismatch (got %d, expected %d)", tag, d,
                   width);
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  return TRANSCRIBE_OK;
}

// What the two transducer decoders share: the decode context, the states,
// the encoder projection, and the per-step helpers.
struct Transducer {
  const ParakeetDecoder& dec;
  DecodeContext ctx;
  PredictorState committed, candidate;
  std::vector<float> enc_proj, logits, scratch, boosted, conf_scratch;
  Chrono chrono;
  int64_t steps = 0, updates = 0;
  const float* g = nullptr;
  StepPacer<ggml_backend_t> pacer;
  // The steps over the one-row layouts, when the decoder has them for the
  // kernel in use; the team's size or the calling thread alone, as measured.
  std::unique_ptr<RowSteps> direct;
  StepPacer<int> pacer_direct;

  explicit Transducer(const ParakeetDecoder& d) : dec(d) {}
  ~Transducer() { release_decode_context(ctx); }
  Transducer(const Transducer&) = delete;
  Transducer& operator=(const Transducer&) = delete;

  // Readies a decode of the frames (check_frames, `tag` naming the
  // decoder): the step graphs on their own back-end, empty predictor states
  // (committed and candidate), and the joint network's encoder projection
  // of every frame computed once. TRANSCRIBE_OK, or the status that ends
  // the decode (TRANSCRIBE_ERR_BACKEND: a graph failed).
  transcribe_status prepare(const float* frames, int T, int d, CpuWorkers* workers, int n_threads, const char* tag) {
    if (const transcribe_status s = check_frames(frames, T, d, dec.joint.d_enc, tag); s != TRANSCRIBE_OK) return s;
    build_decode_context(ctx, dec, 1);
    if (ctx.ready) build_joint_graph(ctx, dec.joint, ctx.backend);
    if (!ctx.ready || !ctx.joint_graph) {
      transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: ggml decode graph build failed");
      return TRANSCRIBE_ERR_BACKEND;
    }
    const int L = int(dec.layers.size());
    resize_predictor_state(committed, L, dec.pred_hidden);
    resize_predictor_state(candidate, L, dec.pred_hidden);
    const int64_t t0 = decode_clock_us();
    ggml_backend_t all = workers && workers->backend ? workers->backend : ctx.backend;
    const bool ok = project_encoder(dec.joint, all, frames, T, d, enc_proj);
    chrono.proj = decode_clock_us() - t0;
    if (!ok) {
      transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: enc_proj graph failed");
      return TRANSCRIBE_ERR_BACKEND;
    }
    if (dec.row_weights && dec.row_weights->usable()) {
      direct = std::make_unique<RowSteps>(dec, *dec.row_weights);
      // The run's thread count, at most the cores this process may use. The
      // cores free when decoding starts are not asked: the system's count of
      // runnable tasks takes in every core, so where the process's own cores
      // are idle beside a busy machine it finds none free and the team would
      // be the calling thread alone; the pacer falls back to that thread
      // wherever the team does not pay.
      const int n = std::max(1, std::min(n_threads, int(allowed_cores())));
      direct->start(n);
      pacer_direct.set(1, n >= 2 ? n : 0);
    } else {
      pacer.set(ctx.backend, workers ? workers->steps(step_thread_count(n_threads)) : nullptr);
    }
    return TRANSCRIBE_OK;
  }

  bool step_direct(int t, bool run_predictor, int32_t last) {
    const bool alone = pacer_direct.current() == 1;
    const int H = dec.pred_hidden;
    if (run_predictor) {
      const int64_t t0 = decode_clock_us();
      scratch.assign(size_t(H), 0.0f);
      if (last >= 0 && last < dec.vocab) {
        const float* row = dec.embedding.data() + size_t(last) * size_t(H);
        std::copy(row, row + H, scratch.begin());
      }
      direct->predictor(scratch.data(), committed, candidate, alone);
      chrono.pred += decode_clock_us() - t0;
    }
    const int64_t t0 = decode_clock_us();
    const int64_t output_us = direct->joint(enc_proj.data() + size_t(t) * size_t(dec.joint.hidden), logits, alone);
    if (dump_enabled()) log_softmax(logits.data(), dec.joint.n_out);
    chrono.joint += decode_clock_us() - t0;
    pacer_direct.record(output_us);
    return true;
  }

  // One step at frame t: the predictor when asked, then the joint network.
  bool step(int t, bool run_predictor, int32_t last) {
    ++steps;
    if (run_predictor) ++updates;
    if (direct) return step_direct(t, run_predictor, last);
    ctx.step = pacer.current();
    if (run_predictor) {
      const int64_t t0 = decode_clock_us();
      g = predictor_step(dec, ctx, last, committed, candidate, scratch);
      const bool ok = g && project_predictor(dec.joint, ctx, g);
      chrono.pred += decode_clock_us() - t0;
      if (!ok) return false;
    } else {
      g = candidate.h.back().data();
    }
    const int64_t t0 = decode_clock_us();
    const bool ok = joint_step(dec.joint, ctx, enc_proj.data() + size_t(t) * size_t(dec.joint.hidden), nullptr, logits);
    const int64_t t1 = decode_clock_us();
    chrono.joint += t1 - t0;
    pacer.record(t1 - t0);
    return ok;
  }

  float confidence() {
    const int64_t t0 = decode_clock_us();
    const float c = direct ? direct->confidence(logits.data(), dec.vocab, conf_scratch, pacer_direct.current() == 1)
                           : token_confidence(logits.data(), dec.vocab, conf_scratch);
    chrono.conf += decode_clock_us() - t0;
    return c;
  }

  void dump_first_step() {
    if (!dump_enabled()) return;
    const int H = dec.pred_hidden;
    dump_vec("dec.embed.0", scratch.data(), H, "decoder.embed");
    char name[64];
    for (size_t l = 0; l < candidate.h.size(); ++l) {
      std::snprintf(name, sizeof name, "dec.lstm.%d.h.0", int(l));
      dump_vec(name, candidate.h[l].data(), H, "decoder.lstm");
      std::snprintf(name, sizeof name, "dec.lstm.%d.c.0", int(l));
      dump_vec(name, candidate.c[l].data(), H, "decoder.lstm");
    }
    dump_vec("dec.joint.0", logits.data(), dec.joint.n_out, "decoder.joint");
  }

  double ms(int64_t us) const { return double(us) / 1000.0; }

  void count(DecodeCounts* counts, size_t emitted) const {
    if (!counts) return;
    counts->steps = steps;
    counts->emitted = int64_t(emitted);
    counts->predictor_updates = updates;
    counts->predictor_us = chrono.pred;
    counts->joint_us = chrono.joint;
    counts->confidence_us = chrono.conf;
    counts->projection_us = chrono.proj;
    counts->team = direct ? direct->team_size() : 1;
  }
};

}  // namespace

transcribe_status decode_tdt(const ParakeetDecoder& dec, const float* frames, int T, int d, int n_threads,
                             std::vector<TokenEmission>& out, const BoostingGraph* boost, CpuWorkers* workers,
                             DecodeCounts* counts) {
  Transducer td(dec);
  if (const transcribe_status s = td.prepare(frames, T, d, workers, n_threads, ""); s != TRANSCRIBE_OK) return s;

  const int V = dec.vocab;
  const int blank = dec.blank;
  const int Q = int(dec.durations.size());
  const int max_symbols = dec.max_symbols;
  const bool global = dec.symbol_budget_global;
  const int64_t cap = 16 * int64_t(T) + 1024;
  int64_t budget = int64_t(max_symbols) * T;
  int64_t it = 0;
  // 64 bits: a frame plus a duration from the file never wraps below zero.
  int64_t t = 0;
  int s = 0;
  int32_t last = -1, state = 0;
  bool run_predictor = true;
  const size_t emitted_before = out.size();

  while (true) {
    if (it >= cap) break;
    if (global && budget < 1) break;
    if (!td.step(int(t), run_predictor, last)) return TRANSCRIBE_ERR_BACKEND;
    const float* lg = td.logits.data();
    const int k = choose_token(lg, V, blank, boost, state, td.boosted);
    const int j = Q >= 2 ? argmax(lg + V, Q) : 0;
    const int dur = Q >= 1 ? dec.durations[size_t(j)] : 1;
    if (it == 0) td.dump_first_step();
    if (k != blank) {
      out.push_back({k, td.confidence(), int32_t(t), dur});
      swap_predictor_state(td.committed, td.candidate);
      if (boost) state = boost->next_state(state, k);
      last = k;
    }
    ++it;
    run_predictor = k != blank;
    if (global) {
      --budget;
      t += (k == blank && dur == 0) ? 1 : dur;
    } else {
      t += dur;
      if (dur > 0) {
        s = 0;
      } else if (max_symbols >= 1 && s + 1 >= max_symbols) {
        s = 0;
        t += 1;
      } else if (k == blank && max_symbols >= 1 && (it - 1) + (max_symbols - s) < cap) {
        // The identical blank steps that would follow are counted, not computed.
        it = (it - 1) + (max_symbols - s);
        s = 0;
        t += 1;
      } else {
        s += 1;
      }
    }
    if (t >= T) break;
  }

  td.count(counts, out.size() - emitted_before);
  const Chrono& c = td.chrono;
  transcribe_log(TRANSCRIBE_LOG_DEBUG,
                 "decoder: %d iters, %d tokens, T_enc=%d  enc_proj=%.1f ms  pred=%.1f ms  joint=%.1f ms  "
                 "conf=%.1f ms  total=%.1f ms  per_iter=%.0f us",
                 int(it), int(out.size() - emitted_before), T, td.ms(c.proj), td.ms(c.pred), td.ms(c.joint),
                 td.ms(c.conf), td.ms(c.proj + c.pred + c.joint + c.conf),
                 double(c.pred + c.joint) / double(std::max<int64_t>(it, 1)));
  if (it >= cap && !global) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet decoder: hit iteration cap (%d) — pathological logits or loop bug",
                   int(cap));
    return TRANSCRIBE_ERR_BACKEND;
  }
  return TRANSCRIBE_OK;
}

transcribe_status decode_rnnt(const ParakeetDecoder& dec, const float* frames, int T, int d, int n_threads,
                              std::vector<TokenEmission>& out, const BoostingGraph* boost, CpuWorkers* workers,
                              DecodeCounts* counts) {
  Transducer td(dec);
  if (const transcribe_status s = td.prepare(frames, T, d, workers, n_threads, " (rnnt)"); s != TRANSCRIBE_OK) return s;

  const int V = dec.vocab;
  const int blank = dec.blank;
  const int max_symbols = dec.max_symbols;
  const int64_t cap = 16 * int64_t(T) + 1024;
  int64_t it = 0;
  int j = 0, sym = 0;
  int32_t last = -1, state = 0;
  const size_t emitted_before = out.size();

  bool end = false;
  while (!end) {
    sym += 1;
    bool run_predictor = true;
    int k;
    while (true) {
      if (!td.step(j, run_predictor, last)) return TRANSCRIBE_ERR_BACKEND;
      k = choose_token(td.logits.data(), V, blank, boost, state, td.boosted);
      if (it == 0) td.dump_first_step();
      ++it;
      if (k != blank) break;
      j += 1;
      if (j >= T || it >= cap) {
        end = true;
        break;
      }
      run_predictor = false;
      sym = 1;
    }
    if (end) break;
    out.push_back({k, td.confidence(), j, 1});
    swap_predictor_state(td.committed, td.candidate);
    if (boost) state = boost->next_state(state, k);
    if (max_symbols >= 1 && sym >= max_symbols) {
      j += 1;
      sym = 0;
    }
    if (j >= T) break;
    last = k;
    if (it >= cap) break;
  }

  td.count(counts, out.size() - emitted_before);
  const Chrono& c = td.chrono;
  transcribe_log(TRANSCRIBE_LOG_DEBUG,
                 "decoder (rnnt): %d iters, %d tokens, T_enc=%d  enc_proj=%.1f ms  pred=%.1f ms  joint=%.1f ms  "
                 "conf=%.1f ms  total=%.1f ms",
                 int(it), int(out.size() - emitted_before), T, td.ms(c.proj), td.ms(c.pred), td.ms(c.joint),
                 td.ms(c.conf), td.ms(c.proj + c.pred + c.joint + c.conf));
  if (it >= cap) {
    transcribe_log(TRANSCRIBE_LOG_ERROR,
                   "parakeet decoder (rnnt): hit iteration cap (%d) — pathological logits or loop bug", int(cap));
    return TRANSCRIBE_ERR_BACKEND;
  }
  return TRANSCRIBE_OK;
}

transcribe_status decode_ctc(const ParakeetDecoder& dec, const float* frames, int T, int d, int /*n_threads*/,
                             std::vector<TokenEmission>& out) {
  if (const transcribe_status s = check_frames(frames, T, d, dec.ctc_width, " (ctc)"); s != TRANSCRIBE_OK) return s;
  const int C = dec.ctc_classes;
  const int64_t t0 = decode_clock_us();
  // One single-precision product over all frames: logits = frames · Wᵀ + b.
  std::vector<float> lp(size_t(T) * size_t(C));
  for (int f = 0; f < T; ++f) {
    const float* x = frames + size_t(f) * size_t(d);
    float* row = lp.data() + size_t(f) * size_t(C);
    for (int c = 0; c < C; ++c) {
      const float* w = dec.ctc_weight.data() + size_t(c) * size_t(d);
      float acc = 0.0f;
      for (int i = 0; i < d; ++i) acc += x[i] * w[i];
      row[c] = acc + dec.ctc_bias[size_t(c)];
    }
  }
  const double proj_ms = double(decode_clock_us() - t0) / 1000.0;
  for (int f = 0; f < T; ++f) log_softmax(lp.data() + size_t(f) * size_t(C), C);
  if (dump_enabled()) {
    dump_vec("dec.ctc.logprobs.0", lp.data(), C, "decoder.ctc.logprobs.0");
    const int64_t shape[2] = {T, C};
    dump_host_f32("dec.ctc.logprobs", lp.data(), int64_t(T) * C, shape, 2, "decoder.ctc.logprobs");
  }
  const size_t before = out.size();
  int prev = -1;
  for (int f = 0; f < T; ++f) {
    const float* row = lp.data() + size_t(f) * size_t(C);
    const int k = argmax(row, C);
    if (k != prev && k != dec.ctc_blank) out.push_back({k, std::exp(row[k]), f, 1});
    prev = k;
  }
  transcribe_log(TRANSCRIBE_LOG_DEBUG, "decoder (ctc): T_enc=%d  proj=%.1f ms  emitted=%d", T, proj_ms,
                 int(out.size() - before));
  return TRANSCRIBE_OK;
}

}  // namespace transcribe::parakeet