// The settings window on the simulated desktop, driven as a user would: the sidebar, the
// Shortcuts pane recording from real key events through the window server, the Inline toolbar
// pane, and the General pane's appearance, with the simulated Notes in front for the shortcuts.
#include <gtest/gtest.h>

#include "app/AppController.h"
#include "app/NotesEndToEndTestSupport.h"
#include "app/SettingsScene.h"
#include "formatting/InlineFormattingToolbar.h"
#include "panels/InitialFocusResetter.h"
#include "platform/Unicode.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"
#include "settings/SettingsView.h"
#include "settings/ShortcutRecordingSession.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using platform::notes::SimulatedNotes;
using ui::NodeQuery;

// Runs a whole AppController against simulated services, with in-memory defaults and files in a
// temporary directory. Declaration order matters: notes_ takes its store path from home_, so home_
// must come first, and destruction runs backwards, so the tester and host go before the scene and
// controller, and env_ goes last.
class SettingsEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::bringUpNotesShowing(notes_, env_, "Welcome to Notes");
    AppController::Dependencies dependencies;
    dependencies.defaults = defaults_;
    dependencies.notesContainerURL = home_.file("group.com.apple.notes");
    // Database access is refused in each of these tests, which is what makes the Templates pane
    // show grantAccess.
    dependencies.verifyNotesDatabaseAccess = [](std::optional<NotesBookmarkData>) -> Task<bool> {
      co_return false;
    };
    dependencies.releaseAnnouncement.file = home_.file("ReleaseAnnouncement.json");
    controller_ = AppController::create(std::move(dependencies));
    controller_->start();
    env_.runUntilIdle();
    scene_ = SettingsScene::create(
        controller_, [this] { return makeSettingsView(controller_, nullptr, [] {}); });
  }
  // The window closes while the controller still runs, and the last drain lets work queued by
  // either step finish before the members are destroyed. A test that opened no window has nothing
  // to close.
  void TearDown() override {
    if (auto window = scene_->window()) window->close();
    controller_->stop();
    env_.runUntilIdle();
  }
  // Fetches the content view and rebuilds the tester on each call, so that neither is left over
  // from a window that was closed in between. It has to run before anything uses tester_, which is
  // empty until then.
  void open(SettingsPane pane) {
    scene_->openSettings(pane);
    env_.runUntilIdle();
    host_ = std::dynamic_pointer_cast<ui::HostingView>(scene_->window()->contentView());
    ASSERT_NE(host_, nullptr);
    tester_.emplace(*host_, env_);
  }
  // Keys enter at the window server and not at the view, so they take the same route as typed
  // input. The drain lets their effects settle before the test looks.
  void press(std::uint16_t key, ModifierFlags flags, std::string characters) {
    desktop_.server().pressKey(key, flags, std::move(characters));
    env_.runUntilIdle();
  }
  // The marker tells a key that was never written from one holding an empty string, which is how a
  // cleared shortcut is stored.
  std::string stored(const char* key) { return defaults_->stringValue(key).value_or("<absent>"); }
  ShortcutRecordingSession& session() { return *controller_->shortcutRecordingSession(); }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
  std::shared_ptr<AppController> controller_;
  std::shared_ptr<SettingsScene> scene_;
  std::shared_ptr<ui::HostingView> host_;
  std::optional<ui::ViewTester> tester_;
};

