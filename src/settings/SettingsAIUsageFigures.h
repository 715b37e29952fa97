#pragma once
// The figures and texts of the usage pane: totals, the busiest day, day streaks, the provider
// filter's choices, the top-model rows and the four activity insights, with the number, day-count,
// percentage, duration and date formats they use.
//
// Pure functions of a snapshot (or its filtered buckets) and a `UsageCalendar`: they hold no
// state, change nothing and are computed afresh on every drawing. The calendar carries the "now",
// time zone, locale and first weekday, so tests fix all four. Safe from any thread.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ai/core/AIUsageStore.h"
#include "platform/async/Clock.h"

namespace ondrel {

// The user's calendar as the usage figures read it.
struct UsageCalendar {
  platform::WallTime now;
  std::string timeZoneID;  // "" follows the host's time zone
  std::string localeID;    // "" follows the default locale
  // 1 (Sunday) to 7 (Saturday); none takes the locale's first weekday.
  std::optional<int> firstWeekday;

  // The current time, zone and locale of this machine.
  static UsageCalendar current(platform::WallTime now);
};

// The em dash that stands for a missing figure.
inline constexpr std::string_view kUsageMissingFigure = "\u2014";

// One pass over the filtered buckets: what the figures are made of.
struct UsageTotals {
  std::int64_t totalTokens = 0;
  std::int64_t busiestDayTokens = 0;  // the largest per-day token sum
  // Day keys of buckets with at least one request (whether or not tokens were reported).
  std::set<std::string> activeDays;
  std::int64_t chatRequests = 0;
  std::int64_t inlineRequests = 0;
  std::int64_t longestDurationMilliseconds = 0;
  std::string mostUsedReasoningEffort;  // as stored, by requests; "" for none
};
UsageTotals usageTotals(const std::vector<AIUsageBucket>& buckets);

// Every provider of the whole snapshot once, by display name (code-point order).
std::vector<AIProvider> availableUsageProviders(const AIUsageSnapshot& snapshot);
std::int64_t usageTotalTokens(const std::vector<AIUsageBucket>& buckets);
// The largest per-day token sum; 0 without buckets.
std::int64_t usageBusiestDayTokens(const std::vector<AIUsageBucket>& buckets);
// Day keys of buckets with at least one request (whether or not tokens were reported).
std::set<std::string> usageActiveDays(const std::vector<AIUsageBucket>& buckets);
// Consecutive active days back from today, or from yesterday while today has no usage yet.
int usageCurrentStreak(const std::set<std::string>& activeDays, const UsageCalendar& calendar);
// The longest run of consecutive active days; 0 when no key is a readable day.
int usageLongestStreak(const std::set<std::string>& activeDays);

// Compact notation of the locale with at most one fraction digit: 950, 1.2K, 3.4M.
std::string formattedUsageTokenCount(std::int64_t tokens, const std::string& localeID = "");
// The count with the locale's grouping separators: 12,345.
std::string formattedUsageInteger(std::int64_t value, const std::string& localeID = "");
std::string usageDayCountText(int days);
// "1.2K · 40%", or the em dash while the total is below 1.
std::string usageModelShareText(std::int64_t tokens, std::int64_t totalTokens,
                                const std::string& localeID = "");

struct UsageModelRow {
  std::string title;
  std::int64_t tokens = 0;
  double fraction = 0;  // of the bar, 0 to 1
  std::string shareText;
  bool isLeader = false;  // the first row: full opacity
  bool operator==(const UsageModelRow&) const = default;
};
// Up to five models with tokens, most first, then "Others" when further models used tokens.
std::vector<UsageModelRow> usageTopModelRows(const AIUsageSnapshot& snapshot,
                                             std::optional<AIProvider> provider,
                                             const std::string& localeID = "");

std::string usageMostUsedProviderText(const AIUsageSnapshot& snapshot,
                                      std::optional<AIProvider> provider);
std::string usageMostUsedReasoningText(const UsageTotals& totals);
std::string usageAssistantInlineShareText(const UsageTotals& totals);
std::string usageLongestResponseText(const UsageTotals& totals, const std::string& localeID = "");
// The same from the buckets (one pass each).
std::string usageMostUsedReasoningText(const std::vector<AIUsageBucket>& buckets);
std::string usageAssistantInlineShareText(const std::vector<AIUsageBucket>& buckets);
// "1m 5s" from a minute on, "42s" below; the em dash without a positive duration.
std::string usageLongestResponseText(const std::vector<AIUsageBucket>& buckets,
                                     const std::string& localeID = "");
std::string usageTrackingSinceText(const AIUsageSnapshot& snapshot, const UsageCalendar& calendar);

}  // namespace ondrel
