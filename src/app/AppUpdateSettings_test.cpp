/*
 * Checks that the update settings and the updater they are attached to stay in step, in both
 * directions. Each test builds an `UpdaterFixture`, which wires the two over an in-memory store,
 * then changes one side and reads the other. The flag given to the fixture decides whether the
 * build supports updates at all.
 */
#include "app/AppUpdateSettings.h"

#include <gtest/gtest.h>

#include "platform/UserDefaults.h"

namespace ondrel {
namespace {

struct UpdaterFixture {
  explicit UpdaterFixture(bool supports) : settings(std::make_shared<AppUpdateSettings>(supports)) {
    // The default is registered before the controller is built on the same store, and `attach`
    // comes last because it needs the controller's updater.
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
  EXPECT_TRUE(f.settings->automaticallyDownloadsUpdates.peek());
  EXPECT_TRUE(f.settings->automaticallyInstallsUpdates());
}

TEST(AppUpdateSettingsTest, InstallToggleSwitchesChecksAndDownloadsTogether) {
  UpdaterFixture f(true);
  const auto& updater = *f.controller->updater();
  f.settings->setAutomaticallyInstallsUpdates(false);
  EXPECT_FALSE(updater.automaticallyChecksForUpdates());
  EXPECT_FALSE(updater.automaticallyDownloadsUpdates());
  EXPECT_FALSE(f.settings->automaticallyInstallsUpdates());

  // Checks are already off at this point, so setting them to false again must leave the write
  // count as it is.
  const int writes = updater.automaticChecksWriteCount();
  f.settings->setAutomaticallyChecksForUpdates(false);
  EXPECT_EQ(updater.automaticChecksWriteCount(), writes) << "an unchanged value is not written";

  f.settings->setAutomaticallyInstallsUpdates(true);
  EXPECT_TRUE(updater.automaticallyChecksForUpdates());
  EXPECT_TRUE(updater.automaticallyDownloadsUpdates());
}

TEST(AppUpdateSettingsTest, DevelopmentBuildCannotEnableUpdates) {
  UpdaterFixture f(false);
  EXPECT_FALSE(f.controller->updater()->isStarted());
  // The request is accepted without an error but has no effect in a build without update support.
  f.settings->setAutomaticallyInstallsUpdates(true);
  EXPECT_FALSE(f.settings->automaticallyInstallsUpdates());
  // The interval that attaching sets in a supported build is not applied here.
  EXPECT_NE(f.controller->updater()->updateCheckInterval(), 43200);
}

TEST(AppUpdateSettingsTest, RestartToUpdateRunsTheFrameworkActionOnlyWhenAnUpdateWaits) {
  UpdaterFixture f(true);
  // Nothing waits yet, so this call must be refused; the count of 1 at the end shows that it asked
  // for no installation.
  EXPECT_FALSE(f.settings->restartToUpdate());
  EXPECT_TRUE(f.controller->simulateUpdateReadyToInstallOnQuit({"2.0"}));
  EXPECT_TRUE(f.settings->canRestartToUpdate.peek());
  EXPECT_TRUE(f.settings->restartToUpdate());
  EXPECT_EQ(f.controller->immediateInstallRequestCount(), 1);
}

}  // namespace
}  // namespace ondrel
