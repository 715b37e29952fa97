// Inline AI on the simulated desktop, driven as a user would: text selected in the simulated
// Notes or in the text editor, the run started from the Notes selection (as the formatting toolbar
// starts it) or by the global skills-launcher shortcut and a typed instruction, the answer
// streamed by a loopback chat-completions server through the provider factory, the panel beside
// the selection, and Replace, Insert below, Escape and Retry with another model clicked or
// pressed in it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <fstream>
#include <map>

#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/core/models/ProviderSettings.h"
#include "ai/providers/custom/CustomOpenAIService.h"
#include "ai/providers/openai/OpenAIProviders.h"
#include "aiviews/ActivityIndicators.h"
#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "notes/NotesQuickOpenStore.h"
#include "platform/InMemoryKeychain.h"
#include "platform/Unicode.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/SystemVersion.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/AppSettings.h"
#include "system/AXReading.h"
#include "testing/ChatCompletionsTestServer.h"
#include "testing/DesktopEnvironment.h"
#include "testing/PopUpMenuUser.h"
#include "testing/ResponsesTestServer.h"
#include "testing/TemporaryDirectory.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using platform::notes::SimulatedNotes;
using testing::ChatCompletionsTestServer;
using Reply = ChatCompletionsTestServer::Reply;

constexpr const char* kModel = "custom-openai:cfg-1:local-model";
constexpr const char* kOtherModel = "custom-openai:cfg-1:other-model";

class InlineAIEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerCustomOpenAIProvider();
    server_ = ChatCompletionsTestServer::start("/v1/chat/completions");
    saveCustomOpenAIProviders(
        {{"cfg-1", "Local", server_->baseUrl() + "/v1/", {kModel, kOtherModel}, true}}, *defaults_);
    defaults_->set("InlineAIService.selectedModel", kModel);

    // Notes lays out its text with the screen's font files, as in the program.
    platform::setTextMeasurer(ui::fontFileTextMeasurer());
    Workspace::shared().launch(notes_);
    notes_->activate();
    env_.runUntilIdle();
    for (const auto& note : notes_->notes()) {
      if (note.title == "Welcome to Notes") {
        notes_->showNote(note.key);
        noteKey_ = note.key;
      }
    }
    notes_->focusEditor();
    env_.runUntilIdle();
    // The chat panel keeps its files in the test's home.
    auto dependencies =
        testing::assistantAppDependencies(home_, defaults_, {.credentials = assistantCredentials_});
    dependencies.inlineAIRichTextWriter = richTextWriter_;
    dependencies.inlineAI.providerFactory = [defaults = defaults_](AIProvider provider) {
      return AIStreamProviderFactory::makeProvider(provider, defaults, nullptr, false);
    };
    controller_ = AppController::create(std::move(dependencies));
    controller_->start();
    ASSERT_TRUE(env_.runUntil([&] {
      const auto& context = controller_->notesAccessibilityContext().peek();
      return context && context->windowFrame && context->editorFrame;
    }));
    ASSERT_TRUE(env_.runUntil([&] {
      return controller_->keyboardMonitor()->isEventTapEnabled() &&
             EventSystem::shared().activeTapCount() > 0;
    }));
  }
  void TearDown() override {
    controller_->stop();
    env_.runUntilIdle();
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::customOpenAI, nullptr);
  }

  // Selects the second line of the note and waits for the context that shows it.
  std::string selectSecondLine() {
    auto line = testing::selectSecondLineOfTheNote(*notes_, env_, *controller_);
    EXPECT_TRUE(line);
    return line.value_or("");
  }
  // Lets the main executor and the manual clock move until `done`.
  bool drive(const std::function<bool()>& done) { return testing::driveUntil(env_, done, 25ms); }
  void startFromNotes(Skill skill) {
    auto context = *controller_->notesAccessibilityContext().peek();
    auto task = controller_->inlineAISession()->startInlineAI(std::move(skill), context);
    ASSERT_TRUE(drive([&] { return task.isDone(); }));
  }
  // "brave" selected in the text editor, and the global shortcut pressed over it.
  void openSkillsLauncherOverTheTextEditor(const std::shared_ptr<apps::TextApplication>& editor) {
    Workspace::shared().launch(editor);
    editor->activate();
    editor->setText("Hello brave world", {6, 5});
    ASSERT_TRUE(drive([&] { return !controller_->isNotesFrontmost().peek(); }));
    desktop_.server().pressKey(KeyCode::kP, Modifier::kCommand | Modifier::kOption, "p");
    ASSERT_TRUE(
        drive([&] { return controller_->skillsLauncher()->selection().peek().has_value(); }));
  }
  InlineAIPanelController& panel() { return *controller_->inlineAIController(); }
  ui::ViewTester tester() { return ui::ViewTester(*panel().hostingView(), env_); }
  bool hasResult() { return panel().mode.as<InlineAIPanelMode::Result>() != nullptr; }
  std::string noteText() { return unicode::toUtf8(notes_->note(noteKey_)->document.text()); }
  std::string lastModelSent() { return server_->http().requests().back().body; }

  static Skill editSkill() {
    return {"skill-polish", "Polish", "---\npresentation: edit\n---\nPolish the wording.",
            std::nullopt};
  }
  static Skill standaloneSkill() {
    return {"skill-translate", "Translate",
            "---\npresentation: standalone\n---\nTranslate to French.", std::nullopt};
  }

  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  std::unique_ptr<ChatCompletionsTestServer> server_;
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
  std::int64_t noteKey_ = 0;
  std::shared_ptr<AppController> controller_;
  InlineAIWriteBackService::RichTextWriter richTextWriter_;
  std::shared_ptr<CredentialStoring> assistantCredentials_;
};

// An answer the server holds before each of the text pieces `pieces`, each until the test opens
// its gate (in order).
std::vector<std::shared_ptr<testing::ResponseGate>> holdReply(ChatCompletionsTestServer& server,
                                                              const Reply& reply,
                                                              std::vector<std::size_t> pieces) {
  std::vector<std::shared_ptr<testing::ResponseGate>> gates;
  auto response = testing::ScriptedResponse::sse(ChatCompletionsTestServer::chunks(reply));
  for (auto piece : pieces) {
    gates.push_back(std::make_shared<testing::ResponseGate>());
    response.holdBefore(piece + 1, gates.back());  // after the role chunk
  }
  server.http().enqueue(server.path(), std::move(response));
  return gates;
}

