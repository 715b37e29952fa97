// Adding a built-in skill on the simulated desktop, as the Skills settings do: the service's
// install script makes the Skills folder in the iCloud account of the simulated Notes and the
// skill's note in it; a second install finds the note. The next refresh offers the new skill in
// the formatting toolbar over a selection in Notes, in the assistant's "/" picker and in the
// Actions launcher over another application.
#include <gtest/gtest.h>

#include "ai/core/AIStreamProviderFactory.h"
#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "assistant/AIAssistantPanelController.h"
#include "platform/FolderGrant.h"
#include "platform/Unicode.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"
#include "testing/ChatCompletionsTestServer.h"
#include "testing/DesktopEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using platform::notes::SimulatedNotes;

constexpr const char* kModel = "custom-openai:cfg-1:local-model";
// Serves both as the body of the stored trip note and as the text the test later searches for and
// selects in the editor.
constexpr const char* kLine = "Pack the tent and the stove.";

// Throws when the id is missing from the catalogue, so the test stops there instead of installing
// some other skill.
const SkillsService::BuiltInSkill& proofread() {
  for (const auto& skill : SkillsService::BuiltInSkill::all()) {
    if (skill.id == "proofread") return skill;
  }
  throw std::logic_error("no Proofread");
}

bool offers(const std::vector<Skill>& skills, std::string_view title) {
  return std::ranges::any_of(skills, [&](const Skill& skill) { return skill.title == title; });
}

// The members depend on their order of declaration: the temporary folder comes first, then the
// store written into it, then the simulated Notes that opens that store.
class SkillsInstallEndToEndTest : public ::testing::Test {
 protected:
  // Everything the application reads from the defaults (the model, the shortcut and the folder
  // bookmark) is stored before the controller is created.
  void SetUp() override {
    testing::setUpLoopbackInlineAI(server_->baseUrl(), kModel, *defaults_);
    defaults_->set(settings::kAssistantShortcut, testing::kAssistantShortcut.storedValue());
    saveNotesDatabaseAccessBookmark(*FolderGrant::createBookmarkData(notesFolder()), *defaults_);
    testing::bringUpNotesShowing(notes_, env_, "Trip plan");
    auto dependencies =
        testing::assistantAppDependencies(home_, defaults_, {.notesReadable = true});
    // The providers have to be replaced here, because the next statement moves the dependencies
    // into the controller.
    testing::useSettingsInlineAIProviders(dependencies, defaults_);
    app_ = AppController::create(std::move(dependencies));
    ASSERT_TRUE(testing::startFollowingNotes(env_, *app_));
  }
  // The application stops before its provider is taken away. The registration is made through a
  // static function, so without this reset it would remain for later tests in the process.
  void TearDown() override {
    testing::stopApplication(env_, app_);
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::customOpenAI, nullptr);
  }
  // The store writer, the access bookmark and the simulated Notes all use this one path, so they
  // refer to the same database.
  std::filesystem::path notesFolder() const { return home_.file("group.com.apple.notes"); }
  // A local account listed before iCloud, a trip note and no Skills folder anywhere.
  bool writeStore() {
    testing::writeTripNoteWithoutSkillsFolder(notesFolder(), std::string("Trip plan\n") + kLine);
    return true;
  }
  bool drive(const std::function<bool()>& done) { return testing::driveUntil(env_, done, 10ms); }
  // This is the service the application's own skills cache holds, so the test installs through the
  // same object the application uses. It can be called only once SetUp has created the controller.
  const SkillsService& service() { return *app_->skillsCache()->service; }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  // Exists for its side effect: an initializer is the way to write the store after `home_` is
  // ready and before `notes_` is created. The value itself carries no information.
  bool written_ = writeStore();
  std::unique_ptr<testing::ChatCompletionsTestServer> server_ =
      testing::ChatCompletionsTestServer::start("/v1/chat/completions");
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = notesFolder() / "NoteStore.sqlite"});
  std::shared_ptr<AppController> app_;
};

