/*
 * Turns seconds held in a double into 64-bit nanosecond counts, or nullopt when they do not fit.
 * The other functions all go through durationFromSeconds, whose range check also stops NaN and
 * infinity for them.
 */
#include "platform/async/TimeConversion.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace ondrel::platform {

std::optional<Duration> durationFromSeconds(double seconds) {
  // Rounded before the range check, so the value checked is the very one cast: 1.5 gives
  // 1500000000.
  const double nanoseconds = std::nearbyint(seconds * 1e9);
  // 2^63 is a double exactly; every double below it converts to a 64-bit count. NaN fails both.
  constexpr double kLimit = 0x1p63;
  if (!(nanoseconds >= -kLimit && nanoseconds < kLimit)) return std::nullopt;
  return Duration(static_cast<std::int64_t>(nanoseconds));
}

std::optional<WallTime> wallTimeFromUnixSeconds(double seconds) {
  static_assert(std::is_same_v<WallTime::duration, Duration>);
  const auto sinceEpoch = durationFromSeconds(seconds);
  if (!sinceEpoch) return std::nullopt;
  return WallTime(*sinceEpoch);
}

std::optional<WallTime> wallTimeAfter(WallTime start, double seconds) {
  const auto span = durationFromSeconds(seconds);
  Duration::rep sum = 0;
  // Two counts that each fit can overflow when added, as a start in 2262 plus a year does.
  if (!span || __builtin_add_overflow(start.time_since_epoch().count(), span->count(), &sum))
    return std::nullopt;
  return WallTime(Duration(sum));
}

std::optional<WallTime> wallTimeFromReferenceSeconds(double seconds) {
  constexpr double kReferenceDate = 978'307'200;  // 2001-01-01T00:00:00Z in seconds since 1970
  return wallTimeFromUnixSeconds(seconds + kReferenceDate);
}

}  // namespace ondrel::platform
