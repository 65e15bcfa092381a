// Device selection, the allow-mask, weight placement (mapped or copied),
// tensor lookup and the small helpers of the compute back-end layer.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "modele.h"
#include "tests/fixtures/gguf_fixture.h"
#include "tests/fixtures/log_capture.h"

using namespace transcribe;
using transcribe::fixtures::GgufFixture;
using transcribe::fixtures::LogCapture;
using transcribe::fixtures::TempDir;

namespace {

// Sets (or unsets, with nullopt) an environment variable for one scope.
class ScopedEnv {
public:
    // getenv may hand back a pointer into the environment that setenv overwrites, so the old value
    // is copied into a string before the variable is changed.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    // Puts back the value found at construction. The environment belongs to the whole process, so
    // no other thread may read or write it while such an object is set up or torn down.
    ~ScopedEnv() {
        if (old_) setenv(name_.c_str(), old_->c_str(), 1);
        else unsetenv(name_.c_str());
    }

private:
    std::string name_;
    // Empty when the variable was unset, which differs from a variable set to an empty string: the
    // destructor unsets in the first case and writes the empty string back in the second.
    std::optional<std::string> old_;
};

ggml_backend_dev_t cpu_device() { return ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU); }

}  // namespace

TEST(Backend, FamilyNames) {
    // Covers each known family 1 to 8, then the values just outside that range: 0, 9 and -1 must
    // give a name rather than index past a table.
    const std::pair<int32_t, const char*> cases[] = {{1, "cpu"},   {2, "metal"}, {3, "vulkan"}, {4, "cuda"},
                                                     {5, "rocm"},  {6, "sycl"},  {7, "accel"},  {8, "gpu"},
                                                     {0, "unknown"}, {9, "unknown"}, {-1, "unknown"}};
    for (const auto& [family, name] : cases) EXPECT_STREQ(backend_family_name(family), name) << family;
    EXPECT_EQ(backend_family_of(cpu_device()), kFamilyCpu);
    // A null device is a valid question here and yields the unknown family.
    EXPECT_EQ(backend_family_of(nullptr), kFamilyUnknown);
}

TEST(Backend, EnvironmentSwitches) {
    // A switch is off when unset, empty or beginning with '0', and on otherwise. Only the first
    // character counts: "0yes" is off, while " 0" begins with a space and is on.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false}, {"", false}, {"0", false}, {"0yes", false}, {"1", true}, {"yes", true}, {" 0", true}};
    for (const auto& [value, on] : cases) {
        ScopedEnv env("TRANSCRIBE_TEST_SWITCH", value);
        EXPECT_EQ(env_flag("TRANSCRIBE_TEST_SWITCH"), on) << value.value_or("(unset)");
        // env_get treats an empty variable like an unset one but still returns "0", although
        // env_flag reads that as off.
        EXPECT_EQ(env_get("TRANSCRIBE_TEST_SWITCH").has_value(), value && !value->empty());
    }

    struct Flash {
        std::optional<std::string> no, force;
        // in is the starting value of the first flag, out the value both flags must hold once a
        // switch takes effect. Rows where no switch applies are checked against in instead.
        bool in, out;
    };
    // Force wins over no: with both at "1" the result is true. A no-switch of "0" counts as not
    // given.
    const Flash flash[] = {{std::nullopt, std::nullopt, true, true}, {"1", std::nullopt, true, false},
                           {std::nullopt, "1", false, true},         {"1", "1", false, true},
                           {"0", std::nullopt, true, true}};
    for (const Flash& f : flash) {
        ScopedEnv no("TRANSCRIBE_NO_FLASH", f.no), force("TRANSCRIBE_FORCE_FLASH", f.force);
        // The two flags start opposite, so whichever value is forced, at least one of them has to
        // change, and a call that does nothing is visible as a pair that still differs.
        bool a = f.in, b = !f.in;
        apply_flash_env(a, b);
        if (f.no.value_or("0") == "1" || f.force) {
            EXPECT_EQ(a, f.out);
            EXPECT_EQ(b, f.out);
        } else {
            EXPECT_EQ(a, f.in);  // untouched
            EXPECT_EQ(b, !f.in);
        }
    }
}