TEST_F(SettingsEndToEndTest, SidebarListsFourGroupsAndSwitchesPanes) {
  open(SettingsPane::general);
  for (const char* group : {"group-Notes", "group-AI", "group-Info"})
    EXPECT_TRUE(tester_->exists(NodeQuery::id(group))) << group;
  // Row ids are built from each pane's raw value, so a pane added to kAllSettingsPanes without a
  // sidebar row fails here.
  for (auto pane : kAllSettingsPanes)
    EXPECT_TRUE(tester_->exists(NodeQuery::id("sidebar-" + std::string(rawValue(pane)))));
  EXPECT_TRUE(tester_->exists(NodeQuery::text("General")));
  EXPECT_TRUE(tester_->exists(NodeQuery::text("App behavior, appearance, and permissions")));
  EXPECT_EQ(scene_->window()->contentMinSize(), (Size{760, 560}));

  // A tap must reach the controller's selected pane as well as the view. The write at the end of
  // the test checks the opposite direction, from controller to view.
  ASSERT_TRUE(tester_->tap(NodeQuery::id("sidebar-skills")));
  EXPECT_EQ(controller_->selectedSettingsPane().peek(), SettingsPane::skills);
  EXPECT_TRUE(tester_->exists(NodeQuery::text("Sync reusable instructions for the assistant")));
  // Templates without access to the Notes database asks for it.
  ASSERT_TRUE(tester_->tap(NodeQuery::id("sidebar-templates")));
  EXPECT_TRUE(tester_->exists(NodeQuery::id("grantAccess")));
  ASSERT_TRUE(tester_->tap(NodeQuery::id("sidebar-aiUsage")));
  EXPECT_TRUE(tester_->exists(NodeQuery::id("usagePane")));
  // A write from elsewhere switches the shown pane at once.
  controller_->selectSettingsPane(SettingsPane::hotkey);
  env_.runUntilIdle();
  EXPECT_TRUE(tester_->exists(NodeQuery::id("shortcut-commandPaletteShortcut-field")));
}

TEST_F(SettingsEndToEndTest, TheWindowParksItsFirstFocusEachTimeItOpens) {
  // Asks the window afresh on each call, and gives false both for no first responder and for one
  // of another type.
  auto parked = [&] {
    return std::dynamic_pointer_cast<FocusParkingView>(scene_->window()->firstResponder()) !=
           nullptr;
  };
  open(SettingsPane::slashCommands);
  EXPECT_TRUE(parked());
  // The focus moved away (a field took it), the window closed and opened again: parked again.
  scene_->window()->makeFirstResponder(nullptr);
  // Without this precondition the last expectation could pass merely because the focus had never
  // left.
  ASSERT_FALSE(parked());
  scene_->window()->close();
  env_.runUntilIdle();
  open(SettingsPane::slashCommands);
  EXPECT_TRUE(parked());
}

