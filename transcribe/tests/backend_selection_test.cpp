// Back-end families, the allow-mask and which devices a model computes on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "backend_selection.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/scoped_env.h"

using namespace transcribe;
using transcribe::fixtures::LogCapture;
using transcribe::fixtures::ScopedEnv;

namespace {

// Looks the CPU device up in the ggml registry on each call. The tests compare the result by
// pointer with what the selection code reports, so they rely on the registry handing out the same
// handle every time.
ggml_backend_dev_t cpu_device() { return ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU); }

}  // namespace

TEST(Backend, FamilyNames) {
  // Families 1 to 8 have names. The rows 0, 9 and -1 probe just outside both ends of that range
  // and must yield "unknown" instead of indexing past a table.
  const std::pair<int32_t, const char*> cases[] = {{1, "cpu"},     {2, "metal"},   {3, "vulkan"},  {4, "cuda"},
                                                   {5, "rocm"},    {6, "sycl"},    {7, "accel"},   {8, "gpu"},
                                                   {0, "unknown"}, {9, "unknown"}, {-1, "unknown"}};
  // EXPECT_STREQ compares the characters, not the pointers, and the streamed number tells which
  // row failed, since the loop carries on after a mismatch.
  for (const auto& [family, name] : cases) EXPECT_STREQ(backend_family_name(family), name) << family;
  EXPECT_EQ(backend_family_of(cpu_device()), kFamilyCpu);
  // A null handle is legal input here and maps to the unknown family.
  EXPECT_EQ(backend_family_of(nullptr), kFamilyUnknown);
}

TEST(Backend, AllowMaskFromEnvironment) {
  struct Case {
    // The optional keeps an unset variable apart from one set to an empty string; both must allow
    // everything.
    std::optional<std::string> value;
    uint32_t mask;
    const char* allowed;  // nullptr: no message
  };
  // Names match in any letter case, and commas, spaces and tabs all separate them, with empty
  // pieces skipped: "CPU Metal\tcuda,,rocm" gives four bits. The returned mask holds only what was
  // named, while the message also lists the CPU, so "bogus" returns 0 yet reports "cpu". The list
  // follows a fixed order, not the input's: "other vulkan nope" is reported as "cpu,vulkan,other".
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
    // The variable changes with each row and a new mask is expected each time, so this function
    // must read the environment on every call, unlike the mask kept for the whole process.
    EXPECT_EQ(parse_backends_env(), c.mask) << c.value.value_or("(unset)");
    if (c.allowed) {
      // Dereferencing the optional is fine because only rows that have a value expect a message.
      // The text quotes that value exactly as it was given.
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
  // The mask is passed in explicitly, so these rows do not depend on the mask of the running
  // process.
  const uint32_t vulkan_only = kAllowCpu | kAllowVulkan;  // the CPU bit is always added
  struct Case {
    const char* name;
    uint32_t mask;
    bool admitted;
  };
  // Registration names are mapped to mask bits: HIP falls under the rocm bit, BLAS and zenDNN pass
  // with a mask of just CPU and Vulkan, and RPC needs the "other" bit. A null name is refused
  // under the Vulkan mask.
  const Case cases[] = {
      {"Metal", vulkan_only, false},         {"CPU", vulkan_only, true},    {"BLAS", vulkan_only, true},
      {"zenDNN", vulkan_only, true},         {"Vulkan", vulkan_only, true}, {"CUDA", vulkan_only, false},
      {"HIP", kAllowCpu | kAllowRocm, true}, {"RPC", vulkan_only, false},   {"RPC", kAllowCpu | kAllowOther, true},
      {nullptr, vulkan_only, false},         {"Metal", kAllowAll, true},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(backend_registration_filter(c.name, c.mask), c.admitted) << (c.name ? c.name : "(null)");
    if (c.admitted) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      // A refusal is logged at level 4 with the backend's name, and a null name is printed as
      // "(null)".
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
  // Request numbers are not family numbers: request 4 is the CPU with accelerators and 5 is cuda,
  // whereas family 4 is cuda and 5 is rocm. A known backend that is absent gives status 8; a
  // number outside 0 to 6 gives status 1. Row 0 has no message to check.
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
    // ASSERT stops the test on a wrong status, because the checks below read the selection
    // according to the expected one.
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
      // A failed selection still records a valid request, so 2 stays 2, but 7 and -1 are stored as
      // 0.
      EXPECT_EQ(sel.request, c.request >= 0 && c.request < 7 ? c.request : 0);
    }
    sel.release();
  }
}

TEST(Backend, SelectWithDeviceHandle) {
  // Its address serves as a non-null handle that no registry entry matches. The code under test
  // must compare the pointer with the registered devices before reading through it.
  int not_a_device = 0;
  struct Case {
    int32_t request;
    ggml_backend_dev_t device;
    transcribe_status status;
    std::string message;
  };
  const std::string cpu_name = ggml_backend_dev_name(cpu_device());
  // With an explicit handle, requests 0, 1 and 4 all accept the CPU device. A GPU request that
  // contradicts the handle gives status 1, not the 8 used when no device was found, and request 9
  // is reported as invalid even though its handle is good.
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

// The process's allow-mask is read once, at the first device listing, so each
// case runs in a fresh copy of this program.
TEST(BackendDeathTest, ProcessMaskFromEnvironment) {
  // The threadsafe style starts the program again for each child, whereas a plain fork would
  // inherit a mask already read by earlier tests. Inside each child, setenv must therefore come
  // before the first selection. The checks are gathered in one bool and returned as the exit code,
  // since a gtest failure recorded in the child would not reach the parent. std::_Exit runs no
  // destructors, so the selections are released by hand before it.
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
        ok = ok && log.has_exact(3,
                                 "TRANSCRIBE_BACKENDS='Metal,bogus': unknown backend name(s) ignored; it now "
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
