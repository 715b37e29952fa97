#include "notes/internal/ParallelChunks.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace ondrel::notes::internal {
namespace {

// A caller pinned to one or two CPUs (as a CI machine of two cores, or `taskset`) splits its
// chunks over no more threads than it may run on: more would only take turns on those CPUs.
TEST(ParallelChunksTest, SplitsOverNoMoreThreadsThanTheCallerMayRunOn) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  for (std::size_t count : {std::size_t{1}, std::size_t{2}}) {
    if (count > cpus.size()) continue;
    std::mutex mutex;
    std::set<std::thread::id> ran;
    std::atomic<std::size_t> chunksRun{0};
    std::thread caller([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &set);
      ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
      forEachChunk(64, [&](std::size_t) {
        {
          std::lock_guard lock(mutex);
          ran.insert(std::this_thread::get_id());
        }
        // Work enough for helpers, if any were asked, to take chunks too.
        volatile std::uint64_t sum = 0;
        for (int i = 0; i < 50'000; ++i) sum = sum + i;
        chunksRun++;
      });
    });
    caller.join();
    EXPECT_EQ(chunksRun.load(), 64u);
    EXPECT_LE(ran.size(), count) << "pinned to " << count;
  }
}

}  // namespace
}  // namespace ondrel::notes::internal