TEST(Backend, AutomaticThreadCountLeavesBusyCoresAlone) {
    struct Case {
        int32_t allowed, others, expected;
    };
    // The count is the allowed cores less the other running tasks, capped at 8 and never below 1.
    // The cap comes after the subtraction: 16 cores with 10 busy give 6, where capping first would
    // leave 8 - 10 and so 1. For 0 and -2 a plain subtraction would give 2, yet 1 is expected.
    const Case cases[] = {
        {8, 0, 8}, {8, 1, 7}, {8, 2, 6}, {8, 7, 1}, {8, 30, 1},  // a busy machine
        {16, 0, 8}, {16, 10, 6},                                 // capped at 8
        {4, 0, 4}, {4, 4, 1}, {1, 0, 1},                         // few cores
        {0, -2, 1},                                              // nonsense counts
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
        // A fraction of the piece's wall time, so 0.3 on a 1 ms piece means 0.3 ms of waiting.
        std::vector<double> waits;    // share of each piece's time
        std::vector<int32_t> counts;  // the count after each piece
        // This and the next list may be shorter than waits; the loop below fills in the default
        // for the missing pieces.
        std::vector<double> times = {};  // each piece's wall time in ms (1 when absent)
        std::vector<int32_t> free = {};  // cores free after each piece (no limit when absent)
    };
    // In the failed try, two quiet pieces raise 6 to 7, the wait of 0.4 brings back 6, and now
    // four quiet pieces are needed before 7 returns. In the slow-piece row the cheapest cost is 1
    // ms x 8 threads = 8, and 60 x 8 = 480 is far above one and a half times that, so a worker
    // goes although the wait is only 0.08. With one worker fewer, 1.14 x 7 = 7.98 stays within the
    // cost of 1.0 x 8, so no further worker is lost.
    const Case cases[] = {
        {"quiet at the ceiling", 8, 8, {0.01, 0.0, 0.02, 0.01}, {8, 8, 8, 8}},
        {"other work arrives", 8, 8, {0.3, 0.25, 0.02, 0.05}, {7, 6, 6, 6}},
        {"never below one", 2, 8, {0.5, 0.5, 0.5}, {1, 1, 1}},
        {"it leaves: back up after two quiet pieces", 6, 8, {0.0, 0.0, 0.0, 0.0, 0.01}, {6, 7, 7, 8, 8}},
        {"a try that fails waits twice as long", 6, 8,
         {0.0, 0.0, 0.4, 0.0, 0.0, 0.0, 0.0, 0.0}, {6, 7, 6, 6, 6, 6, 7, 7}},
        {"a middling piece restarts the quiet run", 6, 8, {0.0, 0.05, 0.0, 0.0}, {6, 6, 6, 7}},
        {"start above the ceiling", 12, 4, {0.0}, {4}},
        // A worker off its core for whole time slices: the waits the
        // products see stay small, the piece takes many times as long.
        {"a slow piece loses a worker though its waits look quiet", 8, 8, {0.0, 0.0, 0.08, 0.0},
         {8, 8, 7, 7}, {10.0, 1.0, 60.0, 1.1}},
        {"the first, larger piece is no slow one", 8, 8, {0.0, 0.0, 0.0}, {8, 8, 8}, {30.0, 1.0, 1.0}},
        {"a worker fewer costs more time but not more thread time", 8, 8, {0.2, 0.0, 0.0},
         {7, 7, 7}, {1.0, 1.14, 1.14}, {8, 7, 7}},
        {"no try beyond the cores free at that moment", 6, 8, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
         {6, 6, 6, 7, 7, 7}, {}, {6, 6, 7, 7, 7, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadCadence f;
        // A start above the ceiling is cut down: 12 with a ceiling of 4 must read 4 after the
        // first piece.
        f.start(c.start, c.ceiling);
        ASSERT_EQ(c.waits.size(), c.counts.size());
        std::vector<int32_t> got;
        // The cadence carries state from piece to piece (the quiet run, the cheapest cost, the
        // length of the next try), so the pieces must be fed in order to one object, and each case
        // needs a new one.
        for (size_t i = 0; i < c.waits.size(); ++i) {
            // The table's milliseconds times 1e6 are nanoseconds: a piece of 60.0 becomes
            // 60,000,000, and its wait share of 0.08 becomes 4,800,000.
            const int64_t piece = int64_t((i < c.times.size() ? c.times[i] : 1.0) * 1e6);
            // INT32_MAX stands for no limit, which leaves the ceiling as the only bound on a
            // raise.
            const int32_t free_cores = i < c.free.size() ? c.free[i] : INT32_MAX;
            got.push_back(f.after(piece, int64_t(c.waits[i] * double(piece)), free_cores));
        }
        EXPECT_EQ(got, c.counts);
    }
}

TEST(Backend, ThreadCountsFollowTheAffinityMask) {
    const int32_t allowed = allowed_cores();
    ASSERT_GE(allowed, 1);
    // Zero, negative and too large requests all resolve to the full set of allowed cores, so a
    // caller can never get more threads than cores it may run on.
    for (int32_t req : {0, -3, allowed, allowed + 5}) EXPECT_EQ(resolve_thread_count(req), allowed) << req;
    // With a single allowed core the loop above has already asked for 1.
    if (allowed > 1) {
        EXPECT_EQ(resolve_thread_count(1), 1);
    }
    const int32_t automatic = default_thread_count();
    EXPECT_GE(automatic, 1);
    EXPECT_LE(automatic, std::min(allowed, 8));
    // Without a back-end there is nothing to configure, and the requested count comes back
    // unchanged.
    EXPECT_EQ(set_backend_threads(nullptr, 3), 3);
    EXPECT_GE(other_running_tasks(), 0);

    // A thread restricted to one core sees one core, whatever the machine has.
    cpu_set_t set;
    // The mask may leave out core 0, for instance in a container, so the first core actually
    // allowed is looked up. Pinning to a core outside the mask could fail.
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    // Zero is a value none of the three functions may return, so if the thread cannot pin itself
    // and leaves early, the expectations after the join fail instead of passing by accident.
    int32_t seen = 0, resolved = 0, automatic_one = 0;
    // On Linux sched_setaffinity with 0 changes the calling thread only. Doing this on a
    // short-lived thread leaves the mask of the test's own thread, and with it the later tests, as
    // it was.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) return;
        seen = allowed_cores();
        resolved = resolve_thread_count(0);
        automatic_one = default_thread_count();
    }).join();
    // The results are read only after join, which orders the thread's writes before these reads,
    // so plain integers are enough.
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(resolved, 1);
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
    // The pool may be larger than asked for, so the steps below work from the real size and not
    // from 3.
    EXPECT_GE(w.pool_threads, 3);
    // Copies of the handles are kept because prepare may replace what the object holds; comparing
    // with them shows whether the back-end and the pool were reused.
    const ggml_backend_t backend = w.backend;
    const ggml_threadpool_t pool = w.pool;
    const int32_t size = w.pool_threads;
    ASSERT_TRUE(w.prepare(2));
    EXPECT_EQ(w.pool, pool);  // fewer threads: the same pool
    // One more than the present size is the smallest request that forces the pool to grow. The
    // back-end has to survive that change, since buffers and schedulers may already refer to it.
    ASSERT_TRUE(w.prepare(size + 1));
    EXPECT_EQ(w.backend, backend);
    EXPECT_EQ(w.pool_threads, size + 1);  // more threads: a larger pool

    // The last argument, no_alloc, makes the context hold descriptions only: three tensors and one
    // graph. Their data gets its memory later, from the back-end.
    ggml_init_params ip{ggml_tensor_overhead() * 4 + ggml_graph_overhead(), nullptr, true};
    ggml_context* ctx = ggml_init(ip);
    ASSERT_NE(ctx, nullptr);
    // In ggml the first dimension is the length of a row, so a is 96 rows of 64 values, and its
    // product with x has one value per row.
    const int K = 64, N = 96;
    ggml_tensor* a = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, K, N);
    ggml_tensor* x = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, K);
    ggml_tensor* y = ggml_mul_mat(ctx, a, x);
    ggml_cgraph* g = ggml_new_graph(ctx);
    ggml_build_forward_expand(g, y);
    // Must follow the creation of a, x and y, as it allocates the tensors the context holds at
    // that moment, and must precede the first ggml_backend_tensor_set, which needs a buffer to
    // write to.
    ggml_backend_buffer_t buf = ggml_backend_alloc_ctx_tensors(ctx, w.backend);
    ASSERT_NE(buf, nullptr);
    std::vector<float> av(static_cast<size_t>(K * N)), xv(static_cast<size_t>(K)), yv(static_cast<size_t>(N));
    // The cast to int comes before the subtraction because i is unsigned and 0 - 3 would wrap. All
    // values are multiples of 0.25 and x holds whole numbers from -2 to 2, so every partial sum is
    // exact in a float and the order of adding cannot change the result.
    for (size_t i = 0; i < av.size(); ++i) av[i] = float(int(i % 7) - 3) * 0.25f;
    for (int i = 0; i < K; ++i) xv[size_t(i)] = float(i % 5) - 2.0f;
    ggml_backend_tensor_set(a, av.data(), 0, ggml_nbytes(a));
    ggml_backend_tensor_set(x, xv.data(), 0, ggml_nbytes(x));
    // The pool now has size + 1 threads, so the counts cover a single thread, a part of the pool
    // and the whole of it. prepare runs before each computation because it sets the count that the
    // graph will use.
    for (int32_t n : {1, 2, size + 1}) {
        ASSERT_TRUE(w.prepare(n));
        ASSERT_EQ(ggml_backend_graph_compute(w.backend, g), GGML_STATUS_SUCCESS) << n;
        ggml_backend_tensor_get(y, yv.data(), 0, ggml_nbytes(y));
        for (int r = 0; r < N; ++r) {
            float want = 0;
            // The reference sum walks row r of the flat array, whose values start at r * K: row 2
            // begins at index 128.
            for (int k = 0; k < K; ++k) want += av[size_t(r) * K + size_t(k)] * xv[size_t(k)];
            ASSERT_FLOAT_EQ(yv[size_t(r)], want) << n << " " << r;
        }
    }
    safe_buffer_free(buf);
    ggml_free(ctx);

    // A session's scheduler list: its CPU back-end replaces the model's.
    ggml_backend_t model_cpu = ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr);
    ASSERT_NE(model_cpu, nullptr);
    // The list keeps its length and order; only the model's CPU entry is exchanged for the
    // session's own.
    EXPECT_EQ(with_session_cpu({model_cpu}, w), std::vector<ggml_backend_t>{w.backend});
    // After release the session has no back-end of its own, so the same call must fall back to the
    // model's CPU entry.
    w.release();
    EXPECT_EQ(w.backend, nullptr);
    EXPECT_EQ(w.pool, nullptr);
    EXPECT_EQ(with_session_cpu({model_cpu}, w), std::vector<ggml_backend_t>{model_cpu});
    // The model's back-end was only borrowed for the lists and the workers never own it, so it is
    // freed here.
    safe_backend_free(model_cpu);
}

