// An answer streamed from a loopback chat-completions server through the DeepSeek provider into
// the panel state and shown by the conversation area, with the simulated Notes installed: the
// answer renders while it streams (heading, table, code, math, a note citation), the citation
// chip opens the note in Notes, the copies put the right text on the pasteboard, and a failed
// turn offers "Try Again", which streams the answer again.
#include <gtest/gtest.h>

#include "ai/core/APIProviderTestSupport.h"
#include "ai/providers/deepseek/DeepSeekAIService.h"
#include "assistant/conversation/AssistantConversationArea.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "testing/ChatCompletionsTestServer.h"
#include "testing/DesktopEnvironment.h"
#include "testing/PopUpMenuUser.h"
#include "testing/ScopedEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using Role = ChatMessage::Role;
using testing::ChatCompletionsTestServer;
using ui::NodeQuery;

class AssistantConversationEndToEndTest : public ::testing::Test,
                                          protected testing::APIProviderTestFixture {
 protected:
  void SetUp() override {
    chat_ = ChatCompletionsTestServer::start("/chat/completions");
    storeKey("deepseekAIAPIKey", "sk-test");
    registerDeepSeekProvider(chat_->baseUrl());
    notes_ = platform::notes::SimulatedNotes::create(
        {.storeFile = dir.file("group.com.apple.notes/NoteStore.sqlite")});
    platform::Workspace::shared().launch(notes_);
    env.runUntilIdle();
    ASSERT_GE(notes_->notes().size(), 2u);
    // A note that Notes does not show yet, so opening it is seen.
    auto all = notes_->notes();
    auto first = all.front().key == notes_->selectedNoteKey() ? all[1] : all.front();
    noteKey_ = first.key;
    note_ = NoteSource{.id = first.identifier,
                       .title = first.title,
                       .folderPath = "Notes",
                       .openURL = "applenotes://showNote?identifier=" + first.identifier};
    state_->availableModels.set({"deepseek:deepseek-chat"});
    state_->selectedModel.set("deepseek:deepseek-chat");
  }
  void TearDown() override {
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::deepseek, nullptr);
  }

  std::shared_ptr<ui::HostingView> host() {
    AssistantConversationContext context;
    context.state = state_;
    context.view = view_;
    context.callbacks.onRetry = [this](const AIAssistantRetryRequest& r) { retries_.push_back(r); };
    auto view = std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>(
        [context](ui::ViewContext&) { return conversationArea(context); }));
    view->setFrameSize({600, 700});
    return view;
  }

  // What the turn pipeline does with a stream: the answer's text grows with every delta, a
  // failure becomes the presented error with the user message to retry. After every applied
  // event the transcript is brought up to date and what it shows is noted.
  platform::Task<void> runTurn(std::string userMessageID, std::shared_ptr<ui::HostingView> view) {
    auto provider = factoryProvider(AIProvider::deepseek);
    AIStreamRequest turn = request("deepseek:deepseek-chat", "Summarise my plan");
    auto stream = provider->stream(std::move(turn));
    state_->isRunning.set(true);
    std::vector<ChatMessage> messages = state_->messages.peek();
    ChatMessage answer;
    answer.role = Role::assistant;
    answer.id = "A-" + std::to_string(++answers_);
    ChatMessage::ToolCall search;
    search.id = "search";
    search.kind = ChatMessage::ToolCall::Kind::noteSearch;
    search.status = ChatMessage::ToolCall::Status::completed;
    search.noteSources = {note_};
    answer.toolCalls = {search};
    messages.push_back(answer);
    state_->messages.set(messages);
    try {
      while (auto event = co_await stream.next()) {
        std::vector<ChatMessage> now = state_->messages.peek();
        if (auto delta = event->as<AIStreamEvent::AssistantMessageDelta>()) {
          now.back().text += delta->text;
        } else if (auto sources = event->as<AIStreamEvent::WebSourcesDiscovered>()) {
          now.back().webSearchSources = sources->sources;
        }
        state_->messages.set(now);
        view->tree();
        noteWhatIsShown(*view);
      }
    } catch (const std::exception& error) {
      std::vector<ChatMessage> now = state_->messages.peek();
      if (now.back().text.empty()) now.pop_back();
      state_->messages.set(now);
      state_->presentedError.set(
          AIAssistantPanelState::PresentedError{error.what(), userMessageID});
    }
    state_->isRunning.set(false);
  }

  void noteWhatIsShown(ui::HostingView& view) {
    std::set<std::string> shown;
    ui::forEachNode(*view.tree(), [&shown](ui::NodeData& d) {
      if (!d.accessibilityIdentifier.empty()) shown.insert(d.accessibilityIdentifier);
    });
    shownWhileStreaming_.push_back(std::move(shown));
  }
  bool everShown(const std::string& identifier) const {
    for (const auto& shown : shownWhileStreaming_)
      if (shown.contains(identifier)) return true;
    return false;
  }

  std::string answerText() const {
    return "# Launch review\n\n"
           "| Step | Owner |\n|------|-------|\n| Draft | Ana |\n| Ship | Ben |\n\n"
           "```swift\nlet ready = true\n```\n\n"
           "The budget grows as $$E = mc^2$$ suggests.\n\n"
           "Details are in [" +
           note_.title + "](" + note_.openURL + ").\n";
  }

  std::unique_ptr<ChatCompletionsTestServer> chat_;
  std::shared_ptr<platform::notes::SimulatedNotes> notes_;
  NoteSource note_;
  std::int64_t noteKey_ = 0;
  testing::DesktopEnvironment desktop_;
  std::shared_ptr<AIAssistantPanelState> state_ =
      std::make_shared<AIAssistantPanelState>(platform::UserDefaults::inMemory(), store());
  std::shared_ptr<AssistantConversationViewState> view_ =
      std::make_shared<AssistantConversationViewState>();
  std::vector<AIAssistantRetryRequest> retries_;
  std::vector<std::set<std::string>> shownWhileStreaming_;
  int answers_ = 0;
};

