// Environment switches, length masks and the scheduler's buffer-size log.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "calcul.h"
#include "choix_backend.h"
#include "ggml-alloc.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/scoped_env.h"

using namespace transcribe;
using transcribe::fixtures::LogCapture;
using transcribe::fixtures::ScopedEnv;

// A switch is off when unset, empty or starting with the character 0, so "0yes" is off while " 0",
// which starts with a space, is on.
TEST(Backend, EnvironmentSwitches) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"", false}, {"0", false}, {"0yes", false}, {"1", true}, {"yes", true}, {" 0", true}};
  for (const auto& [value, on] : cases) {
    ScopedEnv env("TRANSCRIBE_TEST_SWITCH", value);
    EXPECT_EQ(env_flag("TRANSCRIBE_TEST_SWITCH"), on) << value.value_or("(unset)");
    // env_get reports an empty variable as absent, just like an unset one.
    EXPECT_EQ(env_get("TRANSCRIBE_TEST_SWITCH").has_value(), value && !value->empty());
  }

  struct Flash {
    std::optional<std::string> no, force;
    bool in, out;
  };
  const Flash flash[] = {{std::nullopt, std::nullopt, true, true},
                         {"1", std::nullopt, true, false},
                         {std::nullopt, "1", false, true},
                         {"1", "1", false, true},
                         {"0", std::nullopt, true, true}};
  for (const Flash& f : flash) {
    ScopedEnv no("TRANSCRIBE_NO_FLASH", f.no), force("TRANSCRIBE_FORCE_FLASH", f.force);
    // The two flags start out opposite, so setting both to one value and leaving both alone give
    // different outcomes.
    bool a = f.in, b = !f.in;
    apply_flash_env(a, b);
    // True when an override applies. NO_FLASH set to "0" does not count, and with both variables
    // at "1" the forcing one wins.
    if (f.no.value_or("0") == "1" || f.force) {
      EXPECT_EQ(a, f.out);
      EXPECT_EQ(b, f.out);
    } else {
      EXPECT_EQ(a, f.in);  // untouched
      EXPECT_EQ(b, !f.in);
    }
  }
}

TEST(Backend, LengthMasks) {
  // The context holds tensor descriptions only; their data gets memory from the buffer allocated
  // below.
  ggml_init_params ip{4 * ggml_tensor_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(ip);
  ggml_tensor* add = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 4, 3);
  ggml_tensor* mul = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 4, 3);
  ggml_backend_buffer_t buf = ggml_backend_alloc_ctx_tensors_from_buft(ctx, ggml_backend_cpu_buffer_type());
  // Each row keeps its first length entries at 0 and sets the rest to -1e30: length 1 gives one
  // zero and three large negatives, length 0 a row without zeros.
  build_additive_length_mask(add, {4, 1, 0}, 4, 3);
  // Here kept entries are 1 and the others 0. Length 9 exceeds the width of 4 and simply fills the
  // row.
  build_length_mask(mul, {2, 9, 3}, 4, 3);
  // A null tensor is accepted and ignored.
  build_length_mask(nullptr, {1}, 4, 1);
  std::vector<float> a(12), m(12);
  // 48 bytes are 12 floats of 4 bytes.
  ggml_backend_tensor_get(add, a.data(), 0, 48);
  ggml_backend_tensor_get(mul, m.data(), 0, 48);
  EXPECT_EQ(a, (std::vector<float>{0, 0, 0, 0, 0, -1e30f, -1e30f, -1e30f, -1e30f, -1e30f, -1e30f, -1e30f}));
  EXPECT_EQ(m, (std::vector<float>{1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0}));
  ggml_backend_buffer_free(buf);
  ggml_free(ctx);
}

TEST(Backend, SchedulerSizeChangesAreLoggedOnce) {
  BackendSelection sel;
  ASSERT_EQ(select_backends(1, nullptr, "test", sel), 0);
  ggml_backend_sched_t sched = ggml_backend_sched_new(sel.backends.data(), nullptr,
                                                      static_cast<int>(sel.backends.size()), 64, false, false);
  ggml_context* ctx = nullptr;
  auto make_graph = [&](int64_t n) {
    // Only the latest graph's context is kept; the last one is freed by release_sched_and_ctx.
    if (ctx) ggml_free(ctx);
    ggml_init_params ip{64 * ggml_tensor_overhead() + ggml_graph_overhead(), nullptr, true};
    ctx = ggml_init(ip);
    ggml_tensor* x = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, n);
    ggml_set_input(x);
    ggml_tensor* y = ggml_scale(ctx, ggml_sqr(ctx, x), 2.0f);
    ggml_cgraph* g = ggml_new_graph(ctx);
    ggml_build_forward_expand(g, y);
    return g;
  };
  {
    LogCapture log;
    ASSERT_TRUE(sched_alloc_logged(sched, make_graph(1 << 16), "enc", 3, 1234));
    ASSERT_EQ(sched_size_changes().size(), 1u) << log.dump();
    EXPECT_GT(sched_size_changes()[0].second, 0u);
    EXPECT_TRUE(log.contains(4, "enc@3: sched buffer " + sched_size_changes()[0].first + " -> ")) << log.dump();
    EXPECT_TRUE(log.contains(4, " MB (extent 1234)")) << log.dump();
  }
  {
    LogCapture log;
    // The reset drops the previous graph's assignments but keeps the buffers, so a graph of equal
    // size fits without a change and nothing is logged.
    ggml_backend_sched_reset(sched);
    ASSERT_TRUE(sched_alloc_logged(sched, make_graph(1 << 16), "enc", 4, -1));
    EXPECT_TRUE(sched_size_changes().empty());
    EXPECT_TRUE(log.lines().empty()) << log.dump();
  }
  // Both arguments are set to null as well as freed.
  release_sched_and_ctx(sched, ctx);
  EXPECT_EQ(sched, nullptr);
  EXPECT_EQ(ctx, nullptr);
  // Comes after the scheduler is gone, because the scheduler uses these back-ends.
  sel.release();
}
