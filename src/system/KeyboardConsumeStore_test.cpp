// The rules the key tap decides by, and the snapshot read on the tap's own thread while the main
// thread replaces it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "system/KeyboardMonitor.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel {
namespace {

using namespace platform;

constexpr ModifierFlags kCmd = Modifier::kCommand;
// Option is all that separates the global shortcut from kQuickOpen, as both use key code 31; the
// cases below thereby check modifiers as well as codes.
constexpr ModifierFlags kOptCmd = Modifier::kOption | Modifier::kCommand;
const QuickOpenKeyboardShortcut kPalette{40, kCmd, "K"};
const QuickOpenKeyboardShortcut kQuickOpen{31, kCmd, "O"};
const QuickOpenKeyboardShortcut kGlobalQuickOpen{31, kOptCmd, "O"};

KeyInputEvent key(std::uint16_t code, ModifierFlags flags = 0,
                  std::optional<std::int32_t> target = std::nullopt) {
  return {"", code, flags, target, std::nullopt};
}

// The base state for the cases: Notes is in front as process 600, so a target of 601 is a foreign
// process. The assistant and skills launcher shortcuts stay unset.
KeyboardConsumeSnapshot inNotes() {
  KeyboardConsumeSnapshot s;
  s.commandPaletteShortcut = kPalette;
  s.quickOpenShortcut = kQuickOpen;
  s.globalQuickOpenShortcut = kGlobalQuickOpen;
  s.isNotesFrontmost = true;
  s.notesProcessIdentifier = 600;
  return s;
}

// Checks both decisions against a table in which each row names a rule, its snapshot, its key and
// the two expected answers.
TEST(KeyboardConsumeSnapshotTest, DeliversAndConsumesByTheRules) {
  struct Case {
    const char* name;
    KeyboardConsumeSnapshot snapshot;
    KeyInputEvent event;
    bool deliver;
    bool consume;
  };
  auto recording = inNotes();
  recording.isRecordingShortcut = true;
  auto elsewhere = inNotes();
  elsewhere.isNotesFrontmost = false;
  auto palette = inNotes();
  palette.commandPalettePresented = true;
  auto prompt = inNotes();
  prompt.inlineToolbarPromptFocused = true;
  // Built from the state with Notes in the background, to show that Escape reaches inline AI
  // whichever application is in front.
  auto inlineAI = elsewhere;
  inlineAI.inlineAIShowing = true;
  auto slash = inNotes();
  slash.slashQueryActive = true;
  slash.isNotesTextAreaFocusedCached = true;
  // Only the cached text area focus differs from the slash state; Return must then be delivered
  // but not swallowed.
  auto slashUnfocused = slash;
  slashUnfocused.isNotesTextAreaFocusedCached = false;
  const std::vector<Case> cases{
      {"recording takes nothing", recording, key(31, kOptCmd), false, false},
      {"global shortcut anywhere", elsewhere, key(31, kOptCmd | Modifier::kCapsLock), true, true},
      {"global shortcut over the palette", palette, key(31, kOptCmd), true, true},
      {"global shortcut with the prompt focused", prompt, key(31, kOptCmd), true, true},
      {"Notes shortcut inside Notes", inNotes(), key(31, kCmd), true, true},
      {"Notes shortcut elsewhere", elsewhere, key(31, kCmd), false, false},
      {"Notes shortcut for another process", inNotes(), key(31, kCmd, 601), false, false},
      {"Escape with inline AI anywhere", inlineAI, key(53), true, true},
      {"Escape with the prompt focused", prompt, key(53), true, true},
      {"a letter with the prompt focused", prompt, key(0), false, false},
      {"Escape left to the palette", palette, key(53), false, false},
      {"typing in Notes is delivered only", inNotes(), key(0, Modifier::kShift), true, false},
      {"an unknown command key in Notes", inNotes(), key(0, kCmd), false, false},
      {"slash panel Return", slash, key(36), true, true},
      {"slash panel keypad Enter", slash, key(76), true, true},
      {"slash panel Up", slash, key(126), true, true},
      {"slash panel Escape", slash, key(53), true, true},
      {"slash panel Left", slash, key(123), true, false},
      {"slash panel Command-Return", slash, key(36, kCmd), false, false},
      {"slash panel without the text area", slashUnfocused, key(36), true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.snapshot.shouldDeliver(c.event), c.deliver) << c.name;
    // Asks in the order the tap does, since shouldConsume holds only for a delivered key. For
    // Command-Return in the slash state it would be true by itself, yet the expected result is
    // false because delivery is refused.
    EXPECT_EQ(c.snapshot.shouldDeliver(c.event) && c.snapshot.shouldConsume(c.event), c.consume)
        << c.name;
  }
}

TEST(KeyboardConsumeSnapshotTest, TheTapIsNeededForGlobalShortcutsNotesAndSomePanelsOnly) {
  KeyboardConsumeSnapshot empty;
  EXPECT_FALSE(empty.requiresEventTap());
  // Each of these flags is set alone on an empty snapshot, so none of them may call for the tap
  // without a shortcut, a frontmost Notes or another panel.
  for (bool KeyboardConsumeSnapshot::*flag : {&KeyboardConsumeSnapshot::commandPalettePresented,
                                              &KeyboardConsumeSnapshot::slashQueryActive,
                                              &KeyboardConsumeSnapshot::isRecordingShortcut}) {
    KeyboardConsumeSnapshot s;
    s.*flag = true;
    EXPECT_FALSE(s.requiresEventTap());
  }
  for (bool KeyboardConsumeSnapshot::*flag :
       {&KeyboardConsumeSnapshot::isNotesFrontmost, &KeyboardConsumeSnapshot::inlineAIShowing,
        &KeyboardConsumeSnapshot::inlineToolbarShowing,
        &KeyboardConsumeSnapshot::skillsLauncherShowing}) {
    KeyboardConsumeSnapshot s;
    s.*flag = true;
    EXPECT_TRUE(s.requiresEventTap());
  }
  // One global shortcut is enough, with every flag still false.
  KeyboardConsumeSnapshot global;
  global.assistantShortcut = kGlobalQuickOpen;
  EXPECT_TRUE(global.requiresEventTap());
}

// The tap thread copies the snapshot for every key while the main thread keeps replacing it; the
// verdict always follows one whole snapshot (run under ThreadSanitizer as well).
TEST(KeyboardMonitorTest, TheTapReadsTheSnapshotOnItsThreadWhileTheMainThreadReplacesIt) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto editor = std::make_shared<apps::TextApplication>();
  Workspace::shared().launch(editor);
  editor->activate();
  env.runUntilIdle();

