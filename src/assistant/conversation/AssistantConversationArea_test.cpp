#include "assistant/conversation/AssistantConversationArea.h"

#include <gtest/gtest.h>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "aiviews/markdown/AssistantAnswerMarkdown.h"
#include "assistant/conversation/internal/AssistantUserMessageText.h"
#include "platform/InMemoryKeychain.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Workspace.h"
#include "testing/DesktopEnvironment.h"
#include "testing/PopUpMenuUser.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "testing/TestImages.h"
#include "ui/HostingView.h"
#include "ui/TextView.h"

#include <fstream>
#include <functional>
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using Role = ChatMessage::Role;
using ui::NodeQuery;

ChatMessage message(Role role, std::string id, std::string text) {
  ChatMessage m;
  m.role = role;
  m.id = std::move(id);
  m.text = std::move(text);
  return m;
}

class AssistantConversationAreaTest : public ::testing::Test {
 protected:
  testing::TemporaryDirectory home_;
  testing::ScopedEnvironment homeVariable_{"ONDREL_HOME", home_.path().string()};
  platform::TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  std::shared_ptr<AIAssistantPanelState> state_ = std::make_shared<AIAssistantPanelState>(
      platform::UserDefaults::inMemory(),
      std::make_shared<KeychainCredentialStore>("com.ondrel.Ondrel.Test", false,
                                                std::make_shared<platform::InMemoryKeychain>()));
  std::shared_ptr<AssistantConversationViewState> view_ =
      std::make_shared<AssistantConversationViewState>();
  std::vector<AIAssistantRetryRequest> retries_;
  int asks_ = 0;

  std::shared_ptr<ui::HostingView> host() {
    AssistantConversationContext context;
    context.state = state_;
    context.view = view_;
    context.callbacks.onRetry = [this](const AIAssistantRetryRequest& r) { retries_.push_back(r); };
    context.callbacks.onAsk = [this] { ++asks_; };
    return std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>(
        [context](ui::ViewContext&) { return conversationArea(context).frame(480, 600); }));
  }

  static std::string longText(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "A line of the answer that fills the column.\n\n";
    return text;
  }

  void seedConversation(int turns) {
    std::vector<ChatMessage> messages;
    for (int i = 1; i <= turns; ++i) {
      messages.push_back(
          message(Role::user, "U" + std::to_string(i), "Question " + std::to_string(i)));
      messages.push_back(message(Role::assistant, "A" + std::to_string(i), longText(6)));
    }
    state_->messages.set(messages);
  }

  void appendToLast(const std::string& text) {
    std::vector<ChatMessage> messages = state_->messages.peek();
    messages.back().text += text;
    state_->messages.set(messages);
  }

  // Where the row sits in the visible area, as a fraction of the visible height.
  double rowPosition(ui::ViewTester& tester, const std::string& id) {
    ui::Rect viewport = tester.frame(NodeQuery::id("assistant.transcript"));
    ui::Rect row = tester.frame(NodeQuery::id(id));
    return (row.minY() - viewport.minY()) / viewport.size.height;
  }
};

TEST_F(AssistantConversationAreaTest, EmptyConversationGreetsAndAsksAboutTheGreeting) {
  view_->emptyStateGreeting.set("Guten Tag");
  state_->availableModels.set({"gpt-5"});
  state_->selectedModel.set("gpt-5");
  auto view = host();
  ui::ViewTester tester(*view, env_);
  EXPECT_TRUE(tester.exists(NodeQuery::id("assistant.empty")));
  EXPECT_TRUE(tester.exists(NodeQuery::text("Guten Tag")));
  EXPECT_FALSE(tester.exists(NodeQuery::id(AssistantScrollAnchor::kBottom)));
  tester.tap(NodeQuery::id("greeting.question"));
  EXPECT_EQ(state_->question.peek(),
            "What language or country is the greeting \"Guten Tag\" from? Keep the answer brief.");
  EXPECT_EQ(asks_, 1);

  state_->question.set("typed");
  state_->presentedError.set(AIAssistantPanelState::PresentedError{"No connection.", std::nullopt});
  tester.settle();
  EXPECT_FALSE(tester.exists(NodeQuery::id("assistant.empty")));
  EXPECT_TRUE(tester.exists(NodeQuery::text("No connection.")));
  EXPECT_TRUE(tester.exists(NodeQuery::id(AssistantScrollAnchor::kBottom)));
}