// Waits for what a server thread sends once a gate opens (as long as a busy machine needs), with
// the manual clock moving in small steps for the throttled snapshots.
bool driveWhileTheServerSends(TestEnvironment& env, const std::function<bool()>& done) {
  for (int round = 0; round < 300; ++round) {
    if (env.runUntil(done, 100ms)) return true;
    env.advance(25ms);
  }
  return done();
}

// Notes that takes the pasted result but never shows it (the paste key is lost on its way).
class InlineAILostPasteTest : public InlineAIEndToEndTest {
 protected:
  void SetUp() override {
    richTextWriter_ = [this](std::string text) -> Task<bool> {
      auto& pasteboard = Pasteboard::general();
      auto previous = PasteboardSnapshot::capture(pasteboard);
      pasteboard.clearContents();
      pasteboard.setString(text, Pasteboard::kString);
      controller_->pasteboardRestoration()->scheduleRestore(
          std::move(previous), pasteboard, pasteboard.changeCount(), std::chrono::seconds(30));
      ++lostPastes_;
      co_return true;
    };
    InlineAIEndToEndTest::SetUp();
  }
  int lostPastes_ = 0;
};

// The chat side of "continue in chat": the assistant panel asks a loopback Responses server.
class InlineAIChatHandOverTest : public InlineAIEndToEndTest {
 protected:
  void SetUp() override {
    registerOpenAIProviders({chatServer_->baseUrl(), chatServer_->baseUrl()});
    configureAppCredentialStore({"com.ondrel.Ondrel.Test", false, keychain_});
    assistantCredentials_ = makeAppCredentialStore();
    ASSERT_TRUE(assistantCredentials_->setString("sk-test", CredentialAccount::kOpenAIAPIKey));
    defaults_->set(settings::kOpenAIAPIEnabled, true);
    InlineAIEndToEndTest::SetUp();
  }
  void TearDown() override {
    InlineAIEndToEndTest::TearDown();
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::openAIAPI, {});
  }
  AIAssistantPanelController& chat() { return *controller_->aiPanelController(); }
  AIAssistantPanelState& chatState() { return *chat().state; }
  ui::ViewTester chatTester() {
    ui::ViewTester tester(*chat().hostingView(), env_);
    tester.settle();
    return tester;
  }
  std::filesystem::path sessionFolder(const std::string& session) {
    return home_.file("Ondrel/chat-images") / session;
  }
  // An inline answer to the skill over the second line, continued in the chat panel.
  std::string continueInChat(Skill skill, const std::string& answer) {
    const std::string line = selectSecondLine();
    server_->enqueue(Reply{.textPieces = {answer}});
    startFromNotes(std::move(skill));
    EXPECT_TRUE(drive([&] { return hasResult(); }));
    EXPECT_TRUE(tester().tap(ui::NodeQuery::id("inline-ai-continueInChat")));
    EXPECT_TRUE(drive([&] {
      return chat().isVisible() &&
             !controller_->inlineAISession()->isInlineAISessionActive().peek();
    }));
    return line;
  }

  // A handed-over exchange followed by a question with a file, so the chat's session has files of
  // its own; returns that session.
  std::string handedOverChatWithAFile() {
    continueInChat(standaloneSkill(), "Bonjour");
    const auto file = home_.file("notes.txt");
    { std::ofstream(file) << "a note"; }
    chat().importAttachments({file}, ChatMessage::Attachment::Kind::file);
    chatServer_->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Noted."}));
    chatState().question = "Keep this";
    chat().ask();
    EXPECT_TRUE(drive(
        [&] { return !chatState().isRunning.peek() && chatState().messages.peek().size() == 5; }));
    return chatState().currentSessionID.peek().value_or("");
  }

  std::shared_ptr<InMemoryKeychain> keychain_ = std::make_shared<InMemoryKeychain>();
  std::unique_ptr<testing::ResponsesTestServer> chatServer_ = testing::ResponsesTestServer::start();
};

TEST_F(InlineAIChatHandOverTest, ContinueInChatOpensTheExchangeAndAFollowUpCarriesIt) {
  const std::string line = continueInChat(standaloneSkill(), "Bonjour tout le monde");
  EXPECT_FALSE(panel().isShowing());
  ASSERT_TRUE(chat().panel()->isKeyWindow());

  // The exchange: the selection's source as a card, the inline request with the selection as its
  // reference, the inline answer; never saved, and no note context left in the composer.
  const auto messages = chatState().messages.peek();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].role, ChatMessage::Role::context);
  ASSERT_TRUE(messages[0].contextCard);
  EXPECT_EQ(messages[0].contextCard->title, "Welcome to Notes");
  EXPECT_EQ(messages[0].contextCard->subtitle, "Apple Notes");
  EXPECT_EQ(messages[1].role, ChatMessage::Role::user);
  EXPECT_EQ(messages[1].text, "/Translate");
  ASSERT_TRUE(messages[1].turnInput);
  bool selectionReferenced = false;
  for (const auto& block : messages[1].turnInput->referenceContext) {
    selectionReferenced |= block.content.find(line) != std::string::npos;
  }
  EXPECT_TRUE(selectionReferenced);
  EXPECT_EQ(messages[2].role, ChatMessage::Role::assistant);
  EXPECT_EQ(messages[2].text, "Bonjour tout le monde");
  for (const auto& message : messages) EXPECT_TRUE(message.isTransient);
  EXPECT_TRUE(chatState().isTransientConversation.peek());
  EXPECT_FALSE(chatState().noteContext.peek().hasContent());
  std::string shown;
  for (const auto& text : chatTester().texts()) shown += text + "\n";
  EXPECT_NE(shown.find("Bonjour tout le monde"), std::string::npos) << shown;

  // A follow-up typed into the panel, with a file: it streams an answer, and the request carries
  // the earlier exchange.
  const auto file = home_.file("packing-list.txt");
  { std::ofstream(file) << "passport, charger"; }
  chat().importAttachments({file}, ChatMessage::Attachment::Kind::file);
  chatServer_->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Pack ", "light."}));
  desktop_.server().click(chat().hostingView()->convertToScreen(
      chatTester().frame(ui::NodeQuery::id("promptEditor")).center()));
  env_.runUntilIdle();
  for (char c : std::string("And in Spanish")) {
    desktop_.server().pressKey(KeyCode::keyCodeFor(c).value_or(0), 0, std::string(1, c));
    env_.runUntilIdle();
  }
  desktop_.server().pressKey(KeyCode::kReturn, Modifier::kCommand, "\r");
  ASSERT_TRUE(drive(
      [&] { return !chatState().isRunning.peek() && chatState().messages.peek().size() == 5; }));
  EXPECT_EQ(chatState().messages.peek().back().text, "Pack light.");
  EXPECT_EQ(chatState().presentedError.peek(), std::nullopt);
  ASSERT_EQ(chatServer_->http().requests().size(), 1u);
  const std::string body = chatServer_->http().requests()[0].body;
  EXPECT_NE(body.find(line), std::string::npos);
  EXPECT_NE(body.find("Bonjour tout le monde"), std::string::npos);
  EXPECT_NE(body.find("And in Spanish"), std::string::npos);

  // Never saved: the history stays empty, and the files the follow-up wrote go with the
  // conversation when a new chat replaces it.
  const auto session = *chatState().currentSessionID.peek();
  ASSERT_TRUE(std::filesystem::exists(sessionFolder(session)));
  ChatSessionStore::drainIOQueue();
  EXPECT_TRUE(chat().sessionStore->sessions().empty());
  ASSERT_TRUE(chatTester().tap(ui::NodeQuery::id("newChatButton")));
  EXPECT_TRUE(chatState().messages.peek().empty());
  EXPECT_FALSE(std::filesystem::exists(sessionFolder(session)));
}

