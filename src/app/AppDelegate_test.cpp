#include "app/AppDelegate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "ai/core/transport/AIPerformanceTrace.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/providers/openai/AIAccountConnection.h"
#include "ai/providers/openai/SignInTestSupport.h"
#include "ai/providers/xai/XAIOAuthService.h"
#include "preferences/AppSettings.h"
#include "platform/FolderGrant.h"
#include "platform/InMemoryKeychain.h"
#include "platform/Logger.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/AppleEvents.h"
#include "platform/desktop/OpenPanel.h"
#include "platform/desktop/Workspace.h"
#include "testing/DesktopEnvironment.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/NoteStoreBuilder.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using platform::Event;
using platform::EventType;
namespace Modifier = platform::Modifier;

// The shell reads the standard store (the menu-bar switch always comes from there), so each test
// gets its own home and starts from an empty store.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    homeVariable_.emplace("ONDREL_HOME", home_.path().string());
    defaults_ = platform::UserDefaults::standard();
    for (const auto& [key, value] : defaults_->storedValues()) defaults_->remove(key);
    platform::Workspace::shared().reset();
    platform::Logger::setSink([this](const platform::LogRecord& record) {
      if (record.category == "AppDelegate" || record.category == "AppController" ||
          record.category == "AnalyticsService" || record.category == "SoftwareUpdater") {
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
    platform::OpenPanel::clearScript();
    // Later tests of this process must never reach a real keychain.
    configureAppCredentialStore({std::nullopt, true, nullptr});
    AIPerformanceTrace::setDevelopmentBuild(false);
    homeVariable_.reset();
  }

  void writeAnnouncement(const std::string& version) {
    std::ofstream(announcementFile_)
        << R"({"version":")" << version << R"(","showOnUpdate":true,"highlights":[)"
        << R"({"category":"feature","titleKey":"t","detailKey":"New things"}]})";
  }

  std::shared_ptr<AppDelegate> launch(const std::string& version = "2.0") {
    create(version);
    delegate_->applicationDidFinishLaunching();
    env_.runUntilIdle();
    return delegate_;
  }

  void create(const std::string& version = "2.0") {
    AppDelegate::Dependencies deps;
    deps.controller.defaults = defaults_;
    deps.controller.loginItems = loginItems_;
    deps.controller.releaseAnnouncement.currentVersion = version;
    deps.controller.releaseAnnouncement.file = announcementFile_;
    deps.controller.notesContainerURL = notesContainer_;
    deps.controller.verifyNotesDatabaseAccess = verifyNotesDatabaseAccess_;
    deps.bundleIdentifier = bundleIdentifier_;
    deps.keychain = keychain_;
    deps.analyticsPackage = std::make_shared<AnalyticsPackage>();
    deps.analyticsAppID = std::nullopt;
    // Most tests are about a later launch; the first-run setup has its own tests.
    if (setupAlreadyCompleted_) defaults_->set(settings::kPermissionsSetupCompleted, true);
    deps.setupAccountConnection = setupAccountConnection_;
    delegate_ = AppDelegate::create(std::move(deps));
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
  std::optional<testing::ScopedEnvironment> homeVariable_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<platform::LoginItemService> loginItems_ = platform::LoginItemService::make();
  std::shared_ptr<AppDelegate> delegate_;
  std::string bundleIdentifier_ = "com.ondrel.Ondrel";
  std::shared_ptr<platform::InMemoryKeychain> keychain_ =
      std::make_shared<platform::InMemoryKeychain>();
  std::filesystem::path notesContainer_ = home_.file("group.com.apple.notes");
  std::function<platform::Task<bool>(std::optional<NotesBookmarkData>)> verifyNotesDatabaseAccess_;
  bool terminated_ = false;
  bool setupAlreadyCompleted_ = true;
  PermissionsSetupController::AccountConnectionFactory setupAccountConnection_;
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
  EXPECT_TRUE(delegate_->controller()->isStarted());

  delegate_->startServices();
  EXPECT_EQ(std::ranges::count(log(), "Coordinator started"), 1) << "services start once";
  ASSERT_NE(delegate_->controller()->notesQuickOpen(), nullptr);
  ASSERT_NE(delegate_->controller()->notesQuery(), nullptr);

  // The application's credential store is the release service on the keychain it was given.
  auto store = std::dynamic_pointer_cast<KeychainCredentialStore>(makeAppCredentialStore());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->service(), "com.ondrel.Ondrel");
  ASSERT_TRUE(store->setString("sk-test", "openAIAPIKey"));
  EXPECT_EQ(keychain_->copyMatching("com.ondrel.Ondrel", "openAIAPIKey").data, "sk-test");
  EXPECT_FALSE(AIPerformanceTrace::isEnabled());

  // Withdrawn consent re-selects the client at once, before or after services started.
  defaults_->set(settings::kAnalyticsOptIn, false);
  platform::NotificationCenter::defaultCenter()->post(notifications::kAnalyticsConsentChanged);
  env_.runUntilIdle();

  delegate_->applicationWillTerminate();
  terminated_ = true;
  EXPECT_TRUE(platform::StatusBar::system().items().empty());
  EXPECT_FALSE(delegate_->controller()->isStarted());

  const std::vector<std::string> expected{"Credential store configured 0",
                                          "AI providers registered",
                                          "AI diagnostics configured 0",
                                          "Interface language resolved de",
                                          "Notes index created",
                                          "Coordinator created",
                                          "Updater started without an update feed",
                                          "Updater created 1",
                                          "Launch finished",
                                          "configure backend=0 enabled=1",
                                          "Coordinator started",
                                          "Status item installed 1",
                                          "Services started",
                                          "Notes database access checked 0",
                                          "configure backend=0 enabled=0",
                                          "Terminating",
                                          "Status item removed",
                                          "Coordinator stopped",
                                          "Coordinator stopped"};
  EXPECT_EQ(log(), expected);
}

// A termination signal is handled on the main executor, so it can run before the launch job or
// between the launch and its queued launch task; either way nothing starts after it.
TEST_F(ShellTest, TerminationBeforeTheLaunchTaskRunsStartsNothing) {
  for (const bool launchFirst : {true, false}) {
    SCOPED_TRACE(launchFirst ? "terminated with the launch task queued" : "terminated first");
    create();
    if (launchFirst) delegate_->applicationDidFinishLaunching();
    delegate_->applicationWillTerminate();
    if (!launchFirst) delegate_->applicationDidFinishLaunching();
    env_.runUntilIdle();

    EXPECT_FALSE(delegate_->didStartServices());
    EXPECT_FALSE(delegate_->controller()->isStarted());
    EXPECT_FALSE(delegate_->statusItemController()) << "no status item";
    EXPECT_TRUE(platform::StatusBar::system().items().empty());
    const auto lines = log();
    const auto terminating = std::ranges::find(lines, "Terminating");
    ASSERT_NE(terminating, lines.end());
    for (auto line = terminating; line != lines.end(); ++line) {
      EXPECT_NE(*line, "Coordinator started");
      EXPECT_NE(*line, "Services started");
    }
    delegate_.reset();
    env_.runUntilIdle();
    std::lock_guard lock(logMutex_);
    log_.clear();
  }
  terminated_ = true;
}

TEST_F(ShellTest, TheDevelopmentBuildUsesItsOwnCredentialServiceAndAIDiagnostics) {
  bundleIdentifier_ = "com.ondrel.Ondrel.Dev";
  launch();
  auto store = std::dynamic_pointer_cast<KeychainCredentialStore>(makeAppCredentialStore());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->service(), "com.ondrel.Ondrel.Dev");
  EXPECT_TRUE(AIPerformanceTrace::isEnabled());
}

