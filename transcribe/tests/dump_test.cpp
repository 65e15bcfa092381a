// The debug dump: off unless TRANSCRIBE_DUMP_DIR names a directory; then each
// item is a raw .f32 file and a .json description written exactly so.
#include "dump.h"
#include "tests/fixtures/gguf_fixture.h"

#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

using namespace transcribe;
using transcribe::fixtures::read_file;
using transcribe::fixtures::TempDir;

namespace {

std::string text_of(const std::string& path) {
  const std::vector<uint8_t> b = read_file(path);
  return std::string(b.begin(), b.end());
}

std::vector<float> floats_of(const std::string& path) {
  const std::vector<uint8_t> b = read_file(path);
  std::vector<float> v(b.size() / sizeof(float));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * sizeof(float));
  return v;
}

size_t files_in(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// Whether dumping is on is decided once and then remembered for the process, so the fixture resets
// that decision before and after each test.
class Dump : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override { dump_reset_for_tests(); }
  void TearDown() override {
    // The variable goes first, so that a decision taken after the reset does not see this test's
    // directory.
    unsetenv("TRANSCRIBE_DUMP_DIR");
    dump_reset_for_tests();
  }
  // Turns the facility on for dir; returns the announcement.
  std::string enable() {
    // Has to be set before dump_init, which reads it when it takes the decision.
    setenv("TRANSCRIBE_DUMP_DIR", dir.path().c_str(), 1);
    ::testing::internal::CaptureStderr();
    const bool on = dump_init();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(on);
    return err;
  }
};

TEST_F(Dump, OffWithoutTheVariableOrWithAnEmptyOne) {
  const float data[] = {1.f, 2.f};
  const int64_t shape[] = {2};
  // The cast gives both list elements the type const char*; a bare nullptr beside a string literal
  // would not let the list type be deduced.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    // Without this the second round would only see the decision taken in the first.
    dump_reset_for_tests();
    if (value == nullptr) unsetenv("TRANSCRIBE_DUMP_DIR");
    else setenv("TRANSCRIBE_DUMP_DIR", value, 1);
    EXPECT_FALSE(dump_init());
    EXPECT_FALSE(dump_enabled());
    // set afterwards: the first decision holds
    setenv("TRANSCRIBE_DUMP_DIR", dir.path().c_str(), 1);
    EXPECT_FALSE(dump_init());
    dump_host_f32("x", data, 2, shape, 1);
    EXPECT_EQ(files_in(dir.path()), 0u);
  }
}

TEST_F(Dump, HostBufferFilesAndDescription) {
  EXPECT_EQ(enable(), "transcribe-debug: dumping tensors to " + dir.path() + "\n");
  EXPECT_TRUE(dump_enabled());
  const float data[] = {1.5f, -2.f, 0.1f, 4.f, 5.f, 6.f};
  const int64_t shape[] = {2, 3};
  dump_host_f32("enc.mel.in", data, 6, shape, 2, "after log-mel");
  EXPECT_EQ(floats_of(dir.file("enc.mel.in.f32")), std::vector<float>(data, data + 6));
  // Six floats of 4 bytes with no header.
  EXPECT_EQ(read_file(dir.file("enc.mel.in.f32")).size(), 24u);
  // The whole text is compared, so field order, indentation and number format are all fixed. The
  // mean is 14.6 / 6, written with nine significant digits.
  EXPECT_EQ(text_of(dir.file("enc.mel.in.json")),
            "{\n"
            "  \"name\": \"enc.mel.in\",\n"
            "  \"stage\": \"after log-mel\",\n"
            "  \"shape\": [2, 3],\n"
            "  \"dtype\": \"f32\",\n"
            "  \"layout\": \"row-major\",\n"
            "  \"min\": -2,\n"
            "  \"max\": 6,\n"
            "  \"mean\": 2.43333333,\n"  // double sum of the float values
            "  \"source\": { \"kind\": \"cpp\" }\n"
            "}\n");
}