TEST_F(AssistantConversationAreaTest, ASentMessageIsHeldAt14PercentUntilTheUserScrolls) {
  seedConversation(6);
  auto view = host();
  ui::ViewTester tester(*view, env_);

  state_->isRunning.set(true);
  std::vector<ChatMessage> messages = state_->messages.peek();
  messages.push_back(message(Role::user, "U7", "Next question"));
  messages.push_back(message(Role::assistant, "A7", ""));
  state_->messages.set(messages);
  tester.settle();
  EXPECT_TRUE(tester.exists(NodeQuery::id(AssistantScrollAnchor::kThinkingRow)));
  EXPECT_EQ(view_->anchoredUserMessageID.peek(), "U7");

  // The answer grows below the sent message, which moves up to its place and stays there.
  ui::Rect viewport = tester.frame(NodeQuery::id("assistant.transcript"));
  double rowHeight = tester.frame(NodeQuery::id("U7")).size.height;
  double anchored = 0.14 * (viewport.size.height - rowHeight) / viewport.size.height;
  EXPECT_GT(rowPosition(tester, "U7"),
            anchored + 0.1);  // not enough below it to scroll further yet
  for (int i = 0; i < 8; ++i) {
    appendToLast(longText(2));
    tester.settle();
  }
  EXPECT_NEAR(rowPosition(tester, "U7"), anchored, 0.5 / 600);
  for (int i = 0; i < 3; ++i) {
    appendToLast(longText(2));
    tester.settle();
    EXPECT_NEAR(rowPosition(tester, "U7"), anchored, 0.5 / 600) << "delta " << i;
  }

  tester.scrollDrag(NodeQuery::id("assistant.transcript"), 120);
  EXPECT_FALSE(view_->isMaintainingSentMessageAnchor.peek());
  double afterDrag = rowPosition(tester, "U7");
  EXPECT_GT(std::abs(afterDrag - anchored), 0.1);
  appendToLast(longText(2));
  tester.settle();
  EXPECT_NEAR(rowPosition(tester, "U7"), afterDrag, 0.5 / 600);  // the user's scroll holds

  // An error brings the end into view.
  state_->isRunning.set(false);
  state_->presentedError.set(AIAssistantPanelState::PresentedError{"The model stopped.", "U7"});
  tester.settle();
  tester.advance(std::chrono::milliseconds(200));
  ui::Rect error = tester.frame(NodeQuery::id("assistant.error"));
  EXPECT_GE(error.minY(), viewport.minY());
  EXPECT_LE(error.maxY(), viewport.maxY());
  EXPECT_EQ(view_->anchoredUserMessageID.peek(), std::nullopt);
}