TEST(Backend, AllowMaskFromEnvironment) {
    struct Case {
        std::optional<std::string> value;
        uint32_t mask;
        const char* allowed;  // nullptr: no message
    };
    // Names are matched without regard to case and may be split by commas, spaces or tabs, with
    // empty entries skipped. The message lists the allowed names in a fixed order, not in that of
    // the input: "other vulkan nope" reports cpu,vulkan,other. An input of only unknown names
    // gives mask 0, yet the message names cpu, since the CPU is admitted whatever the mask says.
    const Case cases[] = {
        {std::nullopt, kAllowAll, nullptr},
        {"", kAllowAll, nullptr},
        {"vulkan", kAllowVulkan, nullptr},
        {"CPU Metal\tcuda,,rocm", kAllowCpu | kAllowMetal | kAllowCuda | kAllowRocm, nullptr},
        {"all", kAllowAll, nullptr},
        {"Metal,bogus", kAllowMetal, "cpu,metal"},
        {"bogus", 0, "cpu"},
        {"other vulkan nope", kAllowOther | kAllowVulkan, "cpu,vulkan,other"},
        {"all,bogus", kAllowAll, "all"},
    };
    for (const Case& c : cases) {
        ScopedEnv env("TRANSCRIBE_BACKENDS", c.value);
        LogCapture log;
        // This function reads the environment at each call, which is what allows a new value in
        // every round of the loop.
        EXPECT_EQ(parse_backends_env(), c.mask) << c.value.value_or("(unset)");
        if (c.allowed) {
            EXPECT_TRUE(log.has_exact(3, "TRANSCRIBE_BACKENDS='" + *c.value +
                                             "': unknown backend name(s) ignored; it now allows: " + c.allowed +
                                             " (valid: cpu, metal, vulkan, cuda, rocm, other, all)"))
                << log.dump();
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.dump();
        }
    }
}

