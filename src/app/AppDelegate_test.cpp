#include "app/AppDelegate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "app/AppSettings.h"
#include "platform/Logger.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Workspace.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using platform::Event;
using platform::EventType;
namespace Modifier = platform::Modifier;

// The shell reads the standard store (the menu-bar switch always comes from there), so each test
// gets its own home and starts from an empty store.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("ONDREL_HOME")) previousHome_ = home;
    ::setenv("ONDREL_HOME", home_.path().c_str(), 1);
    defaults_ = platform::UserDefaults::standard();
    for (const auto& [key, value] : defaults_->storedValues()) defaults_->remove(key);
    platform::Workspace::shared().reset();
    platform::Logger::setSink([this](const platform::LogRecord& record) {
      if (record.category == "AppDelegate" || record.category == "AppController") {
        std::lock_guard lock(logMutex_);
        log_.push_back(record.message);
      }
    });
  }
  void TearDown() override {
    platform::Logger::setSink(nullptr);
    if (delegate_ && !terminated_) delegate_->applicationWillTerminate();
    delegate_.reset();
    env_.runUntilIdle();
    if (previousHome_) {
      ::setenv("ONDREL_HOME", previousHome_->c_str(), 1);
    } else {
      ::unsetenv("ONDREL_HOME");
    }
  }

  void writeAnnouncement(const std::string& version) {
    std::ofstream(announcementFile_)
        << R"({"version":")" << version << R"(","showOnUpdate":true,"highlights":[)"
        << R"({"category":"feature","titleKey":"t","detailKey":"New things"}]})";
  }

  std::shared_ptr<AppDelegate> launch(const std::string& version = "2.0") {
    AppDelegate::Dependencies deps;
    deps.controller.defaults = defaults_;
    deps.controller.loginItems = loginItems_;
    deps.controller.releaseAnnouncement.currentVersion = version;
    deps.controller.releaseAnnouncement.file = announcementFile_;
    deps.bundleIdentifier = "com.ondrel.Ondrel";
    deps.analyticsPackage = std::make_shared<AnalyticsPackage>();
    deps.analyticsAppID = std::nullopt;
    delegate_ = AppDelegate::create(std::move(deps));
    delegate_->applicationDidFinishLaunching();
    env_.runUntilIdle();
    return delegate_;
  }

  std::vector<std::string> log() {
    std::lock_guard lock(logMutex_);
    return log_;
  }

  platform::StatusItem& statusItem() { return *delegate_->statusItemController()->statusItem(); }
  std::vector<std::string> lastMenuTitles() {
    std::vector<std::string> titles;
    for (const auto& item : delegate_->statusItemController()->lastOpenedMenu()->items()) {
      titles.push_back(item->isSeparatorItem() ? "-" : item->title);
    }
    return titles;
  }

  platform::TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_{"shell"};
  std::filesystem::path announcementFile_ = home_.file("ReleaseAnnouncement.json");
  std::optional<std::string> previousHome_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<platform::LoginItemService> loginItems_ = platform::LoginItemService::make();
  std::shared_ptr<AppDelegate> delegate_;
  bool terminated_ = false;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(ShellTest, LaunchRunsCreationThenServicesOnceThenTerminatesInOrder) {
  defaults_->set(settings::kAppLanguage, "de");
  launch();
  EXPECT_EQ(defaults_->stringArray("AppleLanguages"), (std::vector<std::string>{"de"}));
  EXPECT_EQ(desktop_.application().activationPolicy(), platform::ActivationPolicy::accessory);
  ASSERT_EQ(platform::StatusBar::system().items().size(), 1u);
  EXPECT_EQ(statusItem().button.imageName, "MenuBarCommand");
  EXPECT_EQ(delegate_->controller()->startCount(), 1);

  delegate_->startServices();
  EXPECT_EQ(delegate_->controller()->startCount(), 1) << "services start once";

  delegate_->applicationWillTerminate();
  terminated_ = true;
  EXPECT_TRUE(platform::StatusBar::system().items().empty());
  EXPECT_EQ(delegate_->controller()->stopCount(), 1);

  const std::vector<std::string> expected{"Interface language resolved de",
                                          "Coordinator created",
                                          "Updater created 1",
                                          "Launch finished",
                                          "Coordinator started",
                                          "Status item installed 1",
                                          "Services started",
                                          "Terminating",
                                          "Status item removed",
                                          "Coordinator stopped",
                                          "Coordinator stopped"};
  EXPECT_EQ(log(), expected);
}

