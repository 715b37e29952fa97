/*
 * Tests host normalization, the cache with its built-in fetch, and sharing and eviction with a
 * counting fetch that takes one second on the test clock. The number of fetches per host shows
 * whether a lookup was answered from memory.
 */
#include "web/FaviconCache.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using platform::TestEnvironment;

TEST(FaviconCacheTest, HostsAreNormalizedAndLocalOnesRefused) {
  EXPECT_EQ(FaviconCache::normalizedHost(" HTTPS://WWW.Example.COM/path?q=1 "), "example.com");
  EXPECT_EQ(FaviconCache::normalizedHost("example.com"), "example.com");
  // Parsing the URL drops the port; "example.com:8080" below has no scheme, keeps its colon and is
  // refused.
  EXPECT_EQ(FaviconCache::normalizedHost("https://www.example.com:8443/"), "example.com");
  for (const char* refused :
       {"localhost", "printer.local", "app.localhost", "https://[2001:db8::1]/", "example.com:8080",
        "intranet", " ", "http://localhost:3000/"}) {
    EXPECT_EQ(FaviconCache::normalizedHost(refused), std::nullopt) << refused;
  }
}

TEST(FaviconCacheTest, WithoutIconAddressesEveryHostIsRememberedAsFailed) {
  TestEnvironment env;
  auto cache = std::make_shared<FaviconCache>();
  EXPECT_EQ(env.wait(cache->imageData("https://example.com/")), std::nullopt);
  // Refused by normalization, so unlike the host above it never reaches the fetch.
  EXPECT_EQ(env.wait(cache->imageData("localhost")), std::nullopt);
}

// Answers after one second on the runtime clock; hosts starting with "none" have no icon.
struct CountingFetch {
  std::shared_ptr<std::map<std::string, int>> calls =
      std::make_shared<std::map<std::string, int>>();
  FaviconCache::Fetch function() const {
    return [calls = calls](std::string host) -> platform::Task<std::optional<std::string>> {
      ++(*calls)[host];
      co_await platform::sleepFor(1s);
      if (host.starts_with("none")) co_return std::nullopt;
      co_return "icon of " + host;
    };
  }
};

TEST(FaviconCacheTest, LookupsShareOneFetchAndTheOldestHostsLeaveFirst) {
  TestEnvironment env;
  CountingFetch fetch;
  auto cache = std::make_shared<FaviconCache>(fetch.function());
  auto lookup = [&](const std::string& host) {
    auto task = cache->imageData(host);
    // Lets a new fetch reach its sleep before the clock moves; on a hit the extra second changes
    // nothing.
    env.runUntilIdle();
    env.advance(1s);
    return env.wait(task);
  };

  // Both lookups start before the clock moves, so the second finds the first's fetch in flight and
  // joins it, as both texts normalize to "a.example".
  auto first = cache->imageData("a.example");
  auto second = cache->imageData("https://www.A.example/x");
  env.runUntilIdle();
  env.advance(1s);
  EXPECT_EQ(env.wait(first), "icon of a.example");
  EXPECT_EQ(env.wait(second), "icon of a.example");
  EXPECT_EQ((*fetch.calls)["a.example"], 1);

  // With a.example already stored, h255 fills the 256 places and h256 pushes a.example out.
  for (int i = 1; i <= 256; ++i) lookup("h" + std::to_string(i) + ".example");
  EXPECT_EQ(lookup("h256.example"), "icon of h256.example");  // a hit: not fetched again
  EXPECT_EQ((*fetch.calls)["h256.example"], 1);
  lookup("a.example");  // the first stored was evicted by the 257th
  EXPECT_EQ((*fetch.calls)["a.example"], 2);

  EXPECT_EQ(lookup("none0.example"), std::nullopt);
  EXPECT_EQ(lookup("none0.example"), std::nullopt);
  EXPECT_EQ((*fetch.calls)["none0.example"], 1);
  // Failures have their own order and limit: none0 to none255 fill it, and none256 evicts none0.
  for (int i = 1; i <= 256; ++i) lookup("none" + std::to_string(i) + ".example");
  lookup("none0.example");  // 256 later failures pushed it out
  EXPECT_EQ((*fetch.calls)["none0.example"], 2);
}

}  // namespace
}  // namespace ondrel
