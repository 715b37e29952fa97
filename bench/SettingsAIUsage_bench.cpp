// The Usage pane's figures and heat map over a year of usage: one bucket per day for each of 20
// models of 10 providers (73,000 buckets), everything the pane computes for one drawing.
#include <benchmark/benchmark.h>

#include <chrono>

#include "settings/SettingsAIUsageFigures.h"
#include "settings/SettingsAIUsageHeatmap.h"

namespace ondrel {
namespace {

using namespace std::chrono;

// Builds a fixed year of usage and times one full computation of the pane's figures over it. The
// snapshot is made once, before the timed loop. Each pass then derives the totals first, since the
// streak, share, reasoning and longest-response figures read them, and the heat map weeks before
// the month markers and visible totals that are taken from them.
AIUsageSnapshot yearOfUsage(platform::WallTime now) {
  AIUsageSnapshot snapshot;
  snapshot.trackingBeganAt = now - days(365);
  for (int d = 0; d < 365; ++d) {
    const auto date = now - days(d);
    // One key serves all 200 buckets of a day. It is made in UTC, the zone the benchmark's
    // calendar also uses, so both split days at the same midnight.
    const std::string key = AIUsageStore::dayString(date, "UTC");
    for (int p = 0; p < 10; ++p) {
      for (int m = 0; m < 20; ++m) {
        AIUsageBucket bucket;
        bucket.day = key;
        bucket.provider = kAllAIProviders[static_cast<std::size_t>(p)];
        bucket.model = "model-" + std::to_string(p) + "-" + std::to_string(m);
        bucket.kind = m % 3 == 0 ? AIPerformanceKind::inlineEdit : AIPerformanceKind::chat;
        bucket.reasoningEffort = m % 2 == 0 ? "high" : "";
        // Varies by day, provider and model: from 100 for the first model today to 100 + 364 * 7 +
        // 9 * 13 + 19 = 2784 for the last model on the oldest day.
        bucket.reportedTokens = 100 + d * 7 + p * 13 + m;
        bucket.requests = 1 + m % 4;
        bucket.longestDurationMilliseconds = 1000 + m * 100;
        snapshot.buckets.push_back(std::move(bucket));
      }
    }
  }
  return snapshot;
}

void BM_UsagePaneFiguresAndHeatmap(benchmark::State& state) {
  // A fixed noon instead of the real clock keeps the day keys, and so the work measured, the same
  // on every run.
  const auto now = platform::WallTime(sys_days(2026y / 3 / 11) + hours(12));
  const AIUsageSnapshot snapshot = yearOfUsage(now);
  const UsageCalendar calendar{now, "UTC", "en_US", std::nullopt};
  for (auto _ : state) {
    // "All Providers": the pane reads the snapshot's own buckets.
    const auto& buckets = snapshot.buckets;
    const UsageTotals totals = usageTotals(buckets);
    benchmark::DoNotOptimize(availableUsageProviders(snapshot));
    benchmark::DoNotOptimize(usageCurrentStreak(totals.activeDays, calendar));
    benchmark::DoNotOptimize(usageLongestStreak(totals.activeDays));
    benchmark::DoNotOptimize(usageTopModelRows(snapshot, std::nullopt, calendar.localeID));
    benchmark::DoNotOptimize(usageMostUsedProviderText(snapshot, std::nullopt));
    benchmark::DoNotOptimize(usageMostUsedReasoningText(totals));
    benchmark::DoNotOptimize(usageAssistantInlineShareText(totals));
    benchmark::DoNotOptimize(usageLongestResponseText(totals, calendar.localeID));
    benchmark::DoNotOptimize(usageTrackingSinceText(snapshot, calendar));
    const auto weeks = usageHeatmapWeeks(buckets, calendar);
    benchmark::DoNotOptimize(usageHeatmapMonthMarkers(weeks, calendar));
    benchmark::DoNotOptimize(usageHeatmapVisibleTotals(weeks));
  }
  state.counters["buckets"] = static_cast<double>(snapshot.buckets.size());
}
BENCHMARK(BM_UsagePaneFiguresAndHeatmap)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondrel
