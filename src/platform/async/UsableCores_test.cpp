#include "platform/async/UsableCores.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace ondrel::platform {
namespace {

#if defined(__linux__)
// The CPUs the test may run on, lowest first.
std::vector<int> allowedCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// A thread pinned to the first `count` allowed CPUs counts those, not the machine's; the thread
// that started it keeps its own count.
TEST(UsableCoresTest, CountsTheCPUsTheThreadIsPinnedTo) {
  const auto allowed = allowedCPUs();
  ASSERT_FALSE(allowed.empty());
  EXPECT_EQ(usableCoreCount(), allowed.size());
  for (std::size_t count : {std::size_t{1}, std::size_t{2}}) {
    if (count > allowed.size()) continue;
    std::size_t counted = 0;
    std::thread pinned([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &set);
      ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
      counted = usableCoreCount();
    });
    pinned.join();
    EXPECT_EQ(counted, count);
  }
  EXPECT_EQ(usableCoreCount(), allowed.size());
}
#endif

}  // namespace
}  // namespace ondrel::platform