// A long chat builds the rows near what is shown and the latest ones; the others stand as gaps of
// their height, so every row is where it would be with all of them built, and a scroll brings the
// rows it reaches.
TEST_F(AssistantConversationAreaTest, ALongChatBuildsOnlyTheRowsNearTheViewport) {
  seedConversation(40);
  const NodeQuery bottom = NodeQuery::id(AssistantScrollAnchor::kBottom);
  // Where each row stands above the end of the transcript, every row built (a viewport taller
  // than the chat).
  std::map<std::string, double> expected;
  {
    auto tall = std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>(
        [context = AssistantConversationContext{
             state_, std::make_shared<AssistantConversationViewState>()}](ui::ViewContext&) {
          return conversationArea(context).frame(480, 40000);
        }));
    ui::ViewTester tester(*tall, env_);
    for (int i = 1; i <= 40; ++i)
      for (const char* role : {"U", "A"}) {
        std::string id = role + std::to_string(i);
        expected[id] = tester.frame(bottom).minY() - tester.frame(NodeQuery::id(id)).minY();
      }
  }
  auto view = host();
  ui::ViewTester tester(*view, env_);
  const NodeQuery transcript = NodeQuery::id("assistant.transcript");
  auto checkBuiltRows = [&](const char* where) {
    int built = 0;
    for (const auto& [id, above] : expected) {
      if (!tester.exists(NodeQuery::id(id))) continue;
      ++built;
      EXPECT_NEAR(tester.frame(bottom).minY() - tester.frame(NodeQuery::id(id)).minY(), above, 0.5)
          << id << " " << where;
    }
    EXPECT_LT(built, 30) << where;
    EXPECT_LT(view_->parsedAnswers.size(), 15u) << where;
  };
  EXPECT_TRUE(tester.exists(NodeQuery::id("A40")));
  EXPECT_FALSE(tester.exists(NodeQuery::id("A1")));
  checkBuiltRows("at the end");

  tester.scrollWheel(transcript, -1e6);
  tester.settle();
  EXPECT_TRUE(tester.exists(NodeQuery::id("U1")));
  EXPECT_TRUE(tester.exists(NodeQuery::id("A1")));
  EXPECT_FALSE(tester.exists(NodeQuery::id("U30")));
  checkBuiltRows("at the top");

  for (int i = 0; i < 12; ++i) {
    tester.scrollWheel(transcript, 300);
    tester.settle();
  }
  EXPECT_FALSE(tester.exists(NodeQuery::id("U1")));
  checkBuiltRows("half way");
}

// A row far from the viewport keeps nothing of its message but stands as a gap: a change of the
// message there still shows once the row is scrolled back, at its new height.
TEST_F(AssistantConversationAreaTest, AMessageChangedWhileItsRowIsAGapShowsWhenScrolledBack) {
  seedConversation(40);
  auto view = host();
  ui::ViewTester tester(*view, env_);
  ASSERT_FALSE(tester.exists(NodeQuery::id("A1")));
  std::vector<ChatMessage> messages = state_->messages.peek();
  messages[1].text = "A changed answer.\n\n" + longText(12);
  state_->messages.set(messages);
  tester.settle();
  tester.scrollWheel(NodeQuery::id("assistant.transcript"), -1e6);
  tester.settle();
  ASSERT_TRUE(tester.exists(NodeQuery::id("A1")));
  EXPECT_TRUE(tester.exists(NodeQuery::text("A changed answer.")));
  EXPECT_GE(tester.frame(NodeQuery::id("U2")).minY(), tester.frame(NodeQuery::id("A1")).maxY());
  EXPECT_GE(tester.frame(NodeQuery::id("A2")).minY(), tester.frame(NodeQuery::id("U2")).maxY());
}

