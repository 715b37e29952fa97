// The skills cache with its snapshot file on disk: restored at creation, written once per loaded
// value, never written back by a refresh that a clearing overtook.
#include "skills/SkillsCache.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>

#include "platform/Files.h"
#include "platform/async/TestEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

class SkillsCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Logger::setSink([this](const platform::LogRecord& record) {
      if (record.category != "SkillsSnapshotStore") return;
      std::lock_guard lock(mutex_);
      logs_.push_back(record.message);
    });
  }
  void TearDown() override { platform::Logger::setSink(nullptr); }

  std::vector<std::string> logs() {
    std::lock_guard lock(mutex_);
    return logs_;
  }
  // A cache whose store read answers the current `library_` after `delay_` on the manual clock.
  std::shared_ptr<SkillsCache> makeCache() {
    auto service = std::make_shared<SkillsService>(
        // The store failing sends the read to Notes, which fails too.
        [this](std::string) -> platform::Task<std::optional<std::string>> {
          if (fails_) throw SkillsServiceError::appleScriptError("Notes is not running.");
          co_return std::nullopt;
        },
        [this]() -> platform::Task<std::optional<SkillsSnapshot>> {
          ++loads_;
          auto answer = library_;
          if (delay_ > platform::Duration::zero()) co_await platform::sleepFor(delay_);
          if (fails_) throw SkillsServiceError::databaseUnavailable("disk I/O error");
          co_return answer;
        });
    return std::make_shared<SkillsCache>(service, std::make_shared<SkillsSnapshotStore>(file()),
                                         nullptr);
  }
  std::filesystem::path file() const { return home_.file("Ondrel/skills-snapshot.json"); }
  std::optional<SkillsSnapshotRecord> onDisk() const { return SkillsSnapshotStore(file()).load(); }

  platform::TestEnvironment env_;
  testing::TemporaryDirectory home_;
  SkillsSnapshot library_{
      {{"f", "Skills", "iCloud"}},
      {{"n1", "Tidy", "Tidy\nShorter", std::nullopt},
       {"n2", "Plan", "Plan\nSteps", platform::WallTime(std::chrono::seconds(1700000000))}},
      true,
      AsyncRefreshRevision{}};
  platform::Duration delay_{};
  bool fails_ = false;
  int loads_ = 0;
  std::mutex mutex_;
  std::vector<std::string> logs_;
};

TEST_F(SkillsCacheTest, ARestartShowsTheSavedSkillsAtOnceAndStillLoads) {
  auto cache = makeCache();
  EXPECT_FALSE(cache->cache->cachedValue());  // first launch: no file
  EXPECT_TRUE(logs().empty());
  auto first = env_.wait(SkillsCache::refreshed(cache));
  EXPECT_EQ(first.skills, library_.skills);
  const auto saved = onDisk();
  ASSERT_TRUE(saved);  // the folder was made on the first write
  EXPECT_EQ(saved->skills, library_.skills);
  EXPECT_EQ(saved->folders, library_.folders);
  EXPECT_EQ(saved->syncedAt, env_.clock().wallNow());
  // The date-less skill has no "modifiedAt" member in the file.
  const auto json = nlohmann::json::parse(*platform::Files::readAll(file()));
  ASSERT_EQ(json["skills"].size(), 2u);
  for (const auto& skill : json["skills"])
    EXPECT_EQ(skill.contains("modifiedAt"), skill["id"] == "n2") << skill;

  // A second request served from the same value writes nothing.
  std::filesystem::remove(file());
  env_.wait(SkillsCache::refreshed(cache));
  EXPECT_FALSE(onDisk());
  EXPECT_EQ(loads_, 1);

  // After a restart the saved skills are there before any load, and the first request loads.
  cache->snapshotStore->save(library_.folders, library_.skills, env_.clock().wallNow());
  env_.advance(10s);
  library_.skills.pop_back();
  auto restarted = makeCache();
  ASSERT_TRUE(restarted->cache->cachedValue());
  EXPECT_EQ(restarted->cache->cachedValue()->skills.size(), 2u);
  auto reloaded = env_.wait(SkillsCache::refreshed(restarted));
  EXPECT_EQ(loads_, 2);
  EXPECT_EQ(reloaded.skills.size(), 1u);
  EXPECT_EQ(onDisk()->skills.size(), 1u);
  EXPECT_EQ(onDisk()->syncedAt, env_.clock().wallNow());
}

