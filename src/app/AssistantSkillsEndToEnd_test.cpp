// Skills end to end on the simulated desktop: skill notes kept in the "Skills" folder of the
// simulated Notes are read from its store through the folder grant; typing "/" in the assistant's
// composer offers them with their summary, and the chosen one's instructions go with the question
// to a loopback Responses server. Editing the note in Notes and opening the panel again shows the
// new text, and after a restart the skills come from the snapshot file before any store read.
// Without the store grant the skills come from Notes itself, through its script interface. The
// skills launcher over another application offers the store's skills.
#include <gtest/gtest.h>

#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/AIStreamTestSupport.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/providers/openai/OpenAIProviders.h"
#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "assistant/AIAssistantPanelController.h"
#include "platform/FolderGrant.h"
#include "platform/InMemoryKeychain.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"
#include "testing/DesktopEnvironment.h"
#include "testing/ResponsesTestServer.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using platform::notes::SimulatedNotes;

using testing::kAssistantShortcut;
constexpr const char* kSkillText =
    "Tidy\n---\ndescription: Shortens a paragraph\n---\nRewrite the text in half the words.";

class AssistantSkillsEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::setUpOpenAIAssistant(server_->baseUrl(), keychain_, *defaults_));
    defaults_->set(settings::kAssistantSendShortcut, std::string("returnKey"));
    // The user granted the Notes store folder earlier.
    saveNotesDatabaseAccessBookmark(*FolderGrant::createBookmarkData(notesFolder()), *defaults_);
    testing::bringUpNotesShowing(notes_, env_, "Trip plan");
    startApplication();
  }
  void TearDown() override {
    stopApplication();
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::openAIAPI, {});
  }
  std::filesystem::path notesFolder() const { return home_.file("group.com.apple.notes"); }
  // A library with a note to ask about and one skill note in the top-level Skills folder.
  std::int64_t writeStore() {
    return testing::writeTripNoteAndSkills(notesFolder(), "Trip plan\nPack the tent and the stove.",
                                           {{"Tidy", kSkillText}})
        .front();
  }
  void startApplication() {
    app_ = AppController::create(testing::assistantAppDependencies(
        home_, defaults_, {.notesReadable = true, .chatTitle = "Trip"}));
    ASSERT_TRUE(testing::startFollowingNotes(env_, *app_));
  }
  void stopApplication() { testing::stopApplication(env_, app_); }
  std::filesystem::path snapshotFile() const { return home_.file("Ondrel/skills-snapshot.json"); }
  AIAssistantPanelController& assistant() { return *app_->aiPanelController(); }
  AIAssistantPanelState& state() { return *assistant().state; }
  void openWithNote() {
    desktop_.server().pressKey(kAssistantShortcut.keyCode, kAssistantShortcut.modifierFlags, "j");
    env_.runUntilIdle();
    ASSERT_TRUE(env_.runUntil([&] { return assistant().isVisible(); }));
    ASSERT_TRUE(env_.runUntil([&] { return state().noteContext.peek().noteTitle.has_value(); }));
  }
  void type(const std::string& text) { testing::typeKeys(desktop_, env_, text); }
  std::string shownText() { return testing::shownTexts(*assistant().hostingView(), env_); }
  bool skillsLoaded() {
    return env_.runUntil([&] {
      return !state().availableSkills.peek().empty() && !assistant().skillsRefreshTask.isValid();
    });
  }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::int64_t skillKey_ = writeStore();
  std::unique_ptr<testing::ResponsesTestServer> server_ = testing::ResponsesTestServer::start();
  std::shared_ptr<InMemoryKeychain> keychain_ = std::make_shared<InMemoryKeychain>();
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = notesFolder() / "NoteStore.sqlite"});
  std::shared_ptr<AppController> app_;
};