// The start-up check restores access only through a grant whose folder holds a readable store.
TEST_F(ShellTest, StartChecksNotesStoreAccessThroughTheSavedGrant) {
  std::filesystem::create_directories(notesContainer_);
  testing::NoteStoreBuilder builder;
  const auto folder = builder.addFolder({.title = "Notes"});
  builder.addNote({.title = "Groceries", .folder = folder});
  builder.write(notesContainer_ / "NoteStore.sqlite");
  const auto emptyFolder = home_.file("empty");
  std::filesystem::create_directories(emptyFolder);
  const auto removedFolder = home_.file("removed");
  std::filesystem::create_directories(removedFolder);
  const auto removedGrant = *platform::FolderGrant::createBookmarkData(removedFolder);
  std::filesystem::remove(removedFolder);

  struct Case {
    const char* name;
    std::optional<platform::Bytes> grant;
    bool expected;
  } cases[] = {
      {"no grant", std::nullopt, false},
      {"grant data this platform did not write", platform::Bytes{0xde, 0xad}, false},
      {"folder removed since the grant", removedGrant, false},
      {"folder without a store", *platform::FolderGrant::createBookmarkData(emptyFolder), false},
      {"the Notes folder", *platform::FolderGrant::createBookmarkData(notesContainer_), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.grant) {
      defaults_->set(settings::kNotesDatabaseAccessBookmark, *c.grant);
    } else {
      defaults_->remove(settings::kNotesDatabaseAccessBookmark);
    }
    launch();
    auto& controller = *delegate_->controller();
    EXPECT_EQ(controller.hasNotesDatabaseAccess().peek(), c.expected);
    EXPECT_EQ(controller.statusMessage().peek(), "Waiting for Apple Notes") << "no message";
    EXPECT_EQ(platform::FolderGrant::activeAccessCount(), 0);
    delegate_->applicationWillTerminate();
    delegate_.reset();
  }
}

TEST_F(ShellTest, AnOlderNotesStoreCheckThatFinishesLastIsDropped) {
  std::filesystem::create_directories(notesContainer_);
  testing::NoteStoreBuilder().write(notesContainer_ / "NoteStore.sqlite");
  const auto goodGrant = *platform::FolderGrant::createBookmarkData(notesContainer_);
  // The check of the good grant is the slow one.
  verifyNotesDatabaseAccess_ =
      [goodGrant](std::optional<NotesBookmarkData> grant) -> platform::Task<bool> {
    co_await platform::sleepFor(grant == goodGrant ? 2s : 1s);
    co_return co_await NotesQuickOpenService::verifyDatabaseAccess(grant);
  };
  defaults_->set(settings::kNotesDatabaseAccessBookmark, goodGrant);
  launch();  // the start-up check is waiting
  auto& controller = *delegate_->controller();
  const auto emptyFolder = home_.file("empty");
  std::filesystem::create_directories(emptyFolder);
  defaults_->set(settings::kNotesDatabaseAccessBookmark,
                 *platform::FolderGrant::createBookmarkData(emptyFolder));
  controller.refreshNotesDatabaseAccess();
  env_.runUntilIdle();

  env_.advance(1s);
  env_.runUntilIdle();
  EXPECT_FALSE(controller.hasNotesDatabaseAccess().peek());
  env_.advance(1s);
  env_.runUntilIdle();
  EXPECT_FALSE(controller.hasNotesDatabaseAccess().peek()) << "the older result was applied";
}

