/*
 * Loads small Parakeet fixture models with chosen options and checks what the load prepared from
 * their weights against the values the fixture wrote. A Recorder hooks into the fixture's fill
 * callback before the load, so a test can later compare a tensor, read back through ggml, with
 * what went into the file. The tests cover batch norm folding, F16 weights left in the mapped
 * file, the decoder's copies for transducer and CTC heads, decoding over one-row Q8_0 layouts, and
 * the refusal of wrong shapes. The kernel choice is a state shared by the process: expectations
 * branch on q8_product_active(), and a forced kernel must go out of scope before the next decode
 * is measured.
 */
#include "arch/parakeet/decoder_weights.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <thread>

#include "arch/parakeet/decoder.h"
#include "arch/parakeet/tests/loading.h"
#include "cpu_threads.h"
#include "q8_kernel.h"

namespace transcribe::parakeet {
namespace {

using fixtures::FixtureWeights;
using fixtures::ParakeetFixtureOptions;

// Records every value the fixture wrote, by tensor name.
struct Recorder {
  // Shared ownership lets the fill callback, which the options keep by value, write into the same
  // map that the test reads after the load.
  std::shared_ptr<std::map<std::string, std::vector<float>>> values =
      std::make_shared<std::map<std::string, std::vector<float>>>();
  // Replaces any fill callback already set in o, and must be called before load_options, since
  // recording happens while the fixture is being written. An empty change leaves the generated
  // values as they are.
  void attach(ParakeetFixtureOptions& o, std::function<void(const std::string&, std::vector<float>&)> change = {}) {
    auto store = values;
    o.fill = [store, change](const std::string& name, const std::vector<int64_t>&, std::vector<float>& v) {
      // The change comes before the recording, so the map holds the values as written to the file,
      // not the generated ones.
      if (change) change(name, v);
      (*store)[name] = v;
    };
  }
  // at() throws for a tensor the fixture did not write, so a mistyped name stops the test instead
  // of comparing against an empty vector.
  const std::vector<float>& operator[](const std::string& name) const { return values->at(name); }
};

// A round trip through ggml's half-precision conversion gives the value that an F16 tensor can
// hold for v, which allows exact comparison later.
float f16_round(float v) { return ggml_fp16_to_fp32(ggml_fp32_to_fp16(v)); }

// Batch norm computes (x - mean) * w / sqrt(var + eps) + b. With fixed statistics this is x *
// scale + shift, where scale = w / sqrt(var + eps) and shift = b - mean * scale; the test
// recomputes both from the recorded values for each channel of both blocks.
TEST(ParakeetBatchNorm, FoldsIntoScaleAndShift) {
  ParakeetFixtureOptions o;
  o.n_layers = 2;
  Recorder rec;
  rec.attach(o, [](const std::string& name, std::vector<float>& v) {
    // Channel 0 of block 1: w 2, b 0.5, mean 1, var 3 gives scale 2/sqrt(3 + 1e-5).
    if (name.rfind("enc.blocks.1.conv.bn.", 0) != 0) return;
    if (name.ends_with(".weight")) v[0] = 2.0f;
    if (name.ends_with(".bias")) v[0] = 0.5f;
    if (name.ends_with(".running_mean")) v[0] = 1.0f;
    if (name.ends_with(".running_var")) v[0] = 3.0f;
  });
  fixtures::LogCapture log;
  testing::LoadResult r = testing::load_options(o);
  ASSERT_EQ(r.status, TRANSCRIBE_OK) << log.dump();
  const ParakeetModel& m = *r.parakeet();

  for (int i = 0; i < 2; ++i) {
    const ConformerBlockTensors& b = m.tensors.blocks[i];
    ASSERT_NE(b.bn_scale, nullptr);
    EXPECT_EQ(b.bn_scale->type, GGML_TYPE_F32);
    // The folded tensors have no counterpart in the file, so they must sit in the model's own
    // batch norm buffer.
    EXPECT_EQ(b.bn_scale->buffer, m.bn_buffer);
    const std::vector<float> scale = testing::values_of(b.bn_scale);
    const std::vector<float> shift = testing::values_of(b.bn_shift);
    const std::string n = "enc.blocks." + std::to_string(i) + ".conv.bn.";
    for (size_t c = 0; c < scale.size(); ++c) {
      // The reference is computed in double with the 1e-5 inside the root, so its own rounding
      // stays far below the 1e-6 tolerance.
      const double expected_scale = rec[n + "weight"][c] / std::sqrt(double(rec[n + "running_var"][c]) + 1e-5);
      const double expected_shift = rec[n + "bias"][c] - rec[n + "running_mean"][c] * expected_scale;
      EXPECT_NEAR(scale[c], expected_scale, 1e-6) << n << c;
      EXPECT_NEAR(shift[c], expected_shift, 1e-6) << n << c;
    }
  }
  const std::vector<float> scale = testing::values_of(m.tensors.blocks[1].bn_scale);
  const std::vector<float> shift = testing::values_of(m.tensors.blocks[1].bn_shift);
  // These hand-computed numbers do not depend on the loop's formula: 2 / sqrt(3.00001) is about
  // 1.1547, and the shift is 0.5 - 1 * 1.1547 = -0.6547.
  EXPECT_NEAR(scale[0], 1.1547, 1e-4);
  EXPECT_NEAR(shift[0], 0.5 - 1.1547, 1e-4);
}

// F16 pointwise weights are used as stored: mapped from the file, no F32
// copy beside them.
TEST(ParakeetPointwise, F16WeightsStayMappedOnTheCpu) {
  ParakeetFixtureOptions o;
  o.n_layers = 2;
  o.kernels = FixtureWeights::f16;
  Recorder rec;
  rec.attach(o);
  fixtures::LogCapture log;
  testing::LoadResult r = testing::load_options(o);
  ASSERT_EQ(r.status, TRANSCRIBE_OK) << log.dump();
  const ParakeetModel& m = *r.parakeet();
  // The expectations below hold for the CPU family only, so the test stops here if another
  // back-end was picked.
  ASSERT_EQ(m.backends.primary_family, kFamilyCpu);
  EXPECT_FALSE(log.contains(TRANSCRIBE_LOG_INFO, "promoted")) << log.dump();
  ASSERT_NE(m.storage.mapped_buffer, nullptr);
  for (int i = 0; i < 2; ++i) {
    const ConformerBlockTensors& b = m.tensors.blocks[i];
    const std::string n = "enc.blocks." + std::to_string(i) + ".conv.";
    for (const auto& [slot, name] :
         {std::pair{b.pointwise1_w, n + "pointwise1.weight"}, std::pair{b.pointwise2_w, n + "pointwise2.weight"}}) {
      ASSERT_EQ(slot->type, GGML_TYPE_F16) << name;
      EXPECT_EQ(slot->buffer, m.storage.mapped_buffer) << name;
      // Pointer identity shows that the block's slot is the file's tensor itself, not a second
      // tensor with equal contents.
      EXPECT_EQ(slot, ggml_get_tensor(m.weights_ctx, name.c_str())) << name;
      // The raw halves are read without conversion, so a weight that had passed through another
      // type would show up in the exact comparison below.
      std::vector<ggml_fp16_t> got(static_cast<size_t>(ggml_nelements(slot)));
      ggml_backend_tensor_get(slot, got.data(), 0, ggml_nbytes(slot));
      const std::vector<float>& written = rec[name];
      ASSERT_EQ(got.size(), written.size());
      for (size_t k = 0; k < got.size(); ++k)
        ASSERT_EQ(ggml_fp16_to_fp32(got[k]), f16_round(written[k])) << name << " " << k;
    }
  }
}

// The decoder's copies equal what the file holds, converted to F32; a
// matrix stored as Q8_0 stays Q8_0 where the Q8_0 kernel runs, holding the
// very blocks of the file.
void expect_copy(const ggml_tensor* t, const std::vector<float>& written, float tolerance, const std::string& what,
                 const ggml_tensor* stored = nullptr) {
  ASSERT_NE(t, nullptr) << what;
  // Without a stored tensor, or without a Q8_0 kernel, the copy is expected in F32. The bias calls
  // pass no stored tensor and so take the F32 path.
  if (stored != nullptr && stored->type == GGML_TYPE_Q8_0 && q8_product_active()) {
    ASSERT_EQ(t->type, GGML_TYPE_Q8_0) << what;
    ASSERT_EQ(ggml_nbytes(t), ggml_nbytes(stored)) << what;
    // Comparing raw bytes proves that the blocks were not dequantized and quantized again; the
    // tolerance plays no part on this path.
    std::vector<uint8_t> kept(ggml_nbytes(t)), file(ggml_nbytes(stored));
    ggml_backend_tensor_get(t, kept.data(), 0, kept.size());
    ggml_backend_tensor_get(stored, file.data(), 0, file.size());
    EXPECT_EQ(kept, file) << what;
    return;
  }
  EXPECT_EQ(t->type, GGML_TYPE_F32) << what;
  const std::vector<float> got = testing::values_of(t);
  ASSERT_EQ(got.size(), written.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], written[i], tolerance) << what << " " << i;
}

TEST(ParakeetDecoderWeights, TransducerWeightsAreCopiesOnPrivateBackends) {
  struct Case {
    FixtureWeights type;
    float tolerance;  // scale 0.1: F16 rounds to 2^-14, Q8_0 to 0.1 / 127
  };
  // The tolerances sit just above the roundings: 2^-14 is about 6.1e-5, under 1e-4, and 0.1 / 127
  // is about 7.9e-4, under 1e-3. F32 must match exactly.
  for (const Case& c :
       {Case{FixtureWeights::f32, 0.0f}, Case{FixtureWeights::f16, 1e-4f}, Case{FixtureWeights::q8_0, 1e-3f}}) {
    ParakeetFixtureOptions o;
    o.pred_n_layers = 2;
    o.matrices = c.type;
    o.kernels = FixtureWeights::f16;
    Recorder rec;
    rec.attach(o);
    fixtures::LogCapture log;
    testing::LoadResult r = testing::load_options(o);
    ASSERT_EQ(r.status, TRANSCRIBE_OK) << log.dump();
    const ParakeetDecoder& d = r.parakeet()->decoder;
    const std::string type = ggml_type_name(r.parakeet()->tensors.pred_embed->type);

    EXPECT_EQ(d.pred_hidden, 32);
    EXPECT_EQ(d.vocab, 13);
    // 13 vocabulary entries of 32 values each. The embedding is a host array of floats whatever
    // the stored matrix type, so it is compared directly rather than through expect_copy.
    ASSERT_EQ(d.embedding.size(), 13u * 32u);
    for (size_t i = 0; i < d.embedding.size(); ++i)
      ASSERT_NEAR(d.embedding[i], rec["pred.embed.weight"][i], c.tolerance) << type;
    ASSERT_EQ(d.layers.size(), 2u);
    for (int l = 0; l < 2; ++l) {
      const PredictorLayer& layer = d.layers[l];
      const std::string n = "pred.lstm." + std::to_string(l) + ".";
      const LstmLayerTensors& stored = r.parakeet()->tensors.lstm[size_t(l)];
      expect_copy(layer.wx, rec[n + "Wx"], c.tolerance, type + " " + n + "Wx", stored.wx);
      expect_copy(layer.wh, rec[n + "Wh"], c.tolerance, type + " " + n + "Wh", stored.wh);
      // Biases are compared with tolerance 0 in each of the three cases: the matrix type does not
      // affect them.
      expect_copy(layer.bias, rec[n + "bias"], 0.0f, n + "bias");
      EXPECT_EQ(layer.wx->buffer, d.pred_buffer);
      // The weights live in back-end tensors here, so the host arrays must stay empty rather than
      // hold a second copy.
      EXPECT_TRUE(layer.wx_host.empty() && layer.wh_host.empty() && layer.bias_host.empty());
    }
    const JointBlock& j = d.joint;
    EXPECT_EQ(j.d_enc, 32);
    EXPECT_EQ(j.d_pred, 32);
    EXPECT_EQ(j.hidden, 32);
    // 13 token classes, blank included, plus the 5 durations checked below.
    EXPECT_EQ(j.n_out, 18);
    EXPECT_EQ(j.activation, "relu");
    const ParakeetTensors& stored = r.parakeet()->tensors;
    expect_copy(j.enc_w, rec["joint.enc.weight"], c.tolerance, type + " joint.enc.weight", stored.joint_enc_w);
    expect_copy(j.enc_b, rec["joint.enc.bias"], 0.0f, "joint.enc.bias");
    expect_copy(j.pred_w, rec["joint.pred.weight"], c.tolerance, type + " joint.pred.weight", stored.joint_pred_w);
    expect_copy(j.pred_b, rec["joint.pred.bias"], 0.0f, "joint.pred.bias");
    expect_copy(j.out_w, rec["joint.out.weight"], c.tolerance, type + " joint.out.weight", stored.joint_out_w);
    expect_copy(j.out_b, rec["joint.out.bias"], 0.0f, "joint.out.bias");
    EXPECT_EQ(j.out_w->buffer, j.buffer);
    // Predictor and joint must not share a back-end.
    EXPECT_NE(j.backend, d.pred_backend);
    EXPECT_TRUE(j.enc_w_host.empty() && j.out_b_host.empty());

    EXPECT_EQ(d.durations, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    // The blank is the last of the 13 ids.
    EXPECT_EQ(d.blank, 12);
    EXPECT_EQ(d.ctc_classes, 0);
    EXPECT_TRUE(d.ctc_weight.empty());
  }
}

// Threads that spin until the end of their scope.
class Spinners {
 public:
  // Starts n threads that keep a core busy each. They capture this, so the object must stay in
  // place while they run.
  explicit Spinners(int n) {
    for (int i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        // Relaxed order is enough: the flag publishes no other data, and the threads only need to
        // see it eventually.
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~Spinners() {
    // The flag has to be set before the joins, otherwise the first join would wait forever.
    stop_.store(true);
    for (std::thread& t : threads_) t.join();
  }
  Spinners(const Spinners&) = delete;
  Spinners& operator=(const Spinners&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Q8_0 matrices of whole blocks are also laid out for one-row products, and
// the steps computed over those layouts (the calling thread alone or a team)
// emit what the step graphs over ggml's products emit, with confidences
// close to each other (the products add in another order, and ggml rounds
// each activation block's scale to F16).
TEST(ParakeetDecoderWeights, OneRowLayoutsDecodeAsTheStepGraphs) {
  struct Case {
    const char* head;
    uint32_t layers, hidden, joint;
    const char* activation;
  };
  // The sizes are multiples of 32, the length of a Q8_0 block, so rows consist of whole blocks.
  // The cases also vary the head, the predictor depth and the joint's activation, with the joint
  // wider than the predictor in the second.
  const Case cases[] = {
      {"tdt", 2, 64, 64, "relu"},
      {"tdt", 1, 32, 96, "tanh"},
      {"rnnt", 2, 32, 32, "sigmoid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.head) + " H=" + std::to_string(c.hidden) + " J=" + std::to_string(c.joint));
    ParakeetFixtureOptions o;
    o.head_kind = c.head;
    o.pred_n_layers = c.layers;
    o.pred_hidden = c.hidden;
    o.joint_hidden = c.joint;
    o.joint_activation = c.activation;
    o.matrices = FixtureWeights::q8_0;
    o.kernels = FixtureWeights::f16;
    // Weights large enough that the predictor's state shows in the
    // confidences (two of its gates swapped move them by more than 5e-4),
    // small enough that the two paths' roundings, carried from step to step
    // by the state, stay below that.
    o.scale = 0.2f;
    fixtures::LogCapture log;
    testing::LoadResult r = testing::load_options(o);
    ASSERT_EQ(r.status, TRANSCRIBE_OK) << log.dump();
    const ParakeetDecoder& d = r.parakeet()->decoder;
    // Without a kernel to run them the layouts are not made, and there is no second path to
    // compare.
    if (!q8_product_active()) {
      EXPECT_EQ(d.row_weights, nullptr);
      continue;
    }
    ASSERT_NE(d.row_weights, nullptr);
    ASSERT_TRUE(d.row_weights->usable());
    ASSERT_EQ(d.row_weights->layers.size(), c.layers);
    EXPECT_EQ(d.row_weights->out_w.N(), d.joint.n_out);

    const int T = 40, width = d.joint.d_enc;
    uint32_t s = 17u;
    std::vector<float> frames(size_t(T * width));
    for (float& v : frames) {
      // A fixed-seed generator gives the same frames on each run. Unsigned overflow wraps by
      // definition; s >> 8 keeps 24 bits, which a float holds exactly, so v lies in [-3, 3). The
      // first state is 17 * 1664525 + 1013904223 = 1042201148, which gives about -1.544.
      s = s * 1664525u + 1013904223u;
      v = (float(s >> 8) / 16777216.0f - 0.5f) * 6.0f;
    }
    DecodeCounts counts;
    auto decode = [&](int threads, std::vector<TokenEmission>& e) {
      // The std::string makes this a comparison of text; two const char pointers would compare
      // addresses.
      return c.head == std::string("tdt")
                 ? decode_tdt(d, frames.data(), T, width, threads, e, nullptr, nullptr, &counts)
                 : decode_rnnt(d, frames.data(), T, width, threads, e, nullptr, nullptr, &counts);
    };
    std::vector<TokenEmission> graphs;
    {
      // The layouts were made at load and stay in the decoder; forcing ggml's kernel only makes
      // usable() false, which sends the decode through the step graphs. The braces end the forcing
      // before the direct runs below.
      const ForcedQ8Kernel ggml(Q8Kernel::ggml);
      EXPECT_FALSE(d.row_weights->usable());
      ASSERT_EQ(decode(1, graphs), 0);
    }
    // Two empty or nearly empty results would agree trivially, so the reference must hold a few
    // tokens.
    ASSERT_GE(graphs.size(), 3u);
    for (int threads : {1, 3}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      std::vector<TokenEmission> direct;
      {
        // The team is the count asked for even while every core of the
        // machine is busy: the pacer, not the system's count of runnable
        // tasks, sends the steps to the calling thread alone.
        const Spinners busy(allowed_cores());
        ASSERT_EQ(decode(threads, direct), 0);
      }
      // The team is capped by the cores the process may use: 3 threads asked for on 2 cores give a
      // team of 2.
      EXPECT_EQ(counts.team, std::min(threads, int(allowed_cores())));
      ASSERT_EQ(direct.size(), graphs.size());
      for (size_t i = 0; i < direct.size(); ++i) {
        EXPECT_EQ(direct[i].token, graphs[i].token) << i;
        EXPECT_EQ(direct[i].frame, graphs[i].frame) << i;
        EXPECT_EQ(direct[i].duration, graphs[i].duration) << i;
        // Tokens, frames and durations must be equal; only the confidence may move, and by less
        // than swapped gates would move it.
        EXPECT_NEAR(direct[i].confidence, graphs[i].confidence, 5e-4) << i;
      }
    }
  }
  // Other matrix types keep the step graphs alone.
  ParakeetFixtureOptions o;
  o.matrices = FixtureWeights::f32;
  testing::LoadResult r = testing::load_options(o);
  ASSERT_EQ(r.status, TRANSCRIBE_OK);
  EXPECT_EQ(r.parakeet()->decoder.row_weights, nullptr);
}

// A CTC head has no predictor or joint, so their back-ends stay null and their ready flags false;
// its weight and bias are plain float arrays equal to the written values.
TEST(ParakeetDecoderWeights, CtcPreparesOnlyHostArrays) {
  ParakeetFixtureOptions o;
  o.head_kind = "ctc";
  Recorder rec;
  rec.attach(o);
  testing::LoadResult r = testing::load_options(o);
  ASSERT_EQ(r.status, TRANSCRIBE_OK);
  const ParakeetDecoder& d = r.parakeet()->decoder;
  EXPECT_EQ(d.kind, 2);
  EXPECT_EQ(d.ctc_classes, 13);
  EXPECT_EQ(d.ctc_blank, 12);
  EXPECT_EQ(d.blank, 12);
  EXPECT_EQ(d.ctc_width, 32);
  // [1, d, C] in ggml order: row c holds the d weights of class c.
  EXPECT_EQ(d.ctc_weight, rec["head.ctc.weight"]);
  EXPECT_EQ(d.ctc_bias, rec["head.ctc.bias"]);
  EXPECT_EQ(d.max_symbols, 0);
  EXPECT_TRUE(d.durations.empty());
  EXPECT_EQ(d.pred_backend, nullptr);
  EXPECT_EQ(d.joint.backend, nullptr);
  EXPECT_FALSE(d.pred_ready || d.joint.ready);
  EXPECT_TRUE(d.embedding.empty());
}

// Tensors handed to the decoder that the file lookup would not let through
// (a misplaced or missing slot) are refused with their own messages.
TEST(ParakeetDecoderWeights, RefusesMisshapedInputs) {
  testing::LoadResult r = testing::load_options({});
  ASSERT_EQ(r.status, TRANSCRIBE_OK);
  const ParakeetModel& m = *r.parakeet();
  struct Case {
    const char* name;
    std::function<void(ParakeetTensors&)> change;
    transcribe_status status;
    std::string message;
  };
  // Each case puts another tensor of the same model, or null, into one slot. For example
  // joint_enc_w holds 32 * 32 = 1024 values where the embedding needs 13 * 32 = 416, and as out_w
  // it has 32 rows where the joint needs 18.
  const Case cases[] = {
      {"embed", [](ParakeetTensors& t) { t.pred_embed = t.joint_enc_w; }, TRANSCRIBE_ERR_GGUF,
       "parakeet decoder: pred.embed.weight size 1024 != pred_vocab*pred_hidden 416"},
      {"wx", [](ParakeetTensors& t) { t.lstm[0].wx = t.joint_out_w; }, TRANSCRIBE_ERR_GGUF,
       "parakeet decoder: pred.lstm.0 Wx/Wh wrong size"},
      {"bias", [](ParakeetTensors& t) { t.lstm[0].bias = t.joint_enc_b; }, TRANSCRIBE_ERR_GGUF,
       "parakeet decoder: pred.lstm.0 bias wrong size"},
      {"out_missing", [](ParakeetTensors& t) { t.joint_out_w = nullptr; }, TRANSCRIBE_ERR_GGUF,
       "parakeet decoder: joint out_w missing"},
      {"out_shape", [](ParakeetTensors& t) { t.joint_out_w = t.joint_enc_w; }, TRANSCRIBE_ERR_GGUF,
       "parakeet decoder: out_w ne [32,32] != [joint_h=32, joint_n=18]"},
      {"null", [](ParakeetTensors& t) { t.joint_pred_b = nullptr; }, TRANSCRIBE_ERR_GGUF,
       "parakeet decoder: read_tensor_to_f32: null tensor"},
  };
  for (const Case& c : cases) {
    // Changing a copy of the slots keeps the model intact, so each case starts from valid tensors
    // and has a single fault.
    ParakeetTensors t = m.tensors;
    c.change(t);
    ParakeetDecoder d;
    fixtures::LogCapture log;
    EXPECT_EQ(init_parakeet_decoder(m.hparams, t, d), c.status) << c.name;
    EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_ERROR, c.message)) << c.name << "\n" << log.dump();
  }

  ParakeetHparams ctc = m.hparams;
  ctc.head_kind = HeadKind::ctc;
  ctc.ctc_vocab = 13;
  ParakeetTensors t = m.tensors;
  // Both slots are wrong at first: 1024 weights instead of 13 * 32 = 416, and 18 biases instead of
  // 13. The first call reports the weight; once that is replaced by a tensor of the right size,
  // the second call gets as far as the bias.
  t.ctc_w = t.joint_enc_w;
  t.ctc_b = t.joint_out_b;
  ParakeetDecoder d;
  fixtures::LogCapture log;
  EXPECT_EQ(init_parakeet_decoder(ctc, t, d), 4);
  EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_ERROR, "parakeet decoder: head.ctc.weight size 1024 != n_classes*d_enc 416"))
      << log.dump();
  t.ctc_w = t.pred_embed;  // 13 x 32 values
  EXPECT_EQ(init_parakeet_decoder(ctc, t, d), 4);
  EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_ERROR, "parakeet decoder: head.ctc.bias size 18 != n_classes 13"))
      << log.dump();
}

TEST(ParakeetDecoderWeights, ReadingToF32) {
  ggml_init_params ip{};
  ip.mem_size = 4 * ggml_tensor_overhead();
  // The context holds tensor descriptions only; their data comes from the back-end buffer
  // allocated below. Room for 4 descriptions covers the 3 created.
  ip.no_alloc = true;
  ggml_context* ctx = ggml_init(ip);
  ggml_tensor* f16 = ggml_new_tensor_1d(ctx, GGML_TYPE_F16, 4);
  ggml_set_name(f16, "half");
  ggml_tensor* i32 = ggml_new_tensor_1d(ctx, GGML_TYPE_I32, 4);
  ggml_set_name(i32, "ints");
  ggml_tensor* unplaced = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, 4);
  ggml_set_name(unplaced, "unplaced");
  ggml_backend_t cpu = ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr);
  ggml_backend_buffer_t buf = ggml_backend_alloc_ctx_tensors(ctx, cpu);
  // The unplaced tensor was allocated too; detach it to model a tensor without storage.
  ggml_tensor copy = *unplaced;
  copy.buffer = nullptr;
  copy.data = nullptr;

  // These values are exact in half precision, 65504 being its largest finite number, so the result
  // can be compared for equality.
  const ggml_fp16_t halves[4] = {ggml_fp32_to_fp16(1.0f), ggml_fp32_to_fp16(-2.5f), ggml_fp32_to_fp16(0.0f),
                                 ggml_fp32_to_fp16(65504.0f)};
  ggml_backend_tensor_set(f16, halves, 0, sizeof halves);
  std::vector<float> out;
  fixtures::LogCapture log;
  EXPECT_TRUE(read_tensor_to_f32(f16, out));
  EXPECT_EQ(out, (std::vector<float>{1.0f, -2.5f, 0.0f, 65504.0f}));
  EXPECT_FALSE(read_tensor_to_f32(i32, out));
  EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_ERROR, "parakeet decoder: tensor \"ints\" type i32 has no to_float"))
      << log.dump();
  // Both a tensor without storage and a null pointer must return false rather than be read.
  EXPECT_FALSE(read_tensor_to_f32(&copy, out));
  EXPECT_FALSE(read_tensor_to_f32(nullptr, out));
  EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_ERROR, "parakeet decoder: read_tensor_to_f32: null tensor"));

  // The buffer came from this back-end, so it is released first; the context goes last because it
  // holds the tensor descriptions.
  ggml_backend_buffer_free(buf);
  ggml_backend_free(cpu);
  ggml_free(ctx);
}

}  // namespace
}  // namespace transcribe::parakeet
