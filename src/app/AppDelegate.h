#pragma once
// The application delegate: lives for the whole run, owns the coordinator, the update settings and
// updater, the settings scene and commands, the menu-bar status item and the analytics client, and
// fixes the order of start-up and shutdown.
//
// Creation configures the credential store and the AI diagnostics for this build, resolves the
// interface language, applies the appearance, registers the update defaults and creates the
// coordinator and the updater; nothing is started. `applicationDidFinishLaunching`
// sets the activation policy and starts the launch task, which starts the services once.
// `applicationWillTerminate` removes the observers and the status item, shuts analytics down and
// stops the coordinator; after it, neither the launch nor a queued launch task starts anything.
// Every closure it hands out holds it weakly, except the launch task. Main executor only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/AnalyticsService.h"
#include "app/AppCommands.h"
#include "app/AppController.h"
#include "app/OndrelStatusItemController.h"
#include "app/PermissionsSetupController.h"
#include "app/SettingsScene.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/async/Task.h"
#include "platform/desktop/SoftwareUpdater.h"
#include "preferences/FeatureSettings.h"
#include "settings/AppUpdateSettings.h"

namespace ondrel {

struct AppDelegateDependencies {
  AppController::Dependencies controller;
  std::optional<std::string> bundleIdentifier = mainBundleIdentifier();
  std::shared_ptr<AnalyticsPackage> analyticsPackage;  // the shared package when null
  std::optional<std::string> analyticsAppID = AnalyticsService::analyticsAppID();
  SettingsScene::ContentFactory settingsContent;
  std::shared_ptr<platform::Keychain> keychain;  // the Secret Service keychain when null
  // Why start-up found no keyring at all (`startAppKeyring`); none when there is one.
  std::optional<std::string> keyringUnavailableReason;
  // The first-run setup's account connection; the application's sign-in services when null.
  PermissionsSetupController::AccountConnectionFactory setupAccountConnection;
};

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
 public:
  using Dependencies = AppDelegateDependencies;

  static std::shared_ptr<AppDelegate> create(Dependencies dependencies = {});
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  void applicationDidFinishLaunching();
  void applicationWillTerminate();
  bool applicationShouldHandleReopen();
  bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }

  void startServices();
  void configureAnalyticsClient();
  void scheduleActivationPolicyRefresh();
  void checkForUpdates();
  void restartToUpdate();
  // The hosted windows the delegate's components own take the new effective appearance.
  void effectiveAppearanceDidChange();

  const std::shared_ptr<AppController>& controller() const { return controller_; }
  const std::shared_ptr<AppUpdateSettings>& updateSettings() const { return updateSettings_; }
  platform::StandardUpdaterController& updaterController() const { return *updaterController_; }
  const std::shared_ptr<OndrelStatusItemController>& statusItemController() const {
    return statusItemController_;
  }
  const std::shared_ptr<SettingsScene>& settingsScene() const { return settingsScene_; }
  const AppCommands& commands() const { return *commands_; }
  bool didStartServices() const { return didStartServices_; }
  // The launch task has run to its end (or never started).
  bool isLaunchFinished() const { return !launchTask_.isValid() || launchTask_.isDone(); }

  // External hand-offs (the "ondrel" URL and the PopClip notification), each acted on once per
  // run, one at a time, in arrival order, once the services run.
  void handleExternalURL(const std::string& url);
  void enqueueExternalRequest(const OndrelExternalURLRequest& request);
  void processExternalHandoffs();
  bool isProcessingExternalHandoffs() const { return isProcessingExternalHandoffs_; }
  // The first-run setup: shown at launch until finished once (services start after it is
  // dismissed) and from the status menu's welcome entry at any time. While it is open or being
  // prepared, queued hand-offs wait and only bring it to the front.
  platform::Task<void> presentPermissionsSetupIfNeeded();
  bool shouldPresentPermissionsSetup();
  void presentPermissionsSetup(std::function<void()> completion = nullptr);
  void handlePermissionsSetupDismissal(bool completed, bool openAISettings);
  void openWelcome();
  const std::shared_ptr<PermissionsSetupController>& permissionsSetupController() const {
    return permissionsSetupController_;
  }
  bool isPreparingPermissionsSetup() const { return isPreparingPermissionsSetup_; }

 private:
  explicit AppDelegate(Dependencies dependencies);
  void finishCreation();

  Dependencies dependencies_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<AppController> controller_;
  std::shared_ptr<AppUpdateSettings> updateSettings_;
  std::unique_ptr<platform::StandardUpdaterController> updaterController_;
  std::shared_ptr<SettingsScene> settingsScene_;
  std::unique_ptr<AppCommands> commands_;
  std::shared_ptr<OndrelStatusItemController> statusItemController_;
  std::optional<platform::NotificationCenter::Token> analyticsConsentObserver_;
  std::unique_ptr<AnalyticsClientSelector> analytics_;
  bool didStartServices_ = false;
  bool didTerminate_ = false;
  void installExternalHandoffReceivers();
  ExternalHandoffQueue externalHandoffQueue_;
  bool isProcessingExternalHandoffs_ = false;
  std::optional<platform::NotificationCenter::Token> popClipHandoffObserver_;
  platform::Task<void> launchTask_;
  std::shared_ptr<PermissionsSetupController> permissionsSetupController_;
  bool isPreparingPermissionsSetup_ = true;
  bool shouldOpenAISettingsAfterSetup_ = false;
};

}  // namespace ondrel