TEST_F(SkillsCacheTest, ABrokenFileIsLoggedOnceAndReplacedByTheNextRefresh) {
  for (const std::string& broken :
       {std::string("{not json"), std::string(R"({"folders":[],"skills":[]})")}) {
    ASSERT_TRUE(platform::Files::createDirectories(file().parent_path()));
    ASSERT_TRUE(platform::Files::atomicReplace(file(), broken));
    const auto before = logs().size();
    auto cache = makeCache();
    EXPECT_FALSE(cache->cache->cachedValue()) << broken;
    ASSERT_EQ(logs().size(), before + 1) << broken;
    EXPECT_TRUE(logs().back().starts_with("Failed to load skills snapshot:")) << logs().back();
    env_.wait(SkillsCache::refreshed(cache));
    EXPECT_TRUE(onDisk()) << broken;
  }
}

TEST_F(SkillsCacheTest, ARefreshOvertakenByAClearingNeverWritesTheFileBack) {
  auto cache = makeCache();
  delay_ = 5s;
  auto inFlight = SkillsCache::refreshed(cache);
  env_.runUntilIdle();
  cache->clearSnapshot();
  env_.advance(5s);
  EXPECT_THROW(env_.wait(inFlight), platform::CancellationError);
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(logs().empty());  // deleting a missing file is quiet

  delay_ = {};
  env_.wait(SkillsCache::refreshed(cache));
  EXPECT_TRUE(onDisk());

  // A failed refresh leaves the file as it was, and the cache keeps the last good skills.
  const auto before = *platform::Files::readAll(file());
  fails_ = true;
  env_.advance(61s);
  EXPECT_THROW(env_.wait(SkillsCache::refreshed(cache, true)), SkillsServiceError);
  EXPECT_EQ(*platform::Files::readAll(file()), before);
  ASSERT_TRUE(cache->cache->cachedValue());
  EXPECT_EQ(cache->cache->cachedValue()->skills, library_.skills);
}

TEST(SkillsSnapshotStoreTest, TheFilesBytesArePinned) {
  const SkillsSnapshotRecord record{
      {{"x-coredata://U/ICFolder/p2", "Skills", "iCloud"}},
      {{"n1", "Tidy", "Keep <it> short/sweet \"now\"", std::nullopt},
       {"n2", "Plan", "Steps", platform::WallTime(std::chrono::milliseconds(1700000000250))}},
      platform::WallTime(std::chrono::seconds(1700000100))};
  const std::string expected = R"({
  "folders": [
    {
      "accountName": "iCloud",
      "id": "x-coredata:\/\/U\/ICFolder\/p2",
      "name": "Skills"
    }
  ],
  "skills": [
    {
      "id": "n1",
      "plainText": "Keep <it> short\/sweet \"now\"",
      "title": "Tidy"
    },
    {
      "id": "n2",
      "modifiedAt": "2023-11-14T22:13:20Z",
      "plainText": "Steps",
      "title": "Plan"
    }
  ],
  "syncedAt": "2023-11-14T22:15:00Z"
})";
  EXPECT_EQ(SkillsSnapshotStore::encode(record), expected);
  // Read back, the dates lose only their fractions.
  auto decoded = SkillsSnapshotStore::decode(expected);
  EXPECT_EQ(decoded.folders, record.folders);
  EXPECT_EQ(decoded.skills[0], record.skills[0]);
  EXPECT_EQ(decoded.skills[1].modifiedAt, platform::WallTime(std::chrono::seconds(1700000000)));
}

}  // namespace
}  // namespace ondrel