TEST_F(ShellTest, GrantingNotesStoreAccessAcceptsOnlyTheNotesFolder) {
  launch();
  auto& controller = *delegate_->controller();
  std::weak_ptr<platform::Window> guide;
  const auto pick = [&](std::optional<std::filesystem::path> folder) {
    platform::OpenPanel::script([folder, this, &guide](platform::OpenPanel& panel) {
      EXPECT_EQ(panel.title, "Grant Apple Notes Database Access");
      EXPECT_EQ(panel.prompt, "Allow Access");
      EXPECT_TRUE(panel.canChooseDirectories);
      EXPECT_FALSE(panel.canChooseFiles);
      EXPECT_EQ(panel.directoryURL, notesContainer_);
      // The guide floats over the picker while the user decides.
      if (!panel.window()) {
        ADD_FAILURE() << "the picker is not shown";
        return platform::kModalResponseCancel;
      }
      const auto children = panel.window()->childWindows();
      EXPECT_TRUE(children.size() == 1 && children.front()->isVisible());
      if (!children.empty()) guide = children.front();
      if (!folder) return platform::kModalResponseCancel;
      panel.urls = {*folder};
      return platform::kModalResponseOK;
    });
    controller.requestNotesDatabaseAccess();
    env_.runUntilIdle();
    EXPECT_TRUE(platform::OpenPanel::shownPanels().empty());
    const auto banner = guide.lock();
    EXPECT_FALSE(banner && banner->isVisible()) << "the guide goes with the picker";
  };

  // The folder does not exist yet, so no grant can be made for it.
  pick(notesContainer_);
  EXPECT_EQ(controller.statusMessage().peek(), "Could not save Apple Notes database access");
  EXPECT_FALSE(defaults_->hasStoredValue(settings::kNotesDatabaseAccessBookmark));

  std::filesystem::create_directories(notesContainer_ / "Accounts");
  testing::NoteStoreBuilder().write(notesContainer_ / "NoteStore.sqlite");
  controller.setStatusMessage("Idle");
  pick(std::nullopt);
  EXPECT_EQ(controller.statusMessage().peek(), "Idle") << "cancel says nothing";
  pick(notesContainer_ / "Accounts");
  EXPECT_EQ(controller.statusMessage().peek(),
            "Select the Apple Notes folder that Ondrel opened for you");
  EXPECT_FALSE(defaults_->hasStoredValue(settings::kNotesDatabaseAccessBookmark));
  EXPECT_FALSE(controller.hasNotesDatabaseAccess().peek());

  pick(notesContainer_ / "Accounts" / ".." / ".");
  EXPECT_EQ(controller.statusMessage().peek(), "Apple Notes database access allowed");
  EXPECT_TRUE(controller.hasNotesDatabaseAccess().peek());
  const auto grant = defaults_->dataValue(settings::kNotesDatabaseAccessBookmark);
  ASSERT_TRUE(grant);
  EXPECT_EQ(platform::FolderGrant::resolveBookmarkData(*grant)->url, notesContainer_);
}

TEST_F(ShellTest, HostedWindowsFollowTheEffectiveAppearance) {
  writeAnnouncement("2.0");
  launch();
  delegate_->settingsScene()->openSettings(SettingsPane::general);
  auto scheme = [](const std::shared_ptr<platform::Window>& window) {
    return std::dynamic_pointer_cast<ui::HostingView>(window->contentView())
        ->environment()
        .colorScheme;
  };
  auto settingsWindow = delegate_->settingsScene()->window();
  ASSERT_NE(settingsWindow, nullptr);
  EXPECT_EQ(scheme(settingsWindow), ui::ColorScheme::light);
  // The inline AI panel, open while the appearance changes.
  auto inlinePanel = delegate_->controller()->inlineAIController();
  inlinePanel->skill = Skill{"s", "Polish", "", std::nullopt};
  inlinePanel->render(false);
  std::shared_ptr<platform::Window> inlineWindow = inlinePanel->panel();
  EXPECT_EQ(scheme(inlineWindow), ui::ColorScheme::light);

  desktop_.application().setSystemAppearance(platform::Appearance::darkAqua);
  EXPECT_EQ(scheme(settingsWindow), ui::ColorScheme::dark);
  EXPECT_EQ(scheme(inlineWindow), ui::ColorScheme::dark);
  delegate_->controller()->showReleaseAnnouncement();
  auto announcement = delegate_->controller()->releaseAnnouncementController()->window();
  ASSERT_NE(announcement, nullptr);
  EXPECT_EQ(scheme(announcement), ui::ColorScheme::dark) << "a new window starts in the scheme";

  // A forced light appearance wins over the dark system.
  defaults_->set(settings::kAppAppearance, "light");
  env_.runUntilIdle();
  EXPECT_EQ(scheme(settingsWindow), ui::ColorScheme::light);
  EXPECT_EQ(scheme(announcement), ui::ColorScheme::light);
  EXPECT_EQ(scheme(inlineWindow), ui::ColorScheme::light);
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
  ASSERT_TRUE(delegate_->controller()->releaseAnnouncementController()->state().shouldPresent());

  auto& controller = *delegate_->statusItemController();
  controller.handleStatusItemClick(Event::mouse(EventType::rightMouseUp, {}));
  EXPECT_TRUE(controller.lastOpenedMenu()->isOpen());
  EXPECT_EQ(statusItem().menu, nullptr) << "the menu is detached after the click";
  controller.handleStatusItemClick(Event::mouse(EventType::leftMouseUp, {}, 0, Modifier::kControl));
  EXPECT_EQ(delegate_->controller()->releaseAnnouncementController()->window(), nullptr);

  // A plain left click presents the announcement instead of the click action, once.
  auto menuBefore = controller.lastOpenedMenu();
  statusItem().performClick();
  auto window = delegate_->controller()->releaseAnnouncementController()->window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(controller.lastOpenedMenu(), menuBefore);
  EXPECT_FALSE(delegate_->controller()->releaseAnnouncementController()->state().shouldPresent());

  window->close();
  env_.runUntilIdle();
  statusItem().performClick();
  EXPECT_NE(controller.lastOpenedMenu(), menuBefore) << "the next left click opens the menu";
  EXPECT_EQ(delegate_->controller()->releaseAnnouncementController()->window(), nullptr);
}

