/*
 * Answers day, week and label questions by driving one ICU calendar as a scratch object. A query
 * first moves the calendar to the given moment and then reads or changes its fields, so even const
 * methods alter shared state and nothing may rely on the time left by an earlier call. If the
 * calendar could not be built, the date queries return an empty or zero result. Key parsing stands
 * apart: it needs no calendar, time zone or locale.
 */
#include "settings/SettingsAIUsageCalendar.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdio>

#include "platform/ICUDate.h"
#include "platform/Localization.h"

namespace ondrel {

using platform::fromUDate;
using platform::toUDate;

// An empty time zone or locale identifier selects the host's zone or ICU's default locale.
// `calendar_` is assigned only at the end, so it stays null after a failure and `isValid()`
// reports that.
UsageDayCalendar::UsageDayCalendar(const UsageCalendar& calendar)
    : localeID_(calendar.localeID), timeZoneID_(calendar.timeZoneID) {
  UErrorCode status = U_ZERO_ERROR;
  // The calendar constructor adopts the zone, which is why the pointer is released to it below.
  std::unique_ptr<icu::TimeZone> zone(
      timeZoneID_.empty()
          ? icu::TimeZone::detectHostTimeZone()
          : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID_)));
  const icu::Locale locale =
      localeID_.empty() ? icu::Locale::getDefault() : icu::Locale(localeID_.c_str());
  // The store keys days in the Gregorian calendar, so the grid and the streaks count in it too.
  auto gregorian = std::make_unique<icu::GregorianCalendar>(zone.release(), locale, status);
  if (U_FAILURE(status)) return;
  // A given weekday outside 1 to 7 is ignored, and the locale's own first day stays in force.
  if (calendar.firstWeekday && *calendar.firstWeekday >= 1 && *calendar.firstWeekday <= 7) {
    gregorian->setFirstDayOfWeek(static_cast<UCalendarDaysOfWeek>(*calendar.firstWeekday));
  }
  calendar_ = std::move(gregorian);
}

UsageDayCalendar::~UsageDayCalendar() = default;

// Falls back to 1, Sunday, when there is no calendar.
int UsageDayCalendar::firstWeekday() const {
  UErrorCode status = U_ZERO_ERROR;
  return calendar_ ? static_cast<int>(calendar_->getFirstDayOfWeek(status)) : 1;
}

// The step every date query starts with; a false result means the calendar must not be read.
bool UsageDayCalendar::setTime(platform::WallTime date) const {
  if (!calendar_) return false;
  UErrorCode status = U_ZERO_ERROR;
  calendar_->setTime(toUDate(date), status);
  return U_SUCCESS(status);
}

