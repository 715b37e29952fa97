#pragma once
// The wall clock's times as ICU's dates (milliseconds since 1970, as a double) and back, for the
// calendars and date formatters that take them.
#include <unicode/utypes.h>

#include <chrono>
#include <cstdint>

#include "platform/async/Clock.h"

namespace ondrel::platform {

inline UDate toUDate(WallTime time) {
  return static_cast<UDate>(
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

inline WallTime fromUDate(UDate date) {
  return WallTime(std::chrono::duration_cast<WallTime::duration>(
      std::chrono::milliseconds(static_cast<std::int64_t>(date))));
}

}  // namespace ondrel::platform
