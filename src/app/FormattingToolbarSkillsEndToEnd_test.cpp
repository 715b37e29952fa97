// The formatting toolbar's skills on the simulated desktop: a skill note in the "Skills" folder of
// the simulated Notes (read from its store through the folder grant) is offered under the
// toolbar's "Skills" header when text is selected; clicking it streams an inline answer from a
// loopback chat-completions server with the skill's instructions in the request. Editing the
// skill note and selecting again offers its new title. The header's gear opens the Skills
// settings.
#include <gtest/gtest.h>

#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/models/ProviderSettings.h"
#include "ai/providers/custom/CustomOpenAIService.h"
#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "platform/FolderGrant.h"
#include "platform/NotificationCenter.h"
#include "platform/Unicode.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/WindowServer.h"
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
using testing::ChatCompletionsTestServer;

constexpr const char* kToolbarModel = "custom-openai:cfg-1:local-model";
constexpr const char* kSkillText =
    "Tidy\n---\npresentation: edit\n---\nRewrite the text in half the words.";
constexpr const char* kLine = "Pack the tent and the stove.";

class FormattingToolbarSkillsEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::setUpLoopbackInlineAI(server_->baseUrl(), kToolbarModel, *defaults_);
    // The user granted the Notes store folder earlier.
    saveNotesDatabaseAccessBookmark(*FolderGrant::createBookmarkData(notesFolder()), *defaults_);
    testing::bringUpNotesShowing(notes_, env_, "Trip plan");
    for (const auto& note : notes_->notes()) {
      if (note.title == "Trip plan") tripKey_ = note.key;
    }
    auto dependencies =
        testing::assistantAppDependencies(home_, defaults_, {.notesReadable = true});
    testing::useSettingsInlineAIProviders(dependencies, defaults_);
    app_ = AppController::create(std::move(dependencies));
    ASSERT_TRUE(testing::startFollowingNotes(env_, *app_));
  }
  void TearDown() override {
    testing::stopApplication(env_, app_);
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::customOpenAI, nullptr);
  }
  std::filesystem::path notesFolder() const { return home_.file("group.com.apple.notes"); }
  // A note to work on and one skill note in the top-level Skills folder.
  std::int64_t writeStore() {
    return testing::writeTripNoteAndSkills(notesFolder(), std::string("Trip plan\n") + kLine,
                                           {{"Tidy", kSkillText}})
        .front();
  }
  bool drive(const std::function<bool()>& done) { return testing::driveUntil(env_, done, 10ms); }
  // Selects the body line of the trip note, as the user would, and waits for the toolbar with the
  // skills loaded.
  void selectLineAndWaitForSkills() {
    notes_->showNote(tripKey_);
    notes_->focusEditor();
    const std::string text = unicode::toUtf8(notes_->editorText());
    const auto start = text.find(kLine);
    ASSERT_NE(start, std::string::npos) << text;
    notes_->setSelection(
        {unicode::toUtf16(text.substr(0, start)).size(), unicode::toUtf16(kLine).size()});
    ASSERT_TRUE(drive([&] {
      return toolbar().isShowing() && !app_->skillsLauncher()->isRefreshingSkills() &&
             !toolbar().presentedSkills().empty() && !toolbar().presentedIsLoadingSkills();
    }));
  }
  void type(const std::string& text) { testing::typeKeys(desktop_, env_, text); }
  std::string shownText() { return testing::shownTexts(*toolbar().hostingView(), env_); }
  InlineFormattingToolbarController& toolbar() { return *app_->formattingToolbar()->toolbar(); }
  bool hasResult() {
    return app_->inlineAIController()->mode.as<InlineAIPanelMode::Result>() != nullptr;
  }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::int64_t skillKey_ = writeStore();
  std::int64_t tripKey_ = 0;
  std::unique_ptr<ChatCompletionsTestServer> server_ =
      ChatCompletionsTestServer::start("/v1/chat/completions");
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = notesFolder() / "NoteStore.sqlite"});
  std::shared_ptr<AppController> app_;
};

