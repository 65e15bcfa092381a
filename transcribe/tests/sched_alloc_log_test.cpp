// The scheduler's buffer-size log.
#include <gtest/gtest.h>

#include "backend_selection.h"
#include "safe_free.h"
#include "sched_alloc_log.h"
#include "tests/fixtures/log_capture.h"

using namespace transcribe;
using transcribe::fixtures::LogCapture;

// Allocates two graphs of the same size in turn on one scheduler and checks that the first logs a
// single buffer-size line and the second logs nothing. Each step captures the log separately, so
// the lines of the first cannot count in the second.
TEST(Backend, SchedulerSizeChangesAreLoggedOnce) {
  BackendSelection sel;
  ASSERT_EQ(select_backends(1, nullptr, "test", sel), 0);
  ggml_backend_sched_t sched = ggml_backend_sched_new(sel.backends.data(), nullptr,
                                                      static_cast<int>(sel.backends.size()), 64, false, false);
  ggml_context* ctx = nullptr;
  auto make_graph = [&](int64_t n) {
    // Only one graph is alive at a time: a call frees the context holding the previous one. The
    // contexts carry metadata only (no_alloc is true), leaving the data to the scheduler.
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
    ASSERT_EQ(log.lines().size(), 1u) << log.dump();
    EXPECT_TRUE(log.contains(4, "enc@3: sched buffer " + std::string(ggml_backend_name(sel.backends[0])) + " -> "))
        << log.dump();
    EXPECT_TRUE(log.contains(4, " MB (extent 1234)")) << log.dump();
  }
  {
    LogCapture log;
    // The reset drops the first graph's allocation before make_graph frees its tensors. The
    // scheduler keeps its buffers, and an equal 65536-float graph fits them, so no size changes.
    ggml_backend_sched_reset(sched);
    ASSERT_TRUE(sched_alloc_logged(sched, make_graph(1 << 16), "enc", 4, -1));
    EXPECT_TRUE(log.lines().empty()) << log.dump();
  }
  // Goes before sel.release(), since the scheduler was built on the backends that sel holds.
  release_sched_and_ctx(sched, ctx);
  EXPECT_EQ(sched, nullptr);
  EXPECT_EQ(ctx, nullptr);
  sel.release();
}