TEST_F(ShellTest, MenuOffersRestartItemsAndKeyEquivalents) {
  launch();
  auto& controller = *delegate_->statusItemController();
  controller.showMenu();
  EXPECT_EQ(lastMenuTitles(), (std::vector<std::string>{"Welcome to Ondrel", "What's New",
                                                        "Check for Updates...", "Settings", "-",
                                                        "Quit Ondrel"}));

  // Command-comma posts the open-settings request: the settings window opens at General.
  delegate_->controller()->selectSettingsPane(SettingsPane::about);
  auto menu = controller.lastOpenedMenu();
  EXPECT_TRUE(menu->performKeyEquivalent(
      Event::keyDown(platform::KeyCode::kComma, Modifier::kCommand, ",")));
  env_.runUntilIdle();
  EXPECT_EQ(delegate_->controller()->selectedSettingsPane().peek(), SettingsPane::general);
  ASSERT_NE(delegate_->settingsScene()->window(), nullptr);
  EXPECT_TRUE(delegate_->settingsScene()->window()->isKeyWindow());
  EXPECT_EQ(desktop_.application().activationPolicy(), platform::ActivationPolicy::regular);

  ASSERT_TRUE(delegate_->updaterController().simulateUpdateReadyToInstallOnQuit({"3.0"}));
  env_.runUntilIdle();
  EXPECT_EQ(statusItem().button.imageName, "arrow.triangle.2.circlepath.circle.fill");
  controller.showMenu();
  EXPECT_EQ(lastMenuTitles()[2], "Restart to Update");
  controller.lastOpenedMenu()->itemWithTitle("Restart to Update")->performAction();
  EXPECT_EQ(
      std::ranges::count(log(), "No verified update is available; the installation was refused"),
      1);

  delegate_->controller()->setNeedsRelaunchAfterAppReplaced(true);
  env_.runUntilIdle();
  EXPECT_EQ(statusItem().button.imageName, "arrow.clockwise.circle.fill");
  controller.showMenu();
  EXPECT_EQ(lastMenuTitles()[2], "Restart Ondrel") << "replaces Restart to Update";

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
    EXPECT_EQ(menuKeyEquivalent(c.shortcut), c.expected) << c.shortcut.storedValue();
  }
}

TEST_F(ShellTest, LaunchAtLoginReflectsTheRealRegistrationState) {
  launch();
  auto& controller = *delegate_->controller();
  loginItems_->failNextCall();
  controller.setLaunchAtLogin(true);
  EXPECT_FALSE(controller.isLaunchAtLoginEnabled().peek());
  EXPECT_EQ(controller.launchAtLoginError().peek(),
            "Could not update launch at login. Please try again in System Settings.");

  loginItems_->setRequiresApproval(true);
  controller.setLaunchAtLogin(true);
  EXPECT_EQ(controller.launchAtLoginError().peek(), std::nullopt);
  EXPECT_FALSE(controller.isLaunchAtLoginEnabled().peek()) << "waiting for approval";
  loginItems_->approve();
  // Already enabled: no registration is attempted, so the failure the system holds ready never
  // happens.
  loginItems_->failNextCall();
  controller.setLaunchAtLogin(true);
  EXPECT_TRUE(controller.isLaunchAtLoginEnabled().peek());
  EXPECT_EQ(controller.launchAtLoginError().peek(), std::nullopt)
      << "already enabled: no registration";
}

TEST_F(ShellTest, LanguageChangeAndFailedRelaunchReportThroughTheStatusMessage) {
  launch();
  auto& controller = *delegate_->controller();
  controller.setAppLanguage("klingon");
  EXPECT_EQ(defaults_->stringArray("AppleLanguages"), (std::vector<std::string>{"en"}));
  EXPECT_EQ(controller.statusMessage().peek(), "Language changes apply after restarting Ondrel.");

  platform::Workspace::shared().openApplicationHandler = [](const std::filesystem::path&) {
    return std::optional<std::string>("refused");
  };
  controller.relaunchApplication();
  env_.runUntilIdle();
  EXPECT_EQ(controller.statusMessage().peek(),
            "Could not restart Ondrel. Please quit and open it again.");
  EXPECT_FALSE(desktop_.application().isTerminated());
}

// PopClip leaves the text in a file and signals it by URL or notification; each hand-off reaches
// the coordinator once, in arrival order, and shows the skills launcher for its text.
TEST_F(ShellTest, APopClipHandoffReachesTheQueueOnceByURLOrNotification) {
  launch();
  const auto& controller = delegate_->controller();
  const auto folder = controller->popClipHandoffStore().handoffDirectory();
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  const auto handOver = [&](const std::string& id, const std::string& text) {
    std::ofstream(folder / (id + ".txt")) << text;
  };
  const auto settle = [&] {
    for (int i = 0; i < 5; ++i) {
      env_.runUntilIdle();
      env_.advance(100ms);
    }
    env_.runUntilIdle();
  };
  const std::string first = "0F8E4C2A-1B3D-4E5F-8A9B-0C1D2E3F4A5B";
  const std::string second = "11111111-2222-3333-4444-555555555555";
  auto& events = platform::AppleEventManager::shared();
  auto& notifications = platform::DistributedNotificationCenter::shared();
  const auto notify = [&](const std::string& id) {
    notifications.post({"com.ondrel.Ondrel.popclipHandoff", id, {}, "com.pilotmoon.popclip"});
  };

  handOver(first, "text from PopClip\n");
  ASSERT_TRUE(events.dispatch(platform::AppleEvent::getURL("ondrel://skills?handoff=" + first)));
  events.dispatch(platform::AppleEvent::getURL("ondrel://skills?handoff=" + first));
  notify(first);
  settle();
  ASSERT_TRUE(controller->skillsLauncherSelection().peek());
  EXPECT_TRUE(controller->skillsLauncherController()->isShowing());
  auto shown = *controller->skillsLauncherSelection().peek();
  EXPECT_EQ(shown.selectedText, "text from PopClip\n");
  EXPECT_EQ(shown.sourceAppName, "PopClip");
  EXPECT_EQ(shown.sourceKind, SelectionPayloadSourceKind::popClip);
  EXPECT_EQ(shown.sourceProcessIdentifier, 0);
  // A second handling would have found no file and said so.
  EXPECT_NE(controller->statusMessage().peek(), "Could not open PopClip selection");
  EXPECT_FALSE(std::filesystem::exists(folder / (first + ".txt")));

  // By notification, then the same hand-off again by URL.
  handOver(second, "second");
  notify(second);
  settle();
  events.dispatch(platform::AppleEvent::getURL("ondrel://skills?handoff=" + second));
  settle();
  EXPECT_EQ(controller->skillsLauncherSelection().peek()->selectedText, "second");
  EXPECT_NE(controller->statusMessage().peek(), "Could not open PopClip selection");

  // Ignored: another host, a path, an object that is not a UUID.
  events.dispatch(platform::AppleEvent::getURL("ondrel://other?handoff=22222222-2222-3333-4444-555555555555"));
  notifications.post({"com.ondrel.Ondrel.popclipHandoff", "../../secret", {}, ""});
  settle();
  EXPECT_NE(controller->statusMessage().peek(), "Could not open PopClip selection");

  // A hand-off whose file is missing is reported once.
  notify("33333333-2222-3333-4444-555555555555");
  settle();
  EXPECT_EQ(controller->statusMessage().peek(), "Could not open PopClip selection");
  EXPECT_FALSE(delegate_->isProcessingExternalHandoffs());
}