TEST_F(Dump, ScopesPrefixFileNamesAndNonFiniteStatsAreNull) {
  enable();
  dump_push_scope("seg.2.");
  // The newer scope replaces the outer one instead of adding to it: files begin with "seg.3.", not
  // "seg.2.seg.3.". Popping it brings "seg.2." back.
  dump_push_scope("seg.3.");
  const float data[] = {1.f, std::numeric_limits<float>::infinity(), 3.f};
  const int64_t shape[] = {3};
  dump_host_f32("enc.mel.in", data, 3, shape, 1);
  const std::string json = text_of(dir.file("seg.3.enc.mel.in.json"));
  EXPECT_NE(json.find("  \"name\": \"seg.3.enc.mel.in\",\n"), std::string::npos) << json;
  // Without a stage argument the field is left out, not written as null or empty.
  EXPECT_EQ(json.find("stage"), std::string::npos);
  // JSON has no infinity, so the maximum and the mean become null while the finite minimum stays.
  EXPECT_NE(json.find("  \"min\": 1,\n  \"max\": null,\n  \"mean\": null,\n"), std::string::npos) << json;

  const float nan_data[] = {std::nanf(""), 2.f};
  const int64_t two[] = {2};
  dump_host_f32("nan", nan_data, 2, two, 1);
  const std::string nan_json = text_of(dir.file("seg.3.nan.json"));
  // A NaN is passed over for the minimum and maximum, leaving 2 for both, but it does enter the
  // mean, which becomes null.
  EXPECT_NE(nan_json.find("  \"min\": 2,\n  \"max\": 2,\n  \"mean\": null,\n"), std::string::npos) << nan_json;

  dump_pop_scope();
  dump_host_f32("after", data, 3, shape, 1);
  EXPECT_TRUE(std::filesystem::exists(dir.file("seg.2.after.f32")));
  dump_pop_scope();
  dump_pop_scope();  // nothing left: no effect
  dump_host_f32("bare", data, 3, shape, 1);
  EXPECT_TRUE(std::filesystem::exists(dir.file("bare.json")));
}