TEST(Backend, RegistrationFilter) {
    const uint32_t vulkan_only = kAllowCpu | kAllowVulkan;  // the CPU bit is always added
    struct Case {
        const char* name;
        uint32_t mask;
        bool admitted;
    };
    // BLAS and zenDNN pass with just the CPU and Vulkan bits set. HIP goes by the ROCm bit, and
    // RPC, which has no bit of its own, needs the one for other back-ends. A missing name is
    // refused and logged as (null) instead of being read.
    const Case cases[] = {
        {"Metal", vulkan_only, false}, {"CPU", vulkan_only, true},   {"BLAS", vulkan_only, true},
        {"zenDNN", vulkan_only, true}, {"Vulkan", vulkan_only, true}, {"CUDA", vulkan_only, false},
        {"HIP", kAllowCpu | kAllowRocm, true}, {"RPC", vulkan_only, false}, {"RPC", kAllowCpu | kAllowOther, true},
        {nullptr, vulkan_only, false}, {"Metal", kAllowAll, true},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(backend_registration_filter(c.name, c.mask), c.admitted) << (c.name ? c.name : "(null)");
        if (c.admitted) {
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_TRUE(log.has_exact(4, std::string("backend '") + (c.name ? c.name : "(null)") +
                                             "' not registered: excluded by allowed-backend mask"))
                << log.dump();
        }
    }
    // This process's mask (TRANSCRIBE_BACKENDS unset in tests) admits everything.
    EXPECT_TRUE(backend_registration_filter("CPU"));
}

