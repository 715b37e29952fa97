/*
 * Drives the application shell from launch to termination against the fixture's desktop, defaults,
 * keychain and login items, and checks what the user would see as well as what the log records.
 * Settings that launch must honour are written before launch(); after it the tests reach the
 * shell's objects through delegate_. Work is queued rather than run at once, so
 * env_.runUntilIdle() drains it and env_.advance() moves the clock before results are read with
 * peek(). A test that ends the application itself either resets delegate_ or sets terminated_. One
 * table test needs no shell and checks the mapping from recorded shortcuts to menu keys.
 */
#include "app/AppDelegate.h"

#include <gtest/gtest.h>
#include "app/AppShellTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/transport/AIPerformanceTrace.h"
#include "ai/providers/openai/AIAccountConnection.h"
#include "ai/providers/openai/SignInTestSupport.h"
#include "ai/providers/xai/XAIOAuthService.h"
#include "platform/FolderGrant.h"
#include "platform/InMemoryKeychain.h"
#include "platform/Logger.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/AppleEvents.h"
#include "platform/desktop/OpenPanel.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "preferences/AppSettings.h"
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

TEST_F(ShellTest, LaunchRunsCreationThenServicesOnceThenTerminatesInOrder) {
  // Stored before launch() because the language is resolved early in it: the expected log below
  // has that line ahead of the coordinator's creation.
  defaults_->set(settings::kAppLanguage, "de");
  launch();
  EXPECT_EQ(defaults_->stringArray("AppleLanguages"), (std::vector<std::string>{"de"}));
  EXPECT_EQ(desktop_.application().activationPolicy(), platform::ActivationPolicy::accessory);
  ASSERT_EQ(platform::StatusBar::system().items().size(), 1u);
  EXPECT_EQ(statusItem().button.imageName, "MenuBarCommand");
  EXPECT_TRUE(delegate_->controller()->isStarted());

  // launch() has already started the services, so this second call must add nothing. The full log
  // compared at the end would also show a repeated "Services started".
  delegate_->startServices();
  EXPECT_EQ(std::ranges::count(log(), "Coordinator started"), 1) << "services start once";
  ASSERT_NE(delegate_->controller()->notesQuickOpen(), nullptr);
  ASSERT_NE(delegate_->controller()->notesQuery(), nullptr);

  // The application's credential store is the release service on the keychain it was given.
  auto store = std::dynamic_pointer_cast<KeychainCredentialStore>(makeAppCredentialStore());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->service(), "com.ondrel.Ondrel");
  // Written through the store but read back from the keychain itself, so both the service name and
  // the account name under which the key is filed are checked.
  ASSERT_TRUE(store->setString("sk-test", "openAIAPIKey"));
  EXPECT_EQ(keychain_->copyMatching("com.ondrel.Ondrel", "openAIAPIKey").data, "sk-test");
  EXPECT_FALSE(AIPerformanceTrace::isEnabled());

  // Withdrawn consent re-selects the client at once, before or after services started.
  defaults_->set(settings::kAnalyticsOptIn, false);
  platform::NotificationCenter::defaultCenter()->post(notifications::kAnalyticsConsentChanged);
  // Drained before terminating, because the expected log has the reconfiguration caused by the
  // notification ahead of "Terminating".
  env_.runUntilIdle();

  delegate_->applicationWillTerminate();
  terminated_ = true;
  EXPECT_TRUE(platform::StatusBar::system().items().empty());
  EXPECT_FALSE(delegate_->controller()->isStarted());

  // The whole log is compared, so an extra, missing or reordered line fails the test. The two
  // "configure" lines are the consent at work: enabled=1 during launch, then enabled=0 once the
  // opt-in is off and the notification has been posted.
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
    // create() is used instead of launch() so that the test decides on which side of the
    // termination applicationDidFinishLaunching() falls. With launchFirst nothing is drained
    // between the two calls, which leaves the launch task still queued when termination comes.
    create();
    if (launchFirst) delegate_->applicationDidFinishLaunching();
    delegate_->applicationWillTerminate();
    if (!launchFirst) delegate_->applicationDidFinishLaunching();
    // Gives a queued launch task its chance to run. Without this the checks below would pass
    // merely because nothing had been executed yet.
    env_.runUntilIdle();

    EXPECT_FALSE(delegate_->didStartServices());
    EXPECT_FALSE(delegate_->controller()->isStarted());
    EXPECT_FALSE(delegate_->statusItemController()) << "no status item";
    EXPECT_TRUE(platform::StatusBar::system().items().empty());
    // Only the lines from the first "Terminating" onwards are searched. The assertion comes first
    // because the loop would otherwise run zero times and pass when that line is absent.
    const auto lines = log();
    const auto terminating = std::ranges::find(lines, "Terminating");
    ASSERT_NE(terminating, lines.end());
    for (auto line = terminating; line != lines.end(); ++line) {
      EXPECT_NE(*line, "Coordinator started");
      EXPECT_NE(*line, "Services started");
    }
    // The next pass needs an empty log, or its search would begin at this pass's "Terminating".
    // The delegate is destroyed and the queue drained before the log is cleared, so late lines are
    // removed too, and the lock is taken last so that no drained job runs while this test holds
    // it.
    delegate_.reset();
    env_.runUntilIdle();
    std::lock_guard lock(logMutex_);
    log_.clear();
  }
  terminated_ = true;
}

