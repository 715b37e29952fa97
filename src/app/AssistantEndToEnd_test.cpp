// The assistant on the simulated desktop, driven as a user would: the assistant shortcut pressed
// in the simulated Notes goes through the key tap and opens the panel at the caret; the panel first
// names no text, then the note's identity and its whole text arrive from Notes.
#include <gtest/gtest.h>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "assistant/AIAssistantPanelController.h"
#include "platform/InMemoryKeychain.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Application.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/SystemVersion.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/AppSettings.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using platform::notes::SimulatedNotes;

using testing::kAssistantShortcut;

class AssistantEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::bringUpNotesShowing(notes_, env_, "Welcome to Notes");
    defaults_->set(settings::kAssistantShortcut, kAssistantShortcut.storedValue());
    auto dependencies = testing::assistantAppDependencies(
        home_, defaults_,
        {.credentials = std::make_shared<KeychainCredentialStore>(
             "com.ondrel.OndrelAssistantTests", true, std::make_shared<InMemoryKeychain>())});
    // Notes answers the content scripts itself unless a test answers for it.
    dependencies.notesContent = std::make_shared<NotesContentService>(
        [this, notes = NotesContentService::defaultExecuteScript()](std::string script) {
          return notesScript_ ? notesScript_(std::move(script)) : notes(std::move(script));
        });
    controller_ = AppController::create(std::move(dependencies));
    ASSERT_TRUE(testing::startFollowingNotes(env_, *controller_));
  }
  void TearDown() override {
    controller_->stop();
    env_.runUntilIdle();
  }
  void pressAssistantShortcut() {
    desktop_.server().pressKey(kAssistantShortcut.keyCode, kAssistantShortcut.modifierFlags, "j");
    env_.runUntilIdle();
  }
  // Opens the panel by its shortcut on a machine that runs `release` and checks its backdrop.
  void expectTheBackdropOf(OperatingSystemVersion release, bool glass) {
    setOperatingSystemVersion(release);
    pressAssistantShortcut();
    auto& assistant = *controller_->aiPanelController();
    ASSERT_TRUE(env_.runUntil([&] { return assistant.isVisible(); }));
    ui::ViewTester t(*assistant.hostingView(), env_);
    EXPECT_EQ(t.exists(ui::NodeQuery::id("glassBacking")), glass);
    EXPECT_EQ(t.require(ui::NodeQuery::id("glassPane")).fill,
              glass ? ui::Glass::regular() : ui::Material::thin());
  }
  // Notes names a note by its Core Data address, which ends in its primary key.
  std::string welcomeNoteIDSuffix() {
    for (const auto& note : notes_->notes()) {
      if (note.title == "Welcome to Notes") return "/ICNote/p" + std::to_string(note.key);
    }
    return "-";
  }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
  std::shared_ptr<AppController> controller_;
  NotesContentService::ExecuteScript notesScript_;
};

TEST_F(AssistantEndToEndTest, TheShortcutInNotesOpensThePanelWithTheOpenNoteAsContext) {
  // The caret at the start of the note, nothing selected.
  notes_->setSelection({0, 0});
  env_.runUntilIdle();
  std::vector<std::string> statuses;
  auto watching = controller_->statusMessage().observe(
      [&] { statuses.push_back(controller_->statusMessage().peek()); });
  const std::u16string typedIntoNotes = notes_->editorText();
  pressAssistantShortcut();
  auto& assistant = *controller_->aiPanelController();
  ASSERT_TRUE(env_.runUntil([&] { return assistant.isVisible(); }));
  EXPECT_EQ(notes_->editorText(), typedIntoNotes) << "the tap consumed the shortcut";
  EXPECT_TRUE(assistant.panel()->isKeyWindow());
  EXPECT_TRUE(controller_->assistantFlow()->isAIAssistantVisible().peek());
  // The panel opens at once with a context that carries no text yet.
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "AI panel opened without note text"),
            statuses.end());

  // The follow-up names the note, then the full read brings its text and attaches it.
  auto& state = *assistant.state;
  ASSERT_TRUE(env_.runUntil([&] { return !state.noteContext.peek().noteText.empty(); }));
  const auto& context = state.noteContext.peek();
  EXPECT_EQ(context.noteTitle, "Welcome to Notes");
  ASSERT_TRUE(context.noteID);
  EXPECT_TRUE(context.noteID->starts_with("x-coredata://")) << *context.noteID;
  EXPECT_TRUE(context.noteID->ends_with(welcomeNoteIDSuffix())) << *context.noteID;
  EXPECT_EQ(context.appName, "Apple Notes");
  EXPECT_NE(context.noteText.find("Welcome to Notes"), std::string::npos);
  EXPECT_EQ(context.selectedText, "");
  EXPECT_EQ(state.availableNoteContext.peek().noteID, context.noteID);
  EXPECT_FALSE(assistant.pendingFullNoteSnapshotID());

  // Command-W hides it; the application goes back to the menu bar.
  desktop_.server().pressKey(KeyableAIPanel::kKeyCodeW, Modifier::kCommand, "w");
  env_.runUntilIdle();
  EXPECT_FALSE(assistant.isVisible());
  EXPECT_FALSE(controller_->assistantFlow()->isAIAssistantVisible().peek());
}

