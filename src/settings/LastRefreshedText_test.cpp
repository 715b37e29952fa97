#include "settings/LastRefreshedText.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>

namespace ondrel {
namespace {

// Both library panes show the refresh time in the short style of the person's locale: a 24-hour
// locale reads "21:00", a 12-hour one "9:00" with its PM mark.
TEST(LastRefreshedTextTest, TheTimeFollowsTheLocalesShortTimeStyle) {
  const icu::Locale previousLocale = icu::Locale::getDefault();
  std::unique_ptr<icu::TimeZone> previousZone(icu::TimeZone::createDefault());
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
  const platform::WallTime nine{std::chrono::seconds(1767301200)};  // 2026-01-01 21:00 UTC
  struct Case {
    const char* locale;
    const char* time;
    bool hasPM;
  } cases[] = {{"de_DE", "21:00", false}, {"en_GB", "21:00", false}, {"en_US", "9:00", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(c.locale), status);
    ASSERT_TRUE(U_SUCCESS(status));
    const std::string text = lastRefreshedText(nine);
    EXPECT_TRUE(text.starts_with(std::string("Last refreshed ") + c.time)) << text;
    EXPECT_TRUE(text.ends_with(".")) << text;
    EXPECT_EQ(text.find("PM") != std::string::npos, c.hasPM) << text;
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(previousLocale, status);
  icu::TimeZone::adoptDefault(previousZone.release());
}

}  // namespace
}  // namespace ondrel
