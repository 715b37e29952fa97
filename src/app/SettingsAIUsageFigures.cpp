/*
 * Reduces recorded AI usage buckets to the totals, streaks, model rows and short texts that a
 * usage screen shows. Functions given a bucket list count whatever they are handed, so any
 * narrowing to one provider happens before the call; those given a snapshot with an optional
 * provider do the narrowing themselves. The streak functions work on day keys such as
 * usageActiveDays collects. Token counts and integers pass through one ICU helper that falls back
 * to plain digits, and several texts return kUsageMissingFigure when there is nothing to report.
 */
#include "app/SettingsAIUsageFigures.h"

#include <unicode/datefmt.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numberformatter.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <unordered_map>

#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/ReasoningEffort.h"
#include "app/SettingsAIUsageCalendar.h"
#include "platform/Localization.h"

namespace ondrel {

UsageCalendar UsageCalendar::current(platform::WallTime now) { return {now, "", "", std::nullopt}; }

// The set drops duplicates and is walked in enum order, which gives the stable sort a fixed start:
// two providers with equal display names come out the same way each time.
std::vector<AIProvider> availableUsageProviders(const AIUsageSnapshot& snapshot) {
  std::set<AIProvider> seen;
  for (const auto& bucket : snapshot.buckets) seen.insert(bucket.provider);
  std::vector<std::pair<std::string, AIProvider>> named;
  for (AIProvider provider : seen) named.emplace_back(displayName(provider), provider);
  // std::string compares bytes, which for UTF-8 is code-point order.
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<AIProvider> providers;
  for (const auto& entry : named) providers.push_back(entry.second);
  return providers;
}

std::int64_t usageTotalTokens(const std::vector<AIUsageBucket>& buckets) {
  std::int64_t total = 0;
  for (const auto& bucket : buckets) total += bucket.reportedTokens;
  return total;
}

// Buckets of one day are summed before days are compared, because a day can be spread over
// several: 300 and 500 on one day beat a single 700 on another, giving 800.
std::int64_t usageBusiestDayTokens(const std::vector<AIUsageBucket>& buckets) {
  std::unordered_map<std::string, std::int64_t> perDay;
  for (const auto& bucket : buckets) perDay[bucket.day] += bucket.reportedTokens;
  std::int64_t busiest = 0;
  for (const auto& [day, tokens] : perDay) busiest = std::max(busiest, tokens);
  return busiest;
}

std::set<std::string> usageActiveDays(const std::vector<AIUsageBucket>& buckets) {
  std::set<std::string> days;
  for (const auto& bucket : buckets) {
    // A day counts by requests, not tokens, so a bucket with tokens but no requests does not make
    // its day active.
    if (bucket.requests > 0) days.insert(bucket.day);
  }
  return days;
}

// Walks back from today until a day is missing from the set. A today without activity does not
// break the streak: with the 1st and 2nd active and now on the 3rd, counting starts at the 2nd and
// gives 2.
int usageCurrentStreak(const std::set<std::string>& activeDays, const UsageCalendar& calendar) {
  UsageDayCalendar days(calendar);
  if (!days.isValid()) return 0;
  auto day = days.startOfDay(calendar.now);
  if (!day) return 0;
  if (!activeDays.contains(days.dayKey(*day))) {
    // If yesterday cannot be computed, day stays on the inactive today and the next check returns
    // 0.
    if (auto yesterday = days.addingDays(*day, -1)) day = yesterday;
  }
  if (!activeDays.contains(days.dayKey(*day))) return 0;
  int streak = 1;
  while (true) {
    auto previous = days.addingDays(*day, -1);
    if (!previous || !activeDays.contains(days.dayKey(*previous))) break;
    day = previous;
    ++streak;
  }
  return streak;
}

// Keys are parsed so that neighbours compare as calendar days, not as text: the last of April and
// the first of May differ by 1 and extend a run. Days 1, 2, 4, 5 and 6 form runs of 2 and 3, so
// the result is 3.
int usageLongestStreak(const std::set<std::string>& activeDays) {
  // The set is ordered as text, which is chronological order for "yyyy-MM-dd" keys.
  std::vector<std::chrono::sys_days> parsed;
  for (const auto& key : activeDays) {
    if (auto day = parseUsageDayKey(key)) parsed.push_back(*day);
  }
  // Keys that are no readable day make no streak at all.
  if (parsed.empty()) return 0;
  // Both start at 1 because one readable day is already a streak; longest changes only when a run
  // grows.
  int longest = 1, run = 1;
  for (std::size_t i = 1; i < parsed.size(); ++i) {
    if ((parsed[i] - parsed[i - 1]).count() == 1) {
      longest = std::max(longest, ++run);
    } else {
      run = 1;
    }
  }
  return longest;
}

namespace {

icu::Locale usageLocale(const std::string& localeID) {
  return localeID.empty() ? icu::Locale::getDefault() : icu::Locale(localeID.c_str());
}

std::string formatNumber(const icu::number::LocalizedNumberFormatter& formatter,
                         std::int64_t value) {
  UErrorCode status = U_ZERO_ERROR;
  auto formatted = formatter.formatInt(value, status);
  std::string text;
  // toString can fail even after formatInt succeeded, so the status is tested again before the
  // text is trusted over plain digits.
  if (U_SUCCESS(status)) text = formatted.toString(status).toUTF8String(text);
  return U_SUCCESS(status) ? text : std::to_string(value);
}

}  // namespace

// Compact notation with at most one fraction digit: in English 12,345 becomes 12.3K and 2,000
// becomes 2K.
std::string formattedUsageTokenCount(std::int64_t tokens, const std::string& localeID) {
  namespace nf = icu::number;
  return formatNumber(nf::NumberFormatter::withLocale(usageLocale(localeID))
                          .notation(nf::Notation::compactShort())
                          .precision(nf::Precision::maxFraction(1)),
                      tokens);
}

std::string formattedUsageInteger(std::int64_t value, const std::string& localeID) {
  return formatNumber(icu::number::NumberFormatter::withLocale(usageLocale(localeID)), value);
}

std::string usageDayCountText(int days) {
  return platform::localizedFormat("%lld days", {std::to_string(days)});
}

std::string usageModelShareText(std::int64_t tokens, std::int64_t totalTokens,
                                const std::string& localeID) {
  if (totalTokens < 1) return std::string(kUsageMissingFigure);
  // Multiplying as double keeps a large token count from overflowing at the times-100 step. Shares
  // round separately, halves away from zero: 1 of 8 is 12.5 and shows 13%, and three equal models
  // show 33% each, 99 in all.
  const auto percent = static_cast<std::int64_t>(
      std::llround(static_cast<double>(tokens) * 100.0 / static_cast<double>(totalTokens)));
  return formattedUsageTokenCount(tokens, localeID) + " \u00B7 " + std::to_string(percent) + "%";
}

std::vector<UsageModelRow> usageTopModelRows(const AIUsageSnapshot& snapshot,
                                             std::optional<AIProvider> provider,
                                             const std::string& localeID) {
  // One total serves as denominator for each row, Others included, so a share is of all the tokens
  // counted and not of the listed models: 50 of 200 gives a fraction of 0.25 and 25%.
  const std::int64_t total = usageTotalTokens(snapshot.bucketsFor(provider));
  auto row = [&](std::string title, std::int64_t tokens, bool leader) {
    // The floor of 1 avoids dividing by zero, and the cap holds the fraction at 1 should a row
    // exceed the total.
    const double fraction = std::min(
        1.0, static_cast<double>(tokens) / static_cast<double>(std::max<std::int64_t>(total, 1)));
    return UsageModelRow{std::move(title), tokens, fraction,
                         usageModelShareText(tokens, total, localeID), leader};
  };
  auto [models, remaining] = snapshot.topModelSummaries(provider, 5);
  std::vector<UsageModelRow> rows;
  for (const auto& summary : models) {
    // rows.empty() is evaluated before the push, so only the first summary becomes the leader.
    rows.push_back(row(modelDisplayName(summary.model), summary.tokens, rows.empty()));
  }
  if (remaining >= 1) rows.push_back(row(platform::localized("Others"), remaining, false));
  return rows;
}

std::string usageMostUsedProviderText(const AIUsageSnapshot& snapshot,
                                      std::optional<AIProvider> provider) {
  if (provider) return displayName(*provider);
  std::map<AIProvider, std::int64_t> perProvider;
  for (const auto& bucket : snapshot.buckets) perProvider[bucket.provider] += bucket.reportedTokens;
  if (perProvider.empty()) return std::string(kUsageMissingFigure);
  // On a tie max_element keeps the first entry, which in this map is the lower enum value.
  auto best = std::max_element(perProvider.begin(), perProvider.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  return displayName(best->first);
}

// Ranks by requests, not tokens. Buckets without an effort compete under the empty key and can
// win: 5 of them against 3 for "high" give the missing figure. The empty key sorts first, so it
// also wins a tie.
std::string usageMostUsedReasoningText(const std::vector<AIUsageBucket>& buckets) {
  std::map<std::string, std::int64_t> perEffort;
  for (const auto& bucket : buckets) perEffort[bucket.reasoningEffort] += bucket.requests;
  if (perEffort.empty()) return std::string(kUsageMissingFigure);
  auto best = std::max_element(perEffort.begin(), perEffort.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  if (best->first.empty()) return std::string(kUsageMissingFigure);
  if (auto effort = parseReasoningEffortText(best->first)) return displayName(*effort);
  return best->first;
}

std::string usageAssistantInlineShareText(const std::vector<AIUsageBucket>& buckets) {
  std::int64_t chat = 0, inlineRequests = 0;
  for (const auto& bucket : buckets) {
    if (bucket.kind == AIPerformanceKind::chat) chat += bucket.requests;
    if (bucket.kind == AIPerformanceKind::inlineEdit) inlineRequests += bucket.requests;
  }
  // Other kinds of bucket stay out of the total. 3 chat requests and 1 inline edit give 75% / 25%;
  // integer division drops fractions, so 1 and 2 give 33% / 66%.
  const std::int64_t total = chat + inlineRequests;
  if (total < 1) return std::string(kUsageMissingFigure);
  return std::to_string(chat * 100 / total) + "% / " +
         std::to_string(inlineRequests * 100 / total) + "%";
}

std::string usageLongestResponseText(const std::vector<AIUsageBucket>& buckets,
                                     const std::string& localeID) {
  std::int64_t longest = 0;
  for (const auto& bucket : buckets)
    longest = std::max(longest, bucket.longestDurationMilliseconds);
  if (longest <= 0) return std::string(kUsageMissingFigure);
  UErrorCode status = U_ZERO_ERROR;
  icu::MeasureFormat format(usageLocale(localeID), UMEASFMT_WIDTH_NARROW, status);
  if (U_FAILURE(status)) return std::string(kUsageMissingFigure);
  // Adding 500 rounds to the nearest second: 83,400 ms becomes 83, which is split below into 1
  // minute and 23 seconds.
  const std::int64_t seconds = (longest + 500) / 1000;
  icu::UnicodeString text;
  icu::FieldPosition position;
  if (longest >= 60000) {
    // Measure takes ownership of the unit pointers. ICU calls do nothing once status holds a
    // failure, so one check after both branches covers the units and the formatting.
    icu::Measure parts[] = {icu::Measure(static_cast<double>(seconds / 60),
                                         icu::MeasureUnit::createMinute(status), status),
                            icu::Measure(static_cast<double>(seconds % 60),
                                         icu::MeasureUnit::createSecond(status), status)};
    format.formatMeasures(parts, 2, text, position, status);
  } else {
    icu::Measure part(static_cast<double>(seconds), icu::MeasureUnit::createSecond(status), status);
    format.formatMeasures(&part, 1, text, position, status);
  }
  if (U_FAILURE(status)) return std::string(kUsageMissingFigure);
  std::string shown;
  return text.toUTF8String(shown);
}

std::string usageTrackingSinceText(const AIUsageSnapshot& snapshot, const UsageCalendar& calendar) {
  UsageDayCalendar days(calendar);
  return usageLocalizedFormat(
      "settings.usage.trackingSince", "Tracking since %@.",
      {days.formatDate(snapshot.trackingBeganAt, UsageDateStyle::abbreviated)});
}

}  // namespace ondrel
