/*
 * Exercises the usage store through its public calls, checking both the snapshot held in memory
 * and the JSON left on disk. The fixture gives each test its own temporary folder and a store in
 * UTC, and waits for every task, so a record has finished before the next check looks at it.
 * Damage, newer schemas and failed writes are staged by putting files at the path or by cutting a
 * write short, then opening further stores there. The later provider tests run scripted event
 * streams through the recording wrapper and read the result from the same store.
 */
#include "ai/core/AIUsageStore.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "ai/core/UsageRecordingAIStreamProvider.h"
#include "platform/Files.h"
#include "platform/Logger.h"
#include "platform/async/TestEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using platform::TestEnvironment;
using namespace std::chrono_literals;

// 2026-01-01T00:00:00Z
const platform::WallTime kNewYear{std::chrono::seconds(1767225600)};

// Leaves the cached, output and reasoning counts unset. Passing no id gives a usage that can't be
// recognised as a duplicate, so every such usage counts.
AIReportedUsage usage(std::optional<std::string> id, std::int64_t total,
                      std::optional<std::int64_t> input = std::nullopt) {
  return AIReportedUsage{std::move(id), input, std::nullopt, std::nullopt, std::nullopt, total};
}

// Members are built in declaration order, and the initializer of `store` reads `dir`, so `dir`
// must stay above it. Destruction runs the other way: the fixture lets go of its store before the
// folder and the environment go.
class AIUsageStoreTest : public ::testing::Test {
 protected:
  // One call stands for one finished stream, however many usages it carries. The default duration
  // is 1999.9 ms, chosen so that the stored milliseconds show whether the fraction is cut off or
  // rounded up.
  void record(std::vector<AIReportedUsage> usages, platform::WallTime date = kNewYear,
              std::string model = "gpt-5.5", platform::Duration duration = 1999900us) {
    env.wait(store->record(AIProvider::codex, model, AIPerformanceKind::chat, "medium",
                           std::move(usages), duration, date));
  }
  AIUsageSnapshot snapshot() { return env.wait(store->snapshot()); }
  // Reads from disk rather than from the store, so it shows what a restart would find. The file
  // must already exist, so a successful save has to come first.
  nlohmann::json file() {
    return nlohmann::json::parse(*platform::Files::readAll(store->fileURL()));
  }

  TestEnvironment env;
  testing::TemporaryDirectory dir;
  std::shared_ptr<AIUsageStore> store =
      AIUsageStore::make(dir.path() / "Ondrel" / "ai-usage.json", "UTC", kNewYear);
};

TEST_F(AIUsageStoreTest, FirstRecordCreatesTheFileWithOneBucket) {
  record({usage("r1", 17, 10), usage(std::nullopt, 3)});
  auto json = file();
  EXPECT_EQ(json["schemaVersion"], 1);
  ASSERT_EQ(json["buckets"].size(), 1u);
  const auto& bucket = json["buckets"][0];
  EXPECT_EQ(bucket["day"], "2026-01-01");
  EXPECT_EQ(bucket["provider"], "codex");
  EXPECT_EQ(bucket["kind"], "chat");
  // Two usages in one call are still one request, while their tokens add up: 17 + 3 = 20. Only the
  // first reports input, so that sum stays at 10.
  EXPECT_EQ(bucket["requests"], 1);
  EXPECT_EQ(bucket["requestsWithReportedUsage"], 1);
  EXPECT_EQ(bucket["reportedTokens"], 20);
  EXPECT_EQ(bucket["inputTokens"], 10);
  // 1999.9 ms is truncated, not rounded to 2000.
  EXPECT_EQ(bucket["longestDurationMilliseconds"], 1999);
  // The key joins provider, model and response id. The usage without an id leaves no key behind.
  EXPECT_EQ(json["seenResponseIDs"], nlohmann::json::array({"codex|gpt-5.5|r1"}));
}

