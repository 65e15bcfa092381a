// Weight placement (mapped or copied), the F16 pointwise promotion and the
// checked tensor lookup.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "safe_free.h"
#include "backend_selection.h"
#include "weights.h"
#include "model.h"
#include "tests/fixtures/gguf_fixture.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/scoped_env.h"

using namespace transcribe;
using transcribe::fixtures::GgufFixture;
using transcribe::fixtures::LogCapture;
using transcribe::fixtures::ScopedEnv;
using transcribe::fixtures::TempDir;

// Runs a table of lookups against three small tensors. The context is made without memory for data
// (the last field of ip is true), so the lookup has just names, types and shapes to go by.
TEST(Backend, LookupTensorChecks) {
  ggml_init_params ip{16 * ggml_tensor_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(ip);
  ggml_set_name(ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 512, 80), "flat");
  ggml_set_name(ggml_new_tensor_3d(ctx, GGML_TYPE_F32, 512, 80, 2), "deep");
  ggml_set_name(ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, 512, 80), "quant");
  const ggml_type fp[] = {GGML_TYPE_F32, GGML_TYPE_F16};
  const int64_t ne[] = {512, 80};
  const int64_t wrong[] = {512, 81};
  // ne and n_dims give the expected shape; the tensor's dimensions beyond n_dims must be 1.
  struct Case {
    const char* name;
    const int64_t* ne;
    size_t n_dims;
    size_t n_types;
    const char* message;  // nullptr: found
  };
  // With n_dims 1 the expected shape is {512}, so ne[1]=80 of "flat" is left over and reported as
  // too high a rank. Sizes 0 and 5 lie outside ggml's 1 to 4 dimensions; 5 also exceeds the two
  // entries of ne, so the size has to be refused before the array is read.
  const Case cases[] = {
      {"flat", ne, 2, 2, nullptr},
      {"flat", ne, 1, 2, "t: tensor \"flat\" has unexpected non-1 ne[1]=80 (rank too high)"},
      {"deep", ne, 2, 2, "t: tensor \"deep\" has unexpected non-1 ne[2]=2 (rank too high)"},
      {"flat", wrong, 2, 2, "t: tensor \"flat\" shape mismatch: expected ne[1]=81, got 80"},
      {"quant", ne, 2, 2, "t: tensor \"quant\" type mismatch: expected one of {f32,f16}, got q8_0"},
      {"flat", ne, 2, 0, "t: tensor \"flat\" type mismatch: expected one of {}, got f32"},
      {"absent", ne, 2, 2, "t: missing tensor \"absent\""},
      {"flat", ne, 0, 2, "t: bad expected_ne size 0 for \"flat\""},
      {"flat", ne, 5, 2, "t: bad expected_ne size 5 for \"flat\""},
  };
  for (const Case& c : cases) {
    LogCapture log;
    ggml_tensor* t = lookup_tensor(ctx, c.name, fp, c.n_types, c.ne, c.n_dims, "t");
    if (!c.message) {
      EXPECT_EQ(t, ggml_get_tensor(ctx, c.name));
      EXPECT_TRUE(log.lines().empty()) << log.dump();
    } else {
      EXPECT_EQ(t, nullptr) << c.message;
      EXPECT_TRUE(log.has_exact(3, c.message)) << log.dump();
    }
  }
  ggml_free(ctx);
}

// ---- weights ----------------------------------------------------------------

namespace {

// Values rise by scale from -1.5, so neighbours differ and a tensor filled from a wrong offset
// does not compare equal: ramp(8, 0.5f) gives -1.5, -1.0 and so on up to 2.0.
std::vector<float> ramp(size_t n, float scale) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = scale * static_cast<float>(i) - 1.5f;
  return v;
}

// A model file opened as the frame does: metadata and tensor descriptions,
// no data; the weights' context is either gguf's own or one made by the test.
struct OpenedModel {
  LoadContext lc;
  ggml_context* meta = nullptr;
  ggml_context* weights = nullptr;  // == meta unless replaced
  BackendSelection sel;
  WeightStorage storage;

