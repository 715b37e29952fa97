/*
 * Drives the chat-history panel inside a real panel window and checks what its user would see and
 * cause. The fixture hosts the view over a shared state object, and the two owner callbacks only
 * append session ids to vectors, so opening and deleting can be observed without an owner. Input
 * goes through the platform search field or the view tester, and results are read back from the
 * node tree, the state and those vectors. Changes reach the node tree when the tester settles, so
 * each test settles between acting and looking.
 */
#include "chat/AIChatHistoryPanelView.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/WindowServer.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace std::chrono;
using ui::NodeQuery;

// The title goes into generatedTitle, the text that the rows show and the queries here match.
ChatSession session(std::string id, std::string title, platform::WallTime at) {
  ChatSession s;
  s.id = std::move(id);
  s.createdAt = at;
  s.generatedTitle = std::move(title);
  return s;
}

class AIChatHistoryPanelViewTest : public ::testing::Test {
 protected:
  // Declaration order matters from here on: members are built top to bottom and destroyed in
  // reverse. The host needs state_, its callbacks write to the two vectors, and the tester is
  // built from both the host and env_.
  platform::TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  std::shared_ptr<AIChatHistoryPanelState> state_ =
      std::make_shared<AIChatHistoryPanelState>(ChatCalendar::withTimeZone("UTC"));
  std::vector<std::string> selected_, deleted_;
  std::shared_ptr<ui::HostingView> host_ =
      std::make_shared<ui::HostingView>(std::make_shared<AIChatHistoryPanelView>(
          state_, [this](const ChatSession& s) { selected_.push_back(s.id); },
          [this](const ChatSession& s) { deleted_.push_back(s.id); }));
  std::shared_ptr<platform::Panel> panel_;
  ui::ViewTester tester_{*host_, env_};

  // The panel is made key so that the search field can become its first responder, which the focus
  // checks compare against.
  void SetUp() override {
    panel_ = std::make_shared<platform::Panel>(platform::Rect{100, 100, 360, 500},
                                               platform::StyleMask::kTitled);
    panel_->setContentView(host_);
    panel_->setContentSize(host_->fittingSize());
    panel_->makeKeyAndOrderFront();
    tester_.settle();
  }
  // All three share one timestamp, and the tests rely on the rows standing in the order A, B, C.
  // The titles also serve the search: one accented, one unrelated, one with the same word twice.
  std::vector<ChatSession> three() {
    platform::WallTime now = env_.clock().wallNow();
    return {session("A", "Trip to Zürich", now), session("B", "Budget", now),
            session("C", "Zurich zurich", now)};
  }
  // Looked up afresh on each call, so no test holds a reference to a field that a rebuild has
  // replaced. The cast relies on the "search" node being backed by a text view.
  ui::TextView& field() {
    return static_cast<ui::TextView&>(
        *tester_.require(NodeQuery::id("search")).lifecycleExtras().platformView);
  }
  // Hands the key straight to the field instead of routing it through the window, so focus has to
  // be checked separately.
  void press(std::uint16_t key) {
    field().keyDown(platform::Event::keyDown(key, 0, std::nullopt));
    tester_.settle();
  }
};

TEST_F(AIChatHistoryPanelViewTest, EmptyStatesDependOnSavedAndListedSessions) {
  state_->load({}, std::nullopt);
  // Even with a query set, having no saved chats at all must win over the message for a search
  // without matches.
  state_->query.set("x");
  tester_.settle();
  EXPECT_TRUE(tester_.exists(NodeQuery::text("No previous chats yet")));
  EXPECT_FALSE(tester_.exists(NodeQuery::id("list")));
  state_->load(three(), std::nullopt);
  tester_.settle();
  // Typing into the field instead of setting the query covers the path from the platform control
  // back to the state.
  field().insertText("nothing like it");
  tester_.settle();
  EXPECT_TRUE(tester_.exists(NodeQuery::text("No matching chats")));
  EXPECT_TRUE(tester_.exists(NodeQuery::text("Try a different title or message.")));
}

