// The team that shares a decoder step's units.
#include "kernels/row_team.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every unit of every job runs exactly once, whatever the team's size, the
// jobs' sizes (none, fewer units than threads, many) and the calling thread
// alone; jobs follow each other at once, as a decoder's steps do, and after
// the workers have gone to sleep.
TEST(RowTeam, EachUnitOnceInEveryJob) {
  for (int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    transcribe::RowTeam team(threads);
    EXPECT_EQ(team.size(), threads);
    struct Count {
      std::vector<std::atomic<int>> seen;
      explicit Count(size_t n) : seen(n) {}
    };
    for (int round = 0; round < 600; ++round) {
      const int64_t units = (round * 37) % 101;
      Count c(size_t(units) + 1);
      auto task = [](void* p, int64_t u) { static_cast<Count*>(p)->seen[size_t(u)].fetch_add(1); };
      team.run(task, &c, units, round % 5 == 4);
      for (int64_t u = 0; u < units; ++u) ASSERT_EQ(c.seen[size_t(u)].load(), 1) << "job " << round << " unit " << u;
      ASSERT_EQ(c.seen[size_t(units)].load(), 0);
      if (round % 200 == 199) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

}  // namespace
