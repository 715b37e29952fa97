#pragma once
// Token-usage statistics per local day, provider, model, kind and reasoning effort, persisted as
// `ai-usage.json` in the application-support folder and rewritten whole, atomically, after every
// recorded stream.
//
// An actor: every operation runs on the store's own serial executor, one at a time, so streams
// that end together never lose updates. "AIUsageDidChange" (no object) is posted after every
// record and every successful reset.
//
// Statistics are never lost to a bad file: a missing file loads as empty; one that cannot be read
// or decoded (truncated, damaged) is moved aside as "ai-usage-unreadable-<UTC time>.json", logged,
// and the store starts empty. A file of a newer schema is kept as it is: the store starts empty,
// logs why, and writes nothing (records stay in memory, `reset` fails) while a file stands at the
// path; the same holds when a damaged file could not be moved aside.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/AIReportedUsage.h"
#include "ai/core/AIStreamRequest.h"
#include "ai/core/models/AIProvider.h"
#include "platform/Files.h"
#include "platform/async/Clock.h"
#include "platform/async/Executor.h"
#include "platform/async/Task.h"

namespace ondrel {

inline constexpr std::string_view kAIUsageDidChangeNotification = "AIUsageDidChange";
inline constexpr std::string_view kAIUsageFileName = "ai-usage.json";

struct AIUsageBucket {
  std::string day;
  AIProvider provider = AIProvider::codex;
  std::string model;
  AIPerformanceKind kind = AIPerformanceKind::request;
  std::string reasoningEffort;
  std::int64_t reportedTokens = 0;
  std::int64_t inputTokens = 0;
  std::int64_t cachedInputTokens = 0;
  std::int64_t outputTokens = 0;
  std::int64_t reasoningTokens = 0;
  std::int64_t requests = 0;
  std::int64_t requestsWithReportedUsage = 0;
  std::int64_t longestDurationMilliseconds = 0;

  std::string id() const;
  bool operator==(const AIUsageBucket&) const = default;
};

struct AIUsageModelSummary {
  std::string model;
  std::int64_t tokens = 0;
  bool operator==(const AIUsageModelSummary&) const = default;
};

struct AIUsageSnapshot {
  platform::WallTime trackingBeganAt;
  std::vector<AIUsageBucket> buckets;

  static const AIUsageSnapshot& empty();
  std::vector<AIUsageBucket> bucketsFor(std::optional<AIProvider> provider) const;
  // Per-model totals above 0, largest first, ties by display name.
  std::vector<AIUsageModelSummary> modelSummaries(std::optional<AIProvider> provider) const;
  std::pair<std::vector<AIUsageModelSummary>, std::int64_t> topModelSummaries(
      std::optional<AIProvider> provider, std::size_t count) const;
  bool operator==(const AIUsageSnapshot&) const = default;
};

// Why the store started empty although a file stood at its path; the pane tells the user.
enum class AIUsageLoadIssue {
  unreadableMovedAside,  // damaged; kept under the "ai-usage-unreadable-…" name
  unreadableKept,        // damaged and could not be moved; nothing is written over it
  newerSchemaKept,       // written by a newer version; nothing is written over it
  saveFailed,            // the latest save failed (a full disk); kept in memory, saved next time
};

class AIUsageStore : public std::enable_shared_from_this<AIUsageStore> {
 public:
  struct Archive {
    int schemaVersion = 1;
    platform::WallTime trackingBeganAt;
    std::vector<AIUsageBucket> buckets;
    std::vector<std::string> seenResponseIDs;
    bool operator==(const Archive&) const = default;
  };

  // `fileURL` defaults to <Application Support>/Ondrel/ai-usage.json; `timeZoneID` "" follows the
  // user's current time zone. Loads at once; never fails.
  static std::shared_ptr<AIUsageStore> make(std::optional<std::filesystem::path> fileURL,
                                            std::string timeZoneID, platform::WallTime now);
  static std::shared_ptr<AIUsageStore> shared();

  AIUsageStore(const AIUsageStore&) = delete;
  AIUsageStore& operator=(const AIUsageStore&) = delete;

  platform::Task<AIUsageSnapshot> snapshot();
  platform::Task<void> record(AIProvider provider, std::string model, AIPerformanceKind kind,
                              std::string reasoningEffort, std::vector<AIReportedUsage> usages,
                              platform::Duration duration, platform::WallTime date);
  platform::Task<std::expected<void, platform::FileError>> reset(platform::WallTime now);
  // The problem the file at the path had when the store loaded, until the store next writes it.
  platform::Task<std::optional<AIUsageLoadIssue>> loadIssue();

  const std::filesystem::path& fileURL() const { return fileURL_; }

  // "yyyy-MM-dd" of `date` in the Gregorian calendar in that time zone.
  static std::string dayString(platform::WallTime date, const std::string& timeZoneID);

  static constexpr std::size_t kMaximumSeenResponseIDs = 2000;

 private:
  AIUsageStore(std::filesystem::path fileURL, std::string timeZoneID, platform::WallTime now);
  void load(platform::WallTime now);
  std::expected<void, platform::FileError> save(const Archive& archive);

  const std::filesystem::path fileURL_;
  const std::string timeZoneID_;
  std::shared_ptr<platform::SerialExecutor> executor_;
  Archive archive_;  // touched only on executor_
  // Set when the file at the path must not be replaced (a newer schema, or damage that could not
  // be moved aside); cleared once no file stands there. Touched only on executor_.
  bool writesHeldBack_ = false;
  std::optional<AIUsageLoadIssue> loadIssue_;  // touched only on executor_
};

}  // namespace ondrel
