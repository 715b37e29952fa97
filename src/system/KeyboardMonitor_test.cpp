// The key tap's life: the session-level fallback, the system disabling the tap, the watchdog that
// tears it down when the permission goes or the executable is replaced, and the bounded
// Accessibility lookup inside the callback (run under ThreadSanitizer as well).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "platform/Logger.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "system/KeyboardMonitor.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

using namespace platform;

constexpr ModifierFlags kMonitorCmd = Modifier::kCommand;
constexpr ModifierFlags kMonitorOptCmd = Modifier::kOption | Modifier::kCommand;
const QuickOpenKeyboardShortcut kMonitorPalette{40, kMonitorCmd, "K"};
const QuickOpenKeyboardShortcut kMonitorGlobalQuickOpen{31, kMonitorOptCmd, "O"};

// The members are destroyed in reverse order: `log`, `mutex`, `reports` and `keys` go before
// `monitor`, whose callbacks write to them through `this`, and `env` goes last. `TearDown`
// therefore has to quiet the monitor and the logger while all of them still exist.
struct KeyboardTapTest : ::testing::Test {
  void SetUp() override {
    // The monitor's work is spread over several threads, so a line can arrive off the main thread;
    // `mutex` guards `log` here and in `logged`. Lines of other categories are dropped.
    Logger::setSink([this](const LogRecord& record) {
      if (record.category != "KeyboardMonitor") return;
      std::lock_guard lock(mutex);
      log.push_back(record.message);
    });
    editor = std::make_shared<apps::TextApplication>();
    Workspace::shared().launch(editor);
    editor->activate();
    // The launch and the activation have to settle before a test presses a key, so that a key the
    // tap lets through has an active application to reach.
    env.runUntilIdle();
  }
  void TearDown() override {
    // The monitor stops first, while its log lines still find a live sink; the sink captures
    // `this` and is removed last.
    if (monitor) monitor->stop();
    Workspace::setMainBundle(std::nullopt);
    Logger::setSink(nullptr);
  }
  // Counts whole messages that equal `line`, so an expected count of 1 also shows that nothing was
  // logged twice.
  std::size_t logged(std::string_view line) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::ranges::count(log, std::string(line)));
  }
  // A test that brings its own executable calls `installExecutable` first, because the monitor
  // fixes its launch path and identity in const members when it is created.
  void makeMonitor() {
    monitor = KeyboardMonitor::create(store);
    monitor->onKey = [this](const KeyInputEvent& event) { keys.push_back(event); };
    monitor->onEventTapRevoked = [this](KeyboardTapHealth health) { reports.push_back(health); };
    KeyboardConsumeSnapshot consuming;
    // The one shortcut set in this snapshot: key code 31 with Option and Command is the press the
    // tests expect the tap to swallow.
    consuming.globalQuickOpenShortcut = kMonitorGlobalQuickOpen;
    store->replace(consuming);
  }
  // The tap comes up on its own thread after `start` has returned, so this waits until the monitor
  // calls it enabled and the event system counts it as active. False means it never came up.
  bool tapping() {
    return env.runUntil(
        [&] { return monitor->isEventTapEnabled() && EventSystem::shared().activeTapCount() > 0; });
  }
  // Counts key-downs that got past the tap. A swallowed press gives 0; the key-up of the same
  // press is not counted.
  std::size_t keysThatReachedTheEditor(std::uint16_t code) {
    std::size_t count = 0;
    for (const auto& event : EventSystem::shared().deliveredEvents()) {
      if (event.type() == QuartzEventType::keyDown && event.keyCode() == code) ++count;
    }
    return count;
  }
  // An executable of our own at a path of our own, as the main bundle.
  std::filesystem::path installExecutable() {
    const auto path = dir.path() / "Ondrel";
    std::ofstream(path) << "build 1";
    MainBundle bundle = Workspace::mainBundle();
    bundle.executablePath = path;
    Workspace::setMainBundle(bundle);
    return path;
  }
  void replaceExecutable(const std::filesystem::path& path) {
    // Writing to `path` directly would keep the old inode. The second file lies in the same
    // directory, so the rename stays within one file system.
    const auto next = dir.path() / "Ondrel.new";
    std::ofstream(next) << "build 2";
    std::filesystem::rename(next, path);  // a new inode at the same path, as an update installs it
  }

  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  testing::TemporaryDirectory dir;
  std::shared_ptr<apps::TextApplication> editor;
  std::shared_ptr<KeyboardConsumeStore> store = std::make_shared<KeyboardConsumeStore>();
  std::shared_ptr<KeyboardMonitor> monitor;
  std::vector<KeyInputEvent> keys;
  std::vector<KeyboardTapHealth> reports;
  std::mutex mutex;
  std::vector<std::string> log;
};

