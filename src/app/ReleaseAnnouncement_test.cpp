/*
 * Checks the announcement's JSON format, the numeric version order and the rules for when an
 * announcement is due. The state tests imitate successive runs of the application: each `launch`
 * builds a new state object over the same in-memory defaults, so what one run stores decides what
 * the next one offers. The order of the launches within a test therefore matters.
 */
#include "app/ReleaseAnnouncement.h"

#include <gtest/gtest.h>

#include "app/ReleaseAnnouncementState.h"
#include "platform/UserDefaults.h"
#include "preferences/ApplicationInfo.h"

namespace ondrel {
namespace {

// Both the valid case of the format test and the template that `announcementFor` alters, so it
// must keep decoding.
constexpr const char* kValid = R"({"version":"1.10","showOnUpdate":true,"highlights":[
  {"category":"feature","titleKey":"t1","detailKey":"d1"},
  {"category":"fix","titleKey":"t2","detailKey":"d2"}]})";

// Separates two kinds of rejection. An unknown category, a missing or wrongly typed `showOnUpdate`
// and text that is not JSON fail to decode; an empty version, an empty title, no highlights or
// four of them decode but are not valid.
TEST(ReleaseAnnouncementTest, DecodesAndValidatesTheShippedFormat) {
  struct Case {
    const char* json;
    bool decodes;
    // Compared only when decoding succeeds.
    bool valid;
  } cases[] = {
      {kValid, true, true},
      {R"({"version":"1.10","showOnUpdate":true,"highlights":[]})", true, false},
      {R"({"version":"","showOnUpdate":true,"highlights":[{"category":"fix","titleKey":"t","detailKey":"d"}]})",
       true, false},
      {R"({"version":"1","showOnUpdate":true,"highlights":[{"category":"fix","titleKey":"","detailKey":"d"}]})",
       true, false},
      {R"({"version":"1","showOnUpdate":true,"highlights":[
         {"category":"fix","titleKey":"a","detailKey":"d"},{"category":"fix","titleKey":"b","detailKey":"d"},
         {"category":"fix","titleKey":"c","detailKey":"d"},{"category":"fix","titleKey":"e","detailKey":"d"}]})",
       true, false},
      {R"({"version":"1","showOnUpdate":true,"highlights":[{"category":"news","titleKey":"t","detailKey":"d"}]})",
       false, false},
      {R"({"version":"1","highlights":[{"category":"fix","titleKey":"t","detailKey":"d"}]})", false,
       false},
      {R"({"version":"1","showOnUpdate":"yes","highlights":[]})", false, false},
      {"not json", false, false},
  };
  for (const auto& c : cases) {
    auto decoded = ReleaseAnnouncement::decode(c.json);
    EXPECT_EQ(decoded.has_value(), c.decodes) << c.json;
    if (decoded) EXPECT_EQ(decoded->isValid(), c.valid) << c.json;
  }
}

// Reads the file from the source tree with this build's own version, so a file that `load` does
// not accept for that version fails here.
TEST(ReleaseAnnouncementTest, TheShippedFileIsValidForThisBuild) {
  auto announcement = ReleaseAnnouncement::load(
      std::filesystem::path(ONDREL_SOURCE_RESOURCES_DIR) / "ReleaseAnnouncement.json",
      applicationVersion());
  ASSERT_TRUE(announcement.has_value());
  EXPECT_TRUE(announcement->showOnUpdate);
}

TEST(ReleaseAnnouncementTest, VersionsCompareNumerically) {
  // Compared as text, "1.10" would sort before "1.9"; by number, 10 is greater than 9.
  EXPECT_GT(compareVersionsNumerically("1.10", "1.9"), 0);
  EXPECT_LT(compareVersionsNumerically("1.9", "1.10"), 0);
  EXPECT_EQ(compareVersionsNumerically("2.0.1", "2.0.1"), 0);
  // With equal leading parts, the version with a further non-zero part is the greater.
  EXPECT_GT(compareVersionsNumerically("2.0.1", "2.0"), 0);
}

class ReleaseAnnouncementStateTest : public ::testing::Test {
 protected:
  ReleaseAnnouncementState launch(const std::string& version,
                                  std::optional<ReleaseAnnouncement> announcement) {
    return ReleaseAnnouncementState(defaults_, version, std::move(announcement));
  }
  static ReleaseAnnouncement announcementFor(std::string version, bool showOnUpdate = true) {
    auto a = *ReleaseAnnouncement::decode(kValid);
    a.version = std::move(version);
    a.showOnUpdate = showOnUpdate;
    return a;
  }
  // Fresh for each test, since the framework constructs a new fixture every time, but shared by
  // all launches within one.
  std::shared_ptr<platform::UserDefaults> defaults_ = platform::UserDefaults::inMemory();
};

// With no earlier version stored, 1.10 counts as an installation rather than an upgrade, yet it is
// recorded so that a later launch can tell the difference.
TEST_F(ReleaseAnnouncementStateTest, FirstInstallNeverMakesTheAnnouncementPending) {
  auto state = launch("1.10", announcementFor("1.10"));
  EXPECT_FALSE(state.shouldPresent());
  EXPECT_EQ(defaults_->stringValue(ReleaseAnnouncementState::kLastLaunchedVersionKey), "1.10");
}

TEST_F(ReleaseAnnouncementStateTest, UpgradeMakesItPendingUntilShownThenNeverAgain) {
  // The returned state is discarded; the launch matters only for leaving 1.9 in the defaults as
  // the version to upgrade from.
  launch("1.9", std::nullopt);
  auto state = launch("1.10", announcementFor("1.10"));
  EXPECT_TRUE(state.shouldPresent());
  EXPECT_TRUE(launch("1.10", announcementFor("1.10")).shouldPresent()) << "relaunch keeps it";

  // The second launch above did not use up the pending mark; showing the announcement does.
  state.markShown();
  EXPECT_FALSE(state.shouldPresent());
  EXPECT_EQ(defaults_->stringArray(ReleaseAnnouncementState::kShownVersionsKey),
            (std::vector<std::string>{"1.10"}));

  // Down and up again: a shown version is not offered a second time.
  launch("1.9", std::nullopt);
  EXPECT_FALSE(launch("1.10", announcementFor("1.10")).shouldPresent());
}

TEST_F(ReleaseAnnouncementStateTest, DowngradeClearsPendingAndOptOutIsNeverDue) {
  launch("1.9", std::nullopt);
  launch("1.10", announcementFor("1.10"));
  // The announcement matches the running 1.8, but moving down from 1.10 is no upgrade, so nothing
  // is due and the mark left by 1.10 is removed.
  EXPECT_FALSE(launch("1.8", announcementFor("1.8")).shouldPresent());
  EXPECT_FALSE(defaults_->stringValue(ReleaseAnnouncementState::kPendingVersionKey).has_value());

  // Going from 1.8 to 2.0 is an upgrade, so only the `false` flag keeps this one from being due.
  // Showing it is still recorded.
  auto optedOut = launch("2.0", announcementFor("2.0", false));
  EXPECT_FALSE(optedOut.shouldPresent());
  optedOut.markShown();  // opened from the menu
  EXPECT_EQ(defaults_->stringArray(ReleaseAnnouncementState::kShownVersionsKey),
            (std::vector<std::string>{"2.0"}));
}

}  // namespace
}  // namespace ondrel
