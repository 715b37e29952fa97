#include "notes/backlinks/BacklinksIndex.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using platform::CancellationError;
using platform::Task;
using platform::TestEnvironment;

constexpr std::string_view kStore = "STORE-1";
std::string noteID(std::int64_t key) {
  return "x-coredata://" + std::string(kStore) + "/ICNote/p" + std::to_string(key);
}

// A build takes 1 s on the manual clock; its outcome and its generation's contents are set by the
// test. Each generation names the build that made it in its note 1's title.
struct Store {
  int loads = 0;
  bool fail = false;
  std::set<std::int64_t> keys{1};
  std::int64_t partialCount = 0;
  // The thread that freed each build's generation, noted by a body fact that only it holds.
  std::mutex mutex;
  std::map<int, std::thread::id> freedOn;
};

BacklinksIndex::Loader loader(std::shared_ptr<Store> store) {
  return [store](BacklinksIndex::Generation) -> Task<std::unique_ptr<BacklinksGeneration>> {
    const int build = ++store->loads;
    co_await platform::sleepFor(1s);
    if (store->fail) throw std::runtime_error("store unreadable");
    auto generation = std::make_unique<BacklinksGeneration>();
    generation->storeIdentifier = std::string(kStore);
    for (const auto key : store->keys) {
      BacklinksResult result;
      result.target.title = "build " + std::to_string(build);
      if (store->partialCount > 0)
        result.coverage = BacklinksCoverage::partial(store->partialCount);
      generation->resultsByPrimaryKey.emplace(key, result);
    }
    BacklinksSourceBodySnapshot body;
    body.metadata = std::shared_ptr<const NotesDatabaseBacklinksBodyMetadata>(
        new NotesDatabaseBacklinksBodyMetadata(),
        [store, build](const NotesDatabaseBacklinksBodyMetadata* metadata) {
          delete metadata;
          std::lock_guard lock(store->mutex);
          store->freedOn[build] = std::this_thread::get_id();
        });
    generation->sourceBodiesByRowID.emplace(1, std::move(body));
    co_return generation;
  };
}

struct BacklinksIndexTest : ::testing::Test {
  TestEnvironment env;
  std::shared_ptr<Store> store = std::make_shared<Store>();
  std::shared_ptr<BacklinksIndex> index = BacklinksIndex::create(60s, loader(store));

  Task<BacklinksResult> lookUp(std::int64_t key = 1, bool force = false) {
    return index->backlinks(noteID(key), force);
  }
  BacklinksResult finish(const Task<BacklinksResult>& task) {
    env.advance(5s);
    return env.wait(task);
  }
};

TEST_F(BacklinksIndexTest, ConcurrentLookupsAndAForcedOneShareOneBuild) {
  auto first = lookUp();
  auto second = lookUp();
  env.runUntilIdle();
  auto forced = lookUp(1, true);
  EXPECT_EQ(finish(first).target.title, "build 1");
  EXPECT_EQ(env.wait(second).target.title, "build 1");
  EXPECT_EQ(env.wait(forced).target.title, "build 1");
  EXPECT_EQ(store->loads, 1);
  EXPECT_EQ(index->nextRefreshID(), 1);
}

TEST_F(BacklinksIndexTest, FreshForTheCacheAgeUnlessMarkedDirty) {
  finish(lookUp());  // committed 1 s into the 5 s
  env.advance(55s);
  EXPECT_EQ(env.wait(lookUp()).target.title, "build 1");
  env.advance(1s);  // exactly the cache age: no longer fresh
  EXPECT_EQ(finish(lookUp()).target.title, "build 2");
  index->markDirty();
  EXPECT_EQ(index->cachedResult(noteID(1))->target.title, "build 2");
  EXPECT_EQ(finish(lookUp()).target.title, "build 3");
}

TEST_F(BacklinksIndexTest, ADirtyMarkDuringABuildMakesItsWaitersWaitForOneMoreBuild) {
  auto waiter = lookUp();
  env.runUntilIdle();
  index->markDirty();
  EXPECT_EQ(finish(waiter).target.title, "build 2");
  EXPECT_EQ(store->loads, 2);
}