TEST_F(SettingsEndToEndTest, ShortcutsPaneRecordsFromKeyEventsAndThePaletteFollows) {
  open(SettingsPane::hotkey);
  const NodeQuery paletteField = NodeQuery::id("shortcut-commandPaletteShortcut-field");
  const NodeQuery paletteMessage = NodeQuery::id("shortcut-commandPaletteShortcut-message");
  // Nothing is stored for the palette at this point, so ⌘K is the built-in default showing
  // through.
  EXPECT_EQ(tester_->require(paletteField).accessibilityExtras().axValue, "⌘K");
  EXPECT_FALSE(tester_->exists(NodeQuery::id("shortcut-quickOpenShortcut-message")));

  // Escape ends a recording without a change.
  const auto monitorsBefore = desktop_.server().monitorCount();
  ASSERT_TRUE(tester_->tap(paletteField));
  EXPECT_EQ(session().target().peek(), ShortcutRecordingTarget::commandPalette);
  EXPECT_TRUE(controller_->keyboardConsumeStore()->snapshot().isRecordingShortcut);
  EXPECT_EQ(tester_->require(paletteField).accessibilityExtras().axValue, "Press Shortcut");
  EXPECT_EQ(desktop_.server().monitorCount(), monitorsBefore + 2);
  press(KeyCode::kEscape, 0, "\x1b");
  EXPECT_FALSE(session().isRecording());
  EXPECT_FALSE(controller_->keyboardConsumeStore()->snapshot().isRecordingShortcut);
  EXPECT_EQ(stored(settings::kCommandPaletteShortcut), "<absent>");

  // Refusals keep recording and store nothing; Command-Q does not quit.
  ASSERT_TRUE(tester_->tap(paletteField));
  // The rows share one recording: the field is not tapped again between them, so each refusal has
  // to leave the session open for the next. Shift alone does not count as a modifier, and
  // Command-O clashes with Quick Open's default, since the test stores no shortcut for it.
  const struct {
    std::uint16_t key;
    ModifierFlags flags;
    const char* characters;
    const char* message;
  } refused[] = {
      {KeyCode::kJ, 0, "j", "Shortcuts must include Command, Control, or Option."},
      {KeyCode::kJ, Modifier::kShift, "J", "Shortcuts must include Command, Control, or Option."},
      {KeyCode::kO, Modifier::kCommand, "o", "⌘O is already used by Quick Open."},
      {KeyCode::kQ, Modifier::kCommand, "q", "Shortcuts cannot use Command-Q or Command-Comma."},
      {KeyCode::kComma, Modifier::kCommand, ",",
       "Shortcuts cannot use Command-Q or Command-Comma."},
  };
  for (const auto& key : refused) {
    press(key.key, key.flags, key.characters);
    EXPECT_TRUE(session().isRecording()) << key.message;
    EXPECT_TRUE(tester_->exists(paletteMessage));
    EXPECT_TRUE(tester_->exists(NodeQuery::text(key.message))) << key.message;
  }
  EXPECT_FALSE(Application::shared().isTerminated());
  EXPECT_EQ(stored(settings::kCommandPaletteShortcut), "<absent>");

  // Control-Command-J is taken: stored, the recording ends, the coordinator reloads it.
  press(KeyCode::kJ, Modifier::kControl | Modifier::kCommand, "j");
  EXPECT_FALSE(session().isRecording());
  // The stored form is key code, modifier bits and label. Command is 1048576 and Control 262144,
  // together 1310720; the typed j is kept as a capital J.
  EXPECT_EQ(stored(settings::kCommandPaletteShortcut), "38|1310720|J");
  EXPECT_EQ(tester_->require(paletteField).accessibilityExtras().axValue, "^⌘J");
  EXPECT_EQ(controller_->keyboardConsumeStore()->snapshot().commandPaletteShortcut,
            (QuickOpenKeyboardShortcut{38, Modifier::kControl | Modifier::kCommand, "J"}));

  // Delete clears the assistant's shortcut.
  defaults_->set(settings::kAssistantShortcut, std::string("38|1572864|J"));
  env_.runUntilIdle();
  ASSERT_TRUE(tester_->tap(NodeQuery::id("shortcut-assistantShortcut-field")));
  // Delete comes without a modifier here, yet it clears the shortcut instead of being refused as
  // plain J was.
  press(KeyCode::kDelete, 0, "\x7f");
  EXPECT_FALSE(session().isRecording());
  // Clearing leaves an empty value under the key; a removed key would read as <absent>.
  EXPECT_EQ(stored(settings::kAssistantShortcut), "");
  EXPECT_EQ(tester_->require(NodeQuery::id("shortcut-assistantShortcut-field"))
                .accessibilityExtras()
                .axValue,
            "Record Shortcut");

  // Back in Notes, the new shortcut opens the palette at once; the old one does nothing.
  notes_->activate();
  env_.runUntilIdle();
  // The presses below mean something only once the tap is running and Notes counts as frontmost.
  // Any sooner, the silence of the old shortcut would prove nothing and the new one could be
  // missed.
  ASSERT_TRUE(env_.runUntil([&] {
    return controller_->keyboardMonitor()->isEventTapEnabled() &&
           EventSystem::shared().activeTapCount() > 0 && controller_->isNotesFrontmost().peek();
  }));
  // The old shortcut goes first, while the palette is still closed. Once the new one had opened
  // it, this check could not tell which key was responsible.
  press(KeyCode::kK, Modifier::kCommand, "k");
  EXPECT_FALSE(controller_->commandPalettePanelController()->isShowing());
  press(KeyCode::kJ, Modifier::kControl | Modifier::kCommand, "j");
  EXPECT_TRUE(
      env_.runUntil([&] { return controller_->commandPalettePanelController()->isShowing(); }));
}

