/*
 * Checks when AsyncRefreshCache loads, reuses, reloads or drops a value, while the tests move time
 * through TestEnvironment. Each test shares a Source with the callbacks that makeCache installs,
 * so it can change the outcome between calls and read the counters afterwards. A loaded value is
 * the number of the load that produced it, so an expected 2 means that the second load supplied
 * it. The order in a test matters: start a task, run until idle so that it reaches its sleep, then
 * advance the time.
 */
#include "platform/async/AsyncRefreshCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using platform::CancellationError;
using platform::Task;
using platform::TestEnvironment;

// A type of its own tells a refusal during the retry delay from the loader's plain runtime_error.
struct RetryDelayed : std::runtime_error {
  RetryDelayed() : std::runtime_error("retry delayed") {}
};

// A loader whose calls are counted and whose outcome the test sets; it takes 1 s.
struct Source {
  std::atomic<int> loads{0};
  std::atomic<int> revisionReads{0};
  std::atomic<bool> fail{false};
  // Becomes the text of the revision's single entry, so changing 1 to 2 makes the next read differ
  // from the last.
  std::atomic<int> revision{1};
};

std::shared_ptr<AsyncRefreshCache<int>> makeCache(std::shared_ptr<Source> source,
                                                  bool withRevision = false) {
  AsyncRefreshCache<int>::Options options;
  options.retryError = [] { return std::make_exception_ptr(RetryDelayed()); };
  options.load = [source]() -> Task<int> {
    // The number is taken before the sleep, so a load that fails or is discarded still uses one
    // up.
    const int call = ++source->loads;
    co_await platform::sleepFor(1s);
    // Read after the sleep, so the flag's value at the end of the load decides the outcome.
    if (source->fail) throw std::runtime_error("scan failed");
    co_return call;
  };
  if (withRevision) {
    options.readSourceRevision = [source]() -> Task<std::optional<AsyncRefreshRevision>> {
      ++source->revisionReads;
      co_await platform::sleepFor(100ms);
      AsyncRefreshRevision revision;
      revision.entries.push_back({AsyncRefreshRevision::Entry::Kind::item,
                                  std::to_string(source->revision.load()),
                                  "",
                                  "",
                                  "",
                                  "",
                                  {}});
      co_return revision;
    };
  }
  return AsyncRefreshCache<int>::create(std::move(options));
}

// Long enough for a revision read (100 ms) followed by a load (1 s).
template <typename T>
T await(TestEnvironment& env, Task<T> task, platform::Duration enough = 1s) {
  // The task must reach its sleep before time moves, or the advance would not count towards it.
  // The default covers one load; callers that also read a revision pass 2s, as 100 ms + 1 s
  // exceeds it.
  env.runUntilIdle();
  env.advance(enough);
  return env.wait(task);
}

TEST(AsyncRefreshCacheTest, ConcurrentCallersShareOneLoad) {
  TestEnvironment env;
  auto source = std::make_shared<Source>();
  auto cache = makeCache(source);
  auto first = cache->value();
  auto second = cache->value();
  env.runUntilIdle();
  env.advance(1s);
  EXPECT_EQ(env.wait(first), 1);
  EXPECT_EQ(env.wait(second), 1);
  EXPECT_EQ(source->loads, 1);
}

TEST(AsyncRefreshCacheTest, CancellingOneCallerLeavesTheSharedLoadToTheOthers) {
  TestEnvironment env;
  auto source = std::make_shared<Source>();
  auto cache = makeCache(source);
  auto first = cache->value();
  auto second = cache->value();
  env.runUntilIdle();
  // Both waiting callers go before the third arrives, so for a moment nobody awaits the load. It
  // must survive that: the third caller still gets 1 and no second load starts.
  first.cancel();
  second.cancel();
  auto third = cache->value();
  env.runUntilIdle();
  env.advance(1s);
  EXPECT_EQ(env.wait(third), 1);
  EXPECT_EQ(source->loads, 1);
  EXPECT_EQ(cache->cachedValue(), 1);
}

TEST(AsyncRefreshCacheTest, ValueIsFreshForStrictlyLessThanTheLifetime) {
  TestEnvironment env;
  auto source = std::make_shared<Source>();
  auto cache = makeCache(source);
  EXPECT_EQ(await(env, cache->value()), 1);
  // The load ended at 1 s, so the value is now 59 s old, though 60 s have passed since the load
  // began: age counts from the end. One more second makes it exactly 60 s old, which is already
  // stale.
  env.advance(59s);
  EXPECT_EQ(env.wait(cache->value()), 1);
  EXPECT_EQ(source->loads, 1);
  env.advance(1s);
  EXPECT_EQ(await(env, cache->value()), 2);
}

