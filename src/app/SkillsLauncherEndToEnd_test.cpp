// The skills launcher on the simulated desktop, driven as a user would: text selected in the
// simulated text editor, the global skills-launcher shortcut pressed through the key tap, the
// launcher beside the selection listing the skill notes of the Skills folder in the simulated
// Notes' store (read through the folder grant), a skill clicked or a prompt typed, the answer
// streamed by a loopback chat-completions server into the inline panel and Replace clicked there,
// which writes it back into the editor. Escape, a click elsewhere and a hand-off by URL as well.
#include <gtest/gtest.h>

#include <fstream>

#include "ai/core/AIStreamProviderFactory.h"
#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "platform/FolderGrant.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "platform/desktop/notes/SimulatedNotes.h"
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
using testing::ChatCompletionsTestServer;
using Reply = ChatCompletionsTestServer::Reply;
using ui::NodeQuery;

constexpr const char* kLauncherModel = "custom-openai:cfg-1:local-model";

class SkillsLauncherEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = ChatCompletionsTestServer::start("/v1/chat/completions");
    testing::setUpLoopbackInlineAI(server_->baseUrl(), kLauncherModel, *defaults_);
    // The user granted the Notes store folder earlier.
    saveNotesDatabaseAccessBookmark(*FolderGrant::createBookmarkData(notesFolder()), *defaults_);
    testing::bringUpNotesShowing(notes_, env_, "Trip plan");
    auto dependencies =
        testing::assistantAppDependencies(home_, defaults_, {.notesReadable = true});
    testing::useSettingsInlineAIProviders(dependencies, defaults_);
    app_ = AppController::create(std::move(dependencies));
    ASSERT_TRUE(testing::startFollowingNotes(env_, *app_));

    Workspace::shared().launch(editor_);
    editor_->activate();
    editor_->setText("Hello brave world", {6, 5});
    ASSERT_TRUE(drive([&] { return !app_->isNotesFrontmost().peek(); }));
    // The pointer rests away from the selection, as after typing the shortcut.
    desktop_.server().moveMouse({1300, 80});
    env_.runUntilIdle();
  }
  void TearDown() override {
    testing::stopApplication(env_, app_);
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::customOpenAI, nullptr);
  }

  std::filesystem::path notesFolder() const { return home_.file("group.com.apple.notes"); }
  // A note to show in Notes and two skill notes in the top-level Skills folder.
  bool writeStore() {
    testing::writeTripNoteAndSkills(
        notesFolder(), "Trip plan\nPack the tent.",
        {{"Embolden", "Embolden\n---\npresentation: edit\n---\nMake the words bolder."},
         {"Soften", "Soften\n---\npresentation: edit\n---\nMake the words gentler."}});
    return true;
  }

  bool drive(const std::function<bool()>& done) { return testing::driveUntil(env_, done, 25ms); }
  SkillsLauncherPanelController& launcher() { return *app_->skillsLauncher()->panel(); }
  InlineAIPanelController& inlinePanel() { return *app_->inlineAIController(); }
  // A click where the user sees the node of that hosted view.
  void click(ui::HostingView& host, const NodeQuery& query) {
    ui::ViewTester tester(host, env_);
    tester.settle();
    desktop_.server().click(host.convertToScreen(tester.frame(query).center()));
    env_.runUntilIdle();
  }
  void pressShortcut() {
    desktop_.server().pressKey(KeyCode::kP, Modifier::kCommand | Modifier::kOption, "p");
    ASSERT_TRUE(drive([&] { return launcher().isShowing(); })) << app_->statusMessage().peek();
  }
  // The launcher lists the store's skills once its first load is done.
  std::vector<std::string> listedSkills() {
    EXPECT_TRUE(drive([&] {
      return !app_->skillsLauncher()->isRefreshingSkills() &&
             !launcher().state()->skills.peek().empty();
    }));
    std::vector<std::string> titles;
    for (const auto& skill : launcher().state()->skills.peek()) titles.push_back(skill.title);
    return titles;
  }
  // Replace in the inline panel once the answer is there; the editor's text afterwards.
  std::string replaceWithAnswer() {
    EXPECT_TRUE(
        drive([&] { return inlinePanel().mode.as<InlineAIPanelMode::Result>() != nullptr; }));
    click(*inlinePanel().hostingView(), NodeQuery::id("inline-ai-replace"));
    EXPECT_TRUE(drive([&] { return !app_->inlineAISession()->isInlineAISessionActive().peek(); }));
    return editor_->text();
  }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  bool storeWritten_ = writeStore();
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::unique_ptr<ChatCompletionsTestServer> server_;
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = notesFolder() / "NoteStore.sqlite"});
  std::shared_ptr<apps::TextApplication> editor_ = std::make_shared<apps::TextApplication>();
  std::shared_ptr<AppController> app_;
};