// Takes one settings window through four endings in turn: a change of pane, Notes coming to the
// front, another window becoming key, and a click. Each round taps the field again, because the
// round before has ended its recording.
TEST_F(SettingsEndToEndTest, RecordingEndsWhenTheApplicationResignsOrThePaneGoes) {
  open(SettingsPane::hotkey);
  const auto monitorsBefore = desktop_.server().monitorCount();
  ASSERT_TRUE(tester_->tap(NodeQuery::id("shortcut-quickOpenShortcut-field")));
  ASSERT_TRUE(session().isRecording());
  ASSERT_TRUE(tester_->tap(NodeQuery::id("sidebar-general")));
  EXPECT_FALSE(session().isRecording());
  // A return to the earlier count shows that the recording's monitors were removed too, and not
  // just its state reset.
  EXPECT_EQ(desktop_.server().monitorCount(), monitorsBefore);

  ASSERT_TRUE(tester_->tap(NodeQuery::id("sidebar-hotkey")));
  ASSERT_TRUE(tester_->tap(NodeQuery::id("shortcut-quickOpenShortcut-field")));
  ASSERT_TRUE(session().isRecording());
  notes_->activate();
  env_.runUntilIdle();
  EXPECT_FALSE(session().isRecording());
  // Covers both rounds so far: an interrupted recording writes nothing.
  EXPECT_EQ(stored(settings::kQuickOpenShortcut), "<absent>");

  // Another window of the application becoming key ends it too; so does a click.
  Application::shared().activate(true);
  // Notes was in front, so the settings window has to become key again before it can lose that
  // status to the other window.
  scene_->window()->makeKeyAndOrderFront();
  env_.runUntilIdle();
  ASSERT_TRUE(tester_->tap(NodeQuery::id("shortcut-quickOpenShortcut-field")));
  ASSERT_TRUE(session().isRecording());
  auto other = std::make_shared<Window>(Rect{0, 0, 200, 200}, StyleMask::kTitled);
  other->makeKeyAndOrderFront();
  env_.runUntilIdle();
  EXPECT_FALSE(session().isRecording());
  // Puts the settings window back in its starting state for the click round.
  other->close();
  scene_->window()->makeKeyAndOrderFront();
  env_.runUntilIdle();
  ASSERT_TRUE(tester_->tap(NodeQuery::id("shortcut-quickOpenShortcut-field")));
  desktop_.server().click(scene_->window()->frame().center());
  env_.runUntilIdle();
  EXPECT_FALSE(session().isRecording());
}

TEST_F(SettingsEndToEndTest, RepeatsAreIgnoredAndCommandEscapeIsACandidate) {
  open(SettingsPane::hotkey);
  ASSERT_TRUE(tester_->tap(NodeQuery::id("shortcut-assistantShortcut-field")));
  // Built by hand because press() has no way to mark a repeat. Option-Command-J carries the
  // modifiers a shortcut needs, so the repeat flag is what keeps it from being stored.
  Event repeat = Event::keyDown(KeyCode::kJ, Modifier::kOption | Modifier::kCommand, "j");
  repeat.isARepeat = true;
  desktop_.server().postKeyEvent(repeat);
  env_.runUntilIdle();
  EXPECT_TRUE(session().isRecording()) << "a repeat is swallowed and ignored";
  EXPECT_EQ(stored(settings::kAssistantShortcut), "<absent>");
  // Plain Escape cancels a recording, while Command makes the same key an ordinary candidate, so
  // the cancel case cannot go by key code alone.
  press(KeyCode::kEscape, Modifier::kCommand, "\x1b");
  EXPECT_FALSE(session().isRecording());
  // The key's name, not its invisible control character, labels it.
  EXPECT_EQ(stored(settings::kAssistantShortcut), "53|1048576|Esc");
}