// The first call holds r1 twice and counts 10 tokens once. The second call adds a request but no
// new usage, so that bucket ends with 2 requests, 1 of them with reported usage.
TEST_F(AIUsageStoreTest, DuplicateResponseIDsAreCountedOnceAcrossCalls) {
  record({usage("r1", 10), usage("r1", 10)});
  record({usage("r1", 10)});
  record({usage("r1", 10)}, kNewYear, "other-model");
  auto buckets = snapshot().buckets;
  ASSERT_EQ(buckets.size(), 2u);
  EXPECT_EQ(buckets[0].requests, 2);
  EXPECT_EQ(buckets[0].requestsWithReportedUsage, 1);
  EXPECT_EQ(buckets[0].reportedTokens, 10);
  EXPECT_EQ(buckets[1].reportedTokens, 10);  // another model is another key
}

// Two minutes across midnight UTC give two buckets. In Tokyo, nine hours ahead, the same instants
// are 08:59 and 09:01 on 1 January, so they share a day string.
TEST_F(AIUsageStoreTest, RecordsLandInTheirLocalDay) {
  record({usage(std::nullopt, 1)}, kNewYear - 1min);
  record({usage(std::nullopt, 1)}, kNewYear + 1min);
  auto buckets = snapshot().buckets;
  ASSERT_EQ(buckets.size(), 2u);
  EXPECT_EQ(buckets[0].day, "2025-12-31");
  EXPECT_EQ(buckets[1].day, "2026-01-01");
  EXPECT_EQ(AIUsageStore::dayString(kNewYear - 1min, "Asia/Tokyo"),
            AIUsageStore::dayString(kNewYear + 1min, "Asia/Tokyo"));
}

// With 2003 distinct ids and a cap of 2000, the three oldest, id0 to id2, are dropped and id3
// becomes the first key. The order in the file is therefore the order of arrival.
TEST_F(AIUsageStoreTest, SeenKeysAreCappedOldestFirst) {
  std::vector<AIReportedUsage> many;
  for (int i = 0; i < 2003; ++i) many.push_back(usage("id" + std::to_string(i), 1));
  record(many);
  auto seen = file()["seenResponseIDs"];
  ASSERT_EQ(seen.size(), 2000u);
  EXPECT_EQ(seen[0], "codex|gpt-5.5|id3");
  EXPECT_EQ(seen[1999], "codex|gpt-5.5|id2002");
}

TEST_F(AIUsageStoreTest, ForeignOrDamagedFilesLoadAsEmpty) {
  const char* files[] = {
      R"({"schemaVersion":2,"trackingBeganAt":0,"buckets":[],"seenResponseIDs":[]})",
      R"({"schemaVersion":1,"trackingBeganAt":0,"buckets":[]})",
      "not json",
  };
  // Nothing has been recorded yet in this test, so the folder is created here before a file is
  // placed in it.
  ASSERT_TRUE(platform::Files::createDirectories(store->fileURL().parent_path()));
  for (const char* contents : files) {
    ASSERT_TRUE(platform::Files::atomicReplace(store->fileURL(), contents));
    auto reloaded = AIUsageStore::make(store->fileURL(), "UTC", kNewYear + 1h);
    auto loaded = env.wait(reloaded->snapshot());
    EXPECT_TRUE(loaded.buckets.empty()) << contents;
    // The start of tracking comes from the time given to `make`, not from the 0 inside the first
    // two files.
    EXPECT_EQ(loaded.trackingBeganAt, kNewYear + 1h) << contents;
  }
}