TEST_F(SkillsLauncherEndToEndTest,
       TheShortcutShowsTheStoresSkillsBesideTheSelectionAndAClickedOneRewritesIt) {
  pressShortcut();
  const auto payload = *app_->skillsLauncher()->selection().peek();
  EXPECT_EQ(payload.selectedText, "brave");
  ASSERT_TRUE(payload.selectionRect);
  // Nothing was cached before: the first load runs behind the loading row, then the list.
  EXPECT_TRUE(launcher().state()->isLoadingSkills.peek() ||
              !launcher().state()->skills.peek().empty());
  EXPECT_EQ(listedSkills(), (std::vector<std::string>{"Embolden", "Soften"}));
  EXPECT_TRUE(app_->keyboardConsumeStore()->snapshot().skillsLauncherShowing);

  // Under the selection, centred on it, with the card's top 8 points below it.
  const Rect frame = launcher().panel()->frame();
  EXPECT_DOUBLE_EQ(frame.maxY(), payload.selectionRect->minY() - 8);
  EXPECT_DOUBLE_EQ(frame.midX(), payload.selectionRect->midX());
  const std::string shown = testing::shownTexts(*launcher().hostingView(), env_);
  for (const char* text : {"Actions", "TextEdit", "Embolden", "Soften"}) {
    EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
  }

  server_->enqueue(Reply{.textPieces = {"bold"}});
  const Rect card = frame.insetBy(24, 24);
  click(*launcher().hostingView(), NodeQuery::text("Embolden"));
  ASSERT_TRUE(drive([&] { return inlinePanel().isShowing(); }));
  EXPECT_FALSE(launcher().isShowing());
  EXPECT_FALSE(app_->skillsLauncher()->selection().peek());
  EXPECT_EQ(inlinePanel().replacementFrame, card) << "the inline panel takes the launcher's place";
  EXPECT_EQ(app_->inlineAISession()->currentInlineAIRequest().peek()->skill.title, "Embolden");
  EXPECT_EQ(replaceWithAnswer(), "Hello bold world");
  EXPECT_NE(server_->http().requests().back().body.find("Make the words bolder."),
            std::string::npos);
  EXPECT_EQ(app_->statusMessage().peek(), "Replaced selected text");
}

TEST_F(SkillsLauncherEndToEndTest, APromptTypedIntoTheLauncherAndReturnRewritesTheSelection) {
  pressShortcut();
  listedSkills();
  click(*launcher().hostingView(), NodeQuery::id("selectionAction.promptField"));
  testing::typeKeys(desktop_, env_, "make it bolder ");
  EXPECT_EQ(editor_->text(), "Hello brave world") << "the typing went to the launcher";
  // The typed instruction's presentation is asked first (unclear), then the answer declares it.
  server_->enqueue(Reply{.textPieces = {"It depends"}});
  server_->enqueue(Reply{.textPieces = {"PRESENTATION: edit\nREPLACEMENT:\n", "bold"}});
  desktop_.server().pressKey(KeyCode::kReturn, 0, "\r");
  ASSERT_TRUE(drive([&] { return inlinePanel().isShowing(); }));
  EXPECT_FALSE(launcher().isShowing());
  const auto& request = *app_->inlineAISession()->currentInlineAIRequest().peek();
  EXPECT_EQ(request.skill.id, kCustomPromptSkillID);
  EXPECT_EQ(request.skill.plainText, "make it bolder");
  EXPECT_EQ(request.selectedText, "brave");
  EXPECT_EQ(replaceWithAnswer(), "Hello bold world");
}

TEST_F(SkillsLauncherEndToEndTest, EscapeAClickElsewhereAndTheGearCloseTheLauncher) {
  pressShortcut();
  desktop_.server().pressKey(53, 0, std::nullopt);
  ASSERT_TRUE(drive([&] { return !launcher().isShowing(); }));
  EXPECT_FALSE(app_->skillsLauncher()->selection().peek());
  EXPECT_FALSE(app_->keyboardConsumeStore()->snapshot().skillsLauncherShowing)
      << "Escape is the editor's again";
  EXPECT_FALSE(app_->inlineAISession()->isInlineAISessionActive().peek());

  pressShortcut();
  const Rect frame = launcher().panel()->frame();
  desktop_.server().click({frame.maxX() + 40, frame.maxY() + 40});
  ASSERT_TRUE(drive([&] { return !launcher().isShowing(); }));
  ASSERT_TRUE(drive([&] { return !launcher().panel()->isVisible(); }));
  EXPECT_EQ(editor_->text(), "Hello brave world");
  EXPECT_TRUE(server_->http().requests().empty());

  // The gear opens the Skills settings, which put the launcher away.
  pressShortcut();
  click(*launcher().hostingView(), NodeQuery::id("skillsLauncher.settings"));
  ASSERT_TRUE(drive([&] { return !launcher().isShowing(); }));
  EXPECT_EQ(app_->selectedSettingsPane().peek(), SettingsPane::skills);
}

TEST_F(SkillsLauncherEndToEndTest, AHandOffByURLShowsTheLauncherUnderThePointer) {
  const std::string id = "0F8E4C2A-1B3D-4E5F-8A9B-0C1D2E3F4A5B";
  const auto folder = app_->popClipHandoffStore().handoffDirectory();
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  std::ofstream(folder / (id + ".txt")) << "text from PopClip";
  const Point mouse{700, 500};
  desktop_.server().moveMouse(mouse);
  const auto request = OndrelExternalURLRequest::fromURL(
      "ondrel://skills?handoff=" + id, app_->popClipHandoffStore().bundleIdentifier);
  ASSERT_TRUE(request);
  auto handling = app_->handleExternalRequest(*request);
  ASSERT_TRUE(drive([&] { return handling.isDone() && launcher().isShowing(); }))
      << app_->statusMessage().peek();
  EXPECT_EQ(app_->skillsLauncher()->selection().peek()->selectedText, "text from PopClip");
  EXPECT_EQ(listedSkills(), (std::vector<std::string>{"Embolden", "Soften"}));
  // No rectangle came with it: the top edge at the pointer, without a gap.
  const Rect frame = launcher().panel()->frame();
  EXPECT_DOUBLE_EQ(frame.maxY(), mouse.y);
  EXPECT_DOUBLE_EQ(frame.midX(), mouse.x);
  EXPECT_NE(testing::shownTexts(*launcher().hostingView(), env_).find("PopClip"),
            std::string::npos);
}

}  // namespace
}  // namespace ondrel