TEST_F(ShellTest, TheDevelopmentBuildUsesItsOwnCredentialServiceAndAIDiagnostics) {
  // Has to be set before launch(), as the service name and the diagnostics switch depend on it.
  // The first test makes the same checks under the release identifier and finds the name without
  // ".Dev" and the trace off.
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
  // A grant can only be made for a folder that exists, so the bookmark is taken first and the
  // folder deleted afterwards. What remains is well-formed grant data that leads nowhere.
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
  // Every case gets its own launch because the check under test belongs to start-up. The bookmark
  // is written or removed first, so no case sees the grant of the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.grant) {
      defaults_->set(settings::kNotesDatabaseAccessBookmark, *c.grant);
    } else {
      defaults_->remove(settings::kNotesDatabaseAccessBookmark);
    }
    launch();
    auto& controller = *delegate_->controller();
    // The outcome shows only in this flag. The status message has to be the same in all five
    // cases, as a failed start-up check must not bother the user.
    EXPECT_EQ(controller.hasNotesDatabaseAccess().peek(), c.expected);
    EXPECT_EQ(controller.statusMessage().peek(), "Waiting for Apple Notes") << "no message";
    // Whatever access a check opened on the folder must be closed again when it ends, in the
    // successful case as well. A count above zero here would be a leaked grant.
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
  // The saved grant now points to a folder without a store, so the refreshed check must answer
  // false while the one from start-up will still answer true.
  defaults_->set(settings::kNotesDatabaseAccessBookmark,
                 *platform::FolderGrant::createBookmarkData(emptyFolder));
  controller.refreshNotesDatabaseAccess();
  // Lets the newer check reach its sleep before the clock moves, so that both delays count from
  // the same moment.
  env_.runUntilIdle();

  // Both checks began at 0 s. The newer one wakes at 1 s and reports false; the older one wakes at
  // 2 s and reports true. If the last to finish won, the flag would turn true after the second
  // advance, although the grant it describes has been replaced.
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
  // A weak pointer, so that the test can see whether the guide is gone without keeping it alive
  // itself.
  std::weak_ptr<platform::Window> guide;
  // Runs one complete request: it scripts the user's answer, asks for access, drains the queue and
  // checks that picker and guide have both gone. A path means that folder was chosen, nullopt
  // means the user cancelled. The script has to be in place before the request, since the panel is
  // answered while the request is being handled.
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
    // A guide that was destroyed and one that still exists but is hidden both count as gone.
    const auto banner = guide.lock();
    EXPECT_FALSE(banner && banner->isVisible()) << "the guide goes with the picker";
  };

  // The folder does not exist yet, so no grant can be made for it.
  pick(notesContainer_);
  EXPECT_EQ(controller.statusMessage().peek(), "Could not save Apple Notes database access");
  EXPECT_FALSE(defaults_->hasStoredValue(settings::kNotesDatabaseAccessBookmark));

  // "Accounts" is a real folder inside the container, so choosing it below is refused for being
  // the wrong folder and not for being missing.
  std::filesystem::create_directories(notesContainer_ / "Accounts");
  testing::NoteStoreBuilder().write(notesContainer_ / "NoteStore.sqlite");
  // The failed attempt above left its error in the message. Replacing it with a known text is what
  // makes a silent cancel visible.
  controller.setStatusMessage("Idle");
  pick(std::nullopt);
  EXPECT_EQ(controller.statusMessage().peek(), "Idle") << "cancel says nothing";
  pick(notesContainer_ / "Accounts");
  EXPECT_EQ(controller.statusMessage().peek(),
            "Select the Apple Notes folder that Ondrel opened for you");
  EXPECT_FALSE(defaults_->hasStoredValue(settings::kNotesDatabaseAccessBookmark));
  EXPECT_FALSE(controller.hasNotesDatabaseAccess().peek());

  // "Accounts/../." is the Notes folder spelled another way. It must be accepted, so the choice
  // has to be compared by the location it names and not by its text, and the saved grant resolves
  // to the plain path.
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
  // Reads the scheme that a window's content is really drawn with. The window must not be null and
  // its content view must be a HostingView, since the result of the cast is used directly.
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
  // Kept so that the same window is checked through all the changes: light, dark with the system,
  // then light again by the setting.
  std::shared_ptr<platform::Window> inlineWindow = inlinePanel->panel();
  EXPECT_EQ(scheme(inlineWindow), ui::ColorScheme::light);

  // No drain follows: windows that are already open must take over a system change before this
  // call returns. The change of the setting further down is queued and does need one.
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
  // The opposite of the default launch, which gives an accessory application with one status item.
  // Without the icon there would be no way in, so the application becomes regular and shows its
  // settings window.
  defaults_->set(settings::kShowMenuBarIcon, false);
  launch();
  EXPECT_EQ(desktop_.application().activationPolicy(), platform::ActivationPolicy::regular);
  EXPECT_TRUE(platform::StatusBar::system().items().empty());
  ASSERT_NE(delegate_->settingsScene()->window(), nullptr);
  EXPECT_TRUE(delegate_->settingsScene()->window()->isVisible());

  // Switched on while running, the item must appear without another launch.
  defaults_->set(settings::kShowMenuBarIcon, true);
  env_.runUntilIdle();
  EXPECT_EQ(platform::StatusBar::system().items().size(), 1u) << "the icon follows the setting";
}