TEST(Backend, SelectWithoutDeviceHandle) {
    struct Case {
        int32_t request;
        transcribe_status status;
        const char* message;  // level of the message: 1 on success, 3 on failure
    };
    // Requests 0 to 6 are valid. One whose hardware is absent ends with 8, while a value outside
    // the range, here its two neighbours 7 and -1, ends with 1. The rows with 8 hold only on a
    // machine without such a GPU.
    const Case cases[] = {
        {0, 0, nullptr},
        {1, 0, "test: using cpu backend (strict)"},
        {4, 0, "test: using cpu backend (with accel)"},
        {2, 8, "test: metal backend requested but not available"},
        {3, 8, "test: vulkan backend requested but not available"},
        {5, 8, "test: cuda backend requested but not available"},
        {6, 8, "test: rocm backend requested but not available"},
        {7, 1, "test: invalid transcribe_backend_request value 7"},
        {-1, 1, "test: invalid transcribe_backend_request value -1"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        BackendSelection sel;
        ASSERT_EQ(select_backends(c.request, nullptr, "test", sel), c.status) << c.request << "\n" << log.dump();
        if (c.message) {
            EXPECT_TRUE(log.has_exact(c.status ? 3 : 1, c.message)) << log.dump();
        }
        if (c.status == 0) {
            EXPECT_EQ(sel.request, c.request);
            EXPECT_EQ(sel.primary_family, kFamilyCpu);
            ASSERT_FALSE(sel.backends.empty());
            EXPECT_EQ(sel.backends.back(), sel.primary);  // no GPU here: the CPU is primary and last
            EXPECT_EQ(ggml_backend_get_device(sel.primary), cpu_device());
        } else {
            EXPECT_EQ(sel.primary, nullptr);
            EXPECT_TRUE(sel.backends.empty());
            // A valid request is recorded even when its device is missing, so 5 stays 5, whereas
            // an invalid one such as 7 leaves the field at 0.
            EXPECT_EQ(sel.request, c.request >= 0 && c.request < 7 ? c.request : 0);
        }
        // Called after failures as well, so release has to accept a selection that holds nothing.
        sel.release();
    }
}

TEST(Backend, SelectWithDeviceHandle) {
    // Its address serves as a handle that is not null but belongs to no registered device. The
    // handle has to be refused by looking it up, since reading an int as a device would be
    // undefined behaviour.
    int not_a_device = 0;
    struct Case {
        int32_t request;
        ggml_backend_dev_t device;
        transcribe_status status;
        std::string message;
    };
    // The device names itself, so the expected messages are built at run time instead of assuming
    // a fixed name.
    const std::string cpu_name = ggml_backend_dev_name(cpu_device());
    // A CPU handle fits the requests 0, 1 and 4. When the handle and the request name different
    // families the status is 1, a contradiction in the arguments, and not the 8 given for a GPU
    // that was merely not found.
    const Case cases[] = {
        {1, cpu_device(), 0, "test: using selected cpu device: " + cpu_name},
        {0, cpu_device(), 0, "test: using selected cpu device: " + cpu_name},
        {4, cpu_device(), 0, "test: using selected cpu device: " + cpu_name},
        {2, cpu_device(), 1, "test: selected cpu device does not match requested metal backend"},
        {5, cpu_device(), 1, "test: selected cpu device does not match requested cuda backend"},
        {9, cpu_device(), 1, "test: invalid transcribe_backend_request value 9"},
        {1, reinterpret_cast<ggml_backend_dev_t>(&not_a_device), 1,
         "test: device handle is not registered with this runtime"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        BackendSelection sel;
        ASSERT_EQ(select_backends(c.request, c.device, "test", sel), c.status) << c.message << "\n" << log.dump();
        EXPECT_TRUE(log.has_exact(c.status ? 3 : 1, c.message)) << log.dump();
        if (c.status == 0) {
            EXPECT_EQ(sel.primary_family, kFamilyCpu);
            EXPECT_EQ(sel.backends.back(), sel.primary);
        } else {
            EXPECT_TRUE(sel.backends.empty());
        }
        sel.release();
    }
}

TEST(Backend, LookupTensorChecks) {
    // lookup_tensor judges name, type and shape only, so the tensors need no data.
    ggml_init_params ip{16 * ggml_tensor_overhead(), nullptr, true};
    ggml_context* ctx = ggml_init(ip);
    ggml_set_name(ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 512, 80), "flat");
    ggml_set_name(ggml_new_tensor_3d(ctx, GGML_TYPE_F32, 512, 80, 2), "deep");
    ggml_set_name(ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, 512, 80), "quant");
    const ggml_type fp[] = {GGML_TYPE_F32, GGML_TYPE_F16};
    const int64_t ne[] = {512, 80};
    const int64_t wrong[] = {512, 81};
    struct Case {
        const char* name;
        const int64_t* ne;
        // How many leading entries of ne are compared; the tensor's remaining dimensions must be
        // 1. That is why "flat" (512 x 80) fails with a rank of 1: its ne[1]=80 was not announced.
        size_t n_dims;
        size_t n_types;
        const char* message;  // nullptr: found
    };
    // The sizes 0 and 5 lie just outside ggml's one to four dimensions. They must be refused
    // before ne is read, because the arrays here hold two entries and a loop up to 5 would run
    // past them. An empty type list accepts no type at all.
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

// Every element differs from its neighbours, so data read from a wrong offset shows up. For n = 8
// and a scale of 0.5 the values run from -1.5 to 2.0.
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

    // gguf creates the context behind meta and fills it with the tensor descriptions; the first
    // parameter keeps it from reading the data, which load_weights has to supply.
    explicit OpenedModel(const std::string& path) {
        lc.path = path;
        gguf_init_params p{true, &meta};
        lc.gguf = gguf_init_from_file(path.c_str(), p);
        weights = meta;
        // An exception is used because the fatal gtest assertions return from the function and so
        // cannot stand in a constructor.
        if (select_backends(1, nullptr, "test", sel) != 0) throw std::runtime_error("no CPU back-end");
    }
    // The weights' storage goes before the back-ends and the contexts, as it holds the buffers
    // that the tensors point into.
    ~OpenedModel() {
        storage.release();
        sel.release();
        // When the test has not replaced the context, weights and meta are the same pointer, and
        // freeing both would free it twice.
        if (weights != meta) ggml_free(weights);
        if (meta) ggml_free(meta);
    }
    // Reads through the back-end interface, so it works for mapped and copied tensors alike. The
    // tensor must be F32, because the byte count is taken from the size of a float.
    std::vector<float> read_f32(const char* name) const {
        ggml_tensor* t = ggml_get_tensor(weights, name);
        std::vector<float> v(static_cast<size_t>(ggml_nelements(t)));
        ggml_backend_tensor_get(t, v.data(), 0, v.size() * sizeof(float));
        return v;
    }
    // Asks for both the right buffer and an address inside the mapped range. The check of base
    // matters before loading or after a copy: then the tensor's buffer and mapped_buffer can both
    // be null and would compare equal.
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
    gguf_context* g = gguf_init_empty();
    gguf_set_val_u32(g, "general.alignment", alignment);
    // A fatal assertion in this helper only leaves the helper: the test is marked as failed, but
    // its caller carries on.
    ASSERT_TRUE(gguf_write_to_file(g, path.c_str(), true));
    gguf_free(g);
    gguf_init_params p{true, nullptr};
    g = gguf_init_from_file(path.c_str(), p);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(gguf_get_alignment(g), alignment);
    // Each extra character makes the metadata one byte longer, which is how a caller moves the
    // start of the tensor data.
    gguf_set_val_str(g, "pad", pad.c_str());
    // This context does hold data, so t->data can be filled directly. The 64 bytes per tensor must
    // cover the values, which limits them to 16 floats.
    ggml_init_params ip{names.size() * (ggml_tensor_overhead() + 64), nullptr, false};
    ggml_context* data = ggml_init(ip);
    for (const char* name : names) {
        ggml_tensor* t = ggml_new_tensor_1d(data, GGML_TYPE_F32, static_cast<int64_t>(values.size()));
        std::memcpy(t->data, values.data(), values.size() * sizeof(float));
        ggml_set_name(t, name);
        gguf_add_tensor(g, t);
    }
    // Writes the whole file over the tensor-less one. gguf keeps only pointers to the tensors'
    // data until this moment, so the data context may be freed only afterwards.
    ASSERT_TRUE(gguf_write_to_file(g, path.c_str(), false));
    gguf_free(g);
    ggml_free(data);
}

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
    // A null parameter block means the defaults, under which mapping is tried first.
    ASSERT_EQ(load_weights(m.lc, m.lc.gguf, m.weights, m.sel, nullptr, "test", m.storage), 0) << log.dump();
    // The two tensors take 520 floats, or 2080 bytes, which rounds to 0.0 MiB.
    EXPECT_TRUE(log.has_exact(1, "test: weights memory-mapped: 0.0 MiB in CPU_Mapped")) << log.dump();
    EXPECT_NE(m.storage.mapped_buffer, nullptr);
    EXPECT_EQ(m.storage.copy_buffer, nullptr);
    EXPECT_TRUE(m.in_mapping("enc.w"));
    EXPECT_TRUE(m.in_mapping("enc.b"));
    EXPECT_EQ(m.read_f32("enc.w"), ramp(512, 0.01f));
    EXPECT_EQ(m.read_f32("enc.b"), ramp(8, 0.5f));
    // The values are read before this call because the mapped tensors point into the memory that
    // it gives back. The destructor of m releases the storage again, so a second release has to be
    // harmless.
    m.storage.release();
    EXPECT_EQ(m.storage.map, nullptr);
    EXPECT_EQ(m.storage.map_len, 0u);
}