TEST_F(KeyboardTapTest, FallsBackToTheSessionLevelAndComesBackAfterTheSystemDisablesIt) {
  makeMonitor();
  // Set before the start, because the location is settled when the tap is created: with the HID
  // level refused, the session level is what remains.
  EventSystem::shared().failTapCreation(EventTapLocation::hid);
  monitor->setWantsEventTap(true);
  monitor->start();
  ASSERT_TRUE(tapping());
  const auto tap = monitor->installedTap();
  EXPECT_EQ(tap->location(), EventTapLocation::session);

  desktop.server().pressKey(31, kMonitorOptCmd);
  env.runUntilIdle();
  ASSERT_EQ(keys.size(), 1u);  // delivered on the main thread and swallowed
  EXPECT_EQ(keysThatReachedTheEditor(31), 0u);

  // Each round waits until the tap is enabled again, so the second reason meets a working tap and
  // each of the two log lines is expected exactly once.
  for (const auto reason :
       {QuartzEventType::tapDisabledByTimeout, QuartzEventType::tapDisabledByUserInput}) {
    EventSystem::shared().disableTap(tap, reason);
    ASSERT_TRUE(env.runUntil([&] { return monitor->isEventTapEnabled(); }));
  }
  EXPECT_EQ(logged("CGEvent tap disabled (timeout); re-enabling"), 1u);
  EXPECT_EQ(logged("CGEvent tap disabled (userInput); re-enabling"), 1u);
  // The same tap goes on and the watchdog leaves it alone.
  env.advance(KeyboardMonitor::kWatchdogInterval * 3);
  env.runUntilIdle();
  EXPECT_EQ(monitor->installedTap(), tap);
  EXPECT_TRUE(reports.empty());
  desktop.server().pressKey(31, kMonitorOptCmd);
  env.runUntilIdle();
  // Both counts run from the beginning of the test: one press before the disabling and one after
  // it make 2 delivered keys, and still 0 in the editor.
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_EQ(keysThatReachedTheEditor(31), 0u);
}

TEST_F(KeyboardTapTest, TheWatchdogRemovesTheTapWhenThePermissionIsWithdrawn) {
  makeMonitor();
  monitor->setWantsEventTap(true);
  monitor->start();
  ASSERT_TRUE(tapping());
  EXPECT_EQ(monitor->installedTap()->location(), EventTapLocation::hid);
  EXPECT_TRUE(monitor->isWatchdogRunning());

  AccessibilityServer::shared().setProcessTrusted(false);
  // One interval is enough for one check. The report then has to travel from the watchdog's queue
  // to the main thread, hence the wait on `reports`.
  env.advance(KeyboardMonitor::kWatchdogInterval);
  ASSERT_TRUE(env.runUntil([&] { return !reports.empty(); }));
  EXPECT_EQ(reports, std::vector{KeyboardTapHealth::accessibilityRevoked});
  EXPECT_FALSE(monitor->isEventTapEnabled());
  EXPECT_EQ(EventSystem::shared().activeTapCount(), 0u);
  EXPECT_EQ(logged("CGEvent tap stopped (accessibilityRevoked)"), 1u);
  // The report may arrive before the watchdog's task has ended, so its end is waited for
  // separately.
  ASSERT_TRUE(env.runUntil([&] { return !monitor->isWatchdogRunning(); }));

  // Once granted again, asking for the tap makes a new one.
  AccessibilityServer::shared().setProcessTrusted(true);
  // The test never turned the wish off in between, so a repeated `true` must be enough to start a
  // tap again.
  monitor->setWantsEventTap(true);
  ASSERT_TRUE(tapping());
  // Wanting it off removes the tap and the watchdog.
  monitor->setWantsEventTap(false);
  // Checked without running the environment: both must be gone by the time the switch returns.
  EXPECT_FALSE(monitor->isEventTapEnabled());
  EXPECT_FALSE(monitor->isWatchdogRunning());
}