// A file that cannot be used loses nothing: a damaged one is moved aside, one of a newer schema is
// never written over while it stands; the store starts empty and logs which it was.
TEST_F(AIUsageStoreTest, UnusableFilesAreKeptAndTheLogSaysSo) {
  record({usage("r1", 17)});
  const std::string good = *platform::Files::readAll(store->fileURL());
  std::string flipped = good;
  flipped[good.find("buckets") - 1] ^= 0x01;  // a quote becomes '#'
  struct Case {
    const char* name;
    std::string bytes;
    bool movedAside;
    const char* logged;
  };
  // The newer file has an object where schema 1 has an array. It must still be reported as newer
  // rather than damaged, so the version has to be judged before the buckets are decoded.
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2), true, "ai-usage-unreadable-"},
      {"flipped", flipped, true, "ai-usage-unreadable-"},
      {"newer", R"({"schemaVersion":2,"buckets":{"another":"shape"}})", false, "newer schema"},
  };
  std::mutex mutex;
  std::vector<std::string> logs;
  platform::Logger::setSink([&](const platform::LogRecord& record) {
    std::lock_guard lock(mutex);
    if (record.category == "AIUsageStore") logs.push_back(record.message);
  });
  // A failed ASSERT returns from the test early, and the sink holds references to `mutex` and
  // `logs`. Declared after them, this guard is destroyed first, so the sink is removed while both
  // still exist.
  struct SinkRemoval {
    ~SinkRemoval() { platform::Logger::setSink(nullptr); }
  } sinkRemoval;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = dir.path() / c.name;
    const auto path = folder / "ai-usage.json";
    ASSERT_TRUE(platform::Files::createDirectories(folder));
    ASSERT_TRUE(platform::Files::atomicReplace(path, c.bytes));
    auto reopened = AIUsageStore::make(path, "UTC", kNewYear + 1h);
    EXPECT_TRUE(env.wait(reopened->snapshot()).buckets.empty());
    EXPECT_EQ(env.wait(reopened->loadIssue()), c.movedAside ? AIUsageLoadIssue::unreadableMovedAside
                                                            : AIUsageLoadIssue::newerSchemaKept);
    env.wait(reopened->record(AIProvider::codex, "m", AIPerformanceKind::chat, "low",
                              {usage(std::nullopt, 4)}, 1ms, kNewYear + 1h));
    {
      std::lock_guard lock(mutex);
      ASSERT_FALSE(logs.empty());
      EXPECT_NE(logs.back().find(c.logged), std::string::npos) << logs.back();
      logs.clear();
    }
    if (c.movedAside) {
      // The name carries the time passed to `make`, one hour after New Year in UTC, and the bytes
      // must be exactly those of the damaged file.
      EXPECT_EQ(platform::Files::readAll(folder / "ai-usage-unreadable-20260101T010000Z.json"),
                c.bytes);
      // Recording goes on in a fresh file.
      auto json = nlohmann::json::parse(*platform::Files::readAll(path));
      EXPECT_EQ(json["buckets"].size(), 1u);
      EXPECT_EQ(env.wait(reopened->loadIssue()), std::nullopt) << "a new file stands";
    } else {
      EXPECT_FALSE(env.wait(reopened->reset(kNewYear + 2h)).has_value());
      EXPECT_EQ(platform::Files::readAll(path), c.bytes);
      // A single entry means the newer file was neither copied aside nor joined by a leftover
      // temporary file.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
      EXPECT_EQ(env.wait(reopened->loadIssue()), AIUsageLoadIssue::newerSchemaKept);
      // Once that file is gone, what was recorded in the meantime is written.
      std::filesystem::remove(path);
      env.wait(reopened->record(AIProvider::codex, "m", AIPerformanceKind::chat, "low",
                                {usage(std::nullopt, 4)}, 1ms, kNewYear + 1h));
      auto json = nlohmann::json::parse(*platform::Files::readAll(path));
      // One request was recorded while writes were held back and one after the file was removed.
      // Both fall in the same bucket, so a total of 2 also shows that the failed reset cleared
      // nothing.
      EXPECT_EQ(json["buckets"][0]["requests"], 2);
    }
  }
}

TEST_F(AIUsageStoreTest, ReopenedStoreKeepsItsStatistics) {
  record({usage("r1", 5)});
  auto reopened = AIUsageStore::make(store->fileURL(), "UTC", kNewYear + 1h);
  auto loaded = env.wait(reopened->snapshot());
  EXPECT_EQ(loaded.buckets, snapshot().buckets);
  // The saved start of tracking wins over the later time passed to `make`.
  EXPECT_EQ(loaded.trackingBeganAt, kNewYear);
}

