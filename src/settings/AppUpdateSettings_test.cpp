/*
 * Exercises the update settings against a real updater controller over in-memory defaults. Each
 * test builds a fixture that creates the settings, hands them to the controller and then attaches
 * the controller's updater back to them. Changes go in through the settings object, and the
 * results are read from the updater, the defaults or the log, so a value that only the settings
 * remember does not pass.
 */
#include "settings/AppUpdateSettings.h"

#include <gtest/gtest.h>

#include "platform/Logger.h"
#include "platform/UserDefaults.h"

namespace ondrel {
namespace {

struct UpdaterFixture {
  explicit UpdaterFixture(bool supports) : settings(std::make_shared<AppUpdateSettings>(supports)) {
    // Registered before the controller exists, so the value is in place whatever the updater reads
    // while it is being built.
    defaults->registerDefaults({{platform::SoftwareUpdater::kAutomaticallyUpdateKey, true}});
    controller =
        std::make_unique<platform::StandardUpdaterController>(supports, settings, defaults);
    settings->attach(controller->updater());
  }
  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::shared_ptr<AppUpdateSettings> settings;
  std::unique_ptr<platform::StandardUpdaterController> controller;
};

TEST(AppUpdateSettingsTest, AttachMirrorsTheUpdaterAndFixesTheCheckInterval) {
  UpdaterFixture f(true);
  EXPECT_EQ(f.controller->updater()->updateCheckInterval(), 43200);
  EXPECT_TRUE(f.settings->automaticallyChecksForUpdates().peek());
  EXPECT_TRUE(f.settings->automaticallyDownloadsUpdates().peek());
  EXPECT_TRUE(f.settings->automaticallyInstallsUpdates());
}

TEST(AppUpdateSettingsTest, InstallToggleSwitchesChecksAndDownloadsTogether) {
  UpdaterFixture f(true);
  const auto& updater = *f.controller->updater();
  f.settings->setAutomaticallyInstallsUpdates(false);
  EXPECT_FALSE(updater.automaticallyChecksForUpdates());
  EXPECT_FALSE(updater.automaticallyDownloadsUpdates());
  EXPECT_FALSE(f.settings->automaticallyInstallsUpdates());

  // Stored or not decides whether checks follow the download preference, so an unchanged value
  // must not be written.
  f.defaults->remove(platform::SoftwareUpdater::kAutomaticChecksKey);
  // With its key removed, the check preference follows the download preference, which the toggle
  // above turned off. False is therefore already the current value, and the setter has nothing to
  // write.
  f.settings->setAutomaticallyChecksForUpdates(false);
  EXPECT_FALSE(f.defaults->hasStoredValue(platform::SoftwareUpdater::kAutomaticChecksKey))
      << "an unchanged value is not written";

  f.settings->setAutomaticallyInstallsUpdates(true);
  EXPECT_TRUE(updater.automaticallyChecksForUpdates());
  EXPECT_TRUE(updater.automaticallyDownloadsUpdates());
}

TEST(AppUpdateSettingsTest, DevelopmentBuildCannotEnableUpdates) {
  UpdaterFixture f(false);
  EXPECT_FALSE(f.controller->updater()->isStarted());
  f.settings->setAutomaticallyInstallsUpdates(true);
  EXPECT_FALSE(f.settings->automaticallyInstallsUpdates());
  EXPECT_NE(f.controller->updater()->updateCheckInterval(), 43200);
}

TEST(AppUpdateSettingsTest, RestartToUpdateRunsTheFrameworkActionOnlyWhenAnUpdateWaits) {
  UpdaterFixture f(true);
  std::vector<std::string> updaterLog;
  // The sink holds a reference to a local vector, so it has to be reset before the test returns.
  // The checks up to that reset are EXPECT and not ASSERT, which would leave the function early.
  platform::Logger::setSink([&updaterLog](const platform::LogRecord& record) {
    if (record.category == "SoftwareUpdater") updaterLog.push_back(record.message);
  });
  // Nothing waits yet, so this call must stop before the updater. The exact comparison of the log
  // at the end also shows that it logged nothing.
  EXPECT_FALSE(f.settings->restartToUpdate());
  EXPECT_TRUE(f.controller->simulateUpdateReadyToInstallOnQuit({"2.0"}));
  EXPECT_TRUE(f.settings->canRestartToUpdate().peek());
  EXPECT_TRUE(f.settings->restartToUpdate());
  platform::Logger::setSink(nullptr);
  // The framework's action ran once and, with nothing verified to install, refused.
  EXPECT_EQ(
      updaterLog,
      (std::vector<std::string>{"No verified update is available; the installation was refused"}));
}

}  // namespace
}  // namespace ondrel