TEST_F(KeyboardTapTest, AReplacedExecutableEndsTheTapForTheRestOfTheProcess) {
  const auto path = installExecutable();
  makeMonitor();
  monitor->setWantsEventTap(true);
  monitor->start();
  ASSERT_TRUE(tapping());

  replaceExecutable(path);
  env.advance(KeyboardMonitor::kWatchdogInterval);
  ASSERT_TRUE(env.runUntil([&] { return !reports.empty(); }));
  EXPECT_EQ(reports, std::vector{KeyboardTapHealth::executableReplaced});
  EXPECT_FALSE(monitor->isEventTapEnabled());
  EXPECT_EQ(logged("CGEvent tap stopped (executableReplaced)"), 1u);

  // Tries each switch that could bring the tap back: a stop, a fresh start and a renewed wish. The
  // block has to outlast them all, and the report count stays at 1 because a blocked start does
  // not repeat what the watchdog already said.
  monitor->stop();
  monitor->start();
  monitor->setWantsEventTap(true);
  env.runUntilIdle();
  EXPECT_FALSE(monitor->isEventTapEnabled());
  EXPECT_EQ(EventSystem::shared().activeTapCount(), 0u);
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(KeyboardTapTest, AStartAfterTheExecutableWasReplacedIsBlockedAndSaidOnce) {
  const auto path = installExecutable();
  makeMonitor();
  // The replacement falls between creation and start, before any watchdog runs, so the start
  // itself must compare the identities. No tap ever existed, which is why the log line says
  // blocked and not stopped.
  replaceExecutable(path);
  monitor->setWantsEventTap(true);
  monitor->start();
  monitor->stop();
  // This second start meets the block set by the first and must add neither a report nor a log
  // line.
  monitor->start();
  env.runUntilIdle();
  EXPECT_FALSE(monitor->isEventTapEnabled());
  EXPECT_EQ(reports, std::vector{KeyboardTapHealth::executableReplaced});
  EXPECT_EQ(logged("CGEvent tap blocked (executableReplaced)"), 1u);
}

TEST_F(KeyboardTapTest, ADeletedExecutableCountsAsHealthy) {
  const auto path = installExecutable();
  makeMonitor();
  monitor->setWantsEventTap(true);
  monitor->start();
  ASSERT_TRUE(tapping());
  // With the file gone `stat` fails and there is no identity to compare. That is not taken for a
  // replacement, so the tap outlives two watchdog intervals.
  std::filesystem::remove(path);
  env.advance(KeyboardMonitor::kWatchdogInterval * 2);
  env.runUntilIdle();
  EXPECT_TRUE(monitor->isEventTapEnabled());
  EXPECT_TRUE(reports.empty());
}

// The focused-application lookup for the Notes shortcuts gives up quickly when the target hangs.
TEST_F(KeyboardTapTest, AHungApplicationCannotHoldUpTheTapCallback) {
  makeMonitor();
  // Replaces the whole snapshot from `makeMonitor`. The palette shortcut together with Notes in
  // front is what makes the callback ask which application has the focus; the editor's pid serves
  // as that of Notes.
  KeyboardConsumeSnapshot notes;
  notes.commandPaletteShortcut = kMonitorPalette;
  notes.isNotesFrontmost = true;
  notes.notesProcessIdentifier = editor->processIdentifier();
  store->replace(notes);
  monitor->setWantsEventTap(true);
  monitor->start();
  ASSERT_TRUE(tapping());
  AccessibilityServer::shared().addLatency({AXUIElement::systemWide(),
                                            std::string(AXAttribute::kFocusedApplication),
                                            std::chrono::seconds(30)});
  // `pressKey` takes the key through the tap before it returns, so the clock's difference is the
  // time the callback held it: at most the 50 ms timeout, against an answer that would take 30
  // seconds.
  const auto before = Runtime::clock().now();
  desktop.server().pressKey(kMonitorPalette.keyCode, kMonitorCmd);
  const auto spent = Runtime::clock().now() - before;
  env.runUntilIdle();
  EXPECT_LE(spent, std::chrono::duration_cast<Duration>(KeyboardMonitor::kFocusLookupTimeout));
  EXPECT_TRUE(monitor->isEventTapEnabled());
  // Without an answer the key is judged without a focus process, and still reaches the handler.
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_FALSE(keys[0].keyboardFocusProcessIdentifier.has_value());
}

}  // namespace
}  // namespace ondrel
