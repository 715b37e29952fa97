/*
 * Checks the real clock with short timers whose jobs report from its timer thread through a mutex
 * and a condition variable, and the manual clock by moving time on the test's own thread, with no
 * waiting.
 */
#include "platform/async/Clock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace ondrel::platform {
namespace {

using namespace std::chrono_literals;

TEST(SystemClockTest, FiresTimersInDeadlineOrderAndNeverACancelledOne) {
  SystemClock clock;
  std::mutex mutex;
  std::condition_variable fired;
  std::vector<int> order;
  auto record = [&](int value) {
    return [&, value] {
      std::lock_guard lock(mutex);
      order.push_back(value);
      fired.notify_all();
    };
  };
  auto start = clock.now();
  clock.schedule(start + 30ms, record(3));
  auto cancelled = clock.schedule(start + 20ms, record(99));
  clock.schedule(start + 10ms, record(1));
  // Cancelling works once: the second call finds no pending timer and answers false.
  EXPECT_TRUE(clock.cancelTimer(cancelled));
  EXPECT_FALSE(clock.cancelTimer(cancelled));
  std::unique_lock lock(mutex);
  // Returns as soon as both remaining timers have fired, so the 5s are spent only on failure.
  ASSERT_TRUE(fired.wait_for(lock, 5s, [&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  EXPECT_GE(clock.now() - start, 30ms);
}

TEST(ManualClockTest, WallTimeMovesWithMonotonicTime) {
  ManualClock clock;
  auto wall = clock.wallNow();
  int fired = 0;
  clock.schedule(clock.now() + 5s, [&] { ++fired; });
  // A limit of 4s falls short of the 5s deadline, so nothing is due.
  EXPECT_FALSE(clock.fireNextDue(clock.now() + 4s));
  EXPECT_TRUE(clock.fireNextDue(clock.now() + 5s));
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(clock.wallNow() - wall, 5s);
}

}  // namespace
}  // namespace ondrel::platform
