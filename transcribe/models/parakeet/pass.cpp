/*
 * Takes a buffer of samples through mel features, an encoder graph described anew for the pass,
 * and a decoder whose emissions become the session's results. run_single sets the order: the graph
 * is built, then allocated on the scheduler, then its inputs are uploaded, and compute_encoder
 * runs it whole or in pieces. The output is copied to host memory for decode_encoder_output, which
 * picks the decoder by head kind. Scratch buffers, the compute context, the scheduler and the
 * timings live in the session, so two passes on one session must not overlap.
 */
#include "models/parakeet/pass.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "models/parakeet/attention.h"
#include "models/parakeet/encoder.h"
#include "models/parakeet/parakeet_model.h"
#include "models/parakeet/results.h"
#include "cpu_threads.h"
#include "sched_alloc_log.h"
#include "length_mask.h"
#include "dump.h"
#include "ggml-cpu.h"
#include "logging.h"
#include "kernels/q8_product.h"

namespace transcribe::parakeet {

namespace {

// Read from a monotonic clock, so the difference of two readings stays right when the wall clock
// is set; a single reading has no meaning.
int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The tensor must already have memory from the scheduler. The smaller of the two sizes is copied:
// a longer vector loses its tail, and a shorter one leaves the end of the tensor as it was.
void upload(ggml_tensor* t, const std::vector<float>& v) {
  ggml_backend_tensor_set(t, v.data(), 0, std::min(ggml_nbytes(t), v.size() * sizeof(float)));
}

// Vocabulary terms through the model's tokenizer.
struct TokenizerTerms : TermEncoder {
  // Held by reference, so the tokenizer must outlive this object; prepare_vocabulary_boost makes
  // one on the stack for a single call.
  const Tokenizer& tok;
  explicit TokenizerTerms(const Tokenizer& t) : tok(t) {}
  int32_t encode(const std::string& term, std::vector<int32_t>& ids) const override {
    return tok.encode(term, ids, 0, -1, true);
  }
  bool is_unknown(int32_t id) const override { return tok.is_unknown_type(id); }
};

// Reads the tensors' values, so it runs after the compute. The last block is skipped when it is
// also the middle one, since both would be dumped under the same name.
void dump_graph_tensors(const EncoderGraph& eg) {
  dump_tensor("enc.pre_encode.out", eg.pre_encode_out, "encoder.pre_encode");
  static const char* const kNames[5] = {"ff1", "attn", "conv", "ff2", "out"};
  char name[64], stage[64];
  for (int k = 0; k < 5; ++k) {
    if (!eg.block0[size_t(k)]) continue;
    std::snprintf(name, sizeof name, "enc.block.0.%s", kNames[k]);
    std::snprintf(stage, sizeof stage, "encoder.block0.%s", kNames[k]);
    dump_tensor(name, eg.block0[size_t(k)], stage);
  }
  if (eg.mid_out) {
    std::snprintf(name, sizeof name, "enc.block.%d.out", eg.mid_index);
    dump_tensor(name, eg.mid_out, "encoder.block.mid.out");
  }
  if (eg.last_out && eg.last_index != eg.mid_index) {
    std::snprintf(name, sizeof name, "enc.block.%d.out", eg.last_index);
    dump_tensor(name, eg.last_out, "encoder.block.last.out");
  }
  dump_tensor("enc.final", eg.enc_final, "encoder.final");
  if (eg.prompted) dump_tensor("enc.prompted", eg.prompted, "encoder.prompted");
}

// Called before allocation, because ggml's allocator may give an intermediate tensor's memory to
// later nodes unless the tensor is flagged as an output.
void mark_graph_tensors(const EncoderGraph& eg) {
  dump_mark_output(eg.pre_encode_out);
  for (ggml_tensor* t : eg.block0) dump_mark_output(t);
  dump_mark_output(eg.mid_out);
  dump_mark_output(eg.last_out);
  dump_mark_output(eg.enc_final);
}

// Gives all rows of a mask the same length, which suits a pass over one buffer. A null tensor is a
// mask the graph does not use.
void fill_row_mask(ggml_tensor* t, int32_t length, bool additive) {
  if (!t) return;
  // The frame axis is the first one unless that has size 1: a [1, 50] tensor gives width 50 and 1
  // row, and a [50, 1, 1, 2] tensor gives width 50 and 2 rows.
  const int64_t width = t->ne[0] == 1 ? t->ne[1] : t->ne[0];
  const int64_t rows = ggml_nelements(t) / width;
  const std::vector<int32_t> lengths(size_t(rows), length);
  if (additive) {
    build_additive_length_mask(t, lengths, width, rows);
  } else {
    build_length_mask(t, lengths, width, rows);
  }
}

// The encoder graph, allocated on the session's scheduler, computed one
// layer at a time on the session's CPU back-end, the thread count set anew
// before each piece from the waits of the one before (automatic count
// only). Only when the scheduler has that back-end alone, in one split: the
// pieces then compute exactly the nodes the scheduler would, in its order.
// Otherwise (or with an explicit count) the scheduler computes the graph
// whole.
int compute_encoder(ParakeetSession& session, const EncoderGraph& eg, int32_t threads) {
  ggml_backend_sched_t sched = session.scheduler;
  ggml_backend_t cpu = session.cpu.backend;
  // Cleared before any early return, so a graph computed whole leaves the list empty.
  session.piece_threads.clear();
  // A pool that can grow back to the cores allowed, even when the run
  // starts on one thread.
  if (session.n_threads <= 0 && session.cpu.pool_threads < 2 && allowed_cores() >= 2) {
    session.cpu.prepare(std::min<int32_t>(allowed_cores(), 8));
    // Read again after prepare, so the comparison with the scheduler's back-end below uses the
    // current pointer.
    cpu = session.cpu.backend;
  }
  const int32_t ceiling = std::max<int32_t>(session.cpu.pool_threads, threads);
  // With a ceiling below 2 or fewer than two blocks there is nothing to adapt between pieces. The
  // split count is known only once the graph has been allocated, so this must come after the
  // allocation in run_single.
  if (session.n_threads > 0 || cpu == nullptr || ceiling < 2 || eg.block_outputs.size() < 2 ||
      ggml_backend_sched_get_n_backends(sched) != 1 || ggml_backend_sched_get_backend(sched, 0) != cpu ||
      ggml_backend_sched_get_n_splits(sched) != 1)
    return ggml_backend_sched_graph_compute(sched, eg.graph);

  ggml_cgraph* g = eg.graph;
  const int n = ggml_graph_n_nodes(g);
  std::vector<int> ends;  // one past each piece's last node
  size_t k = 0;
  for (int i = 0; i < n; ++i) {
    // The CPU back-end fuses an RMS norm with the product after it by the
    // graph's use counts, which a piece made of nodes alone does not have.
    if (ggml_graph_node(g, i)->op == GGML_OP_RMS_NORM) return ggml_backend_sched_graph_compute(sched, g);
  }
  // One forward scan, so the block outputs must appear in the graph in the order of block_outputs;
  // if one is absent or out of order, k falls short and the scheduler takes the whole graph.
  for (int i = 0; i < n && k < eg.block_outputs.size(); ++i) {
    if (ggml_graph_node(g, i) == eg.block_outputs[k]) {
      ends.push_back(i + 1);
      ++k;
    }
  }
  if (k != eg.block_outputs.size()) return ggml_backend_sched_graph_compute(sched, g);
  // Whatever follows the last block's output joins the last piece. With outputs at nodes 40 and 90
  // of 100, ends goes from {41, 91} to {41, 100}, so the pieces are nodes 0-40 and 41-99.
  ends.back() = n;
  // Room for n nodes is enough for any piece, so this one graph is cleared and refilled for all of
  // them. It lives in the compute context and is freed with it.
  ggml_cgraph* piece = ggml_new_graph_custom(session.compute_ctx, size_t(n), false);
  if (piece == nullptr) return ggml_backend_sched_graph_compute(sched, g);

  ThreadCadence cadence;
  cadence.start(threads, ceiling);
  int first = 0;
  for (const int end : ends) {
    ggml_graph_clear(piece);
    // Adds the node alone, without visiting its sources, so layers already computed are not pulled
    // in again; their results are still in the memory the scheduler gave them.
    for (int i = first; i < end; ++i) ggml_graph_add_node(piece, ggml_graph_node(g, i));
    first = end;
    ggml_backend_cpu_set_n_threads(cpu, cadence.current);
    session.piece_threads.push_back(cadence.current);
    // Zeroed here so that the wait read after the compute belongs to this piece alone.
    session.product_waits.reset();
    // Taken in microseconds; the elapsed time is multiplied by 1000 below to match the nanoseconds
    // of wait_ns.
    const int64_t t0 = now_us();
    const int code = ggml_backend_graph_compute(cpu, piece);
    if (code != GGML_STATUS_SUCCESS) return code;
    // The free cores are read (from /proc/stat) only when the count could
    // grow. The pool's workers are going to sleep between pieces; one still
    // counted as running only puts a try off.
    cadence.after((now_us() - t0) * 1000, session.product_waits.wait_ns.load(),
                  cadence.current < ceiling ? default_thread_count() : ceiling);
  }
  return GGML_STATUS_SUCCESS;
}

}  // namespace

// Integer division makes (x - 1) / 2 + 1 the half of x rounded up, for x of at least 1. With hop
// 160, 16000 samples give 100, 50, 25 and 13. Zero mel frames still give 1 at the later stages,
// since -1 / 2 truncates to 0. A hop length of 0 is taken as 1 to avoid dividing by zero.
std::array<int32_t, 4> subsampled_lengths(const ParakeetHparams& hp, int64_t n_samples) {
  std::array<int32_t, 4> l{};
  l[0] = int32_t(n_samples / std::max<int64_t>(hp.hop_length, 1));
  for (int i = 1; i < 4; ++i) l[size_t(i)] = (l[size_t(i - 1)] - 1) / 2 + 1;
  return l;
}

// The match is exact, case included, and the first of duplicate locales wins. Without a language
// the automatic id is preferred, then the first index listed. A named language that is not found
// gives -1 and does not fall back to the automatic choice.
int32_t lookup_prompt_id(const ParakeetHparams& hp, const char* language) {
  if (!hp.has_prompt) return -1;
  if (!language || language[0] == '\0') {
    if (hp.prompt_auto_id >= 0) return hp.prompt_auto_id;
    return hp.prompt_indices.empty() ? -1 : hp.prompt_indices[0];
  }
  for (size_t i = 0; i < hp.prompt_locales.size() && i < hp.prompt_indices.size(); ++i) {
    if (hp.prompt_locales[i] == language) return hp.prompt_indices[i];
  }
  return -1;
}

// When there are fewer ids than batch rows, the last id serves the remaining rows. On a bad id the
// buffer has already been resized and perhaps partly filled, so it must not be used after false.
bool fill_prompt_one_hot(std::vector<float>& buf, int P, int F, int batch, const std::vector<int32_t>& ids) {
  if (ids.empty()) return false;
  const int nb = std::max(batch, 1);
  buf.assign(size_t(P) * size_t(F) * size_t(nb), 0.0f);
  for (int b = 0; b < nb; ++b) {
    const int32_t id = ids[std::min(size_t(b), ids.size() - 1)];
    if (id < 0 || id >= P) return false;
    // P varies fastest, then F, then the batch row: with P = 4, F = 3 and id 2, the first frame of
    // row 1 is set at (1 × 3 + 0) × 4 + 2 = 14.
    for (int f = 0; f < F; ++f) buf[(size_t(b) * size_t(F) + size_t(f)) * size_t(P) + size_t(id)] = 1.0f;
  }
  return true;
}

const BoostingGraph* prepare_vocabulary_boost(ParakeetSession& session, const ParakeetModel& model,
                                              const transcribe_run_params& params) {
  const std::vector<std::string> terms = collect_vocabulary_terms(params.vocabulary, params.n_vocabulary);
  // A CTC head gets no graph even when terms are given, as decode_ctc has no parameter for one.
  if (terms.empty() || model.hparams.head_kind == HeadKind::ctc) return nullptr;
  TokenizerTerms enc(model.vocab);
  // The graph is kept in the session's boost cache, so the pointer should not be held beyond a
  // later build.
  return prepare_boost_from_terms(session.pass.boost, enc, terms);
}

transcribe_status decode_encoder_output(ParakeetSession& session, const ParakeetModel& model,
                                        const transcribe_run_params& params, const float* frames, int T, int d,
                                        int /*batch_index*/, const char* dump_name) {
  if (dump_enabled()) {
    const int64_t shape[2] = {T, d};
    dump_host_f32(dump_name ? dump_name : "dec.enc_out", frames, int64_t(T) * d, shape, 2, "decoder.enc_out");
  }
  auto& em = session.pass.emissions;
  em.clear();
  // The measured time includes preparing the workers and any boosting graph, but not
  // build_results.
  const int64_t t0 = now_us();
  const int32_t threads = session.prepare_workers(session.n_threads);
  transcribe_status s;
  switch (model.hparams.head_kind) {
    case HeadKind::tdt:
      s = decode_tdt(model.decoder, frames, T, d, threads, em, prepare_vocabulary_boost(session, model, params),
                     &session.cpu, &session.pass.decode_counts);
      break;
    case HeadKind::rnnt:
      s = decode_rnnt(model.decoder, frames, T, d, threads, em, prepare_vocabulary_boost(session, model, params),
                      &session.cpu, &session.pass.decode_counts);
      break;
    // Any head that is not a transducer is decoded as CTC. This path leaves decode_counts alone,
    // so they still describe an earlier transducer decode, if there was one.
    default: s = decode_ctc(model.decoder, frames, T, d, session.n_threads, em); break;
  }
  if (s != TRANSCRIBE_OK) return s;
  session.t_decode_us = now_us() - t0;
  return build_results(session, model.vocab, model.hparams, em, params);
}

transcribe_status run_single(ParakeetSession& session, const ParakeetModel& model, const float* samples, int32_t n,
                             const transcribe_run_params& params) {
  // Asked once, before any work; run_single does not poll the callback again.
  if (session.abort_callback && session.abort_callback(session.abort_user)) {
    session.aborted = true;
    return TRANSCRIBE_ERR_ABORTED;
  }
  dump_init();
  if (!model.frontend) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet run: model has no MelFrontend (load skipped?)");
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  const ParakeetHparams& hp = model.hparams;
  PassBuffers& pb = session.pass;

  // Front-end.
  int32_t n_mels = 0, M = 0;
  const int64_t tf = now_us();
  const transcribe_status fs = model.frontend->compute(samples, uint64_t(n), pb.mel, n_mels, M);
  session.t_frontend_us = now_us() - tf;
  if (fs != TRANSCRIBE_OK) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet run: MelFrontend::compute failed (%s)",
                   transcribe_status_string(fs));
    return fs;
  }
  if (dump_enabled()) {
    const int64_t shape[2] = {n_mels, M};
    dump_host_f32("enc.mel.in", pb.mel.data(), int64_t(n_mels) * M, shape, 2, "encoder.mel");
  }
  // With masking on, the surplus frames stay in the graph and the row masks below cover them.
  // Without masks they have to go here, before M sizes the graph.
  if (!hp.masking_on) M = model.frontend->trim_frames(pb.mel, M, uint64_t(n));

  // A fresh compute context for this pass's graph descriptions.
  if (session.compute_ctx) {
    // Comes before ggml_free, so that the tensor descriptions of the last pass still exist while
    // the session is reset.
    session.reset();
    ggml_free(session.compute_ctx);
    session.compute_ctx = nullptr;
  }
  // Pointed into the context just freed; cleared now so that a return on error below does not
  // leave it dangling.
  session.encoder_out = nullptr;
  // The last field is no_alloc: these 4 MiB hold tensor and graph descriptions, while the tensors'
  // data comes from the scheduler.
  ggml_init_params ip{4u * 1024u * 1024u, nullptr, true};
  session.compute_ctx = ggml_init(ip);
  if (!session.compute_ctx) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet run: ggml_init for compute_ctx failed");
    return TRANSCRIBE_ERR_OOM;
  }
  // The session's 2 becomes 1 and its 1 becomes 0; any other value leaves the choice to the graph
  // builder.
  const int flash = session.flash_attn == 2 ? 1 : session.flash_attn == 1 ? 0 : kFlashAuto;
  EncoderGraph eg;
  {
    // The scope covers the build alone; compute_encoder resets and reads the same counters later,
    // piece by piece.
    const ProductWaitScope measure(&session.product_waits);
    eg = build_encoder_graph(session.compute_ctx, model.tensors, hp, M, flash,
                             model.backend_name.empty() ? nullptr : model.backend_name.c_str(), 1, hp.masking_on);
  }
  if (!eg.mel_in || !eg.output || !eg.graph) return TRANSCRIBE_ERR_GGUF;
  if (dump_enabled()) mark_graph_tensors(eg);

  const int32_t threads = session.prepare_workers(session.n_threads);
  // Made on the first pass and kept for later ones, which is why it must be reset before a new
  // graph is allocated on it.
  if (!session.scheduler) {
    session.scheduler = session.new_scheduler(model.backends.backends, 8192);
    if (!session.scheduler) {
      transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet run: ggml_backend_sched_new failed");
      return TRANSCRIBE_ERR_BACKEND;
    }
  }
  ggml_backend_sched_reset(session.scheduler);
  const int T = int(eg.output->ne[1]);
  if (!sched_alloc_logged(session.scheduler, eg.graph, "parakeet", 1, T)) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet run: ggml_backend_sched_alloc_graph failed");
    return TRANSCRIBE_ERR_OOM;
  }
  upload(eg.mel_in, pb.mel);

  int valid = T;
  if (hp.masking_on) {
    const auto L = subsampled_lengths(hp, n);
    fill_row_mask(eg.pre_masks.valid_s1, L[1], false);
    fill_row_mask(eg.pre_masks.valid_s2, L[2], false);
    fill_row_mask(eg.pre_masks.valid_s3, L[3], false);
    // The extents come from M, the frames in the graph, and the valid lengths from the sample
    // count. With M = 101 the extents are 26 and 13, the same as halving and rounding up at each
    // stage (51, 26, 13), while 100 covered frames give valid lengths 25 and 13.
    fill_row_mask(eg.pre_masks.extent_s2, (M - 1) / 4 + 1, false);
    fill_row_mask(eg.pre_masks.extent_s3, (M - 1) / 8 + 1, false);
    // Kept within T, since the encoder output has no frames beyond that; the same count later
    // limits what the decoder sees.
    valid = std::min(T, L[3]);
    fill_row_mask(eg.conv_pad_mask_in, valid, false);
    fill_row_mask(eg.attn_pad_mask_in, valid, true);
  }

  if (eg.prompt_in) {
    const int32_t id = lookup_prompt_id(hp, params.language);
    if (id < 0) {
      // A null language is printed as <null> without quotes, because passing null to %s is
      // undefined.
      const bool some = params.language != nullptr;
      transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet run: language %s%s%s not in prompt dictionary", some ? "\"" : "",
                     some ? params.language : "<null>", some ? "\"" : "");
      return TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE;
    }
    // The range is taken from the graph's own input, so the id is checked against the tensor it is
    // written to.
    const int P = int(eg.prompt_in->ne[0]);
    if (!fill_prompt_one_hot(pb.prompt, P, int(eg.prompt_in->ne[1]), 1, {id})) {
      transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet run: prompt_id %d out of range [0, %d)", id, P);
      return TRANSCRIBE_ERR_GGUF;
    }
    upload(eg.prompt_in, pb.prompt);
  }

  // From here L and R are the left and right attention contexts, not the subsampled lengths of the
  // masking block above.
  const int L = hp.att_context_left, R = hp.att_context_right;
  const int style = int(hp.att_context_style);
  if (eg.pos_emb_in) {
    const int rows = int(eg.pos_emb_in->ne[1]);
    fill_positional_table(pb.pos_table, pb.inv_freq, int(hp.d_model), rows,
                          positional_centre(eg.geometry, style, L, R, rows));
    upload(eg.pos_emb_in, pb.pos_table);
    if (dump_enabled()) {
      const int64_t shape[2] = {rows, int64_t(hp.d_model)};
      dump_host_f32("enc.pos_emb", pb.pos_table.data(), int64_t(pb.pos_table.size()), shape, 2, "encoder.pos_emb");
    }
  }
  if (eg.attn_mask_in) {
    fill_attention_mask(pb.attn_mask, eg.geometry, T, L, R);
    upload(eg.attn_mask_in, pb.attn_mask);
    if (dump_enabled()) {
      const int64_t shape[1] = {int64_t(pb.attn_mask.size())};
      dump_host_f32("enc.attn.chunked_mask", pb.attn_mask.data(), shape[0], shape, 1, "encoder.attn.chunked_mask");
    }
  }

  // Sets the count for a graph computed whole; compute_encoder sets its own count before each
  // piece.
  set_backend_threads(session.scheduler, threads);
  const int64_t te = now_us();
  const int code = compute_encoder(session, eg, threads);
  session.t_encode_us = now_us() - te;
  // Zeroed before the checks that follow, so a pass that fails from here on does not report an
  // earlier pass's decoding time.
  session.t_decode_us = 0;
  if (code != GGML_STATUS_SUCCESS) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet run: ggml_backend_sched_graph_compute failed (%d)", code);
    return TRANSCRIBE_ERR_BACKEND;
  }
  if (dump_enabled()) dump_graph_tensors(eg);

  // Points into compute_ctx, so it holds only until the next pass replaces that context.
  session.encoder_out = eg.output;
  const int d = int(eg.output->ne[0]);
  if (d < 1 || T < 1) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "parakeet run: encoder output has degenerate shape [%d, %d]", d, T);
    return TRANSCRIBE_ERR_GGUF;
  }
  pb.enc_out.resize(size_t(d) * size_t(T));
  ggml_backend_tensor_get(eg.output, pb.enc_out.data(), 0, pb.enc_out.size() * sizeof(float));
  // With masking on, the frames past valid are padding and are left out; they lie at the end of
  // the buffer, so a smaller frame count is enough.
  return decode_encoder_output(session, model, params, pb.enc_out.data(), hp.masking_on ? valid : T, d, -1,
                               eg.prompted ? "dec.enc_out_prompted" : nullptr);
}

}  // namespace transcribe::parakeet