TEST_F(InlineAIChatHandOverTest, AHandOverThatReplacesAnotherRemovesItsFiles) {
  const auto first = handedOverChatWithAFile();
  ASSERT_TRUE(std::filesystem::exists(sessionFolder(first)));

  // The panel is closed with the conversation in it, and the next exchange replaces it.
  chat().hidePanel();
  notes_->activate();
  ASSERT_TRUE(drive([&] { return controller_->isNotesFrontmost().peek(); }));
  continueInChat(standaloneSkill(), "Hola");
  EXPECT_NE(chatState().currentSessionID.peek(), first);
  ASSERT_EQ(chatState().messages.peek().size(), 3u);
  EXPECT_EQ(chatState().messages.peek()[2].text, "Hola");
  EXPECT_FALSE(std::filesystem::exists(sessionFolder(first)));
}

TEST_F(InlineAIChatHandOverTest, QuittingWithAHandOverOpenRemovesItsFiles) {
  const auto session = handedOverChatWithAFile();
  ASSERT_TRUE(std::filesystem::exists(sessionFolder(session)));

  // The coordinator's stop is what the application's termination runs.
  controller_->stop();
  env_.runUntilIdle();
  EXPECT_FALSE(std::filesystem::exists(sessionFolder(session)));
  EXPECT_TRUE(std::filesystem::exists(home_.file("notes.txt")));
}

TEST_F(InlineAIEndToEndTest, ARewriteOfANotesSelectionShowsAsAWordDiffAndReplaceWritesIt) {
  const std::string line = selectSecondLine();
  const auto selectionFrame = *controller_->notesAccessibilityContext().peek()->selectedTextFrame;
  const auto space = line.find(' ');
  const std::string rewrite = "Truly" + line.substr(space);
  auto gate = holdReply(*server_, Reply{.textPieces = {"Truly", line.substr(space)}}, {0}).front();
  startFromNotes(editSkill());

  // The panel comes up beside the selection, loading; the edit is held until the end.
  ASSERT_TRUE(driveWhileTheServerSends(
      env_, [&] { return panel().isShowing() && !server_->http().requests().empty(); }));
  ASSERT_TRUE(panel().mode.as<InlineAIPanelMode::Loading>());
  const auto frame = panel().panel()->frame();
  // Centred under the selection, unless that would leave the screen.
  const double surfaceWidth = frame.width() - 2 * InlineAIPanelView::kSurfaceInset;
  EXPECT_NEAR(frame.minX() + InlineAIPanelView::kSurfaceInset,
              std::max(selectionFrame.midX() - surfaceWidth / 2, 8.0), 1);
  EXPECT_LE(frame.maxY() - InlineAIPanelView::kSurfaceInset, selectionFrame.minY());
  gate->open();
  ASSERT_TRUE(driveWhileTheServerSends(env_, [&] { return hasResult(); }));
  // The result grows the panel from its top-left corner.
  EXPECT_DOUBLE_EQ(panel().panel()->frame().minX(), frame.minX());
  EXPECT_DOUBLE_EQ(panel().panel()->frame().maxY(), frame.maxY());

  // A word-level diff: the first word replaced, the rest unchanged.
  const auto& preview = panel().mode.as<InlineAIPanelMode::Result>()->preview;
  const auto* diff = std::get_if<InlineAIResultPreview::Diff>(&preview.presentation);
  ASSERT_NE(diff, nullptr);
  ASSERT_GE(diff->segments.size(), 2u);
  EXPECT_EQ(diff->segments[0], (InlineAIDiffSegment{"Truly", InlineAIDiffSegment::Kind::inserted}));
  EXPECT_EQ(diff->segments[1].kind, InlineAIDiffSegment::Kind::equal);
  EXPECT_TRUE(tester().exists(ui::NodeQuery::id("inline-ai-diff")));
  // The request carried the note's title, read through the current-note resolver.
  EXPECT_EQ(controller_->inlineAISession()->currentInlineAIRequest().peek()->source,
            AISourceContext::note(std::string("Welcome to Notes")));
  EXPECT_NE(lastModelSent().find("Note title:\\nWelcome to Notes"), std::string::npos);

  ASSERT_TRUE(tester().tap(ui::NodeQuery::id("inline-ai-replace")));
  ASSERT_TRUE(
      drive([&] { return !controller_->inlineAISession()->isInlineAISessionActive().peek(); }));
  EXPECT_EQ(controller_->statusMessage().peek(), "Replaced selected text");
  EXPECT_NE(noteText().find(rewrite), std::string::npos);
  EXPECT_EQ(noteText().find(line), std::string::npos);
  EXPECT_FALSE(panel().isShowing());
}