// While the panel is open, what the person selects in Notes is offered to it as the available
// context at once; the context attached to the next message stays as it was.
TEST_F(AssistantEndToEndTest, ASelectionMadeInNotesIsOfferedToTheOpenPanel) {
  notes_->setSelection({0, 0});
  env_.runUntilIdle();
  pressAssistantShortcut();
  auto& assistant = *controller_->aiPanelController();
  auto& state = *assistant.state;
  ASSERT_TRUE(env_.runUntil([&] { return !state.noteContext.peek().noteText.empty(); }));
  notes_->activate();
  notes_->setSelection({0, 7});
  env_.runUntilIdle();
  EXPECT_TRUE(assistant.isVisible());
  EXPECT_EQ(state.availableNoteContext.peek().selectedText, "Welcome");
  EXPECT_EQ(state.noteContext.peek().selectedText, "");
  notes_->setSelection({11, 5});
  env_.runUntilIdle();
  EXPECT_EQ(state.availableNoteContext.peek().selectedText, "Notes");
}

// The panel takes the look of the release the machine runs: the glass backdrop from 26 on, the
// material one before.
TEST_F(AssistantEndToEndTest, ThePanelDrawsTheGlassBackdropOnRelease26) {
  expectTheBackdropOf({26, 0, 0}, true);
}

TEST_F(AssistantEndToEndTest, ThePanelDrawsTheMaterialBackdropOnAnOlderRelease) {
  expectTheBackdropOf({15, 6, 0}, false);
}

TEST_F(AssistantEndToEndTest, TheStatusSaysWhatTheSnapshotCarriesAndTheMenuBarNeverReadsTheNote) {
  AINoteContext context;
  context.appName = "Apple Notes";
  context.isAppleNotesActive = true;
  context.noteText = "Some text";
  NoteImage picture;
  picture.mimeSubtype = "png";
  controller_->assistantFlow()->showAIAssistantPanel({context, {picture, picture, picture}}, false,
                                                     {});
  EXPECT_EQ(controller_->statusMessage().peek(), "AI panel opened with note context and 3 images");
  controller_->aiPanelController()->hidePanel();
  controller_->assistantFlow()->showAIAssistantPanel({context, {}}, false, {});
  EXPECT_EQ(controller_->statusMessage().peek(), "AI panel opened with current note context");
  controller_->aiPanelController()->hidePanel();
  env_.runUntilIdle();

  // From the menu bar: anchored at the caret in Notes, with a context that names the frontmost
  // application and carries no text.
  notes_->setSelection({0, 7});
  env_.runUntilIdle();
  controller_->openAssistantFromMenuBar();
  env_.runUntilIdle();
  auto& state = *controller_->aiPanelController()->state;
  EXPECT_TRUE(controller_->aiPanelController()->isVisible());
  EXPECT_EQ(state.noteContext.peek().selectedText, "");
  EXPECT_EQ(state.noteContext.peek().noteText, "");
  EXPECT_FALSE(state.noteContext.peek().noteID);
  EXPECT_EQ(controller_->statusMessage().peek(), "AI panel opened without note text");

  // With the icon in the menu bar and no other window, hiding goes back to menu-bar only.
  controller_->aiPanelController()->hidePanel();
  EXPECT_EQ(Application::shared().activationPolicy(), ActivationPolicy::accessory);
}

