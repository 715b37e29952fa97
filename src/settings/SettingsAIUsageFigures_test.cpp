/*
 * Checks the usage figures and the heatmap's calculations against hand-computed values. The
 * helpers build instants, buckets and calendars with a fixed time, zone and locale, so results
 * don't depend on the machine where the text or the day would. Streaks and the heatmap are tested
 * around chosen days in 2026, the totals and rows with small bucket lists whose sums can be
 * followed by eye. No view is drawn here.
 */
#include "settings/SettingsAIUsageFigures.h"

#include <gtest/gtest.h>

#include "settings/SettingsAIUsageCalendar.h"
#include "settings/SettingsAIUsageHeatmap.h"

namespace ondrel {
namespace {

using namespace std::chrono;

// Noon UTC of a day.
platform::WallTime noon(int y, unsigned m, unsigned d) {
  // Twelve hours from either midnight, so the instant lies well inside the named day in UTC.
  return platform::WallTime(sys_days(year(y) / month(m) / day(d)) + hours(12));
}

// One chat request by default makes the day active even with 0 tokens. Fields not set here, such
// as the effort and the longest duration, keep the defaults of AIUsageBucket, and tests change
// them afterwards.
AIUsageBucket bucket(std::string dayKey, std::int64_t tokens, std::int64_t requests = 1,
                     AIProvider provider = AIProvider::openAIAPI, std::string model = "gpt-4.1") {
  AIUsageBucket b;
  b.day = std::move(dayKey);
  b.provider = provider;
  b.model = std::move(model);
  b.kind = AIPerformanceKind::chat;
  b.reportedTokens = tokens;
  b.requests = requests;
  return b;
}

UsageCalendar utc(platform::WallTime now) { return {now, "UTC", "en_US", std::nullopt}; }

// Each row runs both functions on the same days; only the current streak depends on now. With just
// the 9th active, the current streak is 1 on the 10th but 0 on the 11th, when neither today nor
// yesterday is active, while the longest stays 1.
TEST(SettingsAIUsageFigures, StreaksCountBackFromTodayOrYesterday) {
  struct Case {
    const char* name;
    std::set<std::string> days;
    platform::WallTime now;
    int current;
    int longest;
  } cases[] = {
      {"nothing", {}, noon(2026, 3, 10), 0, 0},
      {"yesterday only, today", {"2026-03-09"}, noon(2026, 3, 10), 1, 1},
      {"yesterday only, tomorrow", {"2026-03-09"}, noon(2026, 3, 11), 0, 1},
      {"three to today",
       {"2026-03-06", "2026-03-08", "2026-03-09", "2026-03-10"},
       noon(2026, 3, 10),
       3,
       3},
      {"two to yesterday", {"2026-03-06", "2026-03-08", "2026-03-09"}, noon(2026, 3, 10), 2, 2},
      {"gap in a month",
       {"2026-03-01", "2026-03-02", "2026-03-03", "2026-03-05", "2026-03-06"},
       noon(2026, 3, 6),
       2,
       3},
      {"across a year end", {"2025-12-31", "2026-01-01"}, noon(2026, 1, 1), 2, 2},
      // Keys that are no day make no streak.
      {"unreadable keys", {"yesterday", "2026-02-30"}, noon(2026, 3, 10), 0, 0},
  };
  // The row's name is printed on failure, since the line number is the same for all rows.
  for (const auto& c : cases) {
    EXPECT_EQ(usageCurrentStreak(c.days, utc(c.now)), c.current) << c.name;
    EXPECT_EQ(usageLongestStreak(c.days), c.longest) << c.name;
  }
}

TEST(SettingsAIUsageFigures, CurrentStreakFollowsTheUsersTimeZone) {
  // 23:30 UTC on 10 March is already 11 March in Tokyo and still 10 March in New York.
  const auto late = platform::WallTime(sys_days(2026y / 3 / 10) + hours(23) + minutes(30));
  const std::set<std::string> days{"2026-03-09", "2026-03-10"};
  // Today is the inactive 11th in Tokyo, so counting starts at the 10th and takes in the 9th.
  EXPECT_EQ(usageCurrentStreak(days, {late, "Asia/Tokyo", "en_US", std::nullopt}), 2);
  // With only the 9th active, Tokyo's today and yesterday are both empty, so the streak is over.
  // At the same instant New York has the 9th as yesterday and still counts 1.
  EXPECT_EQ(usageCurrentStreak({"2026-03-09"}, {late, "Asia/Tokyo", "en_US", std::nullopt}), 0);
  EXPECT_EQ(usageCurrentStreak({"2026-03-09"}, {late, "America/New_York", "en_US", std::nullopt}),
            1);
  // A run across the spring daylight-saving change keeps counting whole days.
  const auto afterChange = platform::WallTime(sys_days(2026y / 3 / 9) + hours(5));
  // The instant is 01:00 on 9 March in New York, and 8 March had only 23 hours there. Going back
  // 24 hours from midnight on the 9th would land at 23:00 on the 7th and miss the 8th, giving 2
  // instead of 3.
  EXPECT_EQ(usageCurrentStreak({"2026-03-07", "2026-03-08", "2026-03-09"},
                               {afterChange, "America/New_York", "en_US", std::nullopt}),
            3);
}

TEST(SettingsAIUsageFigures, TotalsBusiestDayAndInsights) {
  // The tokens add up to 270, with 150 on 1 March as the busiest day. The last bucket has 4
  // requests and no tokens, so it counts for activity but not for the sums.
  std::vector<AIUsageBucket> buckets{bucket("2026-03-01", 100), bucket("2026-03-01", 50),
                                     bucket("2026-03-02", 120), bucket("2026-03-03", 0, 4)};
  buckets[1].kind = AIPerformanceKind::inlineEdit;
  buckets[1].requests = 2;
  buckets[0].reasoningEffort = " High ";
  // Ten requests outweigh the 2 + 1 + 4 = 7 of the other buckets, which share the default effort,
  // so this bucket's effort is the most used.
  buckets[0].requests = 10;
  buckets[2].longestDurationMilliseconds = 65000;
  EXPECT_EQ(usageTotalTokens(buckets), 270);
  EXPECT_EQ(usageBusiestDayTokens(buckets), 150);
  // A day with requests but no tokens is active.
  EXPECT_EQ(usageActiveDays(buckets).size(), 3u);
  EXPECT_EQ(usageMostUsedReasoningText(buckets), "High");
  buckets[0].reasoningEffort = "turbo";
  EXPECT_EQ(usageMostUsedReasoningText(buckets), "turbo");
  // 15 assistant and 2 inline requests: truncated shares need not add up to 100.
  EXPECT_EQ(usageAssistantInlineShareText(buckets), "88% / 11%");
  EXPECT_EQ(usageLongestResponseText(buckets, "en_US"), "1m 5s");
  buckets[2].longestDurationMilliseconds = 42000;
  EXPECT_EQ(usageLongestResponseText(buckets, "en_US"), "42s");

  // Without buckets the totals keep their zero and empty defaults, which the texts must turn into
  // the em dash.
  const std::vector<AIUsageBucket> none;
  EXPECT_EQ(usageBusiestDayTokens(none), 0);
  EXPECT_EQ(usageMostUsedReasoningText(none), "\u2014");
  EXPECT_EQ(usageAssistantInlineShareText(none), "\u2014");
  EXPECT_EQ(usageLongestResponseText(none), "\u2014");
}

TEST(SettingsAIUsageFigures, FormatsCountsSharesAndDates) {
  EXPECT_EQ(formattedUsageTokenCount(950, "en_US"), "950");
  EXPECT_EQ(formattedUsageTokenCount(1234, "en_US"), "1.2K");
  EXPECT_EQ(formattedUsageTokenCount(12345, "en_US"), "12.3K");
  EXPECT_EQ(formattedUsageTokenCount(3400000, "en_US"), "3.4M");
  EXPECT_EQ(formattedUsageInteger(12345, "en_US"), "12,345");
  // Shares here are rounded, 33.3 down and 66.7 up, unlike the truncated assistant and inline
  // shares.
  EXPECT_EQ(usageModelShareText(1, 3, "en_US"), "1 \u00B7 33%");
  EXPECT_EQ(usageModelShareText(2, 3, "en_US"), "2 \u00B7 67%");
  EXPECT_EQ(usageModelShareText(2, 0, "en_US"), "\u2014");
  EXPECT_EQ(usageDayCountText(1), "1 day");
  EXPECT_EQ(usageDayCountText(2), "2 days");
  AIUsageSnapshot snapshot{noon(2026, 1, 5), {}};
  EXPECT_EQ(usageTrackingSinceText(snapshot, utc(noon(2026, 3, 1))), "Tracking since Jan 5, 2026.");
}

TEST(SettingsAIUsageFigures, ProvidersAndTopModels) {
  AIUsageSnapshot snapshot{noon(2026, 1, 5), {}};
  // Six models with 100 down to 95 tokens: one more than the rows allow, and no ties, so "model-5"
  // with 95 is the one left for "Others".
  for (int i = 0; i < 6; ++i) {
    snapshot.buckets.push_back(
        bucket("2026-03-01", 100 - i, 1, AIProvider::openAIAPI, "model-" + std::to_string(i)));
  }
  // 1000 tokens beat the 585 of the six models together, which makes this provider the most used
  // one.
  snapshot.buckets.push_back(bucket("2026-03-01", 1000, 1, AIProvider::deepseek, "deepseek-chat"));
  const auto providers = availableUsageProviders(snapshot);
  ASSERT_EQ(providers.size(), 2u);
  // Compares the display names themselves, so the test holds whatever the two providers are
  // called.
  EXPECT_LT(displayName(providers[0]), displayName(providers[1]));
  EXPECT_EQ(usageMostUsedProviderText(snapshot, std::nullopt), displayName(AIProvider::deepseek));
  // A chosen provider is always the one named.
  EXPECT_EQ(usageMostUsedProviderText(snapshot, AIProvider::openAIAPI),
            displayName(AIProvider::openAIAPI));

  auto rows = usageTopModelRows(snapshot, AIProvider::openAIAPI, "en_US");
  ASSERT_EQ(rows.size(), 6u);  // five models and "Others" with the sixth
  EXPECT_TRUE(rows[0].isLeader);
  EXPECT_EQ(rows.back().title, "Others");
  EXPECT_EQ(rows.back().tokens, 95);
  for (const auto& row : rows) EXPECT_LE(row.fraction, 1.0);
  // Keeps the first five models and drops both the sixth and the other provider's bucket, so
  // nothing remains for an "Others" row.
  snapshot.buckets.resize(5);
  EXPECT_EQ(usageTopModelRows(snapshot, std::nullopt, "en_US").size(), 5u);
}

TEST(SettingsAIUsageHeatmap, TwentySixWeeksEndingInTheCurrentWeek) {
  // Wednesday 11 March 2026.
  const auto now = noon(2026, 3, 11);
  // Sunday and Monday as first weekday shift every column by one day, while today and the totals
  // must stay the same.
  for (int firstWeekday : {1, 2}) {
    UsageCalendar calendar{now, "UTC", "en_US", firstWeekday};
    auto weeks =
        usageHeatmapWeeks({bucket("2026-03-11", 12345, 3), bucket("2026-03-12", 99)}, calendar);
    ASSERT_EQ(weeks.size(), 26u);
    const auto& last = weeks.back().days;
    ASSERT_EQ(last.size(), 7u);
    // The top row is the calendar's first weekday: Sunday 8 or Monday 9 March.
    EXPECT_EQ(last[0].key, firstWeekday == 1 ? "2026-03-08" : "2026-03-09");
    // Twenty-five weeks, or 175 days, before the first day of the current week.
    EXPECT_EQ(weeks.front().days[0].key, firstWeekday == 1 ? "2025-09-14" : "2025-09-15");
    const auto today =
        std::find_if(last.begin(), last.end(), [](const auto& d) { return d.key == "2026-03-11"; });
    ASSERT_NE(today, last.end());
    EXPECT_FALSE(today->isFuture);
    EXPECT_EQ(today->tokens, 12345);
    // Safe to step forward: the week ends on the 14th or 15th, so the 12th is in the same column.
    EXPECT_TRUE((today + 1)->isFuture);
    // Tomorrow's bucket has no visible square.
    EXPECT_EQ(usageHeatmapVisibleTotals(weeks), (std::pair<std::int64_t, std::int64_t>{12345, 3}));
    EXPECT_EQ(usageHeatmapTooltipText(*today, calendar), "12.3K tokens on March 11");
    auto markers = usageHeatmapMonthMarkers(weeks, calendar);
    ASSERT_FALSE(markers.empty());
    // The first column is named after its fourth day, 17 or 18 September.
    EXPECT_EQ(markers[0], (UsageHeatmapMonthMarker{0, "Sep"}));
    EXPECT_EQ(markers.back().title, "Mar");
  }
}

TEST(SettingsAIUsageHeatmap, ActivityLevelsAndGeometry) {
  // Values on both sides of each threshold show that the threshold itself belongs to the higher
  // level. No tokens means no level at all.
  const std::pair<std::int64_t, std::optional<double>> levels[] = {
      {0, std::nullopt}, {1, 0.25},     {9999, 0.25},  {10000, 0.45}, {49999, 0.45},
      {50000, 0.7},      {199999, 0.7}, {200000, 1.0}, {5000000, 1.0}};
  for (const auto& [tokens, opacity] : levels) {
    EXPECT_EQ(usageActivityOpacity(tokens), opacity) << tokens;
  }
  // At 412, 26 cells of 12 and 25 gaps of 4 fill the width exactly. The other two widths would
  // give about 3.8 and 30.8 and are held at the limits.
  EXPECT_EQ(usageHeatmapCellSize(200), 10);
  EXPECT_EQ(usageHeatmapCellSize(412), 12);
  EXPECT_EQ(usageHeatmapCellSize(900), 16);
  // The summary shows the exact grouped count, not the compact form of the tooltip, and only the
  // request part has a singular.
  EXPECT_EQ(usageActivitySummary(12345, 7, "en_US"), "12,345 total tokens across 7 requests");
  EXPECT_EQ(usageActivitySummary(5, 1, "en_US"), "5 total tokens across 1 request");
}

}  // namespace
}  // namespace ondrel