TEST_F(InlineAIEndToEndTest, AStandaloneAnswerStreamsAndInsertBelowPutsItUnderTheSelection) {
  const std::string line = selectSecondLine();
  Pasteboard::general().clearContents();
  Pasteboard::general().setString("the user's clipboard", Pasteboard::kString);
  server_->enqueue(Reply{.textPieces = {"Bonjour ", "tout le monde"}}, 300ms);
  startFromNotes(standaloneSkill());
  ASSERT_TRUE(
      drive([&] { return panel().mode.as<InlineAIPanelMode::StreamingPlain>() || hasResult(); }));
  if (const auto* streaming = panel().mode.as<InlineAIPanelMode::StreamingPlain>()) {
    EXPECT_EQ(streaming->text, "Bonjour");
    EXPECT_TRUE(tester().exists(ui::NodeQuery::text("Bonjour")));
  }
  ASSERT_TRUE(drive([&] { return hasResult(); }));
  EXPECT_EQ(
      panel().mode.as<InlineAIPanelMode::Result>()->preview.presentation,
      InlineAIResultPreview::Presentation(InlineAIResultPreview::Plain{"Bonjour tout le monde"}));
  EXPECT_TRUE(controller_->inlineAISession()->currentInlineAIResultPrefersRichText().peek());

  ASSERT_TRUE(tester().tap(ui::NodeQuery::id("inline-ai-insertBelow")));
  ASSERT_TRUE(
      drive([&] { return !controller_->inlineAISession()->isInlineAISessionActive().peek(); }));
  EXPECT_EQ(controller_->statusMessage().peek(), "Inserted AI result below");
  EXPECT_NE(noteText().find(line + "\nBonjour tout le monde"), std::string::npos) << noteText();
  // The user's pasteboard comes back 750 ms after the paste, once Notes has surely read it.
  ASSERT_TRUE(drive(
      [&] { return Pasteboard::general().string(Pasteboard::kString) == "the user's clipboard"; }));
}

// A plain result goes in as a pasted rich text; when the note never shows it, nothing is
// reported as written: the result and its session stay, with the message, and the user's
// pasteboard is put back.
TEST_F(InlineAILostPasteTest, APasteThatNeverShowsKeepsTheResultAndGivesThePasteboardBack) {
  const std::string line = selectSecondLine();
  const std::string before = noteText();
  Pasteboard::general().clearContents();
  Pasteboard::general().setString("the user's clipboard", Pasteboard::kString);
  server_->enqueue(Reply{.textPieces = {"Bonjour"}});
  startFromNotes(standaloneSkill());
  ASSERT_TRUE(drive([&] { return hasResult(); }));
  ASSERT_TRUE(tester().tap(ui::NodeQuery::id("inline-ai-replace")));
  ASSERT_TRUE(
      drive([&] { return controller_->statusMessage().peek() != "Inline AI result ready"; }));
  EXPECT_EQ(lostPastes_, 1);
  EXPECT_EQ(controller_->statusMessage().peek(), "Could not replace the selected text.");
  EXPECT_TRUE(controller_->inlineAISession()->isInlineAISessionActive().peek());
  const auto* result = panel().mode.as<InlineAIPanelMode::Result>();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->preview.replacementText, "Bonjour");
  EXPECT_EQ(result->writeBackUnavailableMessage, "Could not replace the selected text.");
  EXPECT_TRUE(tester().exists(ui::NodeQuery::id("inline-ai-write-back-message")));
  EXPECT_EQ(noteText(), before);  // no second write after the lost paste
  EXPECT_EQ(Pasteboard::general().string(Pasteboard::kString), "the user's clipboard");
}

TEST_F(InlineAIEndToEndTest, TheLoadingStatusCyclesWithTheClockWithoutChangingItsWidth) {
  selectSecondLine();
  auto gate = holdReply(*server_, Reply{.textPieces = {"Bonjour"}}, {0}).front();
  startFromNotes(standaloneSkill());
  ASSERT_TRUE(driveWhileTheServerSends(
      env_, [&] { return panel().isShowing() && !server_->http().requests().empty(); }));
  ASSERT_TRUE(panel().mode.as<InlineAIPanelMode::Loading>());
  const auto& statuses = defaultThinkingStatusMessages();
  const double width = InlineAIPanelView::loadingStatusTextWidth(statuses, ui::Font::system(13));
  std::set<std::string> seen;
  for (int step = 0; step < 24; ++step) {  // 24 × 0.3 s: every status, every count of dots
    auto t = tester();
    const std::string shown = t.require(ui::NodeQuery::id("inline-ai-loading-text")).text();
    // The text of the last display frame, at most 1/60 s old.
    const double now = referenceDateSeconds(Runtime::clock().wallNow());
    EXPECT_TRUE(shown == InlineAIPanelView::loadingStatusText(statuses, now) ||
                shown == InlineAIPanelView::loadingStatusText(statuses, now - 1.0 / 60))
        << shown;
    EXPECT_DOUBLE_EQ(t.frame(ui::NodeQuery::id("inline-ai-loading")).width(), width);
    seen.insert(shown);
    env_.advance(300ms);
    env_.runUntilIdle();
  }
  for (const auto& status : statuses) {
    EXPECT_TRUE(seen.contains(status) && seen.contains(status + "...")) << status;
  }
  gate->open();
  ASSERT_TRUE(driveWhileTheServerSends(env_, [&] { return hasResult(); }));
}