  explicit OpenedModel(const std::string& path) {
    lc.path = path;
    // The first field asks for no tensor data, the second makes gguf create meta with the tensors'
    // descriptions. They have names and shapes but no buffer until load_weights places them.
    gguf_init_params p{true, &meta};
    lc.gguf = gguf_init_from_file(path.c_str(), p);
    weights = meta;
    if (select_backends(1, nullptr, "test", sel) != 0) throw std::runtime_error("no CPU back-end");
  }
  // Buffers go before the back-ends that made them, and the contexts last. Unless a test has
  // replaced weights, it is the same context as meta and must not be freed twice. A test may have
  // released storage already, so release() has to bear a second call.
  ~OpenedModel() {
    storage.release();
    sel.release();
    if (weights != meta) ggml_free(weights);
    if (meta) ggml_free(meta);
  }
  // Reads mapped and copied tensors alike through the back-end. The tensor must be F32, as the
  // vector is sized at 4 bytes per element.
  std::vector<float> read_f32(const char* name) const {
    ggml_tensor* t = ggml_get_tensor(weights, name);
    std::vector<float> v(static_cast<size_t>(ggml_nelements(t)));
    ggml_backend_tensor_get(t, v.data(), 0, v.size() * sizeof(float));
    return v;
  }
  // Asks for the right buffer and for an address inside the mapping. The test of base matters when
  // nothing is mapped: mapped_buffer is then null, and a tensor without a buffer would match it.
  bool in_mapping(const char* name) const {
    const ggml_tensor* t = ggml_get_tensor(weights, name);
    const char* base = static_cast<const char*>(storage.map);
    return t->buffer == storage.mapped_buffer && base && static_cast<const char*>(t->data) >= base &&
           static_cast<const char*>(t->data) < base + storage.map_len;
  }
};

// ggml's writer lays tensors out with the alignment of a context read from a
// file, so the alignment key goes through a tensor-less file first.
void write_aligned_gguf(const std::string& path, uint32_t alignment, const std::string& pad,
                        const std::vector<const char*>& names, const std::vector<float>& values) {
  // The function returns void because the ASSERT_ macros leave it with a bare return; a failure
  // ends this helper but not the calling test.
  gguf_context* g = gguf_init_empty();
  gguf_set_val_u32(g, "general.alignment", alignment);
  ASSERT_TRUE(gguf_write_to_file(g, path.c_str(), true));
  gguf_free(g);
  gguf_init_params p{true, nullptr};
  g = gguf_init_from_file(path.c_str(), p);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(gguf_get_alignment(g), alignment);
  gguf_set_val_str(g, "pad", pad.c_str());
  // This context does hold data (the last field is false): each tensor gets its overhead plus 64
  // bytes, enough for the caller's two floats and ggml's padding.
  ggml_init_params ip{names.size() * (ggml_tensor_overhead() + 64), nullptr, false};
  ggml_context* data = ggml_init(ip);
  for (const char* name : names) {
    ggml_tensor* t = ggml_new_tensor_1d(data, GGML_TYPE_F32, static_cast<int64_t>(values.size()));
    std::memcpy(t->data, values.data(), values.size() * sizeof(float));
    ggml_set_name(t, name);
    gguf_add_tensor(g, t);
  }
  // The tensors' bytes are read from data during this call, so data is freed after it. The full
  // file replaces the metadata-only one.
  ASSERT_TRUE(gguf_write_to_file(g, path.c_str(), false));
  gguf_free(g);
  ggml_free(data);
}

// The two tensors hold 512 + 8 floats, 2080 bytes together, which is why the log lines expected
// below show 0.0 MiB.
GgufFixture two_tensors() {
  GgufFixture f;
  f.set_str("general.architecture", "test");
  f.add_f32("enc.w", {64, 8}, ramp(512, 0.01f));
  f.add_f32("enc.b", {8}, ramp(8, 0.5f));
  return f;
}

}  // namespace

TEST(Weights, MappedFromTheFileWithoutCopy) {
  TempDir dir;
  const std::string path = dir.file("m.gguf");
  two_tensors().write(path);
  OpenedModel m(path);
  LogCapture log;
  ASSERT_EQ(load_weights(m.lc, m.lc.gguf, m.weights, m.sel, nullptr, "test", m.storage), 0) << log.dump();
  EXPECT_TRUE(log.has_exact(1, "test: weights memory-mapped: 0.0 MiB in CPU_Mapped")) << log.dump();
  EXPECT_NE(m.storage.mapped_buffer, nullptr);
  EXPECT_EQ(m.storage.copy_buffer, nullptr);
  EXPECT_TRUE(m.in_mapping("enc.w"));
  EXPECT_TRUE(m.in_mapping("enc.b"));
  EXPECT_EQ(m.read_f32("enc.w"), ramp(512, 0.01f));
  EXPECT_EQ(m.read_f32("enc.b"), ramp(8, 0.5f));
  // The values are compared before this point because the tensors point into the mapping that
  // release() ends.
  m.storage.release();
  EXPECT_EQ(m.storage.map, nullptr);
  EXPECT_EQ(m.storage.map_len, 0u);
}