TEST_F(AIUsageStoreTest, FailedResetChangesNothing) {
  record({usage(std::nullopt, 5)});
  auto blocked =
      AIUsageStore::make(dir.path() / "file-not-folder" / "ai-usage.json", "UTC", kNewYear);
  // The store was made while nothing stood at this path, so it loaded as empty. A regular file
  // where its folder should be now makes every save fail.
  ASSERT_TRUE(platform::Files::atomicReplace(dir.path() / "file-not-folder", "x"));
  env.wait(
      blocked->record(AIProvider::codex, "m", AIPerformanceKind::chat, "low", {}, 1ms, kNewYear));
  auto result = env.wait(blocked->reset(kNewYear + 1h));
  EXPECT_FALSE(result.has_value());
  // The record had no usages yet still counts as a request, so its bucket exists in memory and
  // must survive the reset that could not be saved.
  EXPECT_EQ(env.wait(blocked->snapshot()).buckets.size(), 1u);
}

// Model b sums to 10 + 20 = 30 over two days, a has 30 and c is dropped for its 0. Asking for the
// top 1 leaves the other 30 as the remainder.
TEST(AIUsageSnapshotTest, ModelSummariesSumPerModelAndDropZero) {
  AIUsageSnapshot snapshot{kNewYear, {}};
  auto bucket = [](std::string day, std::string model, std::int64_t tokens) {
    AIUsageBucket b{std::move(day), AIProvider::openAIAPI, std::move(model)};
    b.reportedTokens = tokens;
    return b;
  };
  snapshot.buckets = {bucket("d1", "openai:b", 10), bucket("d2", "openai:b", 20),
                      bucket("d1", "openai:a", 30), bucket("d1", "openai:c", 0)};
  auto summaries = snapshot.modelSummaries(std::nullopt);
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].tokens, 30);
  EXPECT_EQ(summaries[1].tokens, 30);
  auto [top, rest] = snapshot.topModelSummaries(std::nullopt, 1);
  EXPECT_EQ(top.size(), 1u);
  EXPECT_EQ(rest, 30);
}

// A provider that yields a scripted list of events, then ends (optionally with an error).
class ScriptedProvider final : public AIStreamProvider {
 public:
  ScriptedProvider(std::vector<AIStreamEvent> events, bool fails)
      : events_(std::move(events)), fails_(fails) {}
  // The whole script is queued before the stream is handed back, so a failure reaches the consumer
  // only after the events ahead of it.
  AIEventStream stream(AIStreamRequest) override {
    auto [stream, continuation] = platform::makeThrowingStream<AIStreamEvent>();
    for (const auto& event : events_) continuation.yield(event);
    if (fails_) {
      continuation.finish(std::runtime_error("boom"));
    } else {
      continuation.finish();
    }
    // `stream` is a structured binding, which a return statement doesn't move from by itself,
    // hence the explicit move.
    return std::move(stream);
  }

 private:
  std::vector<AIStreamEvent> events_;
  bool fails_;
};

struct Consumed {
  std::vector<AIStreamEvent> events;
  bool failed = false;
};

// Takes the stream by value so that the coroutine owns it across suspensions. Events received
// before a failure are kept, which lets a test check both what was passed on and how the stream
// ended.
platform::Task<Consumed> consume(AIEventStream stream) {
  Consumed consumed;
  try {
    while (auto event = co_await stream.next()) consumed.events.push_back(*event);
  } catch (const std::runtime_error&) {
    consumed.failed = true;
  }
  co_return consumed;
}