TEST_F(Dump, HostBufferRefusals) {
  enable();
  const float data[6] = {};
  const int64_t good[] = {2, 3};
  const int64_t wrong[] = {4, 2};
  const int64_t zero[] = {2, 0};
  // The product would be 2 to the power of 80, beyond int64_t, so it has to be refused without
  // relying on a wrapped result.
  const int64_t huge[] = {int64_t(1) << 40, int64_t(1) << 40};
  const struct {
    const char* name;
    const float* data;
    int64_t count;
    const int64_t* shape;
    int32_t rank;
    const char* warning;
  } cases[] = {
      {"a", nullptr, 6, good, 2, "dump_host_f32(\"a\"): null data or zero elements"},
      {nullptr, data, 0, good, 2, "dump_host_f32(\"(null)\"): null data or zero elements"},
      {"seg/x", data, 6, good, 2, "dump_host_f32: rejecting unsafe name \"seg/x\""},
      {"back\\slash", data, 6, good, 2, "dump_host_f32: rejecting unsafe name \"back\\slash\""},
      {"", data, 6, good, 2, "dump_host_f32: rejecting unsafe name \"\""},
      {nullptr, data, 6, good, 2, "dump_host_f32: rejecting unsafe name \"(null)\""},
      {"tab\tname", data, 6, good, 2, "dump_host_f32: rejecting unsafe name \"tab\tname\""},
      {"a", data, 6, nullptr, 2, "dump_host_f32(\"a\"): missing shape"},
      {"a", data, 6, good, 0, "dump_host_f32(\"a\"): missing shape"},
      {"a", data, 6, zero, 2, "dump_host_f32(\"a\"): non-positive shape[1]=0"},
      {"a", data, 6, wrong, 2, "dump_host_f32(\"a\"): shape product 8 != n_elem 6"},
      {"a", data, 6, huge, 2, "dump_host_f32(\"a\"): shape product"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    dump_host_f32(c.name, c.data, c.count, c.shape, c.rank);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 tests for a prefix, which lets the row with the huge
    // shape give only the start of its message.
    EXPECT_EQ(err.rfind(std::string("transcribe-debug: ") + c.warning, 0), 0u) << err;
  }
  // A refused call must not leave even an empty file behind.
  EXPECT_EQ(files_in(dir.path()), 0u);
}

TEST_F(Dump, GraphTensorsAndTheirRefusals) {
  enable();
  ggml_backend_t cpu = ggml_backend_cpu_init();
  ASSERT_NE(cpu, nullptr);
  ggml_context* ctx = ggml_init({8 * ggml_tensor_overhead(), nullptr, true});
  // ggml lists the fastest-varying dimension first. The description reverses the order and drops
  // the trailing ones, so 4, 3, 1, 1 is written as [3, 4].
  ggml_tensor* t = ggml_new_tensor_4d(ctx, GGML_TYPE_F32, 4, 3, 1, 1);
  ggml_tensor* h = ggml_new_tensor_1d(ctx, GGML_TYPE_F16, 4);
  ggml_tensor* e = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, 0);
  // Shares t's data and is used at the end to check how marking treats a view.
  ggml_tensor* v = ggml_view_1d(ctx, t, 2, 0);
  ggml_backend_buffer_t buf = ggml_backend_alloc_ctx_tensors(ctx, cpu);
  ASSERT_NE(buf, nullptr);
  std::vector<float> values(12);
  for (int i = 0; i < 12; ++i) values[i] = float(i);
  ggml_backend_tensor_set(t, values.data(), 0, values.size() * sizeof(float));

  dump_push_scope("seg.3.");
  dump_tensor("enc.mel.in", t, "encoder input");
  EXPECT_EQ(floats_of(dir.file("seg.3.enc.mel.in.f32")), values);
  const std::string json = text_of(dir.file("seg.3.enc.mel.in.json"));
  // The scope goes into the file name only; the name field stays bare here, whereas dump_host_f32
  // writes the prefix there too.
  EXPECT_NE(json.find("  \"name\": \"enc.mel.in\",\n  \"stage\": \"encoder input\",\n  \"shape\": [3, 4],\n"),
            std::string::npos)
      << json;
  // The values 0 to 11 add up to 66, and 66 / 12 is 5.5.
  EXPECT_NE(json.find("  \"min\": 0,\n  \"max\": 11,\n  \"mean\": 5.5,\n"), std::string::npos) << json;
  dump_pop_scope();

  const struct {
    const char* name;
    const ggml_tensor* tensor;
    const char* warning;
  } cases[] = {
      {"x", nullptr, "dump_tensor(\"x\"): null tensor"},
      {nullptr, nullptr, "dump_tensor(\"(null)\"): null tensor"},
      {"a/b", t, "dump_tensor: rejecting unsafe name \"a/b\""},
      {"half", h, "dump_tensor(\"half\"): only fp32 supported, got f16"},
      {"empty", e, "dump_tensor(\"empty\"): tensor has 0 bytes"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    dump_tensor(c.name, c.tensor);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string("transcribe-debug: ") + c.warning + "\n");
  }
  // The two files are the .f32 and .json of the one dump that succeeded.
  EXPECT_EQ(files_in(dir.path()), 2u);

  dump_mark_output(v);
  EXPECT_TRUE(v->flags & GGML_TENSOR_FLAG_OUTPUT);
  // Marking a view marks the tensor it looks into as well, since that one holds the data to be
  // kept.
  EXPECT_TRUE(t->flags & GGML_TENSOR_FLAG_OUTPUT);

  // The buffer is freed before the back-end it was allocated from.
  ggml_backend_buffer_free(buf);
  ggml_free(ctx);
  ggml_backend_free(cpu);
}

TEST_F(Dump, MissingDirectoryIsAWarning) {
  setenv("TRANSCRIBE_DUMP_DIR", (dir.path() + "/absent").c_str(), 1);
  ::testing::internal::CaptureStderr();
  // The directory is not checked here: dumping counts as on, and the problem shows only when a
  // file is opened.
  ASSERT_TRUE(dump_init());
  const float data[] = {1.f};
  const int64_t shape[] = {1};
  dump_host_f32("x", data, 1, shape, 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Searched for within the output, because the capture also holds the announcement from
  // dump_init.
  EXPECT_NE(err.find("transcribe-debug: dump_host_f32(\"x\"): cannot open " + dir.path() + "/absent/x.f32 for write\n"),
            std::string::npos)
      << err;
}

}  // namespace