// Tries the two switches one at a time: first no_mmap = 1 with no value for the variable, then the
// variable at "1" with no_mmap = 0. Either alone has to cause the copy.
TEST(Weights, CopiedWhenMappingIsDisabled) {
  TempDir dir;
  const std::string path = dir.file("m.gguf");
  two_tensors().write(path);
  for (const bool by_env : {false, true}) {
    OpenedModel m(path);
    ScopedEnv env("TRANSCRIBE_NO_MMAP", by_env ? std::optional<std::string>("1") : std::nullopt);
    transcribe_model_load_params params{};
    params.struct_size = sizeof params;
    params.no_mmap = by_env ? 0 : 1;
    LogCapture log;
    ASSERT_EQ(load_weights(m.lc, m.lc.gguf, m.weights, m.sel, &params, "test", m.storage), 0) << log.dump();
    EXPECT_TRUE(log.contains(1, "test: weights copied: 0.0 MiB in CPU (memory mapping disabled)")) << log.dump();
    EXPECT_EQ(m.storage.mapped_buffer, nullptr);
    EXPECT_EQ(m.storage.map, nullptr);
    EXPECT_NE(m.storage.copy_buffer, nullptr);
    EXPECT_FALSE(m.in_mapping("enc.w"));
    EXPECT_EQ(m.read_f32("enc.w"), ramp(512, 0.01f));
    EXPECT_EQ(m.read_f32("enc.b"), ramp(8, 0.5f));
  }
  {
    ScopedEnv env("TRANSCRIBE_NO_MMAP", "0");  // a switch beginning with 0 is off
    OpenedModel m(path);
    ASSERT_EQ(load_weights(m.lc, m.lc.gguf, m.weights, m.sel, nullptr, "test", m.storage), 0);
    EXPECT_TRUE(m.in_mapping("enc.w"));
  }
}

// Tensors whose address in the file is not a multiple of the buffer's
// alignment (32 on the CPU) are copied; the others stay mapped.
TEST(Weights, MisalignedTensorsAreCopied) {
  TempDir dir;
  const std::string path = dir.file("m.gguf");
  // Pad the metadata until the data area starts 8 bytes past a multiple of 32,
  // so that 8-byte tensors at 8-byte offsets land at 8, 16, 24, 0 (mod 32).
  for (size_t pad = 0;; ++pad) {
    // Each extra character moves the end of the metadata by one byte, and the data offset is that
    // end rounded up to 8. Within 32 steps it passes all of 0, 8, 16 and 24 (mod 32), so the
    // search ends well before 64.
    ASSERT_LT(pad, 64u);
    write_aligned_gguf(path, 8, std::string(pad, 'x'), {"t0", "t1", "t2", "t3"}, {1.0f, 2.0f});
    gguf_init_params p{true, nullptr};
    gguf_context* g = gguf_init_from_file(path.c_str(), p);
    ASSERT_NE(g, nullptr);
    const size_t off = gguf_get_data_offset(g);
    gguf_free(g);
    // A mapping starts on a page boundary, so an offset's remainder in the file is also the
    // remainder of the address in memory.
    if (off % 32 == 8) break;
  }
  {
    OpenedModel m(path);
    LogCapture log;
    ASSERT_EQ(load_weights(m.lc, m.lc.gguf, m.weights, m.sel, nullptr, "test", m.storage), 0) << log.dump();
    EXPECT_TRUE(log.has_exact(1,
                              "test: weights memory-mapped: 0.0 MiB in CPU_Mapped; 3 tensors (0.0 MiB) copied "
                              "(misaligned in the file)"))
        << log.dump();
    EXPECT_TRUE(m.in_mapping("t3"));
    for (const char* name : {"t0", "t1", "t2"}) {
      EXPECT_FALSE(m.in_mapping(name)) << name;
      EXPECT_EQ(m.read_f32(name), (std::vector<float>{1.0f, 2.0f})) << name;
    }
  }
  {
    // Without the one aligned tensor nothing can be mapped.
    OpenedModel m(path);
    // The weights' context decides what is loaded: t3 is still in the file but is not asked for
    // here. The destructor of m frees this context as well as meta.
    ggml_init_params ip{8 * ggml_tensor_overhead(), nullptr, true};
    m.weights = ggml_init(ip);
    for (const char* name : {"t0", "t1", "t2"}) ggml_set_name(ggml_new_tensor_1d(m.weights, GGML_TYPE_F32, 2), name);
    LogCapture log;
    ASSERT_EQ(load_weights(m.lc, m.lc.gguf, m.weights, m.sel, nullptr, "test", m.storage), 0) << log.dump();
    EXPECT_TRUE(log.has_exact(1, "test: weights copied: 0.0 MiB in CPU (tensors misaligned in the file)"))
        << log.dump();
    EXPECT_EQ(m.storage.map, nullptr);
    EXPECT_EQ(m.read_f32("t1"), (std::vector<float>{1.0f, 2.0f}));
  }
}