  auto store = std::make_shared<KeyboardConsumeStore>();
  auto monitor = KeyboardMonitor::create(store);
  // Atomic because the main thread reads a count that the key handler raises.
  std::atomic<int> delivered{0};
  monitor->onKey = [&](const KeyInputEvent&) { ++delivered; };
  // Notes is not frontmost in this snapshot, so the global shortcut alone can make a key count.
  KeyboardConsumeSnapshot consuming;
  consuming.globalQuickOpenShortcut = kGlobalQuickOpen;
  store->replace(consuming);
  monitor->setWantsEventTap(true);
  monitor->start();
  // The tap is created on its own thread, so the test has to wait for it; keys posted earlier
  // could reach the editor and spoil the counts.
  ASSERT_TRUE(env.runUntil(
      [&] { return monitor->isEventTapEnabled() && EventSystem::shared().activeTapCount() > 0; }));

  constexpr int kKeys = 200;
  // Posts from a second thread, so that keys arrive while the loop below is replacing snapshots.
  std::thread poster([] {
    for (int i = 0; i < kKeys; ++i) {
      auto down = QuartzEvent::createKeyboardEvent(nullptr, 31, true);
      down->setFlags(kOptCmd);
      down->post();
    }
  });
  // Snapshots that differ only in fields the rules ignore for this key.
  for (int i = 0; i < 2000; ++i) {
    // The global shortcut is tested before either of these flags is read. Steps 0 to 3 already run
    // through all four combinations: both set, neither, slash only, palette only.
    KeyboardConsumeSnapshot next = consuming;
    next.slashQueryActive = i % 2 == 0;
    next.commandPalettePresented = i % 3 == 0;
    store->replace(next);
  }
  poster.join();
  // The tap hands its keys to the main executor, so the count is complete only after this has
  // drained.
  env.runUntilIdle();
  EXPECT_EQ(delivered.load(), kKeys);
  std::size_t reachedEditor = 0;
  for (const auto& event : EventSystem::shared().deliveredEvents()) {
    if (event.type() == QuartzEventType::keyDown && event.keyCode() == 31) ++reachedEditor;
  }
  // No key may slip through: a single one here would mean a decision taken without the shortcut.
  EXPECT_EQ(reachedEditor, 0u);

  // Once the shortcut is cleared the key passes on.
  store->replace({});
  // With an empty snapshot the same key is not delivered, so the count has to stay at 200.
  desktop.server().pressKey(31, kOptCmd);
  env.runUntilIdle();
  EXPECT_EQ(delivered.load(), kKeys);
  monitor->stop();
  EXPECT_FALSE(monitor->isEventTapEnabled());
}

// Takes one monitor through a recorded wish, a refused start, a repeated wish, a restart and a
// withdrawn wish, checking the tap after each.
TEST(KeyboardMonitorTest, AWantedTapIsMadeAgainWhenItWentAwayAndStopStartKeepsOneLocalMonitor) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto monitor = KeyboardMonitor::create(std::make_shared<KeyboardConsumeStore>());
  monitor->setWantsEventTap(true);
  EXPECT_FALSE(monitor->isEventTapEnabled());  // not started: only the wish is recorded
  // Without the permission no tap can be made; asking again once it is granted makes one.
  AccessibilityServer::shared().setProcessTrusted(false);
  monitor->start();
  EXPECT_FALSE(monitor->isEventTapEnabled());
  AccessibilityServer::shared().setProcessTrusted(true);
  // The wish is already true, so this call changes nothing but goes through the branch that looks
  // for a missing tap and starts one.
  monitor->setWantsEventTap(true);
  ASSERT_TRUE(env.runUntil([&] { return monitor->isEventTapEnabled(); }));
  monitor->stop();
  // Stopping removed the tap but kept the wish, so starting again is enough to bring it back.
  monitor->start();
  ASSERT_TRUE(env.runUntil([&] { return monitor->isEventTapEnabled(); }));
  monitor->setWantsEventTap(false);
  // Needs no wait, because withdrawing the wish takes the tap down before the call returns.
  EXPECT_FALSE(monitor->isEventTapEnabled());
  monitor->stop();
}

}  // namespace
}  // namespace ondrel