TEST_F(ShellTest, RightAndControlClicksOpenTheMenuEvenWithAnAnnouncementPending) {
  writeAnnouncement("2.0");
  // The earlier run as 1.0 is what turns the next launch into an upgrade. That first instance is
  // terminated and destroyed before the second is created, while the stored state carries over.
  launch("1.0");
  delegate_->applicationWillTerminate();
  delegate_.reset();
  launch("2.0");  // an upgrade: pending now
  ASSERT_TRUE(delegate_->controller()->releaseAnnouncementController()->state().shouldPresent());

  auto& controller = *delegate_->statusItemController();
  // The handler is called directly because these two clicks need an event of their own kind;
  // performClick() below serves for the plain left click.
  controller.handleStatusItemClick(Event::mouse(EventType::rightMouseUp, {}));
  EXPECT_TRUE(controller.lastOpenedMenu()->isOpen());
  EXPECT_EQ(statusItem().menu, nullptr) << "the menu is detached after the click";
  controller.handleStatusItemClick(Event::mouse(EventType::leftMouseUp, {}, 0, Modifier::kControl));
  // Covers both clicks above: neither may use up the pending announcement, which the left click
  // still has to find.
  EXPECT_EQ(delegate_->controller()->releaseAnnouncementController()->window(), nullptr);

  // A plain left click presents the announcement instead of the click action, once.
  auto menuBefore = controller.lastOpenedMenu();
  statusItem().performClick();
  auto window = delegate_->controller()->releaseAnnouncementController()->window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(controller.lastOpenedMenu(), menuBefore);
  EXPECT_FALSE(delegate_->controller()->releaseAnnouncementController()->state().shouldPresent());

  window->close();
  // The announcement window has to be closed and forgotten before the next click, after which
  // window() is expected to be null again.
  env_.runUntilIdle();
  statusItem().performClick();
  EXPECT_NE(controller.lastOpenedMenu(), menuBefore) << "the next left click opens the menu";
  EXPECT_EQ(delegate_->controller()->releaseAnnouncementController()->window(), nullptr);
}