// What a row shows besides its message can change while it is a gap: an answer's reasoning
// opened far above the viewport. The gap takes the row's new height, so the rows above it stand
// where they would with every row built.
TEST_F(AssistantConversationAreaTest, AGapTakesTheHeightOfAReasoningOpenedWhileItWasAGap) {
  seedConversation(40);
  std::vector<ChatMessage> messages = state_->messages.peek();
  for (auto& m : messages)
    if (m.role == Role::assistant) m.reasoningSummary = longText(8);
  state_->messages.set(messages);
  const NodeQuery bottom = NodeQuery::id(AssistantScrollAnchor::kBottom);
  auto opened = std::make_shared<AssistantConversationViewState>();
  opened->expandedReasoningMessageIDs.set({"A20"});
  std::map<std::string, double> expected;  // each row's distance above the end, all rows built
  {
    auto tall = std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>(
        [context = AssistantConversationContext{state_, opened}](ui::ViewContext&) {
          return conversationArea(context).frame(480, 80000);
        }));
    ui::ViewTester tester(*tall, env_);
    for (int i = 1; i <= 3; ++i) {
      std::string id = "U" + std::to_string(i);
      expected[id] = tester.frame(bottom).minY() - tester.frame(NodeQuery::id(id)).minY();
    }
  }
  auto view = host();
  ui::ViewTester tester(*view, env_);
  ASSERT_FALSE(tester.exists(NodeQuery::id("A20")));
  view_->expandedReasoningMessageIDs.set({"A20"});
  tester.settle();
  tester.scrollWheel(NodeQuery::id("assistant.transcript"), -1e6);
  tester.settle();
  ASSERT_FALSE(tester.exists(NodeQuery::id("A20")));
  for (const auto& [id, above] : expected)
    if (tester.exists(NodeQuery::id(id)) || id == "U1")
      EXPECT_NEAR(tester.frame(bottom).minY() - tester.frame(NodeQuery::id(id)).minY(), above, 0.5)
          << id;
}

// A change far above the viewport reaches the gap that stands for its row at once, before any
// scroll brings the row back: the transcript stays as tall as it is with every row built.
TEST_F(AssistantConversationAreaTest, AChangeFarAboveTheViewportResizesItsGapAtOnce) {
  using Change = std::function<void(AIAssistantPanelState&, AssistantConversationViewState&)>;
  const std::vector<std::pair<const char*, Change>> cases = {
      {"a message's text",
       [](AIAssistantPanelState& state, AssistantConversationViewState&) {
         state.messages.modify([](ChatMessageList& messages) {
           messages.modify(3, [](ChatMessage& m) { m.text = longText(14); });
           return true;
         });
       }},
      {"an answer's reasoning opened",
       [](AIAssistantPanelState&, AssistantConversationViewState& view) {
         view.expandedReasoningMessageIDs.set({"A2"});
       }},
  };
  const NodeQuery transcript = NodeQuery::id("assistant.transcript");
  for (const auto& [name, change] : cases) {
    seedConversation(40);
    std::vector<ChatMessage> messages = state_->messages.peek();
    for (auto& m : messages)
      if (m.role == Role::assistant) m.reasoningSummary = longText(8);
    state_->messages.set(messages);
    view_ = std::make_shared<AssistantConversationViewState>();
    auto view = host();
    ui::ViewTester tester(*view, env_);
    ASSERT_FALSE(tester.exists(NodeQuery::id("A2"))) << name;
    const double before = tester.require(transcript).scrollExtras().contentSize.height;

    change(*state_, *view_);
    tester.settle();
    auto allBuilt = std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>(
        [context = AssistantConversationContext{state_, view_}](ui::ViewContext&) {
          return conversationArea(context).frame(480, 80000);
        }));
    ui::ViewTester tall(*allBuilt, env_);
    const double expected = tall.require(transcript).scrollExtras().contentSize.height;
    EXPECT_GT(expected, before + 100) << name;
    EXPECT_NEAR(tester.require(transcript).scrollExtras().contentSize.height, expected, 0.5)
        << name;
    EXPECT_FALSE(tester.exists(NodeQuery::id("A2"))) << name;
  }
}

// Another chat shown in the panel leaves nothing of the answers parsed for the one before.
TEST_F(AssistantConversationAreaTest, AnswersParsedForAnEarlierChatAreDroppedWithItsRows) {
  seedConversation(3);
  auto view = host();
  ui::ViewTester tester(*view, env_);
  EXPECT_EQ(view_->parsedAnswers.size(), 3u);
  state_->messages.set(
      {message(Role::user, "V1", "Another question"), message(Role::assistant, "B1", longText(2))});
  tester.settle();
  EXPECT_TRUE(tester.exists(NodeQuery::id("answer.B1")));
  ASSERT_EQ(view_->parsedAnswers.size(), 1u);
  EXPECT_TRUE(view_->parsedAnswers.contains("B1"));
}

