// The check mode's computation through the C interface: it passes on this
// processor with every kernel it can run, ggml's product included, and says
// truly which product computed; and the processor levels it is told with.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kernels/q8_kernel.h"
#include "transcribe.h"

namespace {

using transcribe::Q8Kernel;

TEST(KernelCheck, PassesWithEveryKernelAndSaysWhichRan) {
  int32_t own = -1;
  EXPECT_EQ(transcribe_check_kernels(&own), TRANSCRIBE_CHECK_OK);
  EXPECT_EQ(own, transcribe::q8_product_active() ? 1 : 0);
  EXPECT_EQ(transcribe_check_kernels(nullptr), TRANSCRIBE_CHECK_OK);
  for (Q8Kernel n : {Q8Kernel::ggml, Q8Kernel::avx2, Q8Kernel::vnni256_emulated, Q8Kernel::vnni256_vex,
                     Q8Kernel::vnni256_evex, Q8Kernel::avx512, Q8Kernel::amx}) {
    if (!transcribe::q8_kernel_runnable(n)) continue;
    const transcribe::ForcedQ8Kernel forced(n);
    own = -1;
    EXPECT_EQ(transcribe_check_kernels(&own), TRANSCRIBE_CHECK_OK) << transcribe::q8_kernel_name(n);
    EXPECT_EQ(own, n == Q8Kernel::ggml ? 0 : 1) << transcribe::q8_kernel_name(n);
  }
}

TEST(KernelCheck, Levels) {
  // This process runs, so the processor has AVX2; the level in use is at
  // most the detected one.
  const int32_t detected = transcribe_cpu_detected_level();
  EXPECT_GE(detected, TRANSCRIBE_CPU_AVX2);
  EXPECT_LE(detected, TRANSCRIBE_CPU_AMX);
  EXPECT_GE(transcribe_cpu_level(), TRANSCRIBE_CPU_AVX2);
  EXPECT_LE(transcribe_cpu_level(), detected);
  const struct {
    int32_t level;
    const char* name;
  } cases[] = {{TRANSCRIBE_CPU_NONE, "none"},
               {TRANSCRIBE_CPU_AVX2, "avx2"},
               {TRANSCRIBE_CPU_AVXVNNI, "avxvnni"},
               {TRANSCRIBE_CPU_AVX512, "avx512"},
               {TRANSCRIBE_CPU_AMX, "amx"},
               {-1, "none"},
               {5, "none"}};
  for (const auto& c : cases) EXPECT_EQ(std::string(transcribe_cpu_level_name(c.level)), c.name) << c.level;
}

}  // namespace