TEST_F(AIUsageStoreTest, RecordingProviderConsumesUsageAndRecordsOncePerStream) {
  struct Case {
    const char* label;
    std::vector<AIStreamEvent> events;
    bool fails;
    std::vector<AIStreamEvent> passedOn;
    std::int64_t tokens;
  };
  auto delta = AIStreamEvent::assistantMessageDelta("hi");
  auto done = AIStreamEvent::completed();
  // Without an id the store can't treat it as a repeat; with one, only the first case would add
  // its 7 tokens.
  auto reported = AIStreamEvent::usageReported(usage(std::nullopt, 7));
  const Case cases[] = {
      {"delta, usage, completed", {delta, reported, done}, false, {delta, done}, 7},
      {"two completed", {reported, done, done}, false, {done, done}, 7},
      {"no completed, no usage", {delta}, false, {delta}, 0},
      {"fails after usage", {reported}, true, {}, 7},
      {"usage after completed is not recorded", {done, reported}, false, {done}, 0},
  };
  // The cases share one store and one bucket, so these are running totals: requests go from 1 to
  // 5, and tokens read 7, 14, 14, 21, 21.
  std::int64_t requests = 0;
  std::int64_t tokens = 0;
  for (const auto& c : cases) {
    auto provider = UsageRecordingAIStreamProvider::make(
        AIProvider::codex, std::make_shared<ScriptedProvider>(c.events, c.fails), store);
    AIStreamRequest request;
    request.model = "gpt-5.5";
    request.reasoningEffort = "medium";
    request.performanceContext = AIPerformanceContext{AIPerformanceKind::chat, "x"};
    auto consumed = env.wait(consume(provider->stream(request)));
    // Usage reports are consumed by the wrapper and must not appear among the events passed on,
    // even when they arrive after completion.
    EXPECT_EQ(consumed.events, c.passedOn) << c.label;
    EXPECT_EQ(consumed.failed, c.fails) << c.label;
    auto buckets = snapshot().buckets;
    ASSERT_EQ(buckets.size(), 1u) << c.label;
    EXPECT_EQ(buckets[0].requests, ++requests) << c.label;
    EXPECT_EQ(buckets[0].reportedTokens, tokens += c.tokens) << c.label;
  }
}

TEST_F(AIUsageStoreTest, RecordingProviderUsesRequestKindWithoutPerformanceContext) {
  auto provider = UsageRecordingAIStreamProvider::make(
      AIProvider::gemini,
      std::make_shared<ScriptedProvider>(std::vector{AIStreamEvent::completed()}, false), store);
  AIStreamRequest request;
  request.model = "m";
  env.wait(consume(provider->stream(request)));
  EXPECT_EQ(snapshot().buckets.at(0).kind, AIPerformanceKind::request);
}

// A save that fails (a full disk, here a write cut short as kill -9 would cut it) is logged and
// shown, loses nothing saved before, and its temporary file is gone at the next start.
TEST_F(AIUsageStoreTest, AFailedSaveIsLoggedAndShownAndItsTemporaryFileRemovedAtStart) {
  record({usage("r1", 17)});
  std::mutex mutex;
  std::vector<std::string> errors;
  platform::Logger::setSink([&](const platform::LogRecord& record) {
    std::lock_guard lock(mutex);
    if (record.category == "AIUsageStore" && record.level == platform::LogLevel::error)
      errors.push_back(record.message);
  });
  // Returning false at `partlyWritten` stops the replacement midway, leaving a temporary file
  // beside the untouched real one.
  platform::Files::setAtomicReplaceInterruptionForTesting(
      [](platform::Files::AtomicReplaceStep step) {
        return step != platform::Files::AtomicReplaceStep::partlyWritten;
      });
  record({usage("r2", 5)});
  platform::Files::setAtomicReplaceInterruptionForTesting(nullptr);
  platform::Logger::setSink(nullptr);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(env.wait(store->loadIssue()), AIUsageLoadIssue::saveFailed);
  EXPECT_EQ(file()["buckets"][0]["reportedTokens"], 17) << "what was saved before stands";
  const auto folder = store->fileURL().parent_path();
  // The two entries are the last good file and the cut-off temporary one. Making a store on the
  // same path then brings the count down to 1.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);

  auto restarted = AIUsageStore::make(store->fileURL(), "UTC", kNewYear);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  EXPECT_EQ(env.wait(restarted->snapshot()).buckets.at(0).reportedTokens, 17);
  // The running store still holds the change and writes it with the next save.
  record({usage("r3", 1)});
  // 17 saved at first, 5 held in memory since the failed save and 1 from this call make 23. The
  // successful write also clears the reported issue.
  EXPECT_EQ(file()["buckets"][0]["reportedTokens"], 23);
  EXPECT_EQ(env.wait(store->loadIssue()), std::nullopt);
}

}  // namespace
}  // namespace ondrel
