// Thread counts, the automatic cadence within a run and a session's own CPU
// workers.
#include <gtest/gtest.h>

#include <sched.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "safe_free.h"
#include "cpu_threads.h"
#include "ggml-alloc.h"

using namespace transcribe;

TEST(Backend, AutomaticThreadCountLeavesBusyCoresAlone) {
  struct Case {
    int32_t allowed, others, expected;
  };
  const Case cases[] = {
      {8, 0, 8},  {8, 1, 7},   {8, 2, 6}, {8, 7, 1}, {8, 30, 1},  // a busy machine
      {16, 0, 8}, {16, 10, 6},                                    // capped at 8
      {4, 0, 4},  {4, 4, 1},   {1, 0, 1},                         // few cores
      {0, -2, 1},                                                 // nonsense counts
  };
  for (const Case& c : cases)
    EXPECT_EQ(automatic_thread_count(c.allowed, c.others), c.expected) << c.allowed << " " << c.others;
}

// The count within a run follows the products' waits and the pieces' cost
// piece by piece: a piece whose threads waited past a tenth of its time, or
// that cost half again the cheapest piece's thread time, loses one worker; a
// run of quiet pieces wins one back, up to the ceiling and to the cores free
// at that moment; a worker added that did not pay makes the next try wait
// twice as long.
TEST(Backend, ThreadCountWithinARunFollowsTheWaits) {
  struct Case {
    const char* name;
    int32_t start, ceiling;
    std::vector<double> waits;       // share of each piece's time
    std::vector<int32_t> counts;     // the count after each piece
    std::vector<double> times = {};  // each piece's wall time in ms (1 when absent)
    std::vector<int32_t> free = {};  // cores free after each piece (no limit when absent)
  };
  const Case cases[] = {
      {"quiet at the ceiling", 8, 8, {0.01, 0.0, 0.02, 0.01}, {8, 8, 8, 8}},
      {"other work arrives", 8, 8, {0.3, 0.25, 0.02, 0.05}, {7, 6, 6, 6}},
      {"never below one", 2, 8, {0.5, 0.5, 0.5}, {1, 1, 1}},
      {"it leaves: back up after two quiet pieces", 6, 8, {0.0, 0.0, 0.0, 0.0, 0.01}, {6, 7, 7, 8, 8}},
      {"a try that fails waits twice as long",
       6,
       8,
       {0.0, 0.0, 0.4, 0.0, 0.0, 0.0, 0.0, 0.0},
       {6, 7, 6, 6, 6, 6, 7, 7}},
      {"a middling piece restarts the quiet run", 6, 8, {0.0, 0.05, 0.0, 0.0}, {6, 6, 6, 7}},
      {"start above the ceiling", 12, 4, {0.0}, {4}},
      // A worker off its core for whole time slices: the waits the
      // products see stay small, the piece takes many times as long.
      {"a slow piece loses a worker though its waits look quiet",
       8,
       8,
       {0.0, 0.0, 0.08, 0.0},
       {8, 8, 7, 7},
       {10.0, 1.0, 60.0, 1.1}},
      {"the first, larger piece is no slow one", 8, 8, {0.0, 0.0, 0.0}, {8, 8, 8}, {30.0, 1.0, 1.0}},
      {"a worker fewer costs more time but not more thread time",
       8,
       8,
       {0.2, 0.0, 0.0},
       {7, 7, 7},
       {1.0, 1.14, 1.14},
       {8, 7, 7}},
      {"no try beyond the cores free at that moment",
       6,
       8,
       {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
       {6, 6, 6, 7, 7, 7},
       {},
       {6, 6, 7, 7, 7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadCadence f;
    f.start(c.start, c.ceiling);
    ASSERT_EQ(c.waits.size(), c.counts.size());
    std::vector<int32_t> got;
    for (size_t i = 0; i < c.waits.size(); ++i) {
      const int64_t piece = int64_t((i < c.times.size() ? c.times[i] : 1.0) * 1e6);
      const int32_t free_cores = i < c.free.size() ? c.free[i] : INT32_MAX;
      got.push_back(f.after(piece, int64_t(c.waits[i] * double(piece)), free_cores));
    }
    EXPECT_EQ(got, c.counts);
  }
}

TEST(Backend, ThreadCountsFollowTheAffinityMask) {
  const int32_t allowed = allowed_cores();
  ASSERT_GE(allowed, 1);
  const int32_t automatic = default_thread_count();
  EXPECT_GE(automatic, 1);
  EXPECT_LE(automatic, std::min(allowed, 8));
  EXPECT_EQ(set_backend_threads(nullptr, 3), 3);
  EXPECT_GE(other_running_tasks(), 0);

  // A thread restricted to one core sees one core, whatever the machine has.
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  int first = 0;
  while (!CPU_ISSET(first, &set)) ++first;
  int32_t seen = 0, automatic_one = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return;
    seen = allowed_cores();
    automatic_one = default_thread_count();
  }).join();
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(automatic_one, 1);
}

// x·W on the workers for every thread count, each against the same sum.
TEST(Backend, SessionWorkersKeepOnePoolAndComputeCorrectly) {
  CpuWorkers w;
  ASSERT_TRUE(w.prepare(1));
  ASSERT_NE(w.backend, nullptr);
  EXPECT_EQ(w.pool, nullptr);  // one thread needs no pool
  ASSERT_TRUE(w.prepare(3));
  ASSERT_NE(w.pool, nullptr);
  EXPECT_GE(w.pool_threads, 3);
  const ggml_backend_t backend = w.backend;
  const ggml_threadpool_t pool = w.pool;
  const int32_t size = w.pool_threads;
  ASSERT_TRUE(w.prepare(2));
  EXPECT_EQ(w.pool, pool);  // fewer threads: the same pool
  ASSERT_TRUE(w.prepare(size + 1));
  EXPECT_EQ(w.backend, backend);
  EXPECT_EQ(w.pool_threads, size + 1);  // more threads: a larger pool

  ggml_init_params ip{ggml_tensor_overhead() * 4 + ggml_graph_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(ip);
  ASSERT_NE(ctx, nullptr);
  const int K = 64, N = 96;
  ggml_tensor* a = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, K, N);
  ggml_tensor* x = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, K);
  ggml_tensor* y = ggml_mul_mat(ctx, a, x);
  ggml_cgraph* g = ggml_new_graph(ctx);
  ggml_build_forward_expand(g, y);
  ggml_backend_buffer_t buf = ggml_backend_alloc_ctx_tensors(ctx, w.backend);
  ASSERT_NE(buf, nullptr);
  std::vector<float> av(static_cast<size_t>(K * N)), xv(static_cast<size_t>(K)), yv(static_cast<size_t>(N));
  for (size_t i = 0; i < av.size(); ++i) av[i] = float(int(i % 7) - 3) * 0.25f;
  for (int i = 0; i < K; ++i) xv[size_t(i)] = float(i % 5) - 2.0f;
  ggml_backend_tensor_set(a, av.data(), 0, ggml_nbytes(a));
  ggml_backend_tensor_set(x, xv.data(), 0, ggml_nbytes(x));
  for (int32_t n : {1, 2, size + 1}) {
    ASSERT_TRUE(w.prepare(n));
    ASSERT_EQ(ggml_backend_graph_compute(w.backend, g), GGML_STATUS_SUCCESS) << n;
    ggml_backend_tensor_get(y, yv.data(), 0, ggml_nbytes(y));
    for (int r = 0; r < N; ++r) {
      float want = 0;
      for (int k = 0; k < K; ++k) want += av[size_t(r) * K + size_t(k)] * xv[size_t(k)];
      ASSERT_FLOAT_EQ(yv[size_t(r)], want) << n << " " << r;
    }
  }
  safe_buffer_free(buf);
  ggml_free(ctx);

  // A session's scheduler list: its CPU back-end replaces the model's.
  ggml_backend_t model_cpu = ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr);
  ASSERT_NE(model_cpu, nullptr);
  EXPECT_EQ(with_session_cpu({model_cpu}, w), std::vector<ggml_backend_t>{w.backend});
  w.release();
  EXPECT_EQ(w.backend, nullptr);
  EXPECT_EQ(w.pool, nullptr);
  EXPECT_EQ(with_session_cpu({model_cpu}, w), std::vector<ggml_backend_t>{model_cpu});
  safe_backend_free(model_cpu);
}