TEST_F(InlineAIEndToEndTest, TheSkillChipHeadsEachStateAndThePanelTakesTheWidthOfItsMode) {
  const double margin = 2 * InlineAIPanelView::kSurfaceInset;
  const ui::Font chipFont = ui::Font::system(12, ui::FontWeight::semibold);
  const std::string line = selectSecondLine();
  auto chipTitleWidth = [&] {
    return tester().frame(ui::NodeQuery::id("inline-ai-skill-title")).width();
  };

  // Loading: the chip beside the status line, the panel as wide as that row.
  auto gate = holdReply(*server_, Reply{.textPieces = {"Bonjour ", "tout le monde"}}, {0}).front();
  startFromNotes(standaloneSkill());
  ASSERT_TRUE(driveWhileTheServerSends(
      env_, [&] { return panel().isShowing() && !server_->http().requests().empty(); }));
  ASSERT_TRUE(panel().mode.as<InlineAIPanelMode::Loading>());
  EXPECT_TRUE(tester().exists(ui::NodeQuery::label("Translate")));
  EXPECT_TRUE(tester().exists(ui::NodeQuery::id("inline-ai-skill-chip")));
  EXPECT_DOUBLE_EQ(chipTitleWidth(), std::ceil(chipFont.width("Translate")));
  const double loadingWidth = panel().panel()->frame().width();
  EXPECT_DOUBLE_EQ(loadingWidth,
                   tester().frame(ui::NodeQuery::id("inline-ai-surface")).width() + margin);
  EXPECT_LT(loadingWidth, 430 + margin);

  // The answer: 430 points, the chip above the card, the top edge where it was.
  const double top = panel().panel()->frame().maxY();
  gate->open();
  ASSERT_TRUE(driveWhileTheServerSends(env_, [&] { return hasResult(); }));
  EXPECT_DOUBLE_EQ(panel().panel()->frame().width(), 430 + margin);
  EXPECT_DOUBLE_EQ(panel().panel()->frame().maxY(), top);
  EXPECT_LT(tester().frame(ui::NodeQuery::id("inline-ai-skill-chip")).maxY(),
            tester().frame(ui::NodeQuery::id("inline-ai-result-card")).minY());
  ASSERT_TRUE(tester().tap(ui::NodeQuery::id("inline-ai-close")));
  ASSERT_TRUE(
      drive([&] { return !controller_->inlineAISession()->isInlineAISessionActive().peek(); }));

  // An edit that changes nothing: the 318-point row, and "Got it" ends it.
  server_->enqueue(Reply{.textPieces = {line}});
  startFromNotes(editSkill());
  ASSERT_TRUE(driveWhileTheServerSends(env_, [&] { return hasResult(); }));
  ASSERT_TRUE(std::holds_alternative<InlineAIResultPreview::NoChange>(
      panel().mode.as<InlineAIPanelMode::Result>()->preview.presentation));
  EXPECT_DOUBLE_EQ(panel().panel()->frame().width(), 318 + margin);
  EXPECT_DOUBLE_EQ(chipTitleWidth(), std::ceil(chipFont.width("Polish")));
  ASSERT_TRUE(tester().tap(ui::NodeQuery::id("inline-ai-got-it")));
  ASSERT_TRUE(
      drive([&] { return !controller_->inlineAISession()->isInlineAISessionActive().peek(); }));
  EXPECT_FALSE(panel().isShowing());
}

TEST_F(InlineAIEndToEndTest, AStreamingAnswerShowsTheCaretAtItsEndAndTheCardFollowsIt) {
  selectSecondLine();
  std::string middle;
  for (int i = 2; i <= 14; ++i) middle += "Paragraph " + std::to_string(i) + " of the answer.\n\n";
  auto gates = holdReply(
      *server_, Reply{.textPieces = {"Paragraph 1 of the answer.\n\n", middle, "The end."}},
      {1, 2});
  startFromNotes(standaloneSkill());
  auto streamed = [&](const std::string& part) {
    const auto* streaming = panel().mode.as<InlineAIPanelMode::StreamingPlain>();
    return streaming && streaming->text.find(part) != std::string::npos;
  };
  ASSERT_TRUE(driveWhileTheServerSends(env_, [&] { return streamed("Paragraph 1"); }));
  EXPECT_TRUE(tester().exists(ui::NodeQuery::text("Paragraph 1 of the answer.")));
  EXPECT_GE(tester().frame(ui::NodeQuery::id("inline-ai-caret")).minY(),
            tester().frame(ui::NodeQuery::text("Paragraph 1 of the answer.")).maxY());

  // Snapshots are at most 1/24 s apart: the next piece comes later than that.
  env_.advance(50ms);
  gates[0]->open();  // more arrives; the answer outgrows the card
  ASSERT_TRUE(driveWhileTheServerSends(env_, [&] { return streamed("Paragraph 14"); }));
  auto t = tester();
  const auto& card = t.require(ui::NodeQuery::id("inline-ai-streaming-card"));
  EXPECT_DOUBLE_EQ(card.frame.height(), 198);
  ASSERT_GT(card.scrollExtras().contentSize.height, 198);
  // Scrolled to the end: the caret on the card's bottom edge, the text above it in view.
  EXPECT_GT(card.scrollExtras().scrollOffset, 0);
  EXPECT_DOUBLE_EQ(t.frame(ui::NodeQuery::id("inline-ai-caret")).maxY(), card.frame.maxY());
  const platform::Rect last = t.frame(ui::NodeQuery::text("Paragraph 14 of the answer."));
  EXPECT_GE(last.minY(), card.frame.minY());
  EXPECT_LE(last.maxY(), card.frame.maxY());
  EXPECT_DOUBLE_EQ(t.require(ui::NodeQuery::id("inline-ai-caret")).opacity, 0.15);  // pulsing
  gates[1]->open();
  ASSERT_TRUE(driveWhileTheServerSends(env_, [&] { return hasResult(); }));
  EXPECT_FALSE(tester().exists(ui::NodeQuery::id("inline-ai-caret")));
}

TEST_F(InlineAIEndToEndTest, AStandaloneAnswerWithAHeadingAListAndCodeShowsAsRenderedMarkdown) {
  selectSecondLine();
  server_->enqueue(
      Reply{.textPieces = {"## Bonjour\n\n", "- un\n- deux\n\n", "```\nprint(1)\n```\n\nVoilà."}});
  startFromNotes(standaloneSkill());
  ASSERT_TRUE(driveWhileTheServerSends(env_, [&] { return hasResult(); }));
  auto t = tester();
  EXPECT_EQ(t.require(ui::NodeQuery::id("markdown.heading")).text(), "Bonjour");
  EXPECT_EQ(t.findAll(ui::NodeQuery::id("markdown.item")).size(), 2u);
  EXPECT_TRUE(t.exists(ui::NodeQuery::text("print(1)")));
  EXPECT_TRUE(t.exists(ui::NodeQuery::id("markdown.code")));
  EXPECT_FALSE(t.exists(ui::NodeQuery::text("## Bonjour")));
  EXPECT_FALSE(t.exists(ui::NodeQuery::text("```")));
}