TEST(AsyncRefreshCacheTest, FailureBacksOffForTheRetryDelayUnlessForced) {
  TestEnvironment env;
  auto source = std::make_shared<Source>();
  auto cache = makeCache(source);
  source->fail = true;
  EXPECT_THROW(await(env, cache->value()), std::runtime_error);
  // No time has passed since the failure and no value is held, so the call gets the retry error
  // without a load.
  EXPECT_THROW(env.wait(cache->value()), RetryDelayed);
  EXPECT_EQ(source->loads, 1);

  source->fail = false;
  EXPECT_EQ(await(env, cache->value(true)), 2);  // forced: loads at once

  env.advance(61s);  // stale now
  source->fail = true;
  // Load 3 fails, and the caller that ran it gets the error even though a stale 2 is held.
  EXPECT_THROW(await(env, cache->value()), std::runtime_error);
  EXPECT_EQ(env.wait(cache->value()), 2);  // within the delay: the stale value
  env.advance(60s);
  source->fail = false;
  // The delay is over, so load 4 runs; 3 went to the failed one.
  EXPECT_EQ(await(env, cache->value()), 4);
}

// A forced call follows a write to the source: the load already running may have read the source
// before it, so forced callers wait for it and load again, together.
TEST(AsyncRefreshCacheTest, ForcedCallDuringALoadWaitsForItAndLoadsAgain) {
  TestEnvironment env;
  auto source = std::make_shared<Source>();
  auto cache = makeCache(source);
  auto unforced = cache->value();
  env.runUntilIdle();
  auto forced = cache->value(true);
  auto alsoForced = cache->value(true);
  env.runUntilIdle();
  env.advance(1s);
  EXPECT_EQ(env.wait(unforced), 1);
  // The second load starts once the first has ended, so it needs its own run to its sleep and its
  // own second.
  env.runUntilIdle();
  env.advance(1s);
  EXPECT_EQ(env.wait(forced), 2);
  EXPECT_EQ(env.wait(alsoForced), 2);
  EXPECT_EQ(source->loads, 2);
  EXPECT_EQ(cache->cachedValue(), 2);
}

TEST(AsyncRefreshCacheTest, InvalidateCancelsWaitersAndDiscardsTheLoad) {
  TestEnvironment env;
  auto source = std::make_shared<Source>();
  auto cache = makeCache(source);
  auto waiting = cache->value();
  env.runUntilIdle();
  cache->invalidate();
  // Takes the abandoned load past its end, so a late result would show up in cachedValue().
  env.advance(1s);
  EXPECT_THROW(env.wait(waiting), CancellationError);
  EXPECT_FALSE(cache->cachedValue());
  EXPECT_EQ(await(env, cache->value()), 2);
}

TEST(AsyncRefreshCacheTest, UnchangedRevisionKeepsAStaleValueAndAChangedOneReloads) {
  TestEnvironment env;
  auto source = std::make_shared<Source>();
  auto cache = makeCache(source, true);
  EXPECT_EQ(await(env, cache->synchronize(), 2s), 1);
  // Far beyond the 60 s lifetime, so only the unchanged revision can explain why no second load
  // runs.
  env.advance(5min);
  EXPECT_EQ(await(env, cache->synchronize(), 2s), 1);
  EXPECT_EQ(source->loads, 1);
  source->revision = 2;
  EXPECT_EQ(await(env, cache->synchronize(), 2s), 2);
  // One read for each synchronize() call, the first included.
  EXPECT_EQ(source->revisionReads, 3);
}

TEST(AsyncRefreshCacheTest, SourceOnlyDuringStandardReturnsCachedValueAtOnce) {
  TestEnvironment env;
  auto source = std::make_shared<Source>();
  auto cache = makeCache(source, true);
  EXPECT_EQ(await(env, cache->synchronize(), 2s), 1);
  source->revision = 2;
  auto standard = cache->synchronize();
  // Leaves the standard synchronization inside its revision read, so the next call meets one in
  // progress.
  env.runUntilIdle();
  auto sourceOnly = cache->synchronize(false, SynchronizationKind::sourceOnly);
  env.runUntilIdle();
  // Checked before any time passes: the call neither waits for the running synchronization nor
  // sees revision 2.
  EXPECT_TRUE(sourceOnly.isDone());
  EXPECT_EQ(sourceOnly.result(), 1);
  env.advance(2s);
  EXPECT_EQ(env.wait(standard), 2);
}

TEST(AsyncRefreshCacheTest, SynchronizationOfAReleasedCacheEndsCancelled) {
  TestEnvironment env;
  auto source = std::make_shared<Source>();
  auto cache = makeCache(source, true);
  auto task = cache->synchronize();
  env.runUntilIdle();
  // The revision read is still in its 100 ms sleep, so the cache goes away before a load begins,
  // and loads stays 0.
  cache.reset();
  env.advance(1s);
  EXPECT_THROW(env.wait(task), CancellationError);
  EXPECT_EQ(source->loads, 0);
}

}  // namespace
}  // namespace ondrel