// An answer that finishes keeps the identity of the blocks it streamed, so the screen page keeps
// their elements (the update that finishes it carries only what changed), and shows them in the
// finished look (its code block with the finished answer's own copy button).
TEST_F(AssistantConversationAreaTest, AnAnswerThatFinishesKeepsTheIdentityOfItsStreamedBlocks) {
  state_->messages.set({message(Role::user, "U1", "Question"),
                        message(Role::assistant, "A1", "The first paragraph.\n\nThe second para")});
  state_->isRunning.set(true);
  auto view = host();
  ui::ViewTester tester(*view, env_);
  const NodeQuery first = NodeQuery::text("The first paragraph.");
  const std::uint64_t streamed = tester.require(first).identityHash;
  ASSERT_TRUE(tester.exists(NodeQuery::text("The second para")));

  appendToLast("graph ends here.\n\n```\nlet x = 1\n```\n");
  state_->isRunning.set(false);
  tester.settle();
  EXPECT_EQ(tester.require(first).identityHash, streamed);
  EXPECT_TRUE(tester.exists(NodeQuery::text("The second paragraph ends here.")));
  EXPECT_FALSE(tester.exists(NodeQuery::text("The second para")));
  EXPECT_TRUE(tester.exists(NodeQuery::id("A1.code.0.copy")));
}

// An answer long enough that its column stands in several chunks, streamed a line at a time
// (its tables a row and its code blocks a line per delta): every text of it stands where the
// finished answer puts it, and but for the code blocks' with the identity it keeps then.
TEST_F(AssistantConversationAreaTest, AnAnswerStreamedARowAtATimeStandsAsTheFinishedAnswer) {
  state_->messages.set({message(Role::user, "U1", "Question"), message(Role::assistant, "A1", "")});
  state_->isRunning.set(true);
  auto view = host();
  ui::ViewTester tester(*view, env_);
  for (int section = 1; section <= 9; ++section) {
    const std::string n = std::to_string(section);
    for (const std::string& line :
         {"## Step " + n + "\n\nMix the **flour** for step " + n + ".\n\n",
          std::string("| Case | Value |\n|------|------:|\n"), "| a" + n + " | " + n + ".5 |\n",
          "| b" + n + " | $x^" + n + "$ |\n\n", "```python\ndef step_" + n + "(x):\n",
          std::string("    return x * x\n```\n\n"), "Then a check of step " + n + ".\n\n"}) {
      appendToLast(line);
      tester.settle();
    }
  }
  const auto answerTexts = [&] {
    std::vector<std::string> placed;
    for (const ui::NodeData* node :
         tester.findAll({[](const ui::NodeData& d) { return !d.runs.empty(); }, "texts"})) {
      const std::string& identity = node->identity();
      if (identity.find("#answer.A1/") == std::string::npos) continue;
      bool inCode = false;
      for (const ui::NodeData* d = node; d && !inCode; d = d->parent)
        inCode = d->accessibilityIdentifier == "markdown.code";
      std::string text;
      for (const auto& run : node->runs) text += run.text;
      const auto& f = node->frame;
      placed.push_back(text + " @ " + std::to_string(f.minX()) + "," + std::to_string(f.minY()) +
                       " " + std::to_string(f.width()) + "x" + std::to_string(f.height()) +
                       // A code block's finished form is drawn by other views than its streamed
                       // one: its texts keep their places, not their identities.
                       (inCode ? std::string() : " " + std::to_string(node->identityHash)));
    }
    return placed;
  };
  const auto streamed = answerTexts();
  state_->isRunning.set(false);
  tester.settle();
  const auto finished = answerTexts();
  ASSERT_GT(finished.size(), 60u);
  EXPECT_EQ(streamed, finished);
}