TEST_F(InlineAIEndToEndTest, TheGlassEdgeShowsInTheDarkAppearanceOnRelease26AndNotOn15) {
  Application::shared().setAppearance(Appearance::darkAqua);
  selectSecondLine();
  struct Look {
    std::optional<ui::ShapeStyle> edge;  // none: no edge drawn
    std::optional<ui::ShapeStyle> pane;  // the large-panel backdrop's fill
  };
  auto runAndLook = [&]() -> Look {
    server_->enqueue(Reply{.textPieces = {"Bonjour"}});
    startFromNotes(standaloneSkill());
    EXPECT_TRUE(driveWhileTheServerSends(env_, [&] { return hasResult(); }));
    auto t = tester();
    EXPECT_EQ(panel().hostingView()->environment().colorScheme, ui::ColorScheme::dark);
    Look look;
    if (const auto* edge = t.find(ui::NodeQuery::id("inline-ai-glass-edge")))
      look.edge = edge->stroke;
    look.pane = t.require(ui::NodeQuery::id("glassPane")).fill;
    EXPECT_TRUE(t.tap(ui::NodeQuery::id("inline-ai-close")));
    EXPECT_TRUE(
        drive([&] { return !controller_->inlineAISession()->isInlineAISessionActive().peek(); }));
    return look;
  };
  EXPECT_EQ(operatingSystemVersion().majorVersion, 26);
  const Look current = runAndLook();
  EXPECT_EQ(current.edge, ui::Color::white().withOpacity(0.18));
  EXPECT_EQ(current.pane, ui::Glass::regular());
  setOperatingSystemVersion({15, 6, 0});
  const Look older = runAndLook();
  EXPECT_EQ(older.edge, std::nullopt);
  EXPECT_EQ(older.pane, ui::Material::thin());
}

TEST_F(InlineAIEndToEndTest, EscapeStopsARunningEditAndEndsTheSession) {
  selectSecondLine();
  // The launcher keeps out of the way while a session is open.
  NotesAccessibilityContext noteWithoutSelection;
  noteWithoutSelection.isNotesContentWindow = true;
  EXPECT_TRUE(controller_->aiLauncher()->shouldShowAILauncher(noteWithoutSelection));
  server_->enqueue(Reply{.textPieces = {"Half", " of it"}}, 2000ms);
  startFromNotes(editSkill());
  ASSERT_TRUE(controller_->inlineAISession()->hasInlineAITask());
  ASSERT_TRUE(panel().isShowing());
  EXPECT_FALSE(controller_->aiLauncher()->shouldShowAILauncher(noteWithoutSelection));
  desktop_.server().pressKey(53, 0, std::nullopt);
  ASSERT_TRUE(
      drive([&] { return !controller_->inlineAISession()->isInlineAISessionActive().peek(); }));
  EXPECT_FALSE(panel().isShowing());
  EXPECT_EQ(controller_->statusMessage().peek(), "Inline AI stopped");
  EXPECT_TRUE(controller_->aiLauncher()->shouldShowAILauncher(noteWithoutSelection));
}

TEST_F(InlineAIEndToEndTest, RetryWithAnotherModelRunsTheSameRequestOnIt) {
  selectSecondLine();
  server_->enqueue(Reply{.textPieces = {"First answer"}});
  startFromNotes(standaloneSkill());
  ASSERT_TRUE(drive([&] { return hasResult(); }));
  EXPECT_NE(lastModelSent().find("\"local-model\""), std::string::npos);
  const auto placed = panel().panel()->frame();

  server_->enqueue(Reply{.textPieces = {"Second answer"}});
  ASSERT_TRUE(tester().tap(ui::NodeQuery::id("inline-ai-more")));
  // The "More" menu is a pop-up menu whose items show their symbols.
  const std::map<std::string, std::string> symbols{
      {"Retry", "arrow.clockwise"},    {"Retry with Model", "cpu"},
      {"Copy Result", "doc.on.doc"},   {"Continue in Chat", "message"},
      {"Insert below", "text.insert"}, {"Replace", "checkmark"}};
  auto tracking = MenuTracking::current();
  ASSERT_TRUE(tracking);
  std::size_t items = 0;
  for (const auto& row : tracking->windows()[0]->rows()) {
    if (row.item->title.empty()) continue;  // the separator
    ++items;
    EXPECT_EQ(row.item->imageSymbolName, symbols.at(row.item->title)) << row.item->title;
  }
  EXPECT_GE(items, 5u);
  testing::chooseFromOpenMenu({"Retry with Model"});
  // The assistant's model picker opens beside the panel; a click on the other model retries.
  ASSERT_TRUE(
      testing::clickModelInOpenPicker(*panel().panel(), kOtherModel, desktop_.server(), env_));
  ASSERT_TRUE(drive([&] {
    const auto* result = panel().mode.as<InlineAIPanelMode::Result>();
    return result && result->preview.replacementText == "Second answer";
  }));
  EXPECT_NE(lastModelSent().find("\"other-model\""), std::string::npos);
  EXPECT_EQ(panel().modelName, kOtherModel);
  EXPECT_EQ(panel().panel()->frame().maxY(), placed.maxY());  // the panel kept its place
  EXPECT_TRUE(
      controller_->isNotesFrontmost().peek());  // the picker, like the panel, never activates

  // The panel moves with the Notes window, until the user drags it away.
  auto window = *controller_->notesAccessibilityContext().peek()->windowFrame;
  const auto before = panel().panel()->frame();
  auto moveNotesBy = [&](double dx) {
    // The same flip turns a screen rectangle into Accessibility coordinates.
    auto ax = convertAXRectToScreenRect(window);
    ax.origin.x += dx;
    notes_->setWindowFrame(ax);
  };
  moveNotesBy(30);
  ASSERT_TRUE(drive([&] { return panel().panel()->frame().minX() != before.minX(); }));
  EXPECT_DOUBLE_EQ(panel().panel()->frame().minX(), before.minX() + 30);
  panel().panel()->setFrameOrigin({200, 200});
  EXPECT_TRUE(panel().hasUserMovedPanel);
  window = *controller_->notesAccessibilityContext().peek()->windowFrame;
  moveNotesBy(60);
  ASSERT_TRUE(drive([&] {
    return controller_->notesAccessibilityContext().peek()->windowFrame->minX() != window.minX();
  }));
  EXPECT_DOUBLE_EQ(panel().panel()->frame().minX(), 200);
}