// A fresh home: launch at login is switched on once, the setup window opens before any service,
// a hand-off that arrives meanwhile waits, the user walks the three steps, and only then do the
// services start; the next launch goes straight to the services.
TEST_F(ShellTest, FirstRunSetupWalksItsStepsBeforeServicesAndIsNotShownAgain) {
  setupAlreadyCompleted_ = false;
  auto& accessibility = platform::AccessibilityServer::shared();
  accessibility.setProcessTrusted(false);
  launch();
  auto setup = delegate_->permissionsSetupController();
  ASSERT_NE(setup, nullptr);
  auto window = setup->window();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(delegate_->didStartServices());
  EXPECT_TRUE(platform::StatusBar::system().items().empty());
  EXPECT_EQ(desktop_.application().activationPolicy(), platform::ActivationPolicy::regular);
  EXPECT_EQ(defaults_->boolValue("onboardingLaunchAtLoginDefaultApplied"), true);
  EXPECT_EQ(loginItems_->status(), platform::LoginItemStatus::enabled);
  const auto visible = desktop_.server().mainScreen()->visibleFrame;
  EXPECT_EQ(window->frame(),
            (platform::Rect{visible.midX() - 460, visible.midY() - 235, 920, 470}))
      << "centred on the screen under the pointer";
  EXPECT_TRUE(window->isKeyWindow());

  // A hand-off that arrives now waits for the setup.
  const auto& controller = delegate_->controller();
  const auto folder = controller->popClipHandoffStore().handoffDirectory();
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  const std::string id = "0F8E4C2A-1B3D-4E5F-8A9B-0C1D2E3F4A5B";
  std::ofstream(folder / (id + ".txt")) << "waiting text";
  platform::AppleEventManager::shared().dispatch(
      platform::AppleEvent::getURL("ondrel://skills?handoff=" + id));
  env_.runUntilIdle();
  EXPECT_FALSE(controller->skillsLauncherSelection().peek());
  EXPECT_EQ(delegate_->permissionsSetupController(), setup) << "one window";

  auto host = std::dynamic_pointer_cast<ui::HostingView>(window->contentView());
  ASSERT_NE(host, nullptr);
  ui::ViewTester tester(*host, env_);
  using ui::NodeQuery;
  EXPECT_TRUE(tester.exists(NodeQuery::text("Welcome to Ondrel")));
  EXPECT_EQ(tester.require(NodeQuery::id("setup.progress")).extras().axValue, "1 of 3");
  EXPECT_FALSE(tester.tap(NodeQuery::id("setup.back"))) << "no way back from the first step";
  ASSERT_TRUE(tester.pressKey(36, 0, "\r")) << "Return continues";

  // Permissions: without Accessibility only "Set Up Later" leads on.
  EXPECT_TRUE(tester.exists(NodeQuery::text("Set up Ondrel for Apple Notes")));
  EXPECT_EQ(tester.require(NodeQuery::id("setup.progress")).extras().axValue, "2 of 3");
  EXPECT_TRUE(tester.require(NodeQuery::id("setup.primary")).isDisabled.value_or(false));
  EXPECT_TRUE(tester.exists(NodeQuery::id("setup.later")));
  EXPECT_TRUE(tester.tap(NodeQuery::id("setup.launchAtLogin")));
  EXPECT_EQ(loginItems_->status(), platform::LoginItemStatus::notRegistered);
  EXPECT_FALSE(controller->isLaunchAtLoginEnabled().peek());
  ASSERT_TRUE(tester.tap(NodeQuery::id("setup.accessibility")));
  ASSERT_NE(controller->accessibilityPermissionGuideController(), nullptr);
  // The user grants it in System Settings, which is in front; the coordinator notices.
  window->orderOut();
  accessibility.setProcessTrusted(true);
  controller->updateAccessibilityState();
  tester.settle();
  EXPECT_TRUE(controller->hasAccessibilityPermission().peek());
  EXPECT_TRUE(window->isVisible() && window->isKeyWindow()) << "the setup comes back to the front";
  EXPECT_TRUE(tester.exists(NodeQuery::text("Access Granted")));
  EXPECT_FALSE(tester.exists(NodeQuery::id("setup.later")));
  EXPECT_FALSE(tester.require(NodeQuery::id("setup.primary")).isDisabled.value_or(false));
  ASSERT_TRUE(tester.tap(NodeQuery::id("setup.primary")));

  // AI setup, with no provider configured; back and forth once.
  EXPECT_TRUE(tester.exists(NodeQuery::text("Connect your AI")));
  EXPECT_EQ(tester.require(NodeQuery::id("setup.primary")).title, "Set Up Later");
  ASSERT_TRUE(tester.tap(NodeQuery::id("setup.back")));
  EXPECT_TRUE(tester.exists(NodeQuery::text("Set up Ondrel for Apple Notes")));
  ASSERT_TRUE(tester.tap(NodeQuery::id("setup.primary")));
  EXPECT_FALSE(delegate_->didStartServices());
  ASSERT_TRUE(tester.tap(NodeQuery::id("setup.primary")));
  for (int i = 0; i < 5; ++i) tester.advance(100ms);

  EXPECT_EQ(defaults_->boolValue("permissionsSetupCompleted"), true);
  EXPECT_EQ(delegate_->permissionsSetupController(), nullptr);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(controller->accessibilityPermissionGuideController(), nullptr);
  EXPECT_TRUE(delegate_->didStartServices());
  EXPECT_EQ(platform::StatusBar::system().items().size(), 1u);
  ASSERT_TRUE(controller->skillsLauncherSelection().peek()) << "the waiting hand-off ran after";
  EXPECT_EQ(controller->skillsLauncherSelection().peek()->selectedText, "waiting text");

  // The next launch goes straight to the services; launch at login stays as the user left it.
  delegate_->applicationWillTerminate();
  launch();
  EXPECT_EQ(delegate_->permissionsSetupController(), nullptr);
  EXPECT_TRUE(delegate_->didStartServices());
  EXPECT_EQ(loginItems_->status(), platform::LoginItemStatus::notRegistered);
}

