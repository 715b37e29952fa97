/*
 * Drives `AssistantReadTask` with a fake read on a manual clock and checks who gets the value, who
 * gets `CancellationError`, and when the read itself is cancelled. `Read` starts the work and
 * counts its runs. Each test wraps that task in a holder, lets callers wait on it, then moves the
 * clock or cancels. The order matters: a caller must be waiting, or cancelled, before the clock
 * reaches one second.
 */
#include "assistant/mentions/AssistantReadTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

// A read that takes a second of the manual clock and reports -1 when it was cancelled.
struct Read {
  // Shared pointers, because the running coroutine keeps its own copies of both flags and so does
  // not depend on the `Read` object.
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

  platform::Task<int> start(int value) {
    return platform::spawnOnMain(
        [runs = runs, cancelled = cancelled, value]() -> platform::Task<int> {
          ++*runs;
          try {
            co_await platform::sleepFor(1s);
          } catch (const platform::CancellationError&) {
            *cancelled = true;
            // Returns a value instead of rethrowing: the holder expects a task that does not fail,
            // and -1 lets a test tell a cancelled read from a finished one.
            co_return -1;
          }
          co_return value;
        });
  }
};

TEST(AssistantReadTaskTest, AFinishedReadGivesItsValueToEveryLaterCallerWithoutRunningAgain) {
  platform::TestEnvironment env;
  Read read;
  auto holder = std::make_shared<AssistantReadTask<int>>(read.start(7));
  env.advance(1s);
  ASSERT_TRUE(holder->task().isDone());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(env.wait(holder->value()), 7);
  EXPECT_EQ(read.runs->load(), 1);
}

TEST(AssistantReadTaskTest, ACancelledWaiterEndsAtOnceWhileTheOtherGetsTheValue) {
  platform::TestEnvironment env;
  Read read;
  auto holder = std::make_shared<AssistantReadTask<int>>(read.start(42));
  auto first = platform::spawnOnMain(
      [holder]() -> platform::Task<int> { co_return co_await holder->value(); });
  auto second = platform::spawnOnMain(
      [holder]() -> platform::Task<int> { co_return co_await holder->value(); });
  // Lets both callers reach their wait, so the cancellation below hits a suspended caller.
  env.runUntilIdle();
  first.cancel();
  env.runUntil([&] { return first.isDone(); });
  EXPECT_THROW(first.result(), platform::CancellationError);
  EXPECT_FALSE(second.isDone());
  EXPECT_FALSE(read.cancelled->load());

  env.advance(1s);
  EXPECT_EQ(env.wait(second), 42);
  EXPECT_FALSE(read.cancelled->load());
  EXPECT_EQ(read.runs->load(), 1);
}

TEST(AssistantReadTaskTest, AnAlreadyCancelledCallerThrowsWithoutWaiting) {
  platform::TestEnvironment env;
  Read read;
  auto holder = std::make_shared<AssistantReadTask<int>>(read.start(1));
  auto caller = platform::spawnOnMain(
      [holder]() -> platform::Task<int> { co_return co_await holder->value(); });
  // Cancelled before the environment is told to run, so the check at the start of the wait is what
  // should throw.
  caller.cancel();
  env.runUntil([&] { return caller.isDone(); });
  EXPECT_THROW(caller.result(), platform::CancellationError);
  EXPECT_FALSE(read.cancelled->load());
}

TEST(AssistantReadTaskTest, ReleasingTheLastHolderCancelsTheReadAndWaitersGetWhatItProduces) {
  platform::TestEnvironment env;
  Read read;
  auto holder = std::make_shared<AssistantReadTask<int>>(read.start(5));
  auto waiting = platform::spawnOnMain([weak = std::weak_ptr(holder)]() -> platform::Task<int> {
    auto wait = weak.lock()->value();  // holds the read's task, not the holder
    co_return co_await wait;
  });
  env.runUntilIdle();
  // The waiter has just a weak pointer, so this drops the last holder, whose destructor cancels
  // the read.
  holder.reset();
  EXPECT_EQ(env.wait(waiting), -1);
  EXPECT_TRUE(read.cancelled->load());
}

TEST(AssistantReadTaskTest, WaitersOnManyThreadsEachGetTheValueOrTheirOwnCancellation) {
  platform::TestEnvironment env;
  Read read;
  auto holder = std::make_shared<AssistantReadTask<int>>(read.start(9));
  std::vector<platform::Task<int>> callers;
  for (int i = 0; i < 32; ++i) {
    callers.push_back(platform::spawnOnBackground(
        [holder]() -> platform::Task<int> { co_return co_await holder->value(); }));
  }
  env.runUntilIdle();
  // Cancel every other caller from other threads while the rest keep waiting.
  std::vector<platform::Task<void>> cancellers;
  // Even indexes are cancelled: 16 of the 32 callers.
  for (std::size_t i = 0; i < callers.size(); i += 2) {
    cancellers.push_back(
        platform::spawnOnBackground([caller = callers[i]]() -> platform::Task<void> {
          caller.cancel();
          co_return;
        }));
  }
  // The clock stands still until the cancelled callers are done, so the value cannot reach them
  // first.
  env.runUntil([&] {
    for (std::size_t i = 0; i < callers.size(); i += 2)
      if (!callers[i].isDone()) return false;
    return true;
  });
  env.advance(1s);
  for (std::size_t i = 0; i < callers.size(); ++i) {
    env.runUntil([&] { return callers[i].isDone(); });
    if (i % 2 == 0) {
      EXPECT_THROW(callers[i].result(), platform::CancellationError);
    } else {
      EXPECT_EQ(callers[i].result(), 9);
    }
  }
  EXPECT_FALSE(read.cancelled->load());
  EXPECT_EQ(read.runs->load(), 1);
}

}  // namespace
}  // namespace ondrel