// A long finished answer, shown a piece at a time: the chat opens at its last sentence, and the
// code block of the piece in view copies its code and shows it copied, under an id of its piece.
TEST_F(AssistantConversationAreaTest, ALongFinishedAnswerShowsItsEndAndItsCodeBlocksCopy) {
  const std::string text = longText(800) + "```\nlet x = 1\n```\n\nThe last sentence.";
  ASSERT_GE(text.size(), kPiecedAnswerLength);
  state_->messages.set(
      {message(Role::user, "U1", "Question"), message(Role::assistant, "A1", text)});
  auto view = host();
  view->setFrameSize({480, 600});
  ui::ViewTester tester(*view, env_);
  ASSERT_NE(view_->parsedAnswers["A1"].pieces, nullptr);
  const ui::Rect viewport = tester.frame(NodeQuery::id("assistant.transcript"));
  EXPECT_TRUE(viewport.contains(tester.frame(NodeQuery::text("The last sentence.")).center()));
  const auto lines = tester.findAll(NodeQuery::text("A line of the answer that fills the column."));
  EXPECT_GT(lines.size(), 0u);
  EXPECT_LT(lines.size(), 400u);

  tester.hover(NodeQuery::label("Code block"));
  tester.tap(NodeQuery::id("code.copy"));
  EXPECT_EQ(platform::Pasteboard::general().string(platform::Pasteboard::kString), "let x = 1");
  EXPECT_TRUE(tester.exists(NodeQuery::label("Copied")));
  const auto copied = view_->copiedCodeBlockID.peek();
  ASSERT_TRUE(copied);
  EXPECT_TRUE(copied->starts_with("A1.code.") && copied->ends_with(".0")) << *copied;
  EXPECT_TRUE(tester.exists(NodeQuery::id(*copied + ".copy")));
}

// A long answer that comes in one delta streams in pieces under its question, which stays where
// it was anchored, only the pieces near the view built; once it has finished it keeps its pieces,
// with the nodes they built and the heights they were laid out with, so that the finish builds
// nothing anew near the view and the same texts stand in the same places.
TEST_F(AssistantConversationAreaTest, ALongAnswerStreamsInPiecesAndKeepsThemOnceFinished) {
  auto view = host();
  view->setFrameSize({480, 600});
  ui::ViewTester tester(*view, env_);
  state_->isRunning.set(true);
  state_->messages.set({message(Role::user, "U1", "Question"), message(Role::assistant, "A1", "")});
  tester.settle();
  const double viewport = tester.frame(NodeQuery::id("assistant.transcript")).size.height;
  const double anchored =
      0.14 * (viewport - tester.frame(NodeQuery::id("U1")).size.height) / viewport;
  appendToLast(longText(3000) + "The last sentence.");
  tester.settle();
  env_.runUntilIdle();
  ASSERT_NE(view_->longStreamingAnswer, nullptr);
  EXPECT_NEAR(rowPosition(tester, "U1"), anchored, 0.5 / 600);
  const auto line = NodeQuery::text("A line of the answer that fills the column.");
  const auto lines = tester.findAll(line);
  EXPECT_GT(lines.size(), 0u);
  EXPECT_LT(lines.size(), 400u);
  const ui::Rect firstLine = tester.frame(line);

  const std::size_t before = view->resolutionCount();
  state_->isRunning.set(false);
  tester.settle();
  env_.runUntilIdle();
  EXPECT_TRUE(view_->parsedAnswers["A1"].streamed);
  // (Pieced anew, the finish resolves some 6,600 nodes.)
  EXPECT_LT(view->resolutionCount() - before, 1000u);
  EXPECT_NEAR(rowPosition(tester, "U1"), anchored, 0.5 / 600);
  EXPECT_EQ(tester.frame(line), firstLine);
}