TEST_F(SettingsEndToEndTest, InlineToolbarPaneDropsBoldFromTheToolbar) {
  open(SettingsPane::inlineToolbar);
  ASSERT_TRUE(tester_->tap(NodeQuery::id("toolbarAction-bold")));
  ASSERT_TRUE(tester_->tap(NodeQuery::id("toolbarAction-addLink")));
  auto disabled = defaults_->arrayValue(settings::kDisabledInlineToolbarActionIDs);
  ASSERT_TRUE(disabled);
  ASSERT_EQ(disabled->size(), 2u);
  // Bold was tapped first, yet addLink leads, so the list does not keep the order of the taps.
  EXPECT_EQ(std::get<std::string>((*disabled)[0].value), "addLink");
  EXPECT_EQ(std::get<std::string>((*disabled)[1].value), "bold");
  // Reads the choice back through the preference function: italic was not tapped and must still be
  // there exactly once.
  const auto actions = enabledInlineToolbarActions(*defaults_);
  EXPECT_EQ(std::ranges::count(actions, InlineFormattingAction::bold), 0);
  EXPECT_EQ(std::ranges::count(actions, InlineFormattingAction::italic), 1);

  // A selection in Notes shows the toolbar without them.
  notes_->activate();
  notes_->focusEditor();
  notes_->setSelection({17, 6});
  auto& toolbar = *controller_->formattingToolbar()->toolbar();
  // The toolbar need not appear at once, so simulated time moves on in 10 ms steps, for at most 60
  // steps or 600 ms, and stops as soon as it shows. The assertion after the loop catches the case
  // where it never did.
  for (int step = 0; step < 60 && !toolbar.isShowing(); ++step) {
    env_.advance(std::chrono::milliseconds(10));
    env_.runUntilIdle();
  }
  ASSERT_TRUE(toolbar.isShowing());
  // The toolbar has a hosting view of its own, so it needs its own tester; tester_ is bound to the
  // settings window.
  ui::ViewTester shown(*toolbar.hostingView(), env_);
  EXPECT_FALSE(shown.exists(NodeQuery::id("inline-toolbar-bold")));
  EXPECT_FALSE(shown.exists(NodeQuery::id("inline-toolbar-addLink")));
  EXPECT_TRUE(shown.exists(NodeQuery::id("inline-toolbar-italic")));

  // Off: the toolbar goes, and the actions are dimmed and inert.
  Application::shared().activate(true);
  scene_->window()->makeKeyAndOrderFront();
  env_.runUntilIdle();
  ASSERT_TRUE(tester_->tap(NodeQuery::label("Enable inline toolbar")));
  EXPECT_EQ(defaults_->boolValue(settings::kInlineToolbarEnabled), false);
  EXPECT_FALSE(toolbar.isShowing());
  EXPECT_DOUBLE_EQ(tester_->require(NodeQuery::id("toolbarActions")).opacity, 0.55);
  // What the tap returns does not matter. The list must keep its 2 entries, where a live button
  // would have added italic as a third.
  tester_->tap(NodeQuery::id("toolbarAction-italic"));
  EXPECT_EQ(defaults_->arrayValue(settings::kDisabledInlineToolbarActionIDs)->size(), 2u);
}

TEST_F(SettingsEndToEndTest, ShowingPanesRewritesNoUnknownValueAndClosingGoesMenuBarOnly) {
  // Set before the window opens, so the panes meet these values the first time they are shown. The
  // appearance and the shortcut cannot be understood, so the display falls back to the system
  // appearance and to ⌘K, while the stored texts must stay as they are.
  defaults_->set(settings::kAppAppearance, std::string("sepia"));
  defaults_->set(settings::kAppLanguage, std::string("tlh"));
  defaults_->set(settings::kCommandPaletteShortcut, std::string("not a shortcut"));
  defaults_->set(settings::kShowMenuBarIcon, true);
  open(SettingsPane::general);
  EXPECT_EQ(tester_->require(NodeQuery::id("appearance-system")).accessibilityExtras().axValue,
            "selected");
  // Both panes have to be shown before the stored values are compared, since a pane that wrote
  // back its fallback would do so on being shown.
  ASSERT_TRUE(tester_->tap(NodeQuery::id("sidebar-hotkey")));
  EXPECT_EQ(tester_->require(NodeQuery::id("shortcut-commandPaletteShortcut-field"))
                .accessibilityExtras()
                .axValue,
            "⌘K");
  ASSERT_TRUE(tester_->tap(NodeQuery::id("sidebar-general")));
  EXPECT_EQ(stored(settings::kAppAppearance), "sepia");
  EXPECT_EQ(stored(settings::kAppLanguage), "tlh");
  EXPECT_EQ(stored(settings::kCommandPaletteShortcut), "not a shortcut");

  // Dark: stored and applied at once.
  ASSERT_TRUE(tester_->tap(NodeQuery::id("appearance-dark")));
  // A deliberate choice, unlike merely showing the pane, does replace the unknown value.
  EXPECT_EQ(stored(settings::kAppAppearance), "dark");
  EXPECT_EQ(Application::shared().appearance(), Appearance::darkAqua);
  EXPECT_EQ(tester_->require(NodeQuery::id("appearance-dark")).accessibilityExtras().axValue,
            "selected");

  // The policy follows the window: a regular application with a Dock icon while it is open, an
  // accessory without one after it closes.
  EXPECT_EQ(Application::shared().activationPolicy(), ActivationPolicy::regular);
  scene_->window()->close();
  env_.runUntilIdle();
  EXPECT_EQ(Application::shared().activationPolicy(), ActivationPolicy::accessory);
}

