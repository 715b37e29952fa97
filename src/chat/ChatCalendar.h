#pragma once
// Day arithmetic of the user's calendar (Gregorian, in a time zone) for the chat history: the
// today / yesterday tests of the history list and the retention cutoff.
#include <memory>
#include <optional>
#include <string>

#include "platform/async/Clock.h"

namespace ondrel {

class ChatCalendar {
 public:
  // The system's current time zone.
  static std::shared_ptr<const ChatCalendar> current();
  // A named zone ("Europe/Berlin"); an unknown id gives none.
  static std::shared_ptr<const ChatCalendar> withTimeZone(const std::string& timeZoneID);

  ChatCalendar(const ChatCalendar&) = delete;
  ChatCalendar& operator=(const ChatCalendar&) = delete;

  const std::string& timeZoneID() const { return timeZoneID_; }
  bool isSameDay(platform::WallTime a, platform::WallTime b) const;
  bool isInToday(platform::WallTime date, platform::WallTime now) const;
  bool isInYesterday(platform::WallTime date, platform::WallTime now) const;
  // `date` moved by whole calendar days, keeping the wall-clock time (a day across a daylight
  // saving change is 23 or 25 hours); none when the calendar cannot compute it.
  std::optional<platform::WallTime> addingDays(platform::WallTime date, int days) const;

  explicit ChatCalendar(std::string timeZoneID) : timeZoneID_(std::move(timeZoneID)) {}

 private:
  std::string timeZoneID_;
};

// The oldest last activity a saved chat may have under a retention of `retentionDays` days
// (`now` minus that many calendar days); none when nothing is removed (0 days) or the calendar
// cannot compute it. Sessions active strictly before the cutoff are pruned.
std::optional<platform::WallTime> chatHistoryRetentionCutoff(int retentionDays,
                                                             platform::WallTime now,
                                                             const ChatCalendar& calendar);

}  // namespace ondrel