TEST_F(ShellTest, WithoutTheMenuBarIconTheAppIsRegularAndOpensSettingsAtLaunch) {
  defaults_->set(settings::kShowMenuBarIcon, false);
  launch();
  EXPECT_EQ(desktop_.application().activationPolicy(), platform::ActivationPolicy::regular);
  EXPECT_TRUE(platform::StatusBar::system().items().empty());
  ASSERT_NE(delegate_->settingsScene()->window(), nullptr);
  EXPECT_TRUE(delegate_->settingsScene()->window()->isVisible());

  defaults_->set(settings::kShowMenuBarIcon, true);
  env_.runUntilIdle();
  EXPECT_EQ(platform::StatusBar::system().items().size(), 1u) << "the icon follows the setting";
}

TEST_F(ShellTest, RightAndControlClicksOpenTheMenuEvenWithAnAnnouncementPending) {
  writeAnnouncement("2.0");
  launch("1.0");
  delegate_->applicationWillTerminate();
  delegate_.reset();
  launch("2.0");  // an upgrade: pending now
  ASSERT_TRUE(delegate_->controller()->releaseAnnouncementController->state().shouldPresent());

  auto& controller = *delegate_->statusItemController();
  controller.handleStatusItemClick(Event::mouse(EventType::rightMouseUp, {}));
  EXPECT_TRUE(controller.lastOpenedMenu()->isOpen());
  EXPECT_EQ(statusItem().menu, nullptr) << "the menu is detached after the click";
  controller.handleStatusItemClick(Event::mouse(EventType::leftMouseUp, {}, 0, Modifier::kControl));
  EXPECT_EQ(delegate_->controller()->releaseAnnouncementController->window(), nullptr);

  // A plain left click presents the announcement instead of the click action, once.
  auto menuBefore = controller.lastOpenedMenu();
  statusItem().performClick();
  auto window = delegate_->controller()->releaseAnnouncementController->window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(controller.lastOpenedMenu(), menuBefore);
  EXPECT_FALSE(delegate_->controller()->releaseAnnouncementController->state().shouldPresent());

  window->close();
  env_.runUntilIdle();
  statusItem().performClick();
  EXPECT_NE(controller.lastOpenedMenu(), menuBefore) << "the next left click opens the menu";
  EXPECT_EQ(delegate_->controller()->releaseAnnouncementController->window(), nullptr);
}

TEST_F(ShellTest, MenuOffersRestartItemsAndKeyEquivalents) {
  launch();
  auto& controller = *delegate_->statusItemController();
  controller.showMenu();
  EXPECT_EQ(lastMenuTitles(), (std::vector<std::string>{"What's New", "Check for Updates...",
                                                        "Settings", "-", "Quit Ondrel"}));

  // Command-comma posts the open-settings request: the settings window opens at General.
  delegate_->controller()->selectedSettingsPane.set(SettingsPane::about);
  auto menu = controller.lastOpenedMenu();
  EXPECT_TRUE(menu->performKeyEquivalent(
      Event::keyDown(platform::KeyCode::kComma, Modifier::kCommand, ",")));
  env_.runUntilIdle();
  EXPECT_EQ(delegate_->controller()->selectedSettingsPane.peek(), SettingsPane::general);
  ASSERT_NE(delegate_->settingsScene()->window(), nullptr);
  EXPECT_TRUE(delegate_->settingsScene()->window()->isKeyWindow());
  EXPECT_EQ(desktop_.application().activationPolicy(), platform::ActivationPolicy::regular);

  ASSERT_TRUE(delegate_->updaterController().simulateUpdateReadyToInstallOnQuit({"3.0"}));
  env_.runUntilIdle();
  EXPECT_EQ(statusItem().button.imageName, "arrow.triangle.2.circlepath.circle.fill");
  controller.showMenu();
  EXPECT_EQ(lastMenuTitles()[1], "Restart to Update");
  controller.lastOpenedMenu()->itemWithTitle("Restart to Update")->performAction();
  EXPECT_EQ(delegate_->updaterController().immediateInstallRequestCount(), 1);

  delegate_->controller()->needsRelaunchAfterAppReplaced.set(true);
  env_.runUntilIdle();
  EXPECT_EQ(statusItem().button.imageName, "arrow.clockwise.circle.fill");
  controller.showMenu();
  EXPECT_EQ(lastMenuTitles()[1], "Restart Ondrel") << "replaces Restart to Update";

  // Command-Q quits through the termination sequence.
  desktop_.application().willTerminate = [this] {
    delegate_->applicationWillTerminate();
    terminated_ = true;
  };
  EXPECT_TRUE(controller.lastOpenedMenu()->performKeyEquivalent(
      Event::keyDown(platform::KeyCode::kQ, Modifier::kCommand, "q")));
  EXPECT_TRUE(desktop_.application().isTerminated());
  EXPECT_TRUE(platform::StatusBar::system().items().empty());
}

