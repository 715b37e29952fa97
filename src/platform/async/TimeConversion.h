#pragma once
// Numbers from outside the process (a store's dates, a record's expiry, a server's interval) as
// the clock's times and durations. The clock counts nanoseconds in 64 bits, which hold the years
// 1677 to 2262: a number that is not finite, or that names a time or span past those, is no time,
// and these say so instead of converting it (a cast past the range is undefined behaviour and in
// practice a date in 1677). Every such conversion goes through here.
#include <optional>

#include "platform/async/Clock.h"

namespace ondrel::platform {

// Seconds since 1970-01-01T00:00:00Z, to the nearest nanosecond.
std::optional<WallTime> wallTimeFromUnixSeconds(double seconds);
// Seconds since 2001-01-01T00:00:00Z, the reference date stored dates count from.
std::optional<WallTime> wallTimeFromReferenceSeconds(double seconds);
// A span of seconds, negative ones included, to the nearest nanosecond.
std::optional<Duration> durationFromSeconds(double seconds);
// `seconds` after `start` (a server's "expires in"): nothing when that is past the clock's range.
std::optional<WallTime> wallTimeAfter(WallTime start, double seconds);

}  // namespace ondrel::platform
