/*
 * Checks `fetchPagesConcurrently` against a fake fetcher that plays a script for each URL: a delay
 * on the test environment's clock, then a page, a failure or a cancellation. The fake notes calls,
 * finished fetches and cancelled sleeps in a shared state that the tests read back. Tests that
 * depend on timing first wait until the expected number of timers is pending and only then advance
 * the clock or cancel, so the delayed fetches are known to be asleep by then.
 */
#include "web/ConcurrentPageFetch.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

// Answers each URL after its scripted delay on the runtime clock.
class FakeFetcher final : public WebFetchProviding {
 public:
  enum class Outcome { page, failure, cancellation };
  struct Script {
    platform::Duration delay{};
    Outcome outcome = Outcome::page;
  };

  explicit FakeFetcher(std::map<std::string, Script> scripts) : state_(std::make_shared<State>()) {
    state_->scripts = std::move(scripts);
  }

  platform::Task<WebFetchedPage> fetch(std::string url) override { return run(state_, url); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }
  std::vector<std::string> finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
  }
  int cancelledSleeps() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelledSleeps;
  }

  static WebFetchedPage pageFor(const std::string& url) {
    return {url, url + "/final", "Title of " + url, "# " + url};
  }

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, Script> scripts;
    std::vector<std::string> calls;
    std::vector<std::string> finished;
    int cancelledSleeps = 0;
  };

  // Static and given the state by value, so the coroutine's frame owns what it uses and a running
  // fetch does not need the fetcher object.
  static platform::Task<WebFetchedPage> run(std::shared_ptr<State> state, std::string url) {
    Script script;
    {
      // The lock ends with this block: held across the sleep below, it would block the other
      // fetches and the test's accessors.
      std::lock_guard lock(state->mutex);
      state->calls.push_back(url);
      script = state->scripts.at(url);
    }
    // A zero delay sets no timer, so such a URL does not show in the pending timers the tests
    // count.
    if (script.delay > platform::Duration::zero()) {
      try {
        co_await platform::sleepFor(script.delay);
      } catch (const platform::CancellationError&) {
        std::lock_guard lock(state->mutex);
        ++state->cancelledSleeps;
        throw;
      }
    }
    {
      // Recorded before the outcome is thrown, so a scripted failure counts as finished too; a
      // cancelled sleep has already left through the rethrow above.
      std::lock_guard lock(state->mutex);
      state->finished.push_back(url);
    }
    if (script.outcome == Outcome::failure) throw std::runtime_error("HTTP 404");
    if (script.outcome == Outcome::cancellation) throw platform::CancellationError();
    co_return pageFor(url);
  }

  std::shared_ptr<State> state_;
};

using Outcome = FakeFetcher::Outcome;

TEST(ConcurrentPageFetchTest, EmptyListGivesNoPagesWithoutCallingTheFetcher) {
  platform::TestEnvironment env;
  auto fetcher = std::make_shared<FakeFetcher>(std::map<std::string, FakeFetcher::Script>{});
  EXPECT_TRUE(env.wait(fetchPagesConcurrently({}, fetcher)).empty());
  EXPECT_TRUE(fetcher->calls().empty());
}

TEST(ConcurrentPageFetchTest, FailedPagesAreLeftOutAndTheRestKeepInputOrder) {
  platform::TestEnvironment env;
  auto fetcher = std::make_shared<FakeFetcher>(
      std::map<std::string, FakeFetcher::Script>{{"https://a.example", {3s}},
                                                 {"https://b.example", {2s, Outcome::failure}},
                                                 {"https://c.example", {1s}}});
  auto task = fetchPagesConcurrently(
      {"https://a.example", "https://b.example", "https://c.example"}, fetcher);
  // All three fetches run at once.
  ASSERT_TRUE(env.runUntil([&] { return env.clock().pendingTimers() == 3; }));
  // Each second ends one sleep: c at 1 s, b at 2 s, a at 3 s. Waiting for that fetch to be
  // recorded before the next advance keeps the order in `finished` fixed.
  for (int second = 0; second < 3; ++second) {
    env.advance(1s);
    ASSERT_TRUE(
        env.runUntil([&] { return fetcher->finished().size() == std::size_t(second) + 1; }));
  }
  EXPECT_EQ(env.wait(task), (std::vector{FakeFetcher::pageFor("https://a.example"),
                                         FakeFetcher::pageFor("https://c.example")}));
  EXPECT_EQ(fetcher->finished(), (std::vector<std::string>{"https://c.example", "https://b.example",
                                                           "https://a.example"}));
}

TEST(ConcurrentPageFetchTest, TheSameURLTwiceIsFetchedTwice) {
  platform::TestEnvironment env;
  auto fetcher = std::make_shared<FakeFetcher>(
      std::map<std::string, FakeFetcher::Script>{{"https://a.example", {}}});
  auto pages =
      env.wait(fetchPagesConcurrently({"https://a.example", "https://a.example"}, fetcher));
  EXPECT_EQ(pages.size(), 2u);
  EXPECT_EQ(fetcher->calls().size(), 2u);
}

TEST(ConcurrentPageFetchTest, AFetchCancelledFailsTheCallAndCancelsTheOthers) {
  platform::TestEnvironment env;
  auto fetcher = std::make_shared<FakeFetcher>(
      std::map<std::string, FakeFetcher::Script>{{"https://a.example", {}},
                                                 {"https://b.example", {1s, Outcome::cancellation}},
                                                 {"https://c.example", {24h}}});
  auto task = fetchPagesConcurrently(
      {"https://a.example", "https://b.example", "https://c.example"}, fetcher);
  // Two timers for three URLs: a has no delay, so only b and c sleep.
  ASSERT_TRUE(env.runUntil([&] { return env.clock().pendingTimers() == 2; }));
  env.advance(1s);
  EXPECT_THROW(env.wait(task), platform::CancellationError);
  // b's own sleep ended normally before it threw, so only c's is cancelled. The count is waited
  // for, as c's handler may run on another thread.
  EXPECT_TRUE(env.runUntil([&] { return fetcher->cancelledSleeps() == 1; }));
}

TEST(ConcurrentPageFetchTest, CancellingTheCallerCancelsEveryFetch) {
  platform::TestEnvironment env;
  auto fetcher = std::make_shared<FakeFetcher>(std::map<std::string, FakeFetcher::Script>{
      {"https://a.example", {24h}}, {"https://b.example", {24h}}});
  auto task = fetchPagesConcurrently({"https://a.example", "https://b.example"}, fetcher);
  // Both fetches must be asleep before the cancel, since only a sleep that is interrupted adds to
  // the count. The clock never moves here, so nothing else can end them.
  ASSERT_TRUE(env.runUntil([&] { return env.clock().pendingTimers() == 2; }));
  task.cancel();
  EXPECT_THROW(env.wait(task), platform::CancellationError);
  EXPECT_TRUE(env.runUntil([&] { return fetcher->cancelledSleeps() == 2; }));
}

}  // namespace
}  // namespace ondrel