TEST_F(InlineAIEndToEndTest, TheSkillsLauncherShortcutOverTheTextEditorRewritesItsSelection) {
  auto editor = std::make_shared<apps::TextApplication>();
  ASSERT_NO_FATAL_FAILURE(openSkillsLauncherOverTheTextEditor(editor));
  const auto payload = *controller_->skillsLauncher()->selection().peek();
  EXPECT_EQ(payload.selectedText, "brave");

  // The launcher's typed instruction: its presentation is asked of the model first (it answers
  // something unclear, so the answer has to declare itself), then the answer declares an edit.
  server_->enqueue(Reply{.textPieces = {"It depends"}});
  server_->enqueue(Reply{.textPieces = {"PRESENTATION: edit\nREPLACEMENT:\n", "bold"}});
  controller_->inlineAISession()->submitSkillsLauncherPrompt("  Make it bolder ", payload,
                                                             std::nullopt);
  ASSERT_TRUE(panel().isShowing());
  ASSERT_TRUE(drive([&] { return hasResult(); }));
  const auto* diff = std::get_if<InlineAIResultPreview::Diff>(
      &panel().mode.as<InlineAIPanelMode::Result>()->preview.presentation);
  ASSERT_NE(diff, nullptr);
  EXPECT_EQ(diff->segments,
            (std::vector<InlineAIDiffSegment>{{"bold", InlineAIDiffSegment::Kind::inserted}}));
  EXPECT_EQ(controller_->inlineAISession()->currentInlineAIRequest().peek()->skill.id,
            "inline-ai-custom-prompt");

  ASSERT_TRUE(tester().tap(ui::NodeQuery::id("inline-ai-replace")));
  ASSERT_TRUE(
      drive([&] { return !controller_->inlineAISession()->isInlineAISessionActive().peek(); }));
  EXPECT_EQ(editor->text(), "Hello bold world");
  EXPECT_EQ(controller_->statusMessage().peek(), "Replaced selected text");
}

}  // namespace
}  // namespace ondrel

namespace ondrel {
namespace {

// An answer with every block of the Markdown paste dialect, replaced into the note as rich text.
class InlineAIRichTextEndToEndTest : public InlineAIEndToEndTest {
 protected:
  static constexpr const char* kAnswer =
      "# Plan\n\n- **bold** item\n- *italic* item\n\n1. first\n2. second\n\n```\nlet x = "
      "1;\n```\n\n"
      "| Day | Task |\n| --- | --- |\n| Mon | <b>write</b> |";

