#pragma once
// Day arithmetic and date texts of the usage pane over one `UsageCalendar`: the Gregorian
// calendar in the calendar's time zone with its locale's (or the given) first weekday, the day
// keys the usage store files buckets under, and the locale's date formats.
//
// One instance per drawing; not shared between threads.
#include <unicode/calendar.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/SettingsAIUsageFigures.h"

namespace ondrel {

enum class UsageDateStyle {
  abbreviated,  // Jan 5, 2026
  monthAndDay,  // March 5
  monthAbbrev,  // Jan
  complete,     // Monday, January 5, 2026
};

class UsageDayCalendar {
 public:
  explicit UsageDayCalendar(const UsageCalendar& calendar);
  ~UsageDayCalendar();
  UsageDayCalendar(const UsageDayCalendar&) = delete;
  UsageDayCalendar& operator=(const UsageDayCalendar&) = delete;

  bool isValid() const { return calendar_ != nullptr; }
  int firstWeekday() const;  // 1 (Sunday) to 7
  // Midnight of the day that holds `date`.
  std::optional<platform::WallTime> startOfDay(platform::WallTime date) const;
  // Whole calendar days later (or earlier), keeping the wall-clock time.
  std::optional<platform::WallTime> addingDays(platform::WallTime date, int days) const;
  std::optional<platform::WallTime> addingWeeks(platform::WallTime date, int weeks) const;
  // The first day of the week that holds `date`, at midnight.
  std::optional<platform::WallTime> startOfWeek(platform::WallTime date) const;
  // "yyyy-MM-dd" in this calendar's zone: the usage store's key of that day.
  std::string dayKey(platform::WallTime date) const;
  int month(platform::WallTime date) const;  // 1 to 12
  std::string formatDate(platform::WallTime date, UsageDateStyle style) const;

 private:
  bool setTime(platform::WallTime date) const;
  std::unique_ptr<icu::Calendar> calendar_;
  std::string localeID_;
  std::string timeZoneID_;
};

// A "yyyy-MM-dd" key as a day; none when it is no valid date.
std::optional<std::chrono::sys_days> parseUsageDayKey(std::string_view key);

}  // namespace ondrel