TEST_F(AssistantConversationAreaTest, AFailedTurnOffersTryAgainForItsUserMessage) {
  state_->availableModels.set({"gpt-5"});
  state_->selectedModel.set("gpt-5");
  state_->messages.set({message(Role::user, "U1", "Question")});
  state_->presentedError.set(AIAssistantPanelState::PresentedError{"Rate limited.", "U1"});
  auto view = host();
  ui::ViewTester tester(*view, env_);
  tester.tap(NodeQuery::id("error.retry"));
  testing::chooseFromOpenMenu({"Try Again"});
  ASSERT_EQ(retries_.size(), 1u);
  EXPECT_EQ(retries_[0].userMessageID, "U1");

  // An error naming an older user message offers no retry.
  state_->messages.set({message(Role::user, "U0", "Old"), message(Role::assistant, "A0", "Answer"),
                        message(Role::user, "U1", "Question")});
  state_->presentedError.set(AIAssistantPanelState::PresentedError{"Rate limited.", "U0"});
  tester.settle();
  EXPECT_FALSE(tester.exists(NodeQuery::id("error.retry")));
}

TEST_F(AssistantConversationAreaTest, ChoosingAStepInTheNavigatorScrollsToIt) {
  seedConversation(6);
  auto view = host();
  ui::ViewTester tester(*view, env_);
  ASSERT_TRUE(tester.exists(NodeQuery::id("navigator.mark.U2")));
  tester.tap(NodeQuery::id("navigator.mark.U2"));
  EXPECT_FALSE(view_->isMaintainingSentMessageAnchor.peek());
  ui::Rect viewport = tester.frame(NodeQuery::id("assistant.transcript"));
  double rowHeight = tester.frame(NodeQuery::id("U2")).size.height;
  EXPECT_NEAR(rowPosition(tester, "U2"),
              0.14 * (viewport.size.height - rowHeight) / viewport.size.height, 0.5 / 600);
  // One conversation turn: no rail.
  state_->messages.set(
      {message(Role::user, "U1", "Only"), message(Role::assistant, "A1", "Answer")});
  tester.settle();
  EXPECT_FALSE(tester.exists(NodeQuery::id("navigator.mark.U1")));
}