  void runToResult() {
    selectSecondLine();
    Pasteboard::general().clearContents();
    Pasteboard::general().setString("the user's clipboard", Pasteboard::kString);
    server_->enqueue(Reply{.textPieces = {kAnswer}});
    startFromNotes(standaloneSkill());
    ASSERT_TRUE(drive([&] { return hasResult(); }));
    ASSERT_TRUE(controller_->inlineAISession()->currentInlineAIResultPrefersRichText().peek());
  }
  bool userClipboardIsBack() {
    return Pasteboard::general().string(Pasteboard::kString) == "the user's clipboard";
  }
  // The note's body as the notes index reads it from the store: paragraph styles as Markdown
  // prefixes, tables as pipe tables.
  std::string storedBody() {
    sqlite3* db = nullptr;
    const auto file = home_.file("group.com.apple.notes/NoteStore.sqlite");
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const auto note = *notes_->note(noteKey_);
    auto bodies = NotesQuickOpenStore::loadBodyTexts({*note.noteDataKey}, db);
    std::set<std::string> identifiers;
    for (std::size_t i = 0; i < note.document.length(); ++i) {
      if (auto attachment = note.document.attributesAt(i).character.attachment)
        identifiers.insert(*attachment);
    }
    const auto tables = NotesQuickOpenStore::readTableTexts(db, noteKey_, identifiers);
    sqlite3_close(db);
    std::string body = bodies[*note.noteDataKey];
    for (const auto& [identifier, table] : tables) body += "\n[table]\n" + table;
    return body;
  }
  std::vector<notes::ParagraphStyle> styles() {
    std::vector<notes::ParagraphStyle> out;
    const auto document = notes_->note(noteKey_)->document;
    for (const auto& p : document.allParagraphs())
      out.push_back(document.attributesAt(p.start).paragraph.style);
    return out;
  }
};

TEST_F(InlineAIRichTextEndToEndTest,
       ReplaceWritesTheAnswerAsRichTextAndTheClipboardComesBackAfter750Milliseconds) {
  runToResult();
  const auto before = styles();
  ASSERT_TRUE(tester().tap(ui::NodeQuery::id("inline-ai-replace")));
  MonotonicTime pastedAt{};
  ASSERT_TRUE(drive([&] {
    if (pastedAt == MonotonicTime{} && Pasteboard::general().string(Pasteboard::kHTML)) {
      pastedAt = Runtime::clock().now();
    }
    return !controller_->inlineAISession()->isInlineAISessionActive().peek();
  }));
  EXPECT_EQ(controller_->statusMessage().peek(), "Replaced selected text");

  // Notes took the structure, not one paragraph: a title, list items of both kinds, code and a
  // table attachment, each its own paragraph, and the raw HTML of the answer as text.
  using S = notes::ParagraphStyle;
  const auto after = styles();
  auto added = [&](S style) {
    return std::count(after.begin(), after.end(), style) -
           std::count(before.begin(), before.end(), style);
  };
  EXPECT_EQ(added(S::title), 1);
  EXPECT_EQ(added(S::bulletedList), 2);
  EXPECT_EQ(added(S::numberedList), 2);
  EXPECT_EQ(added(S::monostyled), 1);
  // The notes index renders the stored styles back as Markdown: a title, both lists, the code
  // paragraph as a fence, the table attachment with its cells; the bold run carries no stars.
  const std::string body = storedBody();
  for (const char* part :
       {"# Plan\n", "\n- bold item\n- *italic* item\n", "\n1. first\n1. second\n",
        "```\nlet x = 1;\n```", "| Day | Task |\n| --- | --- |\n| Mon | <b>write</b> |"}) {
    EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
  }
  EXPECT_EQ(body.find("**"), std::string::npos) << body;

  // The user's pasteboard stays away while Notes may still read the paste, then comes back.
  ASSERT_NE(pastedAt, MonotonicTime{});
  EXPECT_FALSE(userClipboardIsBack());
  env_.advance(pastedAt + 700ms - Runtime::clock().now());
  EXPECT_FALSE(userClipboardIsBack());
  env_.advance(50ms);
  EXPECT_TRUE(userClipboardIsBack());
}

TEST_F(InlineAIRichTextEndToEndTest,
       ACopyAfterThePasteStaysAndAFailedKeyPressGivesTheClipboardBackAtOnce) {
  runToResult();
  ASSERT_TRUE(tester().tap(ui::NodeQuery::id("inline-ai-replace")));
  ASSERT_TRUE(
      drive([&] { return !controller_->inlineAISession()->isInlineAISessionActive().peek(); }));
  Pasteboard::general().clearContents();
  Pasteboard::general().setString("copied meanwhile", Pasteboard::kString);
  env_.advance(750ms);
  EXPECT_EQ(Pasteboard::general().string(Pasteboard::kString), "copied meanwhile");

  // The key press cannot be made: the clipboard is back before any delay, and the result goes in
  // through Accessibility instead.
  Pasteboard::general().clearContents();
  Pasteboard::general().setString("the user's clipboard", Pasteboard::kString);
  selectSecondLine();
  server_->enqueue(Reply{.textPieces = {"**Second** answer"}});
  startFromNotes(standaloneSkill());
  ASSERT_TRUE(drive([&] { return hasResult(); }));
  EventSystem::shared().failEventCreation(2);
  const auto replacedAt = Runtime::clock().now();
  ASSERT_TRUE(tester().tap(ui::NodeQuery::id("inline-ai-replace")));
  ASSERT_TRUE(
      drive([&] { return !controller_->inlineAISession()->isInlineAISessionActive().peek(); }));
  EXPECT_LT(Runtime::clock().now() - replacedAt, 750ms);
  EXPECT_TRUE(userClipboardIsBack());
  EXPECT_EQ(Pasteboard::general().types(), std::vector<std::string>{"public.utf8-plain-text"});
  EXPECT_EQ(controller_->statusMessage().peek(), "Replaced selected text");
  EXPECT_NE(noteText().find("**Second** answer"), std::string::npos) << noteText();
}

// A run for a selection in another application that gave no rectangle of its own.
TEST_F(InlineAIEndToEndTest,
       AnExternalResultWithoutItsAppGoesToTheClipboardAsRichTextWithTheToastByTheNotesSelection) {
  selectSecondLine();
  const auto notesSelection = *controller_->notesAccessibilityContext().peek()->selectedTextFrame;
  auto editor = std::make_shared<apps::TextApplication>();
  ASSERT_NO_FATAL_FAILURE(openSkillsLauncherOverTheTextEditor(editor));
  auto payload = *controller_->skillsLauncher()->selection().peek();
  payload.selectionRect.reset();

  server_->enqueue(Reply{.textPieces = {"**Brave** and bold"}});
  controller_->inlineAISession()->startInlineAI(standaloneSkill(), payload, std::nullopt);
  ASSERT_TRUE(drive([&] { return hasResult(); }));
  ASSERT_TRUE(controller_->inlineAISession()->currentInlineAIResultPrefersRichText().peek());
  // Without a rectangle of the request the toast goes where Notes shows its selection.
  EXPECT_EQ(controller_->inlineAISession()->inlineAIFeedbackAnchor(), notesSelection);

  // The application quits before Replace: the result waits on the clipboard, as rich text.
  Workspace::shared().terminate(editor);
  ASSERT_TRUE(tester().tap(ui::NodeQuery::id("inline-ai-replace")));
  ASSERT_TRUE(
      drive([&] { return !controller_->inlineAISession()->isInlineAISessionActive().peek(); }));
  const std::string message =
      "AI result copied because the original selection is no longer editable";
  EXPECT_EQ(controller_->statusMessage().peek(), message);
  EXPECT_EQ(controller_->commandFeedbackPanelController()->message(), message);
  EXPECT_NE(Pasteboard::general().string(Pasteboard::kString).value_or("").find("Brave"),
            std::string::npos);
  const auto html = Pasteboard::general().string(Pasteboard::kHTML);
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("<strong>Brave</strong>"), std::string::npos) << *html;
}

// A Markdown rewrite of a selection in another application goes in as rich text: a rich-text
// editor takes the HTML and shows it formatted, a plain one takes the plain rendering.
TEST_F(InlineAIEndToEndTest, AMarkdownRewriteLandsFormattedInARichEditorAndPlainInAPlainOne) {
  struct Case {
    apps::TextApplicationOptions options;
    std::vector<apps::TextStyleRun> runs;
  };
  const Case cases[] = {
      {apps::TextApplicationOptions::richText(),
       {{{6, 5}, "bold"}, {{16, 4}, "link:https://example.org"}}},
      {apps::TextApplicationOptions{}, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.options.windowTitle);
    auto editor = std::make_shared<apps::TextApplication>(row.options);
    ASSERT_NO_FATAL_FAILURE(openSkillsLauncherOverTheTextEditor(editor));
    const auto payload = *controller_->skillsLauncher()->selection().peek();
    server_->enqueue(Reply{.textPieces = {"**Brave** and [bold](https://example.org)"}});
    controller_->inlineAISession()->startInlineAI(standaloneSkill(), payload, std::nullopt);
    ASSERT_TRUE(drive([&] { return hasResult(); }));
    ASSERT_TRUE(controller_->inlineAISession()->currentInlineAIResultPrefersRichText().peek());
    ASSERT_TRUE(tester().tap(ui::NodeQuery::id("inline-ai-replace")));
    ASSERT_TRUE(
        drive([&] { return !controller_->inlineAISession()->isInlineAISessionActive().peek(); }));
    EXPECT_EQ(controller_->statusMessage().peek(), "Replaced selected text");
    EXPECT_EQ(editor->text(), "Hello Brave and bold world");
    EXPECT_EQ(editor->styleRuns(), row.runs);
    Workspace::shared().terminate(editor);
    env_.advance(2s);
    env_.runUntilIdle();
  }
}

}  // namespace
}  // namespace ondrel