// Quitting while the setup is open, or before the launch task has shown it, ends the launch: the
// window goes away, nothing starts, and the setup is not recorded as done.
TEST_F(ShellTest, TerminationWhileTheSetupIsOpenEndsTheLaunchAndStartsNothing) {
  setupAlreadyCompleted_ = false;
  for (const bool setupShown : {true, false}) {
    SCOPED_TRACE(setupShown ? "setup open" : "launch task queued");
    create();
    delegate_->applicationDidFinishLaunching();
    std::shared_ptr<platform::Window> window;
    if (setupShown) {
      env_.runUntilIdle();
      ASSERT_NE(delegate_->permissionsSetupController(), nullptr);
      window = delegate_->permissionsSetupController()->window();
      ASSERT_TRUE(window->isVisible());
      EXPECT_FALSE(delegate_->isLaunchFinished());
    }
    delegate_->applicationWillTerminate();
    env_.runUntilIdle();

    EXPECT_TRUE(delegate_->isLaunchFinished());
    EXPECT_EQ(delegate_->permissionsSetupController(), nullptr);
    if (window) EXPECT_FALSE(window->isVisible());
    for (const auto& open : desktop_.application().windows())
      EXPECT_FALSE(open->isVisible() && open->title() == "Ondrel Setup");
    EXPECT_FALSE(delegate_->didStartServices());
    EXPECT_FALSE(delegate_->controller()->isStarted());
    EXPECT_TRUE(platform::StatusBar::system().items().empty());
    EXPECT_FALSE(defaults_->hasStoredValue("permissionsSetupCompleted"));
    delegate_.reset();
    env_.runUntilIdle();
  }
  terminated_ = true;
}

// Closing the window is no completion: the setup comes back at the next launch, without switching
// launch at login on again. The API-key route opens the AI provider settings once the services
// run; from the welcome entry it opens them at once, and a second choice of the entry while the
// window is being prepared opens no second window.
TEST_F(ShellTest, AClosedSetupReturnsAndTheAPIKeyRouteOpensTheAIProviderSettings) {
  setupAlreadyCompleted_ = false;
  std::vector<bool> aiSettingsOpenedWithServices;
  auto observer = platform::NotificationCenter::defaultCenter()->addObserver(
      notifications::kOpenSettingsAIProviders, [&](const platform::Notification&) {
        aiSettingsOpenedWithServices.push_back(delegate_->didStartServices());
      });
  launch();
  ASSERT_NE(delegate_->permissionsSetupController(), nullptr);
  delegate_->controller()->setLaunchAtLogin(false);
  delegate_->permissionsSetupController()->window()->close();
  env_.runUntilIdle();
  EXPECT_EQ(delegate_->permissionsSetupController(), nullptr);
  EXPECT_TRUE(delegate_->didStartServices());
  EXPECT_FALSE(defaults_->hasStoredValue("permissionsSetupCompleted"));
  EXPECT_TRUE(aiSettingsOpenedWithServices.empty());

  delegate_->applicationWillTerminate();
  launch();
  auto setup = delegate_->permissionsSetupController();
  ASSERT_NE(setup, nullptr) << "shown again";
  EXPECT_EQ(loginItems_->status(), platform::LoginItemStatus::notRegistered);
  auto walkToAISetup = [&](ui::ViewTester& tester) {
    ASSERT_TRUE(tester.tap(ui::NodeQuery::id("setup.primary")));
    ASSERT_TRUE(tester.tap(ui::NodeQuery::id("setup.primary")));
    ASSERT_TRUE(tester.tap(ui::NodeQuery::id("setup.apiKey")));
    tester.settle();
  };
  {
    auto host = std::dynamic_pointer_cast<ui::HostingView>(setup->window()->contentView());
    ui::ViewTester tester(*host, env_);
    walkToAISetup(tester);
  }
  EXPECT_EQ(defaults_->boolValue("permissionsSetupCompleted"), true);
  EXPECT_EQ(aiSettingsOpenedWithServices, std::vector<bool>{true}) << "after the services start";

  // From the welcome entry, chosen twice while the Notes check runs: one window.
  delegate_->statusItemController()->showMenu();
  delegate_->statusItemController()->lastOpenedMenu()->itemWithTitle("Welcome to Ondrel")->performAction();
  delegate_->openWelcome();
  EXPECT_TRUE(delegate_->isPreparingPermissionsSetup());
  env_.runUntilIdle();
  setup = delegate_->permissionsSetupController();
  ASSERT_NE(setup, nullptr);
  delegate_->openWelcome();
  env_.runUntilIdle();
  EXPECT_EQ(delegate_->permissionsSetupController(), setup);
  int setupWindows = 0;
  for (const auto& window : desktop_.application().windows())
    if (window->isVisible() && window->title() == "Ondrel Setup") ++setupWindows;
  EXPECT_EQ(setupWindows, 1);
  {
    auto host = std::dynamic_pointer_cast<ui::HostingView>(setup->window()->contentView());
    ui::ViewTester tester(*host, env_);
    EXPECT_TRUE(tester.exists(ui::NodeQuery::text("Welcome to Ondrel"))) << "starts over";
    walkToAISetup(tester);
  }
  EXPECT_EQ(aiSettingsOpenedWithServices, (std::vector<bool>{true, true}));
  observer.remove();
}