std::vector<std::string> pieces(const std::string& text, std::size_t size) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); i += size) out.push_back(text.substr(i, size));
  return out;
}

TEST_F(AssistantConversationEndToEndTest, AStreamedAnswerRendersItsCitationOpensTheNoteAndCopies) {
  ChatMessage user;
  user.role = Role::user;
  user.id = "U1";
  user.text = "Summarise my plan";
  state_->messages.set({user});
  auto view = host();
  ui::ViewTester tester(*view, env);

  chat_->enqueue({.textPieces = pieces(answerText(), 12)});
  env.wait(runTurn("U1", view));
  tester.settle();

  // While streaming, each kind of block was on screen before the answer ended.
  EXPECT_TRUE(everShown("markdown.heading"));
  EXPECT_TRUE(everShown("assistant.table"));
  EXPECT_TRUE(everShown("markdown.mathBlock") || everShown("markdown.math"));
  EXPECT_TRUE(everShown("assistant.citation"));
  EXPECT_TRUE(std::any_of(shownWhileStreaming_.begin(), shownWhileStreaming_.end(),
                          [](const auto& shown) { return shown.contains("assistant.tail"); }));
  EXPECT_TRUE(tester.exists(NodeQuery::label("Code block, swift")));

  // The citation chip opens the note in Notes.
  ASSERT_NE(notes_->selectedNoteKey(), noteKey_);
  tester.tap(NodeQuery::id("assistant.citation"));
  env.runUntilIdle();
  EXPECT_EQ(notes_->selectedNoteKey(), noteKey_);

  // The web pages the turn read (the pipeline records them with the answer) show as sources.
  const std::string answerID = state_->messages.peek().back().id.str();
  std::vector<ChatMessage> messages = state_->messages.peek();
  messages.back().webSearchSources = {
      {.title = "Launch checklist", .url = "https://www.example.com/launch"},
      {.title = "Budget notes", .url = "https://docs.example.org/budget"}};
  state_->messages.set(messages);
  tester.settle();
  tester.tap(NodeQuery::id("sources.button." + answerID));
  EXPECT_TRUE(tester.exists(NodeQuery::id("sources.popover")));
  EXPECT_TRUE(tester.exists(NodeQuery::id("sources.group.example.com")));
  EXPECT_TRUE(tester.exists(NodeQuery::id("sources.group.docs.example.org")));
  EXPECT_TRUE(tester.exists(NodeQuery::text("Launch checklist")));
  view_->sourcesPopoverMessageID.set(std::nullopt);
  tester.settle();

  // Copy puts the answer as rich text with the cited note's link; "Copy as Markdown" the
  // Markdown it starts from.
  tester.tap(NodeQuery::id("message.copy." + answerID));
  EXPECT_NE(platform::Pasteboard::general()
                .string(platform::Pasteboard::kHTML)
                .value_or("")
                .find("href=\"" + note_.openURL + "\""),
            std::string::npos);
  EXPECT_TRUE(platform::Pasteboard::general()
                  .string(platform::Pasteboard::kString)
                  .value_or("")
                  .starts_with("Launch review\n"));
  platform::Pasteboard::general().clearContents();
  tester.tap(NodeQuery::id("message.more." + answerID));
  testing::chooseFromOpenMenu({"Copy as Markdown"});
  EXPECT_EQ(platform::Pasteboard::general().string(platform::Pasteboard::kString), answerText());
}

TEST_F(AssistantConversationEndToEndTest, AFailedTurnShowsTryAgainAndTheRetryAnswers) {
  ChatMessage user;
  user.role = Role::user;
  user.id = "U1";
  user.text = "Summarise my plan";
  state_->messages.set({user});
  auto view = host();
  ui::ViewTester tester(*view, env);

  chat_->enqueueError(429, "Rate limit reached");
  env.wait(runTurn("U1", view));
  tester.settle();
  ASSERT_TRUE(state_->presentedError.peek().has_value());
  EXPECT_TRUE(tester.exists(NodeQuery::id("assistant.error")));
  tester.tap(NodeQuery::id("error.retry"));
  testing::chooseFromOpenMenu({"Try Again"});
  ASSERT_EQ(retries_.size(), 1u);
  EXPECT_EQ(retries_[0].userMessageID, "U1");

  // The retry the controller runs for that request: the error goes, the answer streams.
  state_->presentedError.set(std::nullopt);
  chat_->enqueue({.textPieces = pieces(answerText(), 40)});
  env.wait(runTurn(retries_[0].userMessageID, view));
  tester.settle();
  EXPECT_FALSE(tester.exists(NodeQuery::id("assistant.error")));
  EXPECT_EQ(state_->messages.peek().back().text, answerText());
  EXPECT_TRUE(tester.exists(NodeQuery::id("assistant.citation")));
}

}  // namespace
}  // namespace ondrel