TEST_F(AssistantConversationAreaTest, AUserMessageShowsItsNoteReferencesAsChipsThatOpenTheNote) {
  platform::Workspace::shared().reset();
  ChatMessage user = message(Role::user, "U1", "What changed?");
  ChatTurnInput input;
  ChatTurnInput::ReferenceBlock note;
  note.title = "A very long title of a note about the spring launch plan";
  note.noteSource = NoteSource{
      .id = "n1", .title = *note.title, .openURL = "applenotes://showNote?identifier=n1"};
  ChatTurnInput::ReferenceBlock plain;
  plain.title = "Unlinked";
  input.referenceContext = {note, plain};
  user.turnInput = input;
  state_->messages.set({user});
  auto view = host();
  ui::ViewTester tester(*view, env_);
  auto& text = static_cast<ui::TextView&>(
      *tester.require(NodeQuery::id("user.messageText")).lifecycleExtras().platformView);
  const std::string shown = text.string();
  EXPECT_NE(shown.find("A very long title of…ring launch plan"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Unlinked"), std::string::npos) << shown;
  // A click on the linked chip opens its note.
  std::size_t chip = text.length();
  for (std::size_t i = 0; i < text.length(); ++i)
    if (text.substring({i, 6}) == "A very") chip = i;
  ui::Rect character = text.rectForCharacter(chip, text.frame.width());
  tester.clickAt(
      {text.frame.minX() + character.center().x, text.frame.minY() + character.center().y});
  EXPECT_EQ(platform::Workspace::shared().openedURLs(),
            (std::vector<std::string>{"applenotes://showNote?identifier=n1"}));
  EXPECT_EQ(noteChipDisplayTitle(std::string(38, 'a')), std::string(38, 'a'));
}

TEST_F(AssistantConversationAreaTest, AUserRowShowsItsAttachmentsNoticeAndACopyButtonWhileHovered) {
  std::filesystem::create_directories(home_.file("images"));
  std::ofstream(home_.file("images/photo.png"), std::ios::binary)
      << testing::makePNG(testing::noiseImage(600, 200, 1));
  ChatMessage user = message(Role::user, "U1", "Check these");
  user.attachments = {{.id = "f1",
                       .kind = ChatMessage::Attachment::Kind::file,
                       .filename = "Budget.pdf",
                       .relativePath = "budget.pdf"},
                      {.id = "i1",
                       .kind = ChatMessage::Attachment::Kind::image,
                       .filename = "photo.png",
                       .contentType = "public.png",
                       .relativePath = "photo.png"}};
  ChatTurnInput input;
  ChatTurnInput::ReferenceBlock cut;
  cut.title = "Plan";
  cut.content = "Step one\n[Note truncated to fit context budget]";
  cut.sourceContext = ChatMessage::ContextCard{ChatMessage::ContextCard::Source::appleNotes, "Plan",
                                               "Apple Notes", std::nullopt};
  input.referenceContext = {cut};
  user.turnInput = input;
  // The context card the message shows as its note reference gets no row of its own; another
  // one does.
  ChatMessage shown = message(Role::context, "C1", "");
  shown.contextCard = cut.sourceContext;
  ChatMessage other = message(Role::context, "C0", "");
  other.contextCard = ChatMessage::ContextCard{ChatMessage::ContextCard::Source::externalApp,
                                               "Draft.txt", "TextEdit", std::nullopt};
  state_->messages.set({other, message(Role::assistant, "A0", "Noted"), shown, user});
  AssistantConversationContext context;
  context.state = state_;
  context.view = view_;
  context.imageRoot = home_.file("images");
  auto view = std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>(
      [context](ui::ViewContext&) { return conversationArea(context).frame(480, 600); }));
  ui::ViewTester tester(*view, env_);
  tester.settle();
  EXPECT_TRUE(tester.exists(NodeQuery::text("Draft.txt")));
  EXPECT_FALSE(tester.exists(NodeQuery::id("C1")));
  EXPECT_TRUE(tester.exists(NodeQuery::text("Budget.pdf")));
  EXPECT_TRUE(tester.exists(NodeQuery::text("PDF")));
  EXPECT_EQ(tester.frame(NodeQuery::id("uploadedImage")).size, (ui::Size{300, 100}));
  EXPECT_TRUE(tester.exists(NodeQuery::label("Note context was truncated")));

  // The copy button shows and takes clicks only while the row is hovered.
  auto& pasteboard = platform::Pasteboard::general();
  pasteboard.clearContents();
  tester.clickAt(tester.frame(NodeQuery::id("message.copy.U1")).center());
  EXPECT_FALSE(pasteboard.string(platform::Pasteboard::kString).has_value());
  EXPECT_EQ(tester.require(NodeQuery::id("message.copy.U1")).opacity, 0);
  tester.hover(NodeQuery::id("bubble.U1"));
  EXPECT_EQ(tester.require(NodeQuery::id("message.copy.U1")).opacity, 1);
  tester.tap(NodeQuery::id("message.copy.U1"));
  EXPECT_EQ(pasteboard.string(platform::Pasteboard::kString), "Check these");
  // Leaving the row keeps the button while "Copied" shows, then hides it.
  tester.hoverAt({1, 1});
  EXPECT_EQ(tester.require(NodeQuery::id("message.copy.U1")).opacity, 1);
  tester.advance(std::chrono::milliseconds(1200));
  EXPECT_EQ(tester.require(NodeQuery::id("message.copy.U1")).opacity, 0);
}

TEST(ConversationNavigatorInsetTest, GrowsWithTheWidthUpToItsCap) {
  EXPECT_EQ(conversationNavigatorTrailingInset(400), 2);
  EXPECT_EQ(conversationNavigatorTrailingInset(1200), 12);  // room 78, cap 12
  EXPECT_EQ(conversationNavigatorTrailingInset(730),
            2);  // room (730 - 682) / 2 - 22 below the cap 7
}

}  // namespace
}  // namespace ondrel
