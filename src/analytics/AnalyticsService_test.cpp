#include "analytics/AnalyticsService.h"

#include <gtest/gtest.h>

#include "platform/UserDefaults.h"
#include "preferences/AppSettings.h"

namespace ondrel {
namespace {

using platform::UserDefaults;

struct Fixture {
  std::shared_ptr<AnalyticsService> service = std::make_shared<AnalyticsService>();
  std::shared_ptr<AnalyticsPackage> package = std::make_shared<AnalyticsPackage>();
  std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
};

TEST(AnalyticsServiceTest, EventsAreSentOnlyWithConsentAndAnIdentifier) {
  Fixture f;
  f.service->track(AnalyticsEvent::appLaunched);  // nothing installed yet
  AnalyticsClientSelector selector(f.service, f.package, "0A1B2C3D-0000-0000-0000-000000000000",
                                   false);
  selector.configureAnalyticsClient(*f.defaults);  // consent absent counts as given
  f.service->track(AnalyticsEvent::quickOpenOpened, {{"source", "menuBar"}});
  ASSERT_EQ(f.package->signals().size(), 1u);
  EXPECT_EQ(f.package->signals()[0],
            (AnalyticsPackage::Signal{"Ondrel.quickOpenOpened", {{"source", "menuBar"}}}));

  f.defaults->set(settings::kAnalyticsOptIn, false);
  selector.configureAnalyticsClient(*f.defaults);
  EXPECT_FALSE(f.package->isStarted());
  f.service->track(AnalyticsEvent::appLaunched);
  EXPECT_EQ(f.package->signals().size(), 1u);

  f.defaults->set(settings::kAnalyticsOptIn, true);
  selector.configureAnalyticsClient(*f.defaults);
  f.service->track(AnalyticsEvent::appLaunched);
  EXPECT_EQ(f.package->signals().size(), 2u);
  EXPECT_TRUE(f.package->isStarted()) << "consent given again starts the package again";
}

TEST(AnalyticsServiceTest, WithoutIdentifierNothingIsStartedOrSent) {
  Fixture f;
  AnalyticsClientSelector selector(
      f.service, f.package, AnalyticsService::analyticsAppID(std::nullopt, " \n ", "X"), false);
  selector.configureAnalyticsClient(*f.defaults);
  f.service->track(AnalyticsEvent::appLaunched);
  EXPECT_FALSE(f.package->isStarted());
  EXPECT_TRUE(f.package->signals().empty());
}

TEST(AnalyticsServiceTest, IdentifierFollowsTheBuildAndIsTrimmed) {
  EXPECT_EQ(AnalyticsService::analyticsAppID(std::string("com.ondrel.Ondrel.Dev"), "R", " D "),
            "D");
  EXPECT_EQ(AnalyticsService::analyticsAppID(std::string("com.ondrel.Ondrel"), "R", "D"), "R");
  EXPECT_EQ(AnalyticsService::analyticsAppID(std::nullopt, "", "D"), std::nullopt);
  EXPECT_EQ(AnalyticsService::analyticsAppID(), std::nullopt);  // this build has none configured
}

TEST(AnalyticsServiceTest, FirstNotesActionIsSentOncePerInstallation) {
  Fixture f;
  f.service->configure(std::make_shared<RemoteAnalyticsClient>(f.package), true, true);
  f.package->start("ID", true);
  f.service->recordFirstNotesAction(FirstNotesAction::quickOpen, *f.defaults);
  f.service->recordFirstNotesAction(FirstNotesAction::slashCommand, *f.defaults);
  ASSERT_EQ(f.package->signals().size(), 1u);
  EXPECT_EQ(f.package->signals()[0].parameters.at("action"), "quickOpen");

  Fixture withoutConsent;
  withoutConsent.service->recordFirstNotesAction(FirstNotesAction::slashCommand,
                                                 *withoutConsent.defaults);
  EXPECT_EQ(withoutConsent.defaults->boolValue(settings::kFirstNotesActionCompleted), true);
}

TEST(AnalyticsServiceTest, SettingTheSameEnabledValueTwiceLogsOnce) {
  Fixture f;
  std::vector<std::string> messages;
  platform::Logger::setMinimumLevel(platform::LogLevel::debug);
  platform::Logger::setSink([&](const platform::LogRecord& record) {
    if (record.category == "AnalyticsService") messages.push_back(record.message);
  });
  f.service->setAnalyticsEnabled(true);
  f.service->setAnalyticsEnabled(true);
  platform::Logger::setSink(nullptr);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "analytics enabled updated to 1");
}

TEST(AnalyticsServiceTest, WireNamesArePrefixedCaseNames) {
  EXPECT_EQ(wireName(AnalyticsEvent::appLaunched), "Ondrel.appLaunched");
  EXPECT_EQ(wireName(AnalyticsEvent::imageGenerationFailed), "Ondrel.imageGenerationFailed");
}

}  // namespace
}  // namespace ondrel