TEST(Weights, CopiedWhenMappingIsDisabled) {
    TempDir dir;
    const std::string path = dir.file("m.gguf");
    two_tensors().write(path);
    // Either switch must be enough alone: the first round sets only the parameter, the second only
    // the environment variable.
    for (const bool by_env : {false, true}) {
        OpenedModel m(path);
        // In the first round the variable is removed, so a value inherited from the shell cannot
        // do the parameter's work.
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
        // The data offset is rounded up to a multiple of 8, so 32 successive pad lengths pass
        // through all four remainders modulo 32. The limit of 64 ends a search that would
        // otherwise go on for ever if this stopped being true.
        ASSERT_LT(pad, 64u);
        write_aligned_gguf(path, 8, std::string(pad, 'x'), {"t0", "t1", "t2", "t3"}, {1.0f, 2.0f});
        gguf_init_params p{true, nullptr};
        gguf_context* g = gguf_init_from_file(path.c_str(), p);
        ASSERT_NE(g, nullptr);
        const size_t off = gguf_get_data_offset(g);
        gguf_free(g);
        if (off % 32 == 8) break;
    }
    {
        OpenedModel m(path);
        LogCapture log;
        ASSERT_EQ(load_weights(m.lc, m.lc.gguf, m.weights, m.sel, nullptr, "test", m.storage), 0) << log.dump();
        EXPECT_TRUE(log.has_exact(1, "test: weights memory-mapped: 0.0 MiB in CPU_Mapped; 3 tensors (0.0 MiB) copied "
                                     "(misaligned in the file)"))
            << log.dump();
        // A mapping starts on a page boundary, so an address in memory has the same remainder
        // modulo 32 as its offset in the file. Only t3, 24 bytes after the start at 8, reaches a
        // multiple of 32.
        EXPECT_TRUE(m.in_mapping("t3"));
        for (const char* name : {"t0", "t1", "t2"}) {
            EXPECT_FALSE(m.in_mapping(name)) << name;
            EXPECT_EQ(m.read_f32(name), (std::vector<float>{1.0f, 2.0f})) << name;
        }
    }
    {
        // Without the one aligned tensor nothing can be mapped.
        OpenedModel m(path);
        ggml_init_params ip{8 * ggml_tensor_overhead(), nullptr, true};
        // The model now asks for three of the file's four tensors. The destructor of m frees this
        // context separately, since it differs from meta.
        m.weights = ggml_init(ip);
        for (const char* name : {"t0", "t1", "t2"}) ggml_set_name(ggml_new_tensor_1d(m.weights, GGML_TYPE_F32, 2), name);
        LogCapture log;
        ASSERT_EQ(load_weights(m.lc, m.lc.gguf, m.weights, m.sel, nullptr, "test", m.storage), 0) << log.dump();
        EXPECT_TRUE(log.has_exact(1, "test: weights copied: 0.0 MiB in CPU (tensors misaligned in the file)")) << log.dump();
        // Nothing uses the mapping in the end, so it must not be kept alive beside the copies.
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
    m.weights = ggml_init(ip);
    // The types in this context are what the model wants, not what the file stores: "half" is
    // declared F32 here while its data is F16.
    ggml_set_name(ggml_new_tensor_1d(m.weights, GGML_TYPE_F32, 16), "half");
    ggml_set_name(ggml_new_tensor_1d(m.weights, GGML_TYPE_F32, 16), "full");
    LogCapture log;
    ASSERT_EQ(load_weights(m.lc, m.lc.gguf, m.weights, m.sel, nullptr, "test", m.storage), 0) << log.dump();
    EXPECT_TRUE(log.has_exact(1, "test: weights memory-mapped: 0.0 MiB in CPU_Mapped; 1 tensors (0.0 MiB) copied "
                                 "(converted at load)"))
        << log.dump();
    EXPECT_TRUE(m.in_mapping("full"));
    EXPECT_FALSE(m.in_mapping("half"));
    // The values are multiples of 0.25 between -1.5 and 2.25, so the way through F16 loses nothing
    // and an exact comparison holds.
    EXPECT_EQ(m.read_f32("half"), ramp(16, 0.25f));  // exact in half precision
}

TEST(Weights, UnreadableDataGivesGgufStatus) {
    TempDir dir;
    const std::string path = dir.file("m.gguf");
    two_tensors().write(path);
    {
        // The model's path no longer leads to the file: mapping fails, then reading.
        OpenedModel m(path);
        // The metadata has already been parsed, so the changed path affects only the later opening
        // of the file for its tensor data.
        m.lc.path = dir.file("gone.gguf");
        LogCapture log;
        EXPECT_EQ(load_weights(m.lc, m.lc.gguf, m.weights, m.sel, nullptr, "test", m.storage), 4);
        EXPECT_TRUE(log.has_exact(2, "test: cannot memory-map " + m.lc.path +
                                         " (open failed: No such file or directory); copying weights instead"))
            << log.dump();
        // The line about copying appears although the read then fails, so that message alone does
        // not prove that the weights were loaded.
        EXPECT_TRUE(log.contains(1, "(memory mapping failed)")) << log.dump();
        EXPECT_TRUE(log.has_exact(3, "test: failed to reopen " + m.lc.path + " for tensor data")) << log.dump();
    }
    {
        OpenedModel m(path);
        ggml_init_params ip{8 * ggml_tensor_overhead(), nullptr, true};
        m.weights = ggml_init(ip);
        ggml_set_name(ggml_new_tensor_1d(m.weights, GGML_TYPE_F32, 8), "enc.b");
        // The file has no tensor of this name. A model tensor without data must stop the load
        // instead of staying uninitialised.
        ggml_set_name(ggml_new_tensor_1d(m.weights, GGML_TYPE_F32, 8), "extra");
        LogCapture log;
        EXPECT_EQ(load_weights(m.lc, m.lc.gguf, m.weights, m.sel, nullptr, "test", m.storage), 4);
        EXPECT_TRUE(log.has_exact(3, "test: tensor \"extra\" not in gguf data")) << log.dump();
    }
    {
        OpenedModel m(path);
        // Missing metadata and, below, a selection without a back-end are errors of the caller,
        // reported as 1 and not as the 4 used for unreadable data.
        EXPECT_EQ(place_weights(m.lc, nullptr, m.weights, m.sel, nullptr, "test", m.storage), 1);
        BackendSelection none;
        EXPECT_EQ(place_weights(m.lc, m.lc.gguf, m.weights, none, nullptr, "test", m.storage), 1);
    }
}

TEST(Weights, MapModelFileErrors) {
    TempDir dir;
    fixtures::write_file(dir.file("empty"), std::string());
    // One storage object serves all the attempts, so a failed mapping has to leave it fit for the
    // successful one at the end.
    WeightStorage s;
    std::string error;
    EXPECT_FALSE(map_model_file(s, dir.file("missing"), error));
    EXPECT_EQ(error, "open failed: No such file or directory");
    // mmap refuses a length of zero, so an empty file is turned away beforehand, with the same
    // message as a directory.
    EXPECT_FALSE(map_model_file(s, dir.file("empty"), error));
    EXPECT_EQ(error, "not a non-empty regular file");
    EXPECT_FALSE(map_model_file(s, dir.path(), error));
    EXPECT_EQ(error, "not a non-empty regular file");
    fixtures::write_file(dir.file("one"), std::string("x"));
    EXPECT_TRUE(map_model_file(s, dir.file("one"), error));
    // The length is that of the file and is not rounded up to a whole page.
    EXPECT_EQ(s.map_len, 1u);
    EXPECT_EQ(static_cast<const char*>(s.map)[0], 'x');
}

TEST(Weights, HalfPrecisionPointwiseWeightsPromotedOnCpu) {
    TempDir dir;
    const std::string path = dir.file("m.gguf");
    GgufFixture f;
    f.add_f16("pw1", {4, 4}, ramp(16, 0.25f));
    f.write(path);
    OpenedModel m(path);
    ASSERT_EQ(load_weights(m.lc, m.lc.gguf, m.weights, m.sel, nullptr, "test", m.storage), 0);
    ggml_tensor* src = ggml_get_tensor(m.weights, "pw1");
    // Stands for the pointer through which a model reaches its weight. Promotion redirects this
    // pointer to a new tensor and leaves src as it is.
    ggml_tensor* slot = src;
    ggml_context* ctx = nullptr;
    ggml_backend_buffer_t buf = nullptr;

    BackendSelection gpu_like;
    // The handle is borrowed from m.sel, which remains its owner, so gpu_like must not be
    // released.
    gpu_like.primary = m.sel.primary;
    // Only the family is changed while the device is still the CPU, which shows that the recorded
    // family decides about the promotion.
    gpu_like.primary_family = kFamilyMetal;
    EXPECT_EQ(promote_conv_pw_f32(gpu_like, {{&slot, src}}, "test", &ctx, &buf), 0);
    EXPECT_EQ(slot, src);  // not a CPU primary: nothing changes
    EXPECT_EQ(ctx, nullptr);

    LogCapture log;
    // The new tensors live in a context and a buffer of their own, handed back through the last
    // two arguments. The caller owns both and frees them at the end of the test.
    ASSERT_EQ(promote_conv_pw_f32(m.sel, {{&slot, src}}, "test", &ctx, &buf), 0);
    EXPECT_TRUE(log.has_exact(1, "test: promoted 1 conv pointwise weights from F16 → F32 for CPU backend")) << log.dump();
    ASSERT_NE(slot, src);
    EXPECT_EQ(slot->type, GGML_TYPE_F32);
    EXPECT_STREQ(ggml_get_name(slot), "pw1");
    EXPECT_EQ(slot->ne[0], 4);
    EXPECT_EQ(slot->ne[1], 4);
    std::vector<float> v(16);
    ggml_backend_tensor_get(slot, v.data(), 0, sizeof(float) * 16);
    EXPECT_EQ(v, ramp(16, 0.25f));
    safe_buffer_free(buf);
    ggml_free(ctx);
}

TEST(Backend, LengthMasks) {
    ggml_init_params ip{4 * ggml_tensor_overhead(), nullptr, true};
    ggml_context* ctx = ggml_init(ip);
    // Three rows of four positions, one row per sequence, with one length for each row.
    ggml_tensor* add = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 4, 3);
    ggml_tensor* mul = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 4, 3);
    ggml_backend_buffer_t buf = ggml_backend_alloc_ctx_tensors_from_buft(ctx, ggml_backend_cpu_buffer_type());
    // The lengths 4, 1 and 0 give a row of zeros, a row with one zero, and a row masked entirely.
    // Masked positions hold the finite value -1e30 and not minus infinity.
    build_additive_length_mask(add, {4, 1, 0}, 4, 3);
    // A length beyond the row is cut to its width: 9 fills the second row with four ones and does
    // not spill into the third.
    build_length_mask(mul, {2, 9, 3}, 4, 3);
    // A graph may have no mask tensor, so a null one has to be ignored.
    build_length_mask(nullptr, {1}, 4, 1);
    std::vector<float> a(12), m(12);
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
    // The null argument selects each back-end's default buffer type. The scheduler refers to the
    // back-ends of sel without owning them, so it has to be released before sel.
    ggml_backend_sched_t sched =
        ggml_backend_sched_new(sel.backends.data(), nullptr, static_cast<int>(sel.backends.size()), 64, false, false);
    ggml_context* ctx = nullptr;
    // Frees the context of the previous graph before building the next, so a graph returned
    // earlier is invalid after a new call.
    auto make_graph = [&](int64_t n) {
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
        // The list describes the latest call only. The first allocation grows the buffer from
        // nothing, which counts as one change; the second call below has to leave the list empty.
        ASSERT_EQ(sched_size_changes().size(), 1u) << log.dump();
        EXPECT_GT(sched_size_changes()[0].second, 0u);
        EXPECT_TRUE(log.contains(4, "enc@3: sched buffer " + sched_size_changes()[0].first + " -> ")) << log.dump();
        EXPECT_TRUE(log.contains(4, " MB (extent 1234)")) << log.dump();
    }
    {
        LogCapture log;
        // The reset makes the scheduler forget the tensors of the first graph before make_graph
        // frees the context they live in.
        ggml_backend_sched_reset(sched);
        // A graph of the same size fits the buffer already there, so nothing changes and nothing
        // may be logged.
        ASSERT_TRUE(sched_alloc_logged(sched, make_graph(1 << 16), "enc", 4, -1));
        EXPECT_TRUE(sched_size_changes().empty());
        EXPECT_TRUE(log.lines().empty()) << log.dump();
    }
    // Takes both handles by reference and sets them to null, so a later cleanup cannot free them
    // again.
    release_sched_and_ctx(sched, ctx);
    EXPECT_EQ(sched, nullptr);
    EXPECT_EQ(ctx, nullptr);
    sel.release();
}