// A weight stored as F16 for an F32 tensor of the model is converted while
// it is read; the matching one stays mapped.
TEST(Weights, TensorsOfAnotherTypeAreConvertedAndCopied) {
  TempDir dir;
  const std::string path = dir.file("m.gguf");
  GgufFixture f;
  f.add_f16("half", {16}, ramp(16, 0.25f));
  f.add_f32("full", {16}, ramp(16, 0.5f));
  f.write(path);
  OpenedModel m(path);
  ggml_init_params ip{8 * ggml_tensor_overhead(), nullptr, true};
  // Both tensors are declared F32 here. The file has "half" as F16, 32 bytes instead of 64, so its
  // bytes cannot serve in place, while "full" matches and can.
  m.weights = ggml_init(ip);
  ggml_set_name(ggml_new_tensor_1d(m.weights, GGML_TYPE_F32, 16), "half");
  ggml_set_name(ggml_new_tensor_1d(m.weights, GGML_TYPE_F32, 16), "full");
  LogCapture log;
  ASSERT_EQ(load_weights(m.lc, m.lc.gguf, m.weights, m.sel, nullptr, "test", m.storage), 0) << log.dump();
  EXPECT_TRUE(log.has_exact(1,
                            "test: weights memory-mapped: 0.0 MiB in CPU_Mapped; 1 tensors (0.0 MiB) copied "
                            "(converted at load)"))
      << log.dump();
  EXPECT_TRUE(m.in_mapping("full"));
  EXPECT_FALSE(m.in_mapping("half"));
  EXPECT_EQ(m.read_f32("half"), ramp(16, 0.25f));  // exact in half precision
}

TEST(Weights, UnreadableDataGivesGgufStatus) {
  TempDir dir;
  const std::string path = dir.file("m.gguf");
  two_tensors().write(path);
  {
    // The model's path no longer leads to the file: mapping fails, then reading.
    OpenedModel m(path);
    // The metadata is already in memory, so the new path affects just the later openings. The
    // failed mapping is logged and the load falls back to copying; it is the copy's own failure to
    // open the file that ends it.
    m.lc.path = dir.file("gone.gguf");
    LogCapture log;
    EXPECT_EQ(load_weights(m.lc, m.lc.gguf, m.weights, m.sel, nullptr, "test", m.storage), 4);
    EXPECT_TRUE(log.has_exact(2, "test: cannot memory-map " + m.lc.path +
                                     " (open failed: No such file or directory); copying weights instead"))
        << log.dump();
    EXPECT_TRUE(log.contains(1, "(memory mapping failed)")) << log.dump();
    EXPECT_TRUE(log.has_exact(3, "test: failed to reopen " + m.lc.path + " for tensor data")) << log.dump();
  }
  {
    OpenedModel m(path);
    ggml_init_params ip{8 * ggml_tensor_overhead(), nullptr, true};
    m.weights = ggml_init(ip);
    ggml_set_name(ggml_new_tensor_1d(m.weights, GGML_TYPE_F32, 8), "enc.b");
    ggml_set_name(ggml_new_tensor_1d(m.weights, GGML_TYPE_F32, 8), "extra");
    LogCapture log;
    EXPECT_EQ(load_weights(m.lc, m.lc.gguf, m.weights, m.sel, nullptr, "test", m.storage), 4);
    EXPECT_TRUE(log.has_exact(3, "test: tensor \"extra\" not in gguf data")) << log.dump();
  }
  {
    OpenedModel m(path);
    // A null gguf context, and below it a selection that no select_backends call has filled, give
    // 1 instead of the 4 used for unreadable data.
    EXPECT_EQ(place_weights(m.lc, nullptr, m.weights, m.sel, nullptr, "test", m.storage), 1);
    BackendSelection none;
    EXPECT_EQ(place_weights(m.lc, m.lc.gguf, m.weights, none, nullptr, "test", m.storage), 1);
  }
}