TEST(MenuKeyEquivalentTest, MapsRecordedShortcutsToMenuKeys) {
  const auto cmd = Modifier::kCommand, opt = Modifier::kOption;
  struct Case {
    QuickOpenKeyboardShortcut shortcut;
    std::optional<MenuKeyEquivalent> expected;
  } cases[] = {
      {{31, cmd | opt, "O"}, MenuKeyEquivalent{"o", cmd | opt}},
      {{12, cmd, "Q"}, std::nullopt},
      {{43, cmd, ","}, std::nullopt},
      {{12, cmd | opt, "Q"}, MenuKeyEquivalent{"q", cmd | opt}},
      {{36, cmd, "Return"}, MenuKeyEquivalent{"\r", cmd}},
      {{53, Modifier::kControl, "Esc"}, MenuKeyEquivalent{"\x1b", Modifier::kControl}},
      {{122, cmd, "F1"}, std::nullopt},
      {{31, cmd | Modifier::kCapsLock, "O"}, MenuKeyEquivalent{"o", cmd}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(menuKeyEquivalent(c.shortcut), c.expected) << c.shortcut.storedForm();
  }
}

TEST_F(ShellTest, LaunchAtLoginReflectsTheRealRegistrationState) {
  launch();
  auto& controller = *delegate_->controller();
  loginItems_->failNextCall();
  controller.setLaunchAtLogin(true);
  EXPECT_FALSE(controller.isLaunchAtLoginEnabled.peek());
  EXPECT_EQ(controller.launchAtLoginError.peek(),
            "Could not update launch at login. Please try again in System Settings.");

  loginItems_->setRequiresApproval(true);
  controller.setLaunchAtLogin(true);
  EXPECT_EQ(controller.launchAtLoginError.peek(), std::nullopt);
  EXPECT_FALSE(controller.isLaunchAtLoginEnabled.peek()) << "waiting for approval";
  loginItems_->approve();
  const int calls = loginItems_->registerCallCount();
  controller.setLaunchAtLogin(true);
  EXPECT_TRUE(controller.isLaunchAtLoginEnabled.peek());
  EXPECT_EQ(loginItems_->registerCallCount(), calls) << "already enabled: no registration";
}

TEST_F(ShellTest, LanguageChangeAndFailedRelaunchReportThroughTheStatusMessage) {
  launch();
  auto& controller = *delegate_->controller();
  controller.setAppLanguage("klingon");
  EXPECT_EQ(defaults_->stringArray("AppleLanguages"), (std::vector<std::string>{"en"}));
  EXPECT_EQ(controller.statusMessage.peek(), "Language changes apply after restarting Ondrel.");

  platform::Workspace::shared().openApplicationHandler = [](const std::filesystem::path&) {
    return std::optional<std::string>("refused");
  };
  controller.relaunchApplication();
  env_.runUntilIdle();
  EXPECT_EQ(controller.statusMessage.peek(),
            "Could not restart Ondrel. Please quit and open it again.");
  EXPECT_FALSE(desktop_.application().isTerminated());
}

}  // namespace
}  // namespace ondrel
