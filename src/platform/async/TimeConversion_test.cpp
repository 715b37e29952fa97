#include "platform/async/TimeConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ondrel::platform {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// The clock holds 2^63 - 1 nanoseconds either way of 1970: up to 2262-04-11T23:47:16.854775807Z
// and back to 1677-09-21T00:12:43.145224192Z.
TEST(TimeConversionTest, ANumberIsATimeOnlyWithinTheClocksRange) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const struct {
    double seconds;
    bool inRange;
    nanoseconds sinceEpoch;  // when exact in a double
  } cases[] = {
      {0, true, nanoseconds(0)},
      {1.5, true, nanoseconds(1'500'000'000)},
      {-1.25, true, nanoseconds(-1'250'000'000)},
      {1767225600, true, seconds(1767225600)},        // 2026-01-01
      {9'223'372'036, true, seconds(9'223'372'036)},  // 2262-04-11T23:47:16Z
      {9'223'372'036.85, true, {}},
      {9'223'372'036.86, false, {}},  // past 2262-04-11T23:47:16.854775807Z
      {9'223'372'037, false, {}},
      {-9'223'372'036, true, seconds(-9'223'372'036)},  // 1677-09-21T00:12:44Z
      {-9'223'372'036.85, true, {}},
      {-9'223'372'036.86, false, {}},
      {1e300, false, {}},
      {-1e300, false, {}},
      {kInfinity, false, {}},
      {-kInfinity, false, {}},
      {std::nan(""), false, {}},
  };
  for (const auto& c : cases) {
    const auto time = wallTimeFromUnixSeconds(c.seconds);
    const auto span = durationFromSeconds(c.seconds);
    ASSERT_EQ(time.has_value(), c.inRange) << c.seconds;
    ASSERT_EQ(span.has_value(), c.inRange) << c.seconds;
    if (!c.inRange) continue;
    EXPECT_EQ(time->time_since_epoch(), *span) << c.seconds;
    if (c.sinceEpoch != nanoseconds(0) || c.seconds == 0) EXPECT_EQ(*span, c.sinceEpoch);
    // Near the ends a double holds the seconds to within a microsecond.
    EXPECT_NEAR(static_cast<double>(span->count()), c.seconds * 1e9, 1e3) << c.seconds;
  }
}

// Stored dates count from 2001: the range ends 978,307,200 seconds earlier in their numbers.
TEST(TimeConversionTest, StoredDatesCountFrom2001) {
  EXPECT_EQ(wallTimeFromReferenceSeconds(0)->time_since_epoch(), seconds(978'307'200));
  EXPECT_EQ(wallTimeFromReferenceSeconds(-978'307'200)->time_since_epoch(), seconds(0));
  EXPECT_TRUE(wallTimeFromReferenceSeconds(9'223'372'036 - 978'307'200));
  EXPECT_FALSE(wallTimeFromReferenceSeconds(9'223'372'037 - 978'307'200));
  EXPECT_FALSE(wallTimeFromReferenceSeconds(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(wallTimeFromReferenceSeconds(std::nan("")));
}

}  // namespace
}  // namespace ondrel::platform