TEST_F(SettingsEndToEndTest, AnotherLanguageIsStoredAndAsksToRestart) {
  // Fixes the starting language, so that picking en changes nothing and picking de does.
  defaults_->set(settings::kAppLanguage, std::string("en"));
  open(SettingsPane::general);
  // The record of shown alerts is static, so earlier ones would otherwise be counted below.
  Alert::clearShownAlerts();
  // The language already chosen: nothing happens.
  ASSERT_TRUE(tester_->select(NodeQuery::id("languagePicker"), "en"));
  env_.runUntilIdle();
  EXPECT_TRUE(Alert::shownAlerts().empty());

  // Answers the alert in the user's place, so it has to be installed before de is picked. Button
  // results count up from kAlertFirstButtonReturn, which makes 1 more the second button.
  Alert::script([](Alert& alert) {
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Restart Ondrel", "Later"}));
    return kAlertFirstButtonReturn + 1;  // Later
  });
  ASSERT_TRUE(tester_->select(NodeQuery::id("languagePicker"), "de"));
  env_.runUntilIdle();
  ASSERT_EQ(Alert::shownAlerts().size(), 1u);
  EXPECT_EQ(Alert::shownAlerts()[0].messageText, "Restart Ondrel?");
  EXPECT_EQ(stored(settings::kAppLanguage), "de");
  // The choice is stored twice: under the application's own key and as a one-element
  // AppleLanguages list. macOS reads that list when a process starts, which is why the change
  // waits for a restart.
  auto apple = defaults_->arrayValue(settings::kAppleLanguages);
  ASSERT_TRUE(apple && apple->size() == 1);
  EXPECT_EQ(std::get<std::string>((*apple)[0].value), "de");
  EXPECT_EQ(controller_->statusMessage().peek(), "Language changes apply after restarting Ondrel.");
  EXPECT_FALSE(Application::shared().isTerminated()) << "Later restarts nothing";
  // The script is static as well; left in place, it would go on to answer alerts raised by later
  // tests.
  Alert::clearScript();
}

TEST_F(SettingsEndToEndTest, SkillsPaneOffersTheFolderWhenNotesHasNone) {
  open(SettingsPane::skills);
  // The pane is still refreshing when it opens. Settling inside the condition brings the view up
  // to date on each pass; without it the check could go on reading an old tree in which the
  // Refreshing label is still present.
  ASSERT_TRUE(env_.runUntil([&] {
    tester_->settle();
    return !tester_->exists(NodeQuery::label("Refreshing"));
  }));
  // The simulated Notes has no Skills folder yet: the pane offers to make one.
  EXPECT_TRUE(tester_->exists(NodeQuery::text("No Skills folder found")));
  EXPECT_TRUE(tester_->exists(NodeQuery::id("createSkillsFolder")));
  EXPECT_TRUE(tester_->exists(
      NodeQuery::text("macOS may ask you to allow Ondrel to control Apple Notes.")));
  EXPECT_FALSE(tester_->exists(NodeQuery::id("skillsSection"))) << "no skills, no error: hidden";
}

}  // namespace
}  // namespace ondrel