// The steps build on each other: the three later surfaces can offer Proofread only because the
// install at the start succeeded.
TEST_F(SkillsInstallEndToEndTest, AnInstalledSkillIsInICloudOnceAndOfferedEverywhereAfterARefresh) {
  // Before the install nothing is offered and the store has no skills folder.
  EXPECT_THROW((void)env_.wait(service().loadDatabaseSnapshot()), SkillsServiceError);

  // The result tells whether the note was already there: false for a new note, true for one that
  // was found.
  EXPECT_FALSE(env_.wait(service().installBuiltInSkill(proofread()))) << "created";
  const auto stored = env_.wait(service().loadDatabaseSnapshot());
  ASSERT_EQ(stored.folders.size(), 1u);
  EXPECT_EQ(stored.folders[0].displayPath(), "iCloud/Skills");
  ASSERT_EQ(stored.skills.size(), 1u);
  EXPECT_EQ(stored.skills[0].title, "Proofread");
  EXPECT_EQ(stored.skills[0].summary(),
            "Fix spelling, grammar, punctuation, and formatting mistakes.");
  // Counts in the simulated Notes itself instead of the service's snapshot, so a second note made
  // by a repeated install would show up.
  const auto count = [&] {
    return std::ranges::count_if(notes_->notes(),
                                 [](const auto& note) { return note.title == "Proofread"; });
  };
  EXPECT_EQ(count(), 1);
  EXPECT_TRUE(env_.wait(service().installBuiltInSkill(proofread()))) << "existing";
  EXPECT_EQ(count(), 1);

  // The formatting toolbar over a selection in Notes.
  for (const auto& note : notes_->notes()) {
    if (note.title == "Trip plan") notes_->showNote(note.key);
  }
  notes_->focusEditor();
  // find() gives a byte offset in UTF-8, while the selection is counted in UTF-16 units, so the
  // text before the line is converted and measured. For the note as stored, "Trip plan" and its
  // line break give a start of 10, and the line has a length of 28.
  const std::string text = unicode::toUtf8(notes_->editorText());
  const auto start = text.find(kLine);
  ASSERT_NE(start, std::string::npos) << text;
  notes_->setSelection(
      {unicode::toUtf16(text.substr(0, start)).size(), unicode::toUtf16(kLine).size()});
  auto& toolbar = *app_->formattingToolbar()->toolbar();
  // A visible toolbar is not enough, as it could still hold the list from before the install. The
  // wait therefore also needs the refresh to be over and the skill to be in the list.
  ASSERT_TRUE(drive([&] {
    return toolbar.isShowing() && !app_->skillsLauncher()->isRefreshingSkills() &&
           offers(toolbar.presentedSkills(), "Proofread");
  }));
  // The wait looked at the toolbar's data; this looks at the text it actually draws.
  EXPECT_NE(testing::shownTexts(*toolbar.hostingView(), env_).find("Proofread"), std::string::npos);

  // The "/" picker of the assistant's composer.
  notes_->setSelection({0, 0});
  // Lets the application handle the emptied selection before the assistant's shortcut is pressed.
  env_.runUntilIdle();
  auto& assistant = *app_->aiPanelController();
  desktop_.server().pressKey(testing::kAssistantShortcut.keyCode,
                             testing::kAssistantShortcut.modifierFlags, "j");
  ASSERT_TRUE(drive([&] { return assistant.isVisible(); }));
  // The refresh task has to be finished too, so that it cannot replace the list while the picker
  // is being read.
  ASSERT_TRUE(drive([&] {
    return offers(assistant.state->availableSkills.peek(), "Proofread") &&
           !assistant.skillsRefreshTask.isValid();
  }));
  ui::ViewTester tester(*assistant.hostingView(), env_);
  tester.settle();
  // The tap focuses the prompt editor, so that the typed slash goes there.
  tester.tap(ui::NodeQuery::id("promptEditor"));
  testing::typeKeys(desktop_, env_, "/");
  const auto picker = testing::shownTexts(*assistant.hostingView(), env_);
  EXPECT_NE(picker.find("Proofread"), std::string::npos) << picker;
  EXPECT_NE(picker.find("Fix spelling, grammar"), std::string::npos) << picker;
  // The panel is closed before the other application comes forward, so the last part starts
  // without it.
  assistant.hidePanel();
  env_.runUntilIdle();

  // The Actions launcher over a selection in another application.
  auto editor = std::make_shared<apps::TextApplication>();
  Workspace::shared().launch(editor);
  editor->activate();
  // The range covers the whole text, which is 16 characters long.
  editor->setText("Their going home", {0, 16});
  // The shortcut must wait until the application has noticed that Notes is no longer in front;
  // otherwise it could be handled as a key press in Notes.
  ASSERT_TRUE(drive([&] { return !app_->isNotesFrontmost().peek(); }));
  desktop_.server().pressKey(KeyCode::kP, Modifier::kCommand | Modifier::kOption, "p");
  auto& launcher = *app_->skillsLauncher()->panel();
  ASSERT_TRUE(drive([&] {
    return launcher.isShowing() && !app_->skillsLauncher()->isRefreshingSkills() &&
           offers(launcher.state()->skills.peek(), "Proofread");
  }));
  const auto shown = testing::shownTexts(*launcher.hostingView(), env_);
  EXPECT_NE(shown.find("Actions"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Proofread"), std::string::npos) << shown;
}

}  // namespace
}  // namespace ondrel