// Clears the time fields and lets ICU resolve the moment in the calendar's zone. The calendar is
// lenient by default, so a midnight skipped by a clock change resolves to a real moment instead of
// failing.
std::optional<platform::WallTime> UsageDayCalendar::startOfDay(platform::WallTime date) const {
  if (!setTime(date)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar_->set(UCAL_HOUR_OF_DAY, 0);
  calendar_->set(UCAL_MINUTE, 0);
  calendar_->set(UCAL_SECOND, 0);
  calendar_->set(UCAL_MILLISECOND, 0);
  UDate start = calendar_->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return fromUDate(start);
}

// Moves the date field instead of adding multiples of 24 hours, because a day with a clock change
// lasts 23 or 25 hours. A failure in `add` stays in `status` and is caught by the check after
// `getTime`.
std::optional<platform::WallTime> UsageDayCalendar::addingDays(platform::WallTime date,
                                                               int days) const {
  if (!setTime(date)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar_->add(UCAL_DATE, days, status);
  UDate moved = calendar_->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return fromUDate(moved);
}

std::optional<platform::WallTime> UsageDayCalendar::addingWeeks(platform::WallTime date,
                                                                int weeks) const {
  if (!setTime(date)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar_->add(UCAL_WEEK_OF_YEAR, weeks, status);
  UDate moved = calendar_->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return fromUDate(moved);
}

// Steps back from midnight to the first weekday. With Monday (2) first, a Wednesday (4) gives (4 -
// 2 + 7) % 7 = 2 days back, and a Sunday (1) gives (1 - 2 + 7) % 7 = 6. Adding 7 keeps the
// remainder from going negative.
std::optional<platform::WallTime> UsageDayCalendar::startOfWeek(platform::WallTime date) const {
  auto day = startOfDay(date);
  if (!day || !setTime(*day)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const int weekday = calendar_->get(UCAL_DAY_OF_WEEK, status);
  if (U_FAILURE(status)) return std::nullopt;
  return addingDays(*day, -((weekday - firstWeekday() + 7) % 7));
}

// ICU counts months from 0, hence the + 1. Zero padding gives "2026-01-05", which also makes
// four-digit-year keys sort by date as plain text. A failure returns an empty key, which callers
// must not take for a day.
std::string UsageDayCalendar::dayKey(platform::WallTime date) const {
  if (!setTime(date)) return {};
  UErrorCode status = U_ZERO_ERROR;
  const int year = calendar_->get(UCAL_EXTENDED_YEAR, status);
  const int month = calendar_->get(UCAL_MONTH, status) + 1;
  const int day = calendar_->get(UCAL_DATE, status);
  if (U_FAILURE(status)) return {};
  char key[16];
  std::snprintf(key, sizeof key, "%04d-%02d-%02d", year, month, day);
  return key;
}

// Returns 0, which is no month, on failure.
int UsageDayCalendar::month(platform::WallTime date) const {
  if (!setTime(date)) return 0;
  UErrorCode status = U_ZERO_ERROR;
  const int month = calendar_->get(UCAL_MONTH, status) + 1;
  return U_SUCCESS(status) ? month : 0;
}

std::string UsageDayCalendar::formatDate(platform::WallTime date, UsageDateStyle style) const {
  const icu::Locale locale =
      localeID_.empty() ? icu::Locale::getDefault() : icu::Locale(localeID_.c_str());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateFormat> format;
  switch (style) {
    case UsageDateStyle::abbreviated:
      format.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
      break;
    case UsageDateStyle::complete:
      format.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale));
      break;
    case UsageDateStyle::monthAndDay:
    case UsageDateStyle::monthAbbrev: {
      // The generator turns a list of wanted fields into the locale's own order and punctuation,
      // so "MMMMd" reads "March 5" in US English and "5. März" in German.
      std::unique_ptr<icu::DateTimePatternGenerator> generator(
          icu::DateTimePatternGenerator::createInstance(locale, status));
      if (U_FAILURE(status)) return {};
      const icu::UnicodeString pattern =
          generator->getBestPattern(style == UsageDateStyle::monthAndDay ? "MMMMd" : "LLL", status);
      if (U_FAILURE(status)) return {};
      format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
      break;
    }
  }
  if (!format || U_FAILURE(status)) return {};
  // Uses the calendar's zone so that the text names the same day as `dayKey`. Without a calendar
  // the formatter keeps its default zone.
  if (calendar_) format->setTimeZone(calendar_->getTimeZone());
  icu::UnicodeString text;
  format->format(toUDate(date), text);
  std::string shown;
  return text.toUTF8String(shown);
}

// Accepts only the exact ten-character shape: "2026-1-5" fails on length, and signs or spaces fail
// in `digits`.
std::optional<std::chrono::sys_days> parseUsageDayKey(std::string_view key) {
  if (key.size() != 10 || key[4] != '-' || key[7] != '-') return std::nullopt;
  auto digits = [&](std::size_t from, std::size_t count) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (key[i] < '0' || key[i] > '9') return std::nullopt;
      value = value * 10 + (key[i] - '0');
    }
    return value;
  };
  auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  if (!year || !month || !day) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Digits alone do not make a date: "2026-02-30" gets this far and is rejected here. The result
  // carries no time zone, so subtracting two parsed keys counts whole days regardless of clock
  // changes.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date);
}

}  // namespace ondrel
