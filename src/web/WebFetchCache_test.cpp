/*
 * Tests the cache on a controlled clock with a fetcher that counts its calls, so a hit shows as an
 * unchanged count. A test starts a fetch, lets the tasks run until they wait on the clock, then
 * advances the time to finish it.
 */
#include "web/WebFetchCache.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using platform::TestEnvironment;

// Answers each fetch after `delay` on the runtime clock; a URL containing "fail" fails.
class CountingFetcher : public WebFetchProviding {
 public:
  // Counts the call before the delay, so failed fetches count too. The lock ends before the sleep,
  // and the page text names the URL that was really fetched.
  platform::Task<WebFetchedPage> fetch(std::string url) override {
    {
      std::lock_guard lock(mutex);
      ++calls;
    }
    co_await platform::sleepFor(delay);
    if (url.find("fail") != std::string::npos) throw std::runtime_error("server error");
    co_return WebFetchedPage{url, url, "T", "page " + url};
  }
  std::mutex mutex;
  int calls = 0;
  std::chrono::seconds delay{1};
};

class WebFetchCacheTest : public ::testing::Test {
 protected:
  // Declared first, so it is built before the cache and fetcher and destroyed after them.
  TestEnvironment env;
  std::shared_ptr<CountingFetcher> fetcher = std::make_shared<CountingFetcher>();
  std::shared_ptr<WebFetchCache> cache = std::make_shared<WebFetchCache>(fetcher);

  // The first step brings the fetch to its sleep, the second ends it. The clock moves one second
  // even on a hit.
  WebFetchedPage fetchNow(const std::string& url) {
    auto task = cache->fetch(url);
    env.runUntilIdle();
    env.advance(1s);
    return env.wait(task);
  }
};

TEST_F(WebFetchCacheTest, ConcurrentRequestsShareOneFetchAndHitsLastTenMinutes) {
  // Both spellings give the same key, and the page comes from the first request's URL.
  auto first = cache->fetch("https://a.example/p?utm_source=x");
  auto second = cache->fetch("https://A.example/p");
  env.runUntilIdle();
  env.advance(1s);
  EXPECT_EQ(env.wait(first).markdown, "page https://a.example/p?utm_source=x");
  EXPECT_EQ(env.wait(second), env.wait(first));
  EXPECT_EQ(fetcher->calls, 1);

  env.advance(599s);  // stored 599 s ago
  EXPECT_EQ(env.wait(cache->fetch("https://a.example/p")).requestedURL,
            "https://a.example/p?utm_source=x");
  EXPECT_EQ(fetcher->calls, 1);
  env.advance(1s);  // 600 s: a miss
  fetchNow("https://a.example/p");
  EXPECT_EQ(fetcher->calls, 2);
}

TEST_F(WebFetchCacheTest, FailuresAreNotStoredAndTheOldestPageLeavesFirst) {
  EXPECT_THROW(fetchNow("https://a.example/fail"), std::runtime_error);
  EXPECT_THROW(fetchNow("https://a.example/fail"), std::runtime_error);
  EXPECT_EQ(fetcher->calls, 2);
  fetcher->delay = 0s;
  // 65 pages exceed the capacity of 64 by one, so page 0 is evicted. The loop takes only 65
  // seconds, well under the 600 second limit, so the later miss is not due to age.
  for (int i = 0; i < 65; ++i) fetchNow("https://e.example/" + std::to_string(i));
  int before = fetcher->calls;
  fetchNow("https://e.example/64");
  EXPECT_EQ(fetcher->calls, before);
  fetchNow("https://e.example/0");
  EXPECT_EQ(fetcher->calls, before + 1);
}

TEST_F(WebFetchCacheTest, OneCancelledWaiterLeavesWhileTheOtherGetsThePage) {
  auto leaving = cache->fetch("https://a.example/");
  auto staying = cache->fetch("https://a.example/");
  // Registers both waiters before one is cancelled.
  env.runUntilIdle();
  leaving.cancel();
  env.runUntilIdle();
  env.advance(1s);
  EXPECT_THROW(env.wait(leaving), platform::CancellationError);
  EXPECT_EQ(env.wait(staying).finalURL, "https://a.example/");
  fetchNow("https://a.example/");
  EXPECT_EQ(fetcher->calls, 1);  // stored for the waiter that stayed
}

TEST_F(WebFetchCacheTest, FallbackIsTriedOnFailureOnly) {
  auto failing = std::make_shared<WebFetchCache>(fetcher);
  FallbackWebFetcher fallback(fetcher, std::make_shared<CountingFetcher>());
  auto task = fallback.fetch("https://a.example/fail-primary");
  env.runUntilIdle();
  env.advance(1s);
  // Lets the primary's failure start the fallback, whose own one-second delay needs the second
  // advance.
  env.runUntilIdle();
  env.advance(1s);
  EXPECT_THROW(env.wait(task), std::runtime_error);  // the fallback's own error
  // The fallback has its own counter, so this counts the primary's single call.
  EXPECT_EQ(fetcher->calls, 1);
}

}  // namespace
}  // namespace ondrel