// The AI step's account rows against loopback sign-in servers: the application's credential store
// (the test keychain) holds what the sign-ins store, and the setup reads its readiness from it.
class SetupAccountsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    setupAlreadyCompleted_ = false;
    setupAccountConnection_ = [this] {
      auto store = makeAppCredentialStore();
      chatGPT_ = ChatGPTOAuthService::make(
          store, platform::HttpClient::make(),
          ChatGPTOAuthConfiguration{.authBaseURL = authServer_->baseUrl(),
                                    .clientID = "test_client",
                                    .accountClaimKey = std::string(testing::kTestAccountClaim),
                                    .callbackPort = 0},
          browser_, std::make_shared<OAuthCredentialCoordinator>());
      xai_ = XAIOAuthService::make(
          store, platform::HttpClient::make(),
          {authServer_->baseUrl(), "accounts.x.test", "0f8b2c3e-1111-4aaa-9bbb-123456789abc"},
          nullptr, nullptr, std::make_shared<OAuthCredentialCoordinator>());
      return AIAccountConnection::make(chatGPT_, xai_);
    };
  }

  // Launches on a fresh home (Accessibility granted) and walks to the AI step, which finds no AI.
  ui::ViewTester& openAISetup() {
    auto& tester = walkToAISetup();
    EXPECT_TRUE(tester.exists(ui::NodeQuery::text("Connect your AI")));
    return tester;
  }
  // `afterLaunch` runs once the application's credential store is configured.
  ui::ViewTester& walkToAISetup(const std::function<void()>& afterLaunch = nullptr) {
    launch();
    if (afterLaunch) afterLaunch();
    auto setup = delegate_->permissionsSetupController();
    EXPECT_NE(setup, nullptr);
    window_ = setup->window();
    host_ = std::dynamic_pointer_cast<ui::HostingView>(window_->contentView());
    tester_.emplace(*host_, env_);
    platform::AccessibilityServer::shared().setProcessTrusted(true);
    EXPECT_TRUE(tester_->tap(ui::NodeQuery::id("setup.primary")));
    EXPECT_TRUE(tester_->tap(ui::NodeQuery::id("setup.primary")));
    return *tester_;
  }

  // What an account row's trailing control shows.
  std::string row(const char* id) {
    auto& control = tester_->require(ui::NodeQuery::id(id));
    if (control.kind == ui::NodeKind::button) return "Connect…";
    if (control.kind == ui::NodeKind::progress) return "Signing in";
    std::string shown;
    ui::forEachNode(control, [&](ui::NodeData& node) {
      if (node.kind == ui::NodeKind::text) shown += node.text();
    });
    return shown;
  }

  // Plays the browser for the ChatGPT sign-in whose page was opened at `index`.
  void finishBrowserSignIn(std::size_t index) {
    ASSERT_TRUE(env_.runUntil([&] { return browser_->opened().size() > index; }, 10s));
    const auto url = browser_->opened().at(index);
    const auto value = [&](const std::string& name) {
      auto start = url.find(name + "=") + name.size() + 1;
      return url.substr(start, url.find('&', start) - start);
    };
    auto port = value("redirect_uri").substr(std::string("http://localhost:").size());
    port = port.substr(0, port.find('/'));
    env_.wait(platform::HttpClient::make()->data(
                  {.url = "http://127.0.0.1:" + port + "/auth/callback?code=c&state=" + value("state")}),
              10s);
  }

  std::unique_ptr<testing::LoopbackHttpServer> authServer_ = testing::LoopbackHttpServer::start();
  std::shared_ptr<testing::RecordingBrowser> browser_ = std::make_shared<testing::RecordingBrowser>();
  std::shared_ptr<ChatGPTOAuthService> chatGPT_;
  std::shared_ptr<XAIOAuthService> xai_;
  std::shared_ptr<platform::Window> window_;
  std::shared_ptr<ui::HostingView> host_;
  std::optional<ui::ViewTester> tester_;
};