TEST_F(ShellTest, MenuOffersRestartItemsAndKeyEquivalents) {
  launch();
  auto& controller = *delegate_->statusItemController();
  controller.showMenu();
  // The complete list, with "-" for separators. No restart entry appears, as neither an update nor
  // a relaunch is pending yet.
  EXPECT_EQ(lastMenuTitles(),
            (std::vector<std::string>{"Quick Open", "Open Assistant", "Open Actions", "-",
                                      "Welcome to Ondrel", "What's New", "Check for Updates...",
                                      "Settings", "-", "Quit Ondrel"}));

  // Command-comma posts the open-settings request: the settings window opens at General.
  delegate_->controller()->selectSettingsPane(SettingsPane::about);
  auto menu = controller.lastOpenedMenu();
  EXPECT_TRUE(menu->performKeyEquivalent(
      Event::keyDown(platform::KeyCode::kComma, Modifier::kCommand, ",")));
  env_.runUntilIdle();
  EXPECT_EQ(delegate_->controller()->selectedSettingsPane().peek(), SettingsPane::general);
  ASSERT_NE(delegate_->settingsScene()->window(), nullptr);
  EXPECT_TRUE(delegate_->settingsScene()->window()->isKeyWindow());
  // With its settings window open the application is regular, although it launched as an
  // accessory.
  EXPECT_EQ(desktop_.application().activationPolicy(), platform::ActivationPolicy::regular);

  ASSERT_TRUE(delegate_->updaterController().simulateUpdateReadyToInstallOnQuit({"3.0"}));
  env_.runUntilIdle();
  EXPECT_EQ(statusItem().button.imageName, "arrow.triangle.2.circlepath.circle.fill");
  // The menu must be opened again, because the titles are read from the menu opened last and the
  // earlier one predates the update.
  controller.showMenu();
  EXPECT_EQ(titleAfter("What's New"), "Restart to Update");
  // The update is only simulated, so there is nothing verified to install. The action must be
  // refused and logged once, with the application still running for the steps below.
  controller.lastOpenedMenu()->itemWithTitle("Restart to Update")->performAction();
  EXPECT_EQ(
      std::ranges::count(log(), "No verified update is available; the installation was refused"),
      1);

  // The update from above is still pending, so this also fixes the priority: a replaced
  // application outranks it for both the icon and the single restart entry.
  delegate_->controller()->setNeedsRelaunchAfterAppReplaced(true);
  env_.runUntilIdle();
  EXPECT_EQ(statusItem().button.imageName, "arrow.clockwise.circle.fill");
  controller.showMenu();
  EXPECT_EQ(titleAfter("What's New"), "Restart Ondrel") << "replaces Restart to Update";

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

TEST_F(ShellTest, MenuOpensTheAssistantAndTheActionsAndAClickCanOpenTheAssistant) {
  auto editor = std::make_shared<platform::apps::TextApplication>();
  platform::Workspace::shared().launch(editor);
  editor->activate();
  // The selection starts at offset 6 and is 5 long: "Hello " takes up the first six characters, so
  // "brave" is selected, and that is the text expected in the launcher below.
  editor->setText("Hello brave world", {6, 5});
  launch();
  auto& controller = *delegate_->statusItemController();
  auto& app = *delegate_->controller();
  controller.showMenu();
  auto menu = controller.lastOpenedMenu();
  // The Actions row shows its global shortcut; the assistant's has none until one is recorded.
  EXPECT_EQ(menu->itemWithTitle("Open Actions")->keyEquivalent, "p");
  EXPECT_EQ(menu->itemWithTitle("Open Actions")->keyEquivalentModifierMask,
            Modifier::kOption | Modifier::kCommand);
  EXPECT_EQ(menu->itemWithTitle("Open Assistant")->keyEquivalent, "");

  menu->itemWithTitle("Open Assistant")->performAction();
  env_.runUntilIdle();
  EXPECT_TRUE(app.aiPanelController()->isVisible());
  app.aiPanelController()->hidePanel();
  editor->activate();  // the user goes back to the editor and its selection
  env_.runUntilIdle();

  controller.showMenu();
  controller.lastOpenedMenu()->itemWithTitle("Open Actions")->performAction();
  // The selection is captured over several timed steps, so the clock is moved by 100 ms at a time
  // until one appears. The limit of 100 steps, 10 s on the test clock, turns a capture that never
  // ends into a failure, which then prints the status message.
  for (int step = 0; step < 100 && !app.skillsLauncher()->selection().peek(); ++step) {
    env_.runUntilIdle();
    env_.advance(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(app.skillsLauncher()->selection().peek()) << app.statusMessage().peek();
  EXPECT_EQ(app.skillsLauncher()->selection().peek()->selectedText, "brave");
  app.skillsLauncher()->panel()->hide();
  env_.runUntilIdle();

  // With "openAssistant" as the click action a plain left click opens the assistant, no menu.
  defaults_->set(settings::kMenuBarIconClickAction, std::string("openAssistant"));
  // Remembered so that the click can be shown to have opened no new menu.
  menu = controller.lastOpenedMenu();
  statusItem().performClick();
  env_.runUntilIdle();
  EXPECT_TRUE(app.aiPanelController()->isVisible());
  EXPECT_EQ(controller.lastOpenedMenu(), menu);
}

TEST(MenuKeyEquivalentTest, MapsRecordedShortcutsToMenuKeys) {
  const auto cmd = Modifier::kCommand, opt = Modifier::kOption;
  // Letters come out in lower case, Return and Esc as their control characters, and Caps Lock is
  // dropped from the modifiers. Command-Q and Command-comma give nothing because the menu uses
  // them itself for Quit and Settings; the same Q with Option added is free and maps to "q". F1
  // has no menu key here and gives nothing either.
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
  // Arms a single failure, which the next call uses up. The switch must then still read as off,
  // because it shows the registration that exists and not the one that was asked for.
  loginItems_->failNextCall();
  controller.setLaunchAtLogin(true);
  EXPECT_FALSE(controller.isLaunchAtLoginEnabled().peek());
  EXPECT_EQ(controller.launchAtLoginError().peek(),
            "Could not update launch at login. Please try again in System Settings.");

  // Waiting for approval is not an error: the message from the failed attempt is cleared, yet the
  // switch stays off until the user approves.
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

// The system keeps the registration across a restart: switched on, it is on after the next
// launch; switched off, off.
TEST_F(ShellTest, LaunchAtLoginSurvivesARestart) {
  const auto record = home_.file("Library/LaunchAgents/com.ondrel.Ondrel.loginitem");
  // The order matters: the second pass starts from the record that the first one left enabled, so
  // switching off has something to remove.
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    loginItems_ = platform::LoginItemService::make(record);
    launch();
    delegate_->controller()->setLaunchAtLogin(enabled);
    ASSERT_EQ(delegate_->controller()->isLaunchAtLoginEnabled().peek(), enabled);
    delegate_->applicationWillTerminate();
    delegate_.reset();
    env_.runUntilIdle();

    // A new service on the same record file, made before the second launch. Nothing held in memory
    // by the old one can carry the state over, so what the second launch reads must come from the
    // file.
    loginItems_ = platform::LoginItemService::make(record);
    launch();
    EXPECT_EQ(delegate_->controller()->isLaunchAtLoginEnabled().peek(), enabled);
    EXPECT_EQ(loginItems_->status(), enabled ? platform::LoginItemStatus::enabled
                                             : platform::LoginItemStatus::notRegistered);
    delegate_->applicationWillTerminate();
    delegate_.reset();
    env_.runUntilIdle();
  }
}

TEST_F(ShellTest, LanguageChangeAndFailedRelaunchReportThroughTheStatusMessage) {
  launch();
  auto& controller = *delegate_->controller();
  // An unknown language falls back to "en" in the stored list, and the notice about restarting is
  // shown all the same.
  controller.setAppLanguage("klingon");
  EXPECT_EQ(defaults_->stringArray("AppleLanguages"), (std::vector<std::string>{"en"}));
  EXPECT_EQ(controller.statusMessage().peek(), "Language changes apply after restarting Ondrel.");

  // A returned string is the error of the attempt to open the new instance. The running
  // application must then stay alive, as quitting after a refused start would leave the user with
  // none.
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
  // The hand-off is found by its name, the id followed by ".txt". The temporary stream closes at
  // the end of the statement, so the file is complete before any signal is sent.
  const auto handOver = [&](const std::string& id, const std::string& text) {
    std::ofstream(folder / (id + ".txt")) << text;
  };
  // Runs 500 ms of test time in steps of 100 ms, draining before each step and once at the end, so
  // that work which starts a timer, whose end queues more work, can finish.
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
  // The id travels as the object of the notification, where the URL carries it in its handoff
  // parameter.
  const auto notify = [&](const std::string& id) {
    notifications.post({"com.ondrel.Ondrel.popclipHandoff", id, {}, "com.pilotmoon.popclip"});
  };

  handOver(first, "text from PopClip\n");
  // The same id is signalled three times, twice by URL and once by notification, before anything
  // is drained. The repeats therefore arrive while the first is still waiting.
  ASSERT_TRUE(events.dispatch(platform::AppleEvent::getURL("ondrel://skills?handoff=" + first)));
  events.dispatch(platform::AppleEvent::getURL("ondrel://skills?handoff=" + first));
  notify(first);
  settle();
  ASSERT_TRUE(controller->skillsLauncher()->selection().peek());
  EXPECT_TRUE(controller->skillsLauncher()->panel()->isShowing());
  auto shown = *controller->skillsLauncher()->selection().peek();
  // The line break at the end is kept, so the text must be passed on untrimmed.
  EXPECT_EQ(shown.selectedText, "text from PopClip\n");
  EXPECT_EQ(shown.sourceAppName, "PopClip");
  EXPECT_EQ(shown.sourceKind, SelectionPayloadSourceKind::popClip);
  EXPECT_EQ(shown.sourceProcessIdentifier, 0);
  // A second handling would have found no file and said so.
  EXPECT_NE(controller->statusMessage().peek(), "Could not open PopClip selection");
  // Handling a hand-off consumes its file, which is why a repeat would be reported as missing.
  EXPECT_FALSE(std::filesystem::exists(folder / (first + ".txt")));

  // By notification, then the same hand-off again by URL.
  handOver(second, "second");
  notify(second);
  settle();
  // Here the repeat comes after the first has been completely handled, so the id must still be
  // remembered once its file is gone.
  events.dispatch(platform::AppleEvent::getURL("ondrel://skills?handoff=" + second));
  settle();
  EXPECT_EQ(controller->skillsLauncher()->selection().peek()->selectedText, "second");
  EXPECT_NE(controller->statusMessage().peek(), "Could not open PopClip selection");

  // Ignored: another host, a path, an object that is not a UUID.
  events.dispatch(
      platform::AppleEvent::getURL("ondrel://other?handoff=22222222-2222-3333-4444-555555555555"));
  // Joined to the hand-off folder this object would name a file outside it. It must be dropped for
  // its form, before any file is looked for, so no message may appear.
  notifications.post({"com.ondrel.Ondrel.popclipHandoff", "../../secret", {}, ""});
  settle();
  EXPECT_NE(controller->statusMessage().peek(), "Could not open PopClip selection");

  // A hand-off whose file is missing is reported once.
  notify("33333333-2222-3333-4444-555555555555");
  settle();
  EXPECT_EQ(controller->statusMessage().peek(), "Could not open PopClip selection");
  // A failed hand-off must also end the processing, or those arriving later would be held up
  // behind it.
  EXPECT_FALSE(delegate_->isProcessingExternalHandoffs());
}

}  // namespace
}  // namespace ondrel