// The process's allow-mask is read once, at the first device listing, so each
// case runs in a fresh copy of this program.
TEST(BackendDeathTest, ProcessMaskFromEnvironment) {
    // This style starts the program anew for each child instead of only forking. A forked child
    // would inherit a mask that earlier tests had already caused to be read, and the setenv inside
    // it would come too late.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An unknown name: reported with the allowed list; Metal and the CPU stay
    // admitted; without a Metal device the automatic choice is the CPU and a
    // Metal request fails.
    EXPECT_EXIT(
        {
            setenv("TRANSCRIBE_BACKENDS", "Metal,bogus", 1);
            LogCapture log;
            BackendSelection sel;
            bool ok = select_backends(0, nullptr, "t", sel) == 0 && sel.primary_family == kFamilyCpu;
            ok = ok && log.has_exact(3, "TRANSCRIBE_BACKENDS='Metal,bogus': unknown backend name(s) ignored; it now "
                                        "allows: cpu,metal (valid: cpu, metal, vulkan, cuda, rocm, other, all)");
            ok = ok && backend_registration_filter("Metal") && backend_registration_filter("CPU");
            sel.release();
            ok = ok && select_backends(2, nullptr, "t", sel) == 8 &&
                 log.has_exact(3, "t: metal backend requested but not available");
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Only Vulkan asked for: the CPU is still admitted, Metal is refused with a
    // debug message to the installed callback.
    EXPECT_EXIT(
        {
            setenv("TRANSCRIBE_BACKENDS", "vulkan", 1);
            LogCapture log;
            BackendSelection sel;
            bool ok = select_backends(1, nullptr, "t", sel) == 0 && sel.primary_family == kFamilyCpu;
            ok = ok && !backend_registration_filter("Metal") &&
                 log.has_exact(4, "backend 'Metal' not registered: excluded by allowed-backend mask");
            sel.release();
            ok = ok && select_backends(1, cpu_device(), "t", sel) == 0;
            sel.release();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
