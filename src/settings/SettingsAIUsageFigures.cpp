/*
 * Turns recorded usage buckets into the numbers, rows and short texts of the usage pane.
 * usageTotals folds the buckets into one UsageTotals in a single pass, and several figures read
 * from that or run the pass again through a bucket overload. The streak functions work on the set
 * of active day keys it collects, with UsageDayCalendar deciding which day is today. Numbers and
 * durations go through ICU in the requested locale. Texts whose figure can't be formed return
 * kUsageMissingFigure, while a plain number that ICU can't format falls back to its digits.
 */
#include "settings/SettingsAIUsageFigures.h"

#include <unicode/datefmt.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numberformatter.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <unordered_map>

#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/ReasoningEffort.h"
#include "platform/Localization.h"
#include "settings/SettingsAIUsageCalendar.h"

namespace ondrel {

UsageCalendar UsageCalendar::current(platform::WallTime now) { return {now, "", "", std::nullopt}; }

std::vector<AIProvider> availableUsageProviders(const AIUsageSnapshot& snapshot) {
  // Indexed by the enum's numeric value, so the values of AIProvider must stay within 0 to
  // kAllAIProviders.size() - 1, or the write below runs past the array.
  std::array<bool, kAllAIProviders.size()> seen{};
  for (const auto& bucket : snapshot.buckets)
    seen[static_cast<std::size_t>(bucket.provider)] = true;
  // Names are looked up once per provider here, not on each comparison of the sort. Equal names
  // keep the order of kAllAIProviders, because the sort is stable.
  std::vector<std::pair<std::string, AIProvider>> named;
  for (AIProvider provider : kAllAIProviders) {
    if (seen[static_cast<std::size_t>(provider)])
      named.emplace_back(displayName(provider), provider);
  }
  // std::string compares bytes, which for UTF-8 is code-point order.
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<AIProvider> providers;
  for (const auto& entry : named) providers.push_back(entry.second);
  return providers;
}

// Sums every figure in one loop. Grouped buckets only save lookups: a day that turns up again
// later finds its old entry in perDay, so the sums are right in any order.
UsageTotals usageTotals(const std::vector<AIUsageBucket>& buckets) {
  UsageTotals totals;
  // The keys are views into the buckets' own strings, so neither map may outlive this call. What
  // goes into the result is copied into std::string.
  std::unordered_map<std::string_view, std::int64_t> perDay, perEffort;
  // Buckets come grouped by day: the last day's sum is usually the one to add to.
  std::int64_t* dayTokens = nullptr;
  std::string_view lastDay;
  const std::string* lastActive = nullptr;
  for (const auto& bucket : buckets) {
    totals.totalTokens += bucket.reportedTokens;
    // The null test matters for the first bucket: lastDay starts out empty, so a bucket with an
    // empty day would otherwise match it and write through a null pointer. The pointer stays good
    // while further days are added, since rehashing an unordered_map doesn't move its elements.
    if (!dayTokens || bucket.day != lastDay) {
      lastDay = bucket.day;
      dayTokens = &perDay[lastDay];
    }
    *dayTokens += bucket.reportedTokens;
    // Repeated buckets of one day skip the set insertion. The kept pointer refers to a set
    // element, which later insertions leave in place.
    if (bucket.requests > 0 && !(lastActive && *lastActive == bucket.day)) {
      lastActive = &*totals.activeDays.insert(bucket.day).first;
    }
    // Counted under the text as stored, so " High " and "High" are separate entries, and requests
    // without an effort compete under the empty text.
    perEffort[bucket.reasoningEffort] += bucket.requests;
    if (bucket.kind == AIPerformanceKind::chat) totals.chatRequests += bucket.requests;
    if (bucket.kind == AIPerformanceKind::inlineEdit) totals.inlineRequests += bucket.requests;
    totals.longestDurationMilliseconds =
        std::max(totals.longestDurationMilliseconds, bucket.longestDurationMilliseconds);
  }
  // Needs the finished day sums: buckets of 100 and 50 on one day and 120 on the next give 150,
  // not 120.
  for (const auto& [day, tokens] : perDay) {
    totals.busiestDayTokens = std::max(totals.busiestDayTokens, tokens);
  }
  auto most = std::max_element(perEffort.begin(), perEffort.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  if (most != perEffort.end()) totals.mostUsedReasoningEffort = std::string(most->first);
  return totals;
}

std::int64_t usageTotalTokens(const std::vector<AIUsageBucket>& buckets) {
  std::int64_t total = 0;
  for (const auto& bucket : buckets) total += bucket.reportedTokens;
  return total;
}

std::int64_t usageBusiestDayTokens(const std::vector<AIUsageBucket>& buckets) {
  return usageTotals(buckets).busiestDayTokens;
}

std::set<std::string> usageActiveDays(const std::vector<AIUsageBucket>& buckets) {
  return usageTotals(buckets).activeDays;
}

// Finds the day to start from, then walks back until a key is missing. With the 6th, 8th, 9th and
// 10th active and today the 10th, it counts 10, 9 and 8, stops at the missing 7th and returns 3. A
// calendar that isn't valid gives 0.
int usageCurrentStreak(const std::set<std::string>& activeDays, const UsageCalendar& calendar) {
  UsageDayCalendar days(calendar);
  if (!days.isValid()) return 0;
  auto day = days.startOfDay(calendar.now);
  if (!day) return 0;
  // An inactive today doesn't end the streak yet; counting then starts at yesterday. If that step
  // fails, day remains today and the next check returns 0.
  if (!activeDays.contains(days.dayKey(*day))) {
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

// Works on dates alone, so it needs no calendar or time zone. Keys that don't parse are dropped
// before the runs are counted.
int usageLongestStreak(const std::set<std::string>& activeDays) {
  // The set is ordered as text, which is chronological order for "yyyy-MM-dd" keys.
  std::vector<std::chrono::sys_days> parsed;
  for (const auto& key : activeDays) {
    if (auto day = parseUsageDayKey(key)) parsed.push_back(*day);
  }
  // Keys that are no readable day make no streak at all.
  if (parsed.empty()) return 0;
  // A single readable day is already a run of 1. For the 1st, 2nd, 3rd, 5th and 6th the run goes
  // 1, 2, 3, falls back to 1 at the gap and ends at 2, so the result is 3.
  int longest = 1, run = 1;
  for (std::size_t i = 1; i < parsed.size(); ++i) {
    // The difference is in whole days, so 31 December and 1 January are neighbours like any other
    // pair.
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
  // Formatting and converting to text can each fail, so the status is tested again after this line
  // before the text is used.
  if (U_SUCCESS(status)) text = formatted.toString(status).toUTF8String(text);
  return U_SUCCESS(status) ? text : std::to_string(value);
}

}  // namespace

// The explicit precision replaces the rounding of compact notation, which would drop the fraction
// from two digits on: 12345 reads 12.3K instead of 12K.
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
  // The clamp comes before the cast because a negative count would turn into a huge unsigned one.
  return platform::localizedCount(static_cast<std::size_t>(std::max(days, 0)), "%lld day",
                                  "%lld days");
}

// Rounds the percentage to the nearest whole number: 2 of 3 tokens is 66.7 and reads 67%. The
// product is formed in double, so large counts can't overflow when multiplied by 100.
std::string usageModelShareText(std::int64_t tokens, std::int64_t totalTokens,
                                const std::string& localeID) {
  if (totalTokens < 1) return std::string(kUsageMissingFigure);
  const auto percent = static_cast<std::int64_t>(
      std::llround(static_cast<double>(tokens) * 100.0 / static_cast<double>(totalTokens)));
  return formattedUsageTokenCount(tokens, localeID) + " \u00B7 " + std::to_string(percent) + "%";
}

std::vector<UsageModelRow> usageTopModelRows(const AIUsageSnapshot& snapshot,
                                             std::optional<AIProvider> provider,
                                             const std::string& localeID) {
  // Uses the same provider filter as the summaries below, so shares relate to the chosen
  // provider's tokens and not to the whole snapshot.
  std::int64_t total = 0;
  for (const auto& bucket : snapshot.buckets) {
    if (!provider || bucket.provider == *provider) total += bucket.reportedTokens;
  }
  auto row = [&](std::string title, std::int64_t tokens, bool leader) {
    // The divisor is at least 1, which avoids a division by zero when no tokens were reported, and
    // the cap keeps the bar within its full width.
    const double fraction = std::min(
        1.0, static_cast<double>(tokens) / static_cast<double>(std::max<std::int64_t>(total, 1)));
    return UsageModelRow{std::move(title), tokens, fraction,
                         usageModelShareText(tokens, total, localeID), leader};
  };
  auto [models, remaining] = snapshot.topModelSummaries(provider, 5);
  std::vector<UsageModelRow> rows;
  for (const auto& summary : models) {
    // rows.empty() is evaluated before the row is added, so only the first one becomes the leader.
    rows.push_back(row(modelDisplayName(summary.model), summary.tokens, rows.empty()));
  }
  if (remaining >= 1) rows.push_back(row(platform::localized("Others"), remaining, false));
  return rows;
}

std::string usageMostUsedProviderText(const AIUsageSnapshot& snapshot,
                                      std::optional<AIProvider> provider) {
  if (provider) return displayName(*provider);
  if (snapshot.buckets.empty()) return std::string(kUsageMissingFigure);
  // An empty optional means no bucket at all, which differs from a sum of 0: a provider that made
  // requests without reporting tokens can still be named.
  std::array<std::optional<std::int64_t>, kAllAIProviders.size()> perProvider{};
  for (const auto& bucket : snapshot.buckets) {
    auto& sum = perProvider[static_cast<std::size_t>(bucket.provider)];
    sum = sum.value_or(0) + bucket.reportedTokens;
  }
  std::optional<AIProvider> best;
  std::int64_t most = 0;
  for (AIProvider candidate : kAllAIProviders) {
    const auto& sum = perProvider[static_cast<std::size_t>(candidate)];
    // The strict comparison leaves a tie with the provider that comes first in kAllAIProviders.
    if (sum && (!best || *sum > most)) {
      best = candidate;
      most = *sum;
    }
  }
  return displayName(*best);
}

std::string usageMostUsedReasoningText(const UsageTotals& totals) {
  // Requests without an effort being the most frequent also read as none.
  if (totals.mostUsedReasoningEffort.empty()) return std::string(kUsageMissingFigure);
  // Known efforts show their display name, so a stored " High " reads "High"; other text, such as
  // "turbo", is shown as stored.
  if (auto effort = parseReasoningEffortText(totals.mostUsedReasoningEffort)) {
    return displayName(*effort);
  }
  return totals.mostUsedReasoningEffort;
}

// Chat and inline requests alone make up the total. Integer division truncates both shares: 15 and
// 2 of 17 give 88% and 11%.
std::string usageAssistantInlineShareText(const UsageTotals& totals) {
  const std::int64_t total = totals.chatRequests + totals.inlineRequests;
  if (total < 1) return std::string(kUsageMissingFigure);
  return std::to_string(totals.chatRequests * 100 / total) + "% / " +
         std::to_string(totals.inlineRequests * 100 / total) + "%";
}

std::string usageLongestResponseText(const UsageTotals& totals, const std::string& localeID) {
  const std::int64_t longest = totals.longestDurationMilliseconds;
  if (longest <= 0) return std::string(kUsageMissingFigure);
  UErrorCode status = U_ZERO_ERROR;
  icu::MeasureFormat format(usageLocale(localeID), UMEASFMT_WIDTH_NARROW, status);
  if (U_FAILURE(status)) return std::string(kUsageMissingFigure);
  // Rounds to the nearest second: 42499 ms gives 42 and 42500 ms gives 43.
  const std::int64_t seconds = (longest + 500) / 1000;
  icu::UnicodeString text;
  icu::FieldPosition position;
  if (longest >= 60000) {
    // Each Measure takes ownership of the unit created for it. Failures collect in status and are
    // checked once after formatting. 65000 ms is 65 seconds, split into 1 minute and 5 seconds.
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

// This and the next two overloads each run usageTotals over all buckets, so a caller that shows
// several figures does better to keep one UsageTotals and pass it on.
std::string usageMostUsedReasoningText(const std::vector<AIUsageBucket>& buckets) {
  return usageMostUsedReasoningText(usageTotals(buckets));
}
std::string usageAssistantInlineShareText(const std::vector<AIUsageBucket>& buckets) {
  return usageAssistantInlineShareText(usageTotals(buckets));
}
std::string usageLongestResponseText(const std::vector<AIUsageBucket>& buckets,
                                     const std::string& localeID) {
  return usageLongestResponseText(usageTotals(buckets), localeID);
}

std::string usageTrackingSinceText(const AIUsageSnapshot& snapshot, const UsageCalendar& calendar) {
  UsageDayCalendar days(calendar);
  return platform::localizedFormat(
      "settings.usage.trackingSince", "Tracking since %@.",
      {days.formatDate(snapshot.trackingBeganAt, UsageDateStyle::abbreviated)});
}

}  // namespace ondrel