// One WeightStorage goes through three failures and then a success, so a failed call must leave it
// fit for the next.
TEST(Weights, MapModelFileErrors) {
  TempDir dir;
  fixtures::write_file(dir.file("empty"), std::string());
  WeightStorage s;
  std::string error;
  EXPECT_FALSE(map_model_file(s, dir.file("missing"), error));
  EXPECT_EQ(error, "open failed: No such file or directory");
  // mmap refuses a length of zero, so an empty file needs a check of its own.
  EXPECT_FALSE(map_model_file(s, dir.file("empty"), error));
  EXPECT_EQ(error, "not a non-empty regular file");
  // A directory can be opened for reading, so the open error does not cover it and the kind of
  // file has to be checked.
  EXPECT_FALSE(map_model_file(s, dir.path(), error));
  EXPECT_EQ(error, "not a non-empty regular file");
  fixtures::write_file(dir.file("one"), std::string("x"));
  EXPECT_TRUE(map_model_file(s, dir.file("one"), error));
  EXPECT_EQ(s.map_len, 1u);
  EXPECT_EQ(static_cast<const char*>(s.map)[0], 'x');
}

TEST(Weights, FirstTensorHoldingAValueThatIsNotFinite) {
  // 0x7C00 is infinity and 0x3C00 is 1.0 in half precision. All exponent bits set with a non-zero
  // fraction make a NaN, as in 0x7E00 and, for bfloat, 0x7FC0.
  const uint16_t f16_inf = 0x7C00, f16_nan = 0x7E00, bf16_nan = 0x7FC0, one = 0x3C00;
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    ggml_type type;
    std::vector<uint8_t> bytes;  // 64 values' worth
    bool finite;
  };
  // Puts v at index at among 64 equal 16-bit values. The cases use 0, 5, 7 and 63, so both ends of
  // a tensor are covered.
  auto halves = [](uint16_t fill, size_t at, uint16_t v) {
    std::vector<uint16_t> h(64, fill);
    h[at] = v;
    std::vector<uint8_t> b(128);
    std::memcpy(b.data(), h.data(), b.size());
    return b;
  };
  auto floats = [](float v) {
    std::vector<float> f(64, 1.5f);
    f[63] = v;
    std::vector<uint8_t> b(256);
    std::memcpy(b.data(), f.data(), b.size());
    return b;
  };
  // A Q8_0 block is a half-precision scale and 32 signed bytes, 34 bytes in all; 64 values take
  // two blocks, 68 bytes, and the second scale starts at byte 34.
  auto q8 = [](uint16_t second_scale) {
    std::vector<uint8_t> b(68, 0xFF);  // values 0xFF (−1): a NaN's bytes, but values are not floats
    const uint16_t first_scale = 0x3C00;
    std::memcpy(b.data(), &first_scale, 2);
    std::memcpy(b.data() + 34, &second_scale, 2);
    return b;
  };
  // 0x7BFF is 65504, the largest finite half, and 3e38 is just under the largest float, so both
  // test the finite side of the limit. 0x3F80 is 1.0 as a bfloat.
  const Case cases[] = {
      {"f32 finite", GGML_TYPE_F32, floats(3e38f), true},
      {"f32 inf", GGML_TYPE_F32, floats(inf), false},
      {"f16 finite", GGML_TYPE_F16, halves(one, 5, 0x7BFF), true},
      {"f16 inf", GGML_TYPE_F16, halves(one, 63, f16_inf), false},
      {"f16 nan", GGML_TYPE_F16, halves(one, 0, f16_nan), false},
      {"bf16 nan", GGML_TYPE_BF16, halves(0x3F80, 7, bf16_nan), false},
      {"q8_0 finite", GGML_TYPE_Q8_0, q8(one), true},
      {"q8_0 scale inf", GGML_TYPE_Q8_0, q8(f16_inf), false},
  };
  for (const Case& c : cases) {
    ggml_init_params ip{ggml_tensor_overhead() * 2, nullptr, true};
    ggml_context* ctx = ggml_init(ip);
    ggml_tensor* t = ggml_new_tensor_1d(ctx, c.type, 64);
    ggml_set_name(t, c.name);
    // One spare byte in front puts the data at an odd address, so the check may not assume aligned
    // values.
    std::vector<uint8_t> memory(c.bytes.size() + 1);
    std::memcpy(memory.data() + 1, c.bytes.data(), c.bytes.size());
    t->data = memory.data() + 1;
    const char* found = transcribe::first_non_finite_weight(ctx);
    if (c.finite) {
      EXPECT_EQ(found, nullptr) << c.name;
    } else {
      EXPECT_STREQ(found, c.name);
    }
    ggml_free(ctx);
  }
}