TEST_F(AIChatHistoryPanelViewTest, TitleEmphasisBoldsOnlyTheFirstOccurrenceIgnoringAccents) {
  struct Case {
    std::string title, query;
    std::vector<std::string> runs;  // the bold run in brackets
  };
  // The second case shows both rules at once: " ZURICH " is trimmed and matches the first word
  // without regard to case, while the second "zurich" stays plain along with its leading space.
  const std::vector<Case> cases{
      {"Trip to Zürich", "zurich", {"Trip to ", "[Zürich]"}},
      {"Zurich zurich", " ZURICH ", {"[Zurich]", " zurich"}},
      {"Budget", "   ", {"Budget"}},
      {"Budget", "plan", {"Budget"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> runs;
    for (const auto& run : AIChatHistoryPanelView::emphasizedTitle(c.title, c.query))
      runs.push_back(run.weight == ui::FontWeight::bold ? "[" + run.text + "]" : run.text);
    EXPECT_EQ(runs, c.runs) << c.title << " / " << c.query;
  }
}

TEST_F(AIChatHistoryPanelViewTest, ArrowsMoveReturnOpensTheSelectionAndTheFieldKeepsFocus) {
  state_->load(three(), std::nullopt);
  tester_.settle();
  EXPECT_EQ(panel_->firstResponder().get(), &field());
  // Loading without an open session selects A, the first row, so moving up from it has to wrap.
  press(platform::KeyCode::kUpArrow);  // wraps to the last row
  EXPECT_EQ(state_->selectedSessionID.peek(), "C");
  press(platform::KeyCode::kDownArrow);
  EXPECT_EQ(state_->selectedSessionID.peek(), "A");
  press(platform::KeyCode::kReturn);
  EXPECT_EQ(selected_, std::vector<std::string>{"A"});
  EXPECT_EQ(field().string(), "");  // Return inserts nothing
  // A click must reach the same callback as Return and leave the keyboard focus in the search
  // field, so that typing can go on.
  tester_.tap(NodeQuery::id("row:C"));
  EXPECT_EQ(selected_, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(panel_->firstResponder().get(), &field());
}

TEST_F(AIChatHistoryPanelViewTest, HoverSelectsOnlyAfterThePointerMovesThreePoints) {
  state_->load(three(), std::nullopt);
  tester_.settle();
  auto rowB = tester_.frame(NodeQuery::id("row:B"));
  // The list was loaded with the pointer here; moving it by less than 3 points is ignored.
  platform::WindowServer::shared().setMouseLocation(host_->convertToScreen(rowB.center()));
  press(platform::KeyCode::kDownArrow);  // records the pointer, selects B by keyboard
  press(platform::KeyCode::kUpArrow);
  EXPECT_EQ(state_->selectedSessionID.peek(), "A");
  // The pointer was recorded at the row's centre, so this is a move of 2 points and A stays
  // selected.
  tester_.hover(NodeQuery::id("row:B"), ui::Point{rowB.width() / 2 + 2, rowB.height() / 2});
  EXPECT_EQ(state_->selectedSessionID.peek(), "A");
  // A pending scroll target is planted so that the next hover can be seen to clear it: selecting
  // by pointer must not make the list scroll.
  state_->scrollTargetSessionID.set(std::string("A"));
  tester_.settle();
  // Now 6 points from the recorded centre, past the threshold, so B is selected.
  tester_.hover(NodeQuery::id("row:B"), ui::Point{rowB.width() / 2 + 6, rowB.height() / 2});
  EXPECT_EQ(state_->selectedSessionID.peek(), "B");
  EXPECT_EQ(state_->scrollTargetSessionID.peek(), std::nullopt);
}

TEST_F(AIChatHistoryPanelViewTest, CheckmarkMarksTheOpenSessionAndDeleteAsksTheOwner) {
  state_->load(three(), std::string("B"));
  tester_.settle();
  EXPECT_EQ(tester_.require(NodeQuery::id("row:B")).accessibilityExtras().axValue, "Current chat");
  EXPECT_EQ(tester_.require(NodeQuery::id("row:A")).accessibilityExtras().axValue, "");
  // Exactly one mark in the whole tree, so no other row carries it.
  EXPECT_EQ(tester_.findAll(NodeQuery::label("Current chat")).size(), 1u);
  ASSERT_TRUE(tester_.openContextMenu(NodeQuery::id("row:A")));
  tester_.tap(NodeQuery::label("Delete"));
  EXPECT_EQ(deleted_, std::vector<std::string>{"A"});
  EXPECT_TRUE(tester_.exists(NodeQuery::id("row:A")));  // until the owner's deletion arrives
  field().insertText("budget");
  tester_.settle();
  // The state's sessions are the filtered ones: "budget" matches "Budget" and leaves B alone.
  EXPECT_EQ(state_->sessions.peek().size(), 1u);
  EXPECT_FALSE(tester_.exists(NodeQuery::id("row:A")));
}

TEST_F(AIChatHistoryPanelViewTest, SelectedRowAndDividerFollowTheColorScheme) {
  state_->load(three(), std::nullopt);
  tester_.settle();
  // A is the selected row after loading, so it has a background and B has none.
  ASSERT_FALSE(tester_.require(NodeQuery::id("row:A")).backgrounds.empty());
  EXPECT_TRUE(tester_.require(NodeQuery::id("row:B")).backgrounds.empty());
  EXPECT_EQ(tester_.require(NodeQuery::id("divider")).opacity, 0.6);
  ui::EnvironmentValues dark;
  dark.colorScheme = ui::ColorScheme::dark;
  host_->setEnvironment(dark);
  tester_.settle();
  EXPECT_EQ(tester_.require(NodeQuery::id("divider")).opacity, 0.3);
}

}  // namespace
}  // namespace ondrel