TEST_F(FormattingToolbarSkillsEndToEndTest,
       TheToolbarOffersASkillNoteRunsItInlineAndShowsItsNewTitleAfterAnEdit) {
  selectLineAndWaitForSkills();
  ASSERT_EQ(toolbar().presentedSkills().size(), 1u);
  const auto offered = shownText();
  EXPECT_NE(offered.find("Skills"), std::string::npos) << offered;
  EXPECT_NE(offered.find("Tidy"), std::string::npos) << offered;
  // The list below the header took its room in the panel.
  EXPECT_GE(toolbar().panel()->frame().size.height,
            InlineFormattingToolbarView::size(16, 1).height - 0.5);

  // Clicking the skill streams an inline answer for the selection with the skill's instructions.
  server_->enqueue(ChatCompletionsTestServer::Reply{.textPieces = {"Pack ", "light."}});
  ui::ViewTester tester(*toolbar().hostingView(), env_);
  tester.settle();
  ASSERT_TRUE(tester.tap(ui::NodeQuery::text("Tidy")));
  ASSERT_TRUE(drive([&] { return hasResult(); }));
  EXPECT_FALSE(toolbar().isShowing());
  const auto& request = app_->inlineAISession()->currentInlineAIRequest().peek();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->skill.title, "Tidy");
  EXPECT_EQ(request->selectedText, kLine);
  ASSERT_EQ(server_->http().requests().size(), 1u);
  const std::string body = server_->http().requests().at(0).body;
  EXPECT_NE(body.find("Rewrite the text in half the words."), std::string::npos) << body;
  EXPECT_NE(body.find(kLine), std::string::npos) << body;
  EXPECT_EQ(body.find("presentation: edit"), std::string::npos) << body;
  app_->inlineAISession()->endInlineAISession(true);
  env_.runUntilIdle();

  // The user renames the skill in Notes (its first line is its title), then selects again.
  env_.advance(2s);
  notes_->showNote(skillKey_);
  notes_->focusEditor();
  notes_->setSelection({0, 0});
  env_.runUntilIdle();
  type("Quick ");
  ASSERT_EQ(notes_->note(skillKey_)->title, "Quick Tidy");
  selectLineAndWaitForSkills();
  ASSERT_TRUE(drive([&] {
    const auto& skills = toolbar().presentedSkills();
    return skills.size() == 1 && skills[0].title == "Quick Tidy";
  }));
  EXPECT_NE(shownText().find("Quick Tidy"), std::string::npos);
}

TEST_F(FormattingToolbarSkillsEndToEndTest,
       ASkillSwitchedOffIsNotOfferedAndTheGearOpensTheSkillsSettings) {
  selectLineAndWaitForSkills();
  // The settings' switch takes the skill off the toolbar at the next showing.
  setSkillEnabled(toolbar().presentedSkills().at(0).id, false, *defaults_);
  app_->formattingToolbar()->refreshInlineToolbar(
      *app_->formattingToolbar()->lastInlineToolbarContext());
  env_.runUntilIdle();
  EXPECT_TRUE(toolbar().presentedSkills().empty());
  EXPECT_EQ(shownText().find("Tidy"), std::string::npos);

  int requests = 0;
  auto token = NotificationCenter::defaultCenter()->addObserver(
      notifications::kOpenSettingsSkills, [&](const Notification&) { ++requests; });
  ui::ViewTester tester(*toolbar().hostingView(), env_);
  tester.settle();
  ASSERT_TRUE(tester.tap(ui::NodeQuery::id("inline-toolbar-skill-settings")));
  ASSERT_TRUE(drive([&] { return requests == 1; }));
  EXPECT_EQ(app_->selectedSettingsPane().peek(), SettingsPane::skills);
  EXPECT_EQ(WindowServer::shared().application().activationPolicy(), ActivationPolicy::regular);
  drive([&] { return !toolbar().isShowing(); });
  EXPECT_FALSE(toolbar().isShowing());
}

}  // namespace
}  // namespace ondrel
