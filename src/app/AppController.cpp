#include "app/AppController.h"

#include "app/AppLanguage.h"
#include "app/AppSettings.h"
#include "app/FeatureSettings.h"
#include "platform/Localization.h"
#include "platform/Logger.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"

namespace ondrel {

namespace {
const platform::Logger& logger() {
  static const platform::Logger instance("AppController");
  return instance;
}

constexpr const char* kAppleLanguagesKey = "AppleLanguages";

ReleaseAnnouncementWindowController::Options withDefaults(
    ReleaseAnnouncementWindowController::Options options,
    const std::shared_ptr<platform::UserDefaults>& defaults) {
  if (!options.defaults) options.defaults = defaults;
  return options;
}
}  // namespace

std::shared_ptr<AppController> AppController::create(Dependencies dependencies) {
  return std::shared_ptr<AppController>(new AppController(std::move(dependencies)));
}

AppController::AppController(Dependencies dependencies)
    : releaseAnnouncementController(ReleaseAnnouncementWindowController::create(withDefaults(
          std::move(dependencies.releaseAnnouncement),
          dependencies.defaults ? dependencies.defaults : platform::UserDefaults::standard()))),
      frontmostAppName(platform::localized("Unknown")),
      statusMessage(platform::localized("Waiting for Apple Notes")),
      defaults_(dependencies.defaults ? std::move(dependencies.defaults)
                                      : platform::UserDefaults::standard()),
      loginItems_(dependencies.loginItems ? std::move(dependencies.loginItems)
                                          : platform::LoginItemService::mainApp()),
      preferredLanguages_(std::move(dependencies.preferredLanguages)) {
  // The state's initial values; the services between the announcement controller and this point
  // arrive with their subsystems.
  isLaunchAtLoginEnabled.set(loginItems_->status() == platform::LoginItemStatus::enabled);
  globalQuickOpenShortcut.set(loadShortcut(*defaults_, settings::kGlobalQuickOpenShortcut,
                                           kDefaultGlobalQuickOpenShortcut));
  globalSkillsLauncherShortcut.set(loadShortcut(*defaults_, settings::kGlobalSkillsLauncherShortcut,
                                                kDefaultGlobalSkillsLauncherShortcut));
  commandPaletteShortcut.set(
      loadShortcut(*defaults_, settings::kCommandPaletteShortcut, kDefaultCommandPaletteShortcut));
  quickOpenShortcut.set(
      loadShortcut(*defaults_, settings::kQuickOpenShortcut, kDefaultQuickOpenShortcut));
  assistantShortcut.set(loadAssistantShortcut(*defaults_));
  aiLauncherVisibility.set(loadAILauncherVisibility(*defaults_));
  aiLauncherActions.set(loadAILauncherActions(*defaults_));
}

void AppController::start() {
  ++startCount_;
  started_ = true;
  logger().info("Coordinator started");
}

void AppController::stop() {
  ++stopCount_;
  started_ = false;
  logger().info("Coordinator stopped");
}

void AppController::setLaunchAtLogin(bool enabled) {
  launchAtLoginError.set(std::nullopt);
  const bool isEnabled = loginItems_->status() == platform::LoginItemStatus::enabled;
  if (enabled != isEnabled) {
    auto result = enabled ? loginItems_->registerService() : loginItems_->unregisterService();
    if (!result) {
      launchAtLoginError.set(platform::localized(
          "Could not update launch at login. Please try again in System Settings."));
    }
  }
  isLaunchAtLoginEnabled.set(loginItems_->status() == platform::LoginItemStatus::enabled);
}

void AppController::setAppLanguage(const std::string& rawValue) {
  defaults_->set(settings::kAppLanguage, rawValue);
  const AppLanguage language = resolveAppLanguage(*defaults_, preferredLanguages_);
  defaults_->set(
      kAppleLanguagesKey,
      platform::DefaultsArray{platform::DefaultsValue(std::string(ondrel::rawValue(language)))});
  defaults_->flush();
  setStatusMessage(platform::localized("Language changes apply after restarting Ondrel."));
}

void AppController::relaunchApplication() {
  std::weak_ptr<AppController> weak = weak_from_this();
  platform::Workspace::shared().openApplication(
      platform::Workspace::mainBundleExecutable(), [weak](std::optional<std::string> error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
          self->setStatusMessage(
              platform::localized("Could not restart Ondrel. Please quit and open it again."));
          return;
        }
        platform::Application::shared().terminate();
      });
}

bool AppController::hasVisibleNonStatusBarWindow() {
  // Status items are not windows on this desktop, so every visible window counts.
  for (const auto& window : platform::Application::shared().windows()) {
    if (window->isVisible()) return true;
  }
  return false;
}

void AppController::updateActivationPolicy() {
  auto& application = platform::Application::shared();
  if (!loadShowMenuBarIcon()) {
    application.setActivationPolicy(platform::ActivationPolicy::regular);
    return;
  }
  if (hasVisibleNonStatusBarWindow()) return;
  application.setActivationPolicy(platform::ActivationPolicy::accessory);
}

std::function<void()> AppController::activationPolicyRefresher() {
  return [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->updateActivationPolicy();
  };
}

bool AppController::presentReleaseAnnouncementIfDue(std::optional<platform::Screen> screen) {
  if (!releaseAnnouncementController->state().shouldPresent()) return false;
  releaseAnnouncementController->show(std::move(screen), activationPolicyRefresher());
  return true;
}

void AppController::showReleaseAnnouncement() {
  releaseAnnouncementController->show(std::nullopt, activationPolicyRefresher());
}

}  // namespace ondrel