TEST_F(BacklinksIndexTest, MarksDuringEveryBuildEndAfterOneExtraBuild) {
  auto waiter = lookUp();
  for (int i = 0; i < 4; ++i) {
    env.runUntilIdle();
    index->markDirty();
    env.advance(1s);
  }
  EXPECT_EQ(env.wait(waiter).target.title, "build 2");
  EXPECT_EQ(store->loads, 2);
}

TEST_F(BacklinksIndexTest, ACancelledWaiterStartsNoBuildAfterADirtyMark) {
  auto waiter = lookUp();
  env.runUntilIdle();
  index->markDirty();
  waiter.cancel();
  env.advance(5s);
  env.runUntilIdle();
  EXPECT_THROW(waiter.result(), CancellationError);
  EXPECT_EQ(store->loads, 1);
  EXPECT_EQ(index->cachedResult(noteID(1))->target.title, "build 1");  // the build committed
}

TEST_F(BacklinksIndexTest, AFailedBuildFallsBackOnTheCachedGenerationMarkedStale) {
  store->partialCount = 2;
  const auto loadedAt = env.clock().wallNow() + 1s;
  finish(lookUp());
  store->fail = true;
  index->markDirty();
  const auto stale = finish(lookUp());
  EXPECT_EQ(stale.target.title, "build 1");
  EXPECT_EQ(stale.coverage, BacklinksCoverage::stale(loadedAt, 2));
  EXPECT_EQ(stale.launcherBadgeCount(), std::nullopt);
  finish(lookUp());  // loadedAt is unchanged, so the next lookup builds again
  EXPECT_EQ(store->loads, 3);
}

TEST_F(BacklinksIndexTest, AFailedBuildWithNothingCachedFailsWithTheLoadError) {
  store->fail = true;
  EXPECT_THROW(finish(lookUp()), std::runtime_error);
}

TEST_F(BacklinksIndexTest, ResetCancelsEveryWaiterWhateverTheBuildsOutcome) {
  for (bool fails : {false, true}) {
    store->fail = fails;
    auto waiter = lookUp();
    env.runUntilIdle();
    index->reset();
    EXPECT_THROW(finish(waiter), CancellationError) << fails;
    EXPECT_FALSE(index->cachedResult(noteID(1))) << fails;
  }
}

// Freeing a large library's generation takes tens of milliseconds, which the main thread must not
// spend: whoever lets go of a generation last, it is freed on the background pool.
TEST_F(BacklinksIndexTest, ReplacedAndResetGenerationsAreFreedOffTheMainThread) {
  const auto mainThread = std::this_thread::get_id();  // the test thread drives the main executor
  const auto freedOn = [&](int build) -> std::optional<std::thread::id> {
    std::lock_guard lock(store->mutex);
    const auto found = store->freedOn.find(build);
    if (found == store->freedOn.end()) return std::nullopt;
    return found->second;
  };
  finish(lookUp());
  index->markDirty();
  EXPECT_EQ(finish(lookUp()).target.title, "build 2");
  env.runUntilIdle();
  ASSERT_TRUE(freedOn(1));  // replaced by build 2
  EXPECT_NE(*freedOn(1), mainThread);
  EXPECT_FALSE(freedOn(2));
  index->reset();
  env.runUntilIdle();
  ASSERT_TRUE(freedOn(2));
  EXPECT_NE(*freedOn(2), mainThread);
}

TEST_F(BacklinksIndexTest, ANoteMissingFromAFreshCacheCausesOneForcedBuild) {
  finish(lookUp());
  store->keys = {1, 2};
  EXPECT_EQ(finish(lookUp(2)).target.title, "build 2");
  EXPECT_EQ(store->loads, 2);
  auto missing = lookUp(3);
  env.advance(5s);
  try {
    env.wait(missing);
    FAIL();
  } catch (const BacklinksQueryError& error) {
    EXPECT_EQ(error.kind(), BacklinksQueryError::Case::currentNoteUnavailable);
  }
  EXPECT_EQ(store->loads, 3);
  // Another store's note fails at once from a cache that is not fresh-hit retried twice.
  auto other = index->backlinks("x-coredata://OTHER/ICNote/p1", false);
  env.advance(5s);
  EXPECT_THROW(env.wait(other), BacklinksQueryError);
  EXPECT_EQ(store->loads, 4);
}

}  // namespace
}  // namespace ondrel
