/*
 * Answers day questions by letting ICU turn instants into calendar days of one time zone. The
 * object stores just the zone id; each computation builds a fresh ICU calendar from it, so no
 * mutable calendar is shared between calls. Day tests compare the results of dayOf, and the
 * retention cutoff goes through addingDays. A failure in ICU makes a day test false and a computed
 * date absent.
 */
#include "chat/ChatCalendar.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "platform/ICUDate.h"

namespace ondrel {

namespace {

using platform::fromUDate;
using platform::toUDate;

std::unique_ptr<icu::Calendar> makeCalendar(const std::string& zoneID) {
  UErrorCode status = U_ZERO_ERROR;
  auto calendar = std::make_unique<icu::GregorianCalendar>(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneID)), status);
  if (U_FAILURE(status)) return nullptr;
  return calendar;
}

// Year numbers repeat before and after the start of the common era, so the era is part of the
// comparison.
struct Day {
  int era, year, dayOfYear;
  bool operator==(const Day&) const = default;
};

std::optional<Day> dayOf(const std::string& zoneID, UDate date, int offsetDays = 0) {
  auto calendar = makeCalendar(zoneID);
  if (!calendar) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(date, status);
  // The calendar carries the shift across month and year ends: 1 January minus one day is 31
  // December of the year before.
  if (offsetDays != 0) calendar->add(UCAL_DATE, offsetDays, status);
  Day day{calendar->get(UCAL_ERA, status), calendar->get(UCAL_YEAR, status),
          calendar->get(UCAL_DAY_OF_YEAR, status)};
  // ICU calls do nothing once status holds a failure, so this one check covers all the calls
  // above.
  if (U_FAILURE(status)) return std::nullopt;
  return day;
}

}  // namespace

std::shared_ptr<const ChatCalendar> ChatCalendar::current() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  icu::UnicodeString id;
  zone->getID(id);
  std::string text;
  id.toUTF8String(text);
  return std::make_shared<const ChatCalendar>(std::move(text));
}

std::shared_ptr<const ChatCalendar> ChatCalendar::withTimeZone(const std::string& timeZoneID) {
  std::unique_ptr<icu::TimeZone> zone(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID)));
  // For an id it does not know, ICU returns its "unknown" zone, which behaves like GMT, rather
  // than null; without this test a misspelt id would silently count days in GMT.
  if (*zone == icu::TimeZone::getUnknown()) return nullptr;
  return std::make_shared<const ChatCalendar>(timeZoneID);
}

bool ChatCalendar::isSameDay(platform::WallTime a, platform::WallTime b) const {
  auto dayA = dayOf(timeZoneID_, toUDate(a));
  auto dayB = dayOf(timeZoneID_, toUDate(b));
  return dayA && dayB && *dayA == *dayB;
}

bool ChatCalendar::isInToday(platform::WallTime date, platform::WallTime now) const {
  return isSameDay(date, now);
}

bool ChatCalendar::isInYesterday(platform::WallTime date, platform::WallTime now) const {
  auto yesterday = dayOf(timeZoneID_, toUDate(now), -1);
  auto day = dayOf(timeZoneID_, toUDate(date));
  return yesterday && day && *yesterday == *day;
}

std::optional<platform::WallTime> ChatCalendar::addingDays(platform::WallTime date,
                                                           int days) const {
  auto calendar = makeCalendar(timeZoneID_);
  if (!calendar) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(toUDate(date), status);
  calendar->add(UCAL_DATE, days, status);
  UDate result = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  // Keep the sub-millisecond part that UDate cannot carry.
  auto fraction = date - std::chrono::time_point_cast<std::chrono::milliseconds>(date);
  return fromUDate(result) + fraction;
}

std::optional<platform::WallTime> chatHistoryRetentionCutoff(int retentionDays,
                                                             platform::WallTime now,
                                                             const ChatCalendar& calendar) {
  // Negative values are caught too: -3 would otherwise be negated to 3 and put the cutoff three
  // days in the future.
  if (retentionDays <= 0) return std::nullopt;
  return calendar.addingDays(now, -retentionDays);
}

}  // namespace ondrel
