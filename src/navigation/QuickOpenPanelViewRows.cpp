// The result list's pure helpers: section headers, date labels and the bold match of a title.
#include <map>
#include <memory>
#include <string>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "navigation/QuickOpenPanelView.h"
#include "platform/ICUDate.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"

namespace ondrel {

namespace {

using platform::toUDate;

// A matched query that trims to nothing counts as no match, so a note with only blanks there gets
// no "Top Notes" or "More Notes" header.
bool hasMatch(const QuickOpenSearchResult& result) {
  return !platform::trimmedView(result.matchedQuery).empty();
}

// Making a formatter reads the locale's patterns (milliseconds each), and every row of every
// query draws a date: each locale and skeleton's formatter is made once and kept. The list is
// drawn on the main thread; a formatter is used by one thread at a time.
icu::SimpleDateFormat* formatterFor(const char* skeleton, const icu::Locale& locale) {
  // Each thread has a map of its own, so no lock is needed. Entries are not removed, which keeps
  // the returned raw pointers valid until the thread ends.
  thread_local std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formatters;
  const std::string key = std::string(locale.getName()) + "|" + skeleton;
  // A new key first inserts a null entry. If ICU then fails, the entry stays null and the next
  // call for that key tries again.
  auto& kept = formatters[key];
  if (!kept) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return nullptr;
    icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return nullptr;
    kept = std::move(format);
  }
  return kept.get();
}

// Gives an empty string when no formatter could be made, so callers need no error path of their
// own.
std::string formatWithSkeleton(UDate date, const char* skeleton, const icu::Locale& locale) {
  icu::SimpleDateFormat* format = formatterFor(skeleton, locale);
  if (!format) return {};
  // The zone the calendar read the day in, should the default have changed since.
  format->adoptTimeZone(icu::TimeZone::createDefault());
  icu::UnicodeString out;
  format->format(date, out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

}  // namespace

std::optional<std::string> QuickOpenPanelView::sectionTitle(
    const std::vector<QuickOpenSearchResult>& results, std::ptrdiff_t index) {
  // The index is signed so that -1 is turned away here instead of wrapping to a huge value; an
  // empty list ends here too.
  if (index < 0 || index >= static_cast<std::ptrdiff_t>(results.size())) return std::nullopt;
  const auto& result = results[index];
  const bool isFolder = result.item.asFolder() != nullptr;
  if (index == 0) {
    if (isFolder) return platform::localized("Folders");
    if (hasMatch(result)) return platform::localized("Top Notes");
    return std::nullopt;
  }
  const bool previousIsFolder = results[index - 1].item.asFolder() != nullptr;
  if (!previousIsFolder && isFolder) return platform::localized("Folders");
  // A folder run has just ended. For note, folder, note the entry at index 2 finds a note before
  // it and gets "More Notes" if it has a matched query, otherwise "Notes"; for folder, note there
  // is none before it, so it gets "Notes".
  if (previousIsFolder && !isFolder) {
    bool noteBefore = false;
    for (std::ptrdiff_t i = 0; i < index; ++i) noteBefore |= results[i].item.asNote() != nullptr;
    if (noteBefore && hasMatch(result)) return platform::localized("More Notes");
    return platform::localized("Notes");
  }
  return std::nullopt;
}

// The checks run from the narrowest span to the widest and the first that fits wins, so their
// order matters: today is also in this week and this year. An ICU failure gives an empty label.
std::string QuickOpenPanelView::dateLabel(platform::WallTime date, platform::WallTime now) {
  const icu::Locale& locale = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(locale, status));
  if (U_FAILURE(status)) return {};
  auto fields = [&](UDate at, int offsetDays) {
    // Setting the time afresh on each call keeps the one-day shift made for yesterday out of later
    // readings. ICU calls do nothing once the status has failed, so one check after all three
    // readings is enough.
    calendar->setTime(at, status);
    if (offsetDays != 0) calendar->add(UCAL_DATE, offsetDays, status);
    struct {
      int year, dayOfYear, weekYear, week;
    } day{calendar->get(UCAL_YEAR, status), calendar->get(UCAL_DAY_OF_YEAR, status),
          calendar->get(UCAL_YEAR_WOY, status), calendar->get(UCAL_WEEK_OF_YEAR, status)};
    return day;
  };
  const UDate at = toUDate(date);
  auto day = fields(at, 0);
  auto today = fields(toUDate(now), 0);
  // Going back by a calendar day, not by 24 hours, stays right across clock changes and the new
  // year: from 1 January 2025 it gives day 366 of 2024.
  auto yesterday = fields(toUDate(now), -1);
  if (U_FAILURE(status)) return {};
  if (day.year == today.year && day.dayOfYear == today.dayOfYear)
    return platform::localized("Today");
  if (day.year == yesterday.year && day.dayOfYear == yesterday.dayOfYear)
    return platform::localized("Yesterday");
  // Week numbers are compared with the week's own year, since a week can span two calendar years.
  // On 2 January 2025, 30 December 2024 falls in the same week 1 of 2025 and shows its weekday. A
  // later day of the current week does so too.
  if (day.weekYear == today.weekYear && day.week == today.week)
    return formatWithSkeleton(at, "EEEE", locale);
  if (day.year == today.year) return formatWithSkeleton(at, "Md", locale);
  return formatWithSkeleton(at, "Mdyy", locale);
}

std::vector<ui::TextRun> QuickOpenPanelView::highlightedText(const std::string& text,
                                                             const std::string& query) {
  if (query.empty()) return {ui::TextRun::plain(text)};
  // The search runs on the folded text, whose length may differ from the original; the origins map
  // each folded position back to its offset in the text.
  auto folded = unicode::foldForSearch(text, true);
  auto needle = unicode::foldForSearch(query).folded;
  std::size_t at = unicode::findFolded(folded.folded, needle);
  if (at == std::string::npos) return {ui::TextRun::plain(text)};
  std::size_t start = folded.origins[at];
  std::size_t lastFolded = at + needle.size();
  // The match ends where the next original scalar starts.
  std::size_t end = lastFolded < folded.origins.size() ? folded.origins[lastFolded] : text.size();
  // One original scalar may fold to several units, and a match can end between them. With origins
  // 0, 1, 2, 3, 3, 5 and a match on folded positions 2 and 3, the end is first 3, inside that
  // scalar; the loop moves it to 5 so the scalar is bold as a whole.
  while (end < text.size() && lastFolded < folded.origins.size() &&
         folded.origins[lastFolded] == folded.origins[lastFolded - 1]) {
    ++lastFolded;
    end = lastFolded < folded.origins.size() ? folded.origins[lastFolded] : text.size();
  }
  std::vector<ui::TextRun> runs;
  // Empty pieces are left out, so a match over the whole text gives a single bold run. Joined
  // together, the runs give back the text unchanged.
  if (start > 0) runs.push_back(ui::TextRun::plain(text.substr(0, start)));
  ui::TextRun match = ui::TextRun::plain(text.substr(start, end - start));
  match.weight = ui::FontWeight::bold;
  match.foreground = ui::Color::primary();
  runs.push_back(std::move(match));
  if (end < text.size()) runs.push_back(ui::TextRun::plain(text.substr(end)));
  return runs;
}

}  // namespace ondrel
