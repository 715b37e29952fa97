#include "chat/ChatCalendar.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

using namespace std::chrono;

// 2026-03-29 12:00 UTC: the day clocks in Berlin move forward at 02:00.
const platform::WallTime kAfterSpringChange = platform::WallTime(seconds(1774785600));

TEST(ChatCalendarTest, UnknownTimeZoneGivesNoCalendar) {
  EXPECT_EQ(ChatCalendar::withTimeZone("Mars/Olympus"), nullptr);
  EXPECT_NE(ChatCalendar::withTimeZone("Europe/Berlin"), nullptr);
}

TEST(ChatCalendarTest, TodayAndYesterdayFollowTheTimeZone) {
  auto berlin = ChatCalendar::withTimeZone("Europe/Berlin");
  auto tokyo = ChatCalendar::withTimeZone("Asia/Tokyo");
  // 23:30 UTC on 2026-03-28 is 00:30 on the 29th in Berlin, 08:30 on the 29th in Tokyo.
  platform::WallTime lateEvening = kAfterSpringChange - hours(12) - minutes(30);
  EXPECT_TRUE(berlin->isInToday(lateEvening, kAfterSpringChange));
  EXPECT_TRUE(tokyo->isInToday(lateEvening, kAfterSpringChange));
  platform::WallTime earlier = lateEvening - hours(1);  // 23:30 on the 28th in Berlin
  EXPECT_TRUE(berlin->isInYesterday(earlier, kAfterSpringChange));
  EXPECT_FALSE(berlin->isInToday(earlier, kAfterSpringChange));
  EXPECT_FALSE(berlin->isInYesterday(earlier - hours(24), kAfterSpringChange));
}

TEST(ChatCalendarTest, RetentionCutoffCountsCalendarDaysAcrossDaylightSaving) {
  auto berlin = ChatCalendar::withTimeZone("Europe/Berlin");
  auto cutoff = chatHistoryRetentionCutoff(7, kAfterSpringChange, *berlin);
  ASSERT_TRUE(cutoff);
  // Seven calendar days back keep the wall-clock time, so one hour less than 7 × 24 hours.
  EXPECT_EQ(kAfterSpringChange - *cutoff, hours(7 * 24 - 1));
  auto utc = ChatCalendar::withTimeZone("UTC");
  EXPECT_EQ(chatHistoryRetentionCutoff(30, kAfterSpringChange, *utc),
            kAfterSpringChange - hours(30 * 24));
  EXPECT_EQ(chatHistoryRetentionCutoff(0, kAfterSpringChange, *utc), std::nullopt);
}

}  // namespace
}  // namespace ondrel