TEST_F(AssistantEndToEndTest, TheSkillsLauncherShortcutTakesTheSelectionOfAnotherApplication) {
  // Option-Command-P by default; in Notes the inline toolbar has the skills.
  desktop_.server().pressKey(*KeyCode::keyCodeFor('p'), Modifier::kOption | Modifier::kCommand,
                             "p");
  env_.runUntilIdle();
  EXPECT_EQ(controller_->statusMessage().peek(), "Use the Notes inline toolbar for Skills");
  EXPECT_FALSE(controller_->skillsLauncher()->selection().peek());

  auto editor = std::make_shared<apps::TextApplication>();
  Workspace::shared().launch(editor);
  editor->activate();
  editor->setText("Hello brave world", {6, 5});
  ASSERT_TRUE(env_.runUntil([&] { return !controller_->isNotesFrontmost().peek(); }));
  desktop_.server().pressKey(*KeyCode::keyCodeFor('p'), Modifier::kOption | Modifier::kCommand,
                             "p");
  // The capture may wait for the editor to answer; the clock moves only while it waits.
  for (int step = 0; step < 100 && !controller_->skillsLauncher()->selection().peek(); ++step) {
    env_.runUntilIdle();
    env_.advance(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(controller_->skillsLauncher()->selection().peek().has_value())
      << controller_->statusMessage().peek();
  EXPECT_EQ(controller_->skillsLauncher()->selection().peek()->selectedText, "brave");

  // Nothing selected there: the user is told what to do.
  controller_->skillsLauncher()->panel()->hide();
  editor->setText("Hello brave world", {3, 0});
  env_.runUntilIdle();
  controller_->launchGlobalSkillsLauncher();
  for (int step = 0;
       step < 100 && controller_->statusMessage().peek() != "Select text in another app first";
       ++step) {
    env_.runUntilIdle();
    env_.advance(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(controller_->statusMessage().peek(), "Select text in another app first");
  EXPECT_FALSE(controller_->skillsLauncher()->selection().peek());
}

TEST_F(AssistantEndToEndTest, AFollowUpThatOutlivesItsPresentationIsDropped) {
  // Notes takes two seconds to name the selected note.
  auto asked = std::make_shared<int>(0);
  notesScript_ = [asked](std::string) -> Task<std::optional<std::string>> {
    ++*asked;
    co_await sleepFor(std::chrono::seconds(2));
    co_return std::string("x-coredata://S/ICNote/p42\x1EPlans");
  };
  notes_->setSelection({0, 0});
  env_.runUntilIdle();
  auto& assistant = *controller_->aiPanelController();
  auto& state = *assistant.state;
  controller_->assistantFlow()->openAIAssistantPanel();
  env_.runUntilIdle();
  ASSERT_TRUE(assistant.isVisible());
  ASSERT_EQ(*asked, 1) << "the follow-up waits for Notes";
  assistant.hidePanel();
  env_.advance(std::chrono::seconds(2));
  env_.runUntilIdle();
  EXPECT_NE(state.availableNoteContext.peek().noteTitle, "Plans") << "hidden before Notes answered";
  EXPECT_NE(state.noteContext.peek().noteTitle, "Plans");

  // Back in Notes, shown again and left open: the answer arrives for this presentation.
  notes_->activate();
  ASSERT_TRUE(env_.runUntil([&] { return controller_->isNotesFrontmost().peek(); }));
  controller_->assistantFlow()->openAIAssistantPanel();
  env_.runUntilIdle();
  env_.advance(std::chrono::seconds(2));
  env_.runUntilIdle();
  EXPECT_EQ(state.noteContext.peek().noteTitle, "Plans");
  EXPECT_EQ(state.noteContext.peek().noteID, "x-coredata://S/ICNote/p42");
}

}  // namespace
}  // namespace ondrel