// Leaving the step cancels a running sign-in; a finished one switches ChatGPT on, keeps the
// stored assistant model and the reasoning effort it supports, fills in the other defaults, and
// the step then reads as ready. A sign-in made elsewhere shows up in its row.
TEST_F(SetupAccountsTest, ChatGPTSignInFromTheSetupRepairsTheDefaultsAndKeepsSupportedChoices) {
  defaults_->set(settings::kAssistantSelectedModel, std::string("gpt-6.1-sol"));
  defaults_->set(settings::kAssistantReasoningEffort, std::string("max"));
  auto& t = openAISetup();
  using ui::NodeQuery;
  EXPECT_EQ(t.require(NodeQuery::id("setup.primary")).title, "Set Up Later");
  EXPECT_EQ(t.require(NodeQuery::id("setup.chatGPT")).axLabel, "Sign in with ChatGPT");
  EXPECT_EQ(t.require(NodeQuery::id("setup.xai")).axLabel, "Sign in with xAI");

  ASSERT_TRUE(t.tap(NodeQuery::id("setup.chatGPT")));
  ASSERT_TRUE(env_.runUntil([&] { return !browser_->opened().empty(); }, 10s));
  t.settle();
  EXPECT_EQ(row("setup.chatGPT"), "Signing in");
  EXPECT_EQ(t.require(NodeQuery::id("setup.chatGPT")).axLabel, "Signing in");
  ASSERT_TRUE(t.tap(NodeQuery::id("setup.back")));
  ASSERT_TRUE(env_.runUntil(
      [&] { return !delegate_->permissionsSetupController()->accountConnection()->isSigningInWithChatGPT.peek(); },
      10s));
  ASSERT_TRUE(t.tap(NodeQuery::id("setup.primary")));
  EXPECT_EQ(row("setup.chatGPT"), "Connect…");
  EXPECT_FALSE(defaults_->hasStoredValue(settings::kCodexAIEnabled));

  authServer_->enqueue("/oauth/token",
                       testing::ScriptedResponse::json(
                           R"({"access_token":"a","refresh_token":"r","id_token":")" +
                           testing::jwtFor("acct-7") + R"(","expires_in":3600})"));
  ASSERT_TRUE(t.tap(NodeQuery::id("setup.chatGPT")));
  finishBrowserSignIn(1);
  ASSERT_TRUE(env_.runUntil([&] { return defaults_->hasStoredValue(settings::kCodexAIEnabled); }, 10s));
  t.settle();

  EXPECT_EQ(row("setup.chatGPT"), "Connected");
  EXPECT_TRUE(t.exists(NodeQuery::text("You're all set")));
  EXPECT_TRUE(t.exists(NodeQuery::text("AI is ready. Return to Notes to get started.")));
  EXPECT_EQ(t.require(NodeQuery::id("setup.primary")).title, "Start Using Ondrel");
  EXPECT_EQ(defaults_->boolValue(settings::kCodexAIEnabled), true);
  const auto stored = [&](const char* key) { return defaults_->stringValue(key).value_or("<absent>"); };
  EXPECT_EQ(stored(settings::kAssistantSelectedModel), "gpt-6.1-sol");
  EXPECT_EQ(stored(settings::kAssistantReasoningEffort), "max") << "a supported choice is kept";
  EXPECT_EQ(stored(settings::kInlineAISelectedModel), "gpt-6-luna");
  EXPECT_EQ(stored(settings::kInlineAIReasoningEffort), "medium");
  EXPECT_EQ(stored(settings::kAutoChatTitleReasoningEffort), "low");

  // An xAI sign-in made in the settings window: another connection stores and announces it.
  ASSERT_EQ(row("setup.xai"), "Connect…");
  ASSERT_TRUE(makeAppCredentialStore()->setString(
      R"({"accessToken":"x","refreshToken":"y","metadata":{"expiresAt":4000000000}})",
      CredentialAccount::kXAIOAuthCredential));
  auto elsewhere = AIAccountConnection::make(chatGPT_, xai_);
  platform::NotificationCenter::defaultCenter()->post(platform::Notification{
      std::string(kAIAccountConnectionChangedNotification), {}, std::any(elsewhere)});
  ASSERT_TRUE(env_.runUntil(
      [&] { return delegate_->permissionsSetupController()->accountConnection()->isXAISignedIn.peek(); },
      10s));
  t.settle();
  EXPECT_EQ(row("setup.xai"), "Connected");
}

// A key-based provider counts as much as an account: with an API key already stored, the step
// reads as ready before any sign-in.
TEST_F(SetupAccountsTest, AStoredAPIKeyMakesTheStepReadyWithoutASignIn) {
  defaults_->set(settings::kOpenAIAPIEnabled, true);
  auto& t = walkToAISetup([] {
    ASSERT_TRUE(makeAppCredentialStore()->setString("sk-test", CredentialAccount::kOpenAIAPIKey));
  });
  EXPECT_TRUE(t.exists(ui::NodeQuery::text("You're all set")));
  EXPECT_EQ(t.require(ui::NodeQuery::id("setup.primary")).title, "Start Using Ondrel");
  EXPECT_EQ(row("setup.chatGPT"), "Connect…");
}

// The device-code sheet is presented on the setup window while the sign-in runs: cancelling it
// ends the sign-in and closes it; a sign-in that completes closes it and connects the row.
TEST_F(SetupAccountsTest, TheXAISheetShowsTheCodeAndCancelOrCompletionClosesIt) {
  const std::string deviceCode =
      R"({"device_code":"dev-1","user_code":"ABCD-EFGH",)"
      R"("verification_uri":"https://accounts.x.test/oauth2/device","expires_in":600,"interval":5})";
  authServer_->enqueue("/oauth2/device/code", testing::ScriptedResponse::json(deviceCode));
  auto& t = openAISetup();
  using ui::NodeQuery;
  const auto sheetTester = [&]() -> std::optional<ui::ViewTester> {
    auto sheet = window_->attachedSheet();
    if (!sheet) return std::nullopt;
    return ui::ViewTester(*std::dynamic_pointer_cast<ui::HostingView>(sheet->contentView()), env_);
  };
  const auto codeShown = [&] {
    auto sheet = sheetTester();
    return sheet && sheet->exists(NodeQuery::text("ABCD-EFGH"));
  };

  ASSERT_TRUE(t.tap(NodeQuery::id("setup.xai")));
  ASSERT_TRUE(env_.runUntil(codeShown, 10s));
  t.settle();
  EXPECT_EQ(row("setup.xai"), "Signing in");
  EXPECT_EQ(platform::Workspace::shared().openedURLs(),
            std::vector<std::string>{"https://accounts.x.test/oauth2/device"});
  ASSERT_TRUE(sheetTester()->tap(NodeQuery::id("cancel")));
  ASSERT_TRUE(env_.runUntil([&] { return !window_->attachedSheet(); }, 10s));
  t.settle();
  EXPECT_EQ(row("setup.xai"), "Connect…");
  EXPECT_FALSE(defaults_->hasStoredValue(settings::kXAIAccountAIEnabled));

  authServer_->enqueue("/oauth2/device/code", testing::ScriptedResponse::json(deviceCode));
  authServer_->enqueue("/oauth2/token",
                       testing::ScriptedResponse::json(
                           R"({"access_token":"access-1","refresh_token":"refresh-1","expires_in":7200})"));
  ASSERT_TRUE(t.tap(NodeQuery::id("setup.xai")));
  ASSERT_TRUE(env_.runUntil(codeShown, 10s));
  // The service polls after the server's interval.
  t.advance(5s);
  ASSERT_TRUE(env_.runUntil([&] { return defaults_->hasStoredValue(settings::kXAIAccountAIEnabled); }, 10s));
  t.settle();
  EXPECT_FALSE(window_->attachedSheet());
  EXPECT_EQ(row("setup.xai"), "Connected");
  EXPECT_TRUE(t.exists(NodeQuery::text("You're all set")));
  EXPECT_EQ(defaults_->boolValue(settings::kXAIAccountAIEnabled), true);
}

}  // namespace
}  // namespace ondrel