TEST_F(AssistantSkillsEndToEndTest, ASkillNoteIsOfferedSentEditedAndRestoredAfterARestart) {
  // Nothing was saved yet: the first launch starts without skills.
  EXPECT_FALSE(app_->skillsCache()->cache->cachedValue());
  openWithNote();
  ASSERT_TRUE(skillsLoaded());
  ASSERT_EQ(state().availableSkills.peek().size(), 1u);
  EXPECT_EQ(state().availableSkills.peek()[0].plainText, kSkillText);

  // "/" in the composer offers the skill with its summary; Return chooses it.
  ui::ViewTester tester(*assistant().hostingView(), env_);
  tester.settle();
  tester.tap(ui::NodeQuery::id("promptEditor"));
  type("/");
  const auto offered = shownText();
  EXPECT_NE(offered.find("Tidy"), std::string::npos) << offered;
  EXPECT_NE(offered.find("Shortens a paragraph"), std::string::npos) << offered;
  desktop_.server().pressKey(KeyCode::kReturn, 0, "\r");
  env_.runUntilIdle();
  ASSERT_EQ(state().selectedSkillNames(), std::vector<std::string>{"/Tidy"});

  // The question goes out with the skill's instructions (not its front matter).
  server_->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Pack light."}));
  type("Shorter please");
  desktop_.server().pressKey(KeyCode::kReturn, 0, "\r");
  env_.runUntilIdle();
  ASSERT_TRUE(env_.runUntil(
      [&] { return !state().isRunning.peek() && server_->http().requests().size() == 1; }, 30s));
  const std::string body = server_->http().requests().at(0).body;
  EXPECT_NE(body.find("Selected Skill: Tidy"), std::string::npos) << body;
  EXPECT_NE(body.find("Rewrite the text in half the words."), std::string::npos) << body;
  EXPECT_EQ(body.find("Shortens a paragraph"), std::string::npos) << body;
  ASSERT_TRUE(std::filesystem::exists(snapshotFile()));

  // The user edits the skill note in Notes and opens the panel again: the new text is offered.
  assistant().hidePanel();
  env_.advance(2s);  // a little later
  notes_->activate();
  notes_->showNote(skillKey_);
  notes_->focusEditor();
  notes_->setSelection({notes_->editorText().size(), 0});
  env_.runUntilIdle();
  type(" Keep names.");
  ASSERT_NE(notes_->note(skillKey_)->document.text().find(u"Keep names."), std::u16string::npos);
  openWithNote();
  ASSERT_TRUE(env_.runUntil([&] {
    const auto& skills = state().availableSkills.peek();
    return !skills.empty() && skills[0].plainText.ends_with("half the words. Keep names.");
  }));
  // A forced refresh never answers with what was read before the write.
  const auto forced = env_.wait(app_->skillsCache()->cache->value(true));
  ASSERT_EQ(forced.skills.size(), 1u);
  EXPECT_TRUE(forced.skills[0].plainText.ends_with("Keep names."));

  // After a restart the skills are there at once, from the snapshot file.
  stopApplication();
  notes_->activate();
  notes_->focusEditor();
  env_.runUntilIdle();
  startApplication();
  const auto& restored = app_->skillsCache()->cache->cachedValue();
  ASSERT_TRUE(restored);
  EXPECT_FALSE(app_->skillsCache()->cache->cachedLoadedAt());
  ASSERT_EQ(restored->skills.size(), 1u);
  EXPECT_TRUE(restored->skills[0].plainText.ends_with("Keep names."));
  EXPECT_EQ(restored->skills[0].title, "Tidy");
}

TEST_F(AssistantSkillsEndToEndTest, WithoutTheStoreGrantTheSkillsComeFromNotesItself) {
  stopApplication();
  defaults_->remove(settings::kNotesDatabaseAccessBookmark);
  notes_->activate();
  notes_->focusEditor();
  env_.runUntilIdle();
  startApplication();
  openWithNote();
  ASSERT_TRUE(skillsLoaded());
  const auto& skills = state().availableSkills.peek();
  ASSERT_EQ(skills.size(), 1u);
  EXPECT_EQ(skills[0].title, "Tidy");
  EXPECT_EQ(skills[0].summary(), "Shortens a paragraph");
  EXPECT_NE(skills[0].plainText.find("Rewrite the text in half the words."), std::string::npos)
      << skills[0].plainText;
  // Notes names its notes by their store URI, as the store read does.
  EXPECT_TRUE(skills[0].id.starts_with("x-coredata://")) << skills[0].id;
  EXPECT_FALSE(skills[0].modifiedAt);
}

TEST_F(AssistantSkillsEndToEndTest, TheSkillsLauncherOffersTheStoresSkillsOverAnotherApplication) {
  auto editor = std::make_shared<apps::TextApplication>();
  Workspace::shared().launch(editor);
  editor->activate();
  editor->setText("Hello brave world", {6, 5});
  ASSERT_TRUE(env_.runUntil([&] { return !app_->isNotesFrontmost().peek(); }));
  desktop_.server().pressKey(*KeyCode::keyCodeFor('p'), Modifier::kOption | Modifier::kCommand,
                             "p");
  // The capture may wait for the editor to answer; the clock moves only while it waits.
  for (int step = 0; step < 100 && !app_->skillsLauncher()->selection().peek(); ++step) {
    env_.runUntilIdle();
    env_.advance(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(app_->skillsLauncher()->selection().peek());
  // Nothing was loaded before: the launcher opens empty, and the store-only refresh fills it.
  ASSERT_TRUE(env_.runUntil([&] { return !app_->skillsLauncher()->isRefreshingSkills(); }));
  ASSERT_EQ(app_->skillsLauncher()->skills().peek().size(), 1u);
  EXPECT_EQ(app_->skillsLauncher()->skills().peek()[0].title, "Tidy");
  EXPECT_TRUE(std::filesystem::exists(snapshotFile()));
  // A skill the user switched off is not offered.
  setSkillEnabled(app_->skillsLauncher()->skills().peek()[0].id, false, *defaults_);
  app_->showSkillsLauncher(*app_->skillsLauncher()->selection().peek());
  EXPECT_TRUE(app_->skillsLauncher()->skills().peek().empty());
}

}  // namespace
}  // namespace ondrel
