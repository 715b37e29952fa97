/*
 * Drives the history model through its public calls and checks the listed ids, the groups, the
 * selection and the scroll target. The fixture moves a test clock to noon and uses a UTC calendar,
 * so the hour offsets in the sample sessions fall on known days. Most tests load the same three
 * sessions, newest first, and then change the query, the selection or the saved list. Some set the
 * selection directly to create a starting point that the calls under test then have to handle.
 */
#include "chat/AIChatHistoryPanelState.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"

namespace ondrel {
namespace {

using namespace std::chrono;

ChatMessage message(ChatMessage::Role role, std::string text, platform::WallTime at) {
  ChatMessage m;
  // The text doubles as the id, so it has to be copied here before it is moved below.
  m.id = text;
  m.role = role;
  m.text = std::move(text);
  m.createdAt = at;
  return m;
}

class AIChatHistoryPanelStateTest : public ::testing::Test {
 protected:
  platform::TestEnvironment env_;  // wall clock 2026-01-01T00:00:00Z
  // Worked out from the start time plus 12 hours, before SetUp moves the clock by the same amount;
  // from then on it equals the clock's present time.
  platform::WallTime now_ = env_.clock().wallNow() + hours(12);
  AIChatHistoryPanelState state_{ChatCalendar::withTimeZone("UTC")};

  void SetUp() override { env_.advance(hours(12)); }

  ChatSession session(std::string id, std::string question, platform::WallTime at) {
    ChatSession s;
    s.id = std::move(id);
    s.createdAt = at;
    s.messages.push_back(message(ChatMessage::Role::user, std::move(question), at));
    return s;
  }
  std::vector<std::string> listedIDs() const {
    std::vector<std::string> ids;
    for (const auto& s : state_.sessions.peek()) ids.push_back(s.id);
    return ids;
  }
  // At noon on January 1, A and B (11:00) are from today, and C, 30 hours back, is from 06:00 on
  // December 31, which is yesterday.
  std::vector<ChatSession> three() {
    return {session("A", "Paris trip plans", now_), session("B", "Café menu", now_ - hours(1)),
            session("C", "Budget review", now_ - hours(30))};
  }
};

TEST_F(AIChatHistoryPanelStateTest, LoadListsEverySessionAndSelectsTheOpenOneElseTheNewest) {
  std::string token = state_.sessionID.peek();
  state_.load(three(), std::string("B"));
  EXPECT_EQ(listedIDs(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(state_.selectedSessionID.peek(), "B");
  EXPECT_EQ(state_.scrollTargetSessionID.peek(), "B");
  EXPECT_NE(state_.sessionID.peek(), token);
  // An open session that is not in the list falls back to the first row. This second load must
  // also replace the selection B left by the first.
  state_.load(three(), std::string("gone"));
  EXPECT_EQ(state_.selectedSessionID.peek(), "A");
  EXPECT_EQ(state_.scrollTargetSessionID.peek(), "A");
}

TEST_F(AIChatHistoryPanelStateTest, QueriesMatchOneRunCaseInsensitivelyWithSignificantDiacritics) {
  state_.load(three(), std::nullopt);
  struct Case {
    std::string query;
    std::vector<std::string> listed;
  };
  const std::vector<Case> cases{
      {"   ", {"A", "B", "C"}}, {"  PARIS ", {"A"}}, {"paris plans", {}},  // both words, but apart
      {"trip plans", {"A"}},    {"cafe", {}},        {"CAFÉ", {"B"}},
      {"Cafe\u0301", {"B"}},  // canonically equivalent
  };
  for (const auto& c : cases) {
    state_.updateQuery(c.query);
    EXPECT_EQ(listedIDs(), c.listed) << c.query;
    // Trimming happens only for the comparison, so the query keeps the blanks and capitals as
    // typed.
    EXPECT_EQ(state_.query.peek(), c.query);
  }
}

TEST_F(AIChatHistoryPanelStateTest, SearchTextCoversTurnInputButNotReasoningOrSources) {
  ChatSession s = session("S", "Question", now_);
  ChatTurnInput input;
  input.taskInstructions.push_back({"Summarize", "keep it brief"});
  input.referenceContext.push_back(
      {.title = std::string("Ledger"), .content = "quarterly figures"});
  // The request equals the message text, so the search text below must not contain it a second
  // time.
  input.request = "Question";
  s.messages.modify(0, [&](ChatMessage& m) { m.turnInput = input; });
  ChatMessage answer = message(ChatMessage::Role::assistant, "Answer", now_);
  answer.reasoningSummary = "hidden thoughts";
  answer.webSearchSources.push_back({.title = "Source page", .url = "https://example.com"});
  s.messages.push_back(answer);
  state_.load({s}, std::nullopt);
  // The words come from the reference content, the instruction content, the reference title in
  // another case, and the answer's text.
  for (std::string found : {"quarterly", "brief", "ledger", "answer"}) {
    state_.updateQuery(found);
    EXPECT_EQ(listedIDs().size(), 1u) << found;
  }
  for (std::string hidden : {"thoughts", "Source page"}) {
    state_.updateQuery(hidden);
    EXPECT_TRUE(listedIDs().empty()) << hidden;
  }
  // The first "Question" is the display title and the second the message text; the equal request
  // adds no third.
  EXPECT_EQ(AIChatHistoryPanelState::searchText(s),
            "Question\nQuestion\nSummarize\nkeep it brief\nLedger\nquarterly figures\nAnswer");
}

TEST_F(AIChatHistoryPanelStateTest, GroupsByLastActivityIntoTodayYesterdayEarlier) {
  ChatSession empty;
  empty.id = "E";
  empty.createdAt = now_ - hours(24);  // no messages: grouped by its own creation date
  auto sessions = three();
  // Appended after C although its activity is later (noon against 06:00 on the same day). The
  // group must show C before E, since grouping keeps the given order and does not sort.
  sessions.push_back(empty);
  sessions.push_back(session("D", "Old", now_ - hours(24 * 5)));
  state_.load(sessions, std::nullopt);
  const auto& groups = state_.groupedSessions.peek();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].title, "Today");
  EXPECT_EQ(groups[0].sessions.size(), 2u);
  EXPECT_EQ(groups[1].title, "Yesterday");
  EXPECT_EQ(groups[1].sessions[0].id, "C");
  EXPECT_EQ(groups[1].sessions[1].id, "E");
  EXPECT_EQ(groups[2].title, "Earlier");
  state_.updateQuery("untitled chat");  // found through its display title
  EXPECT_EQ(listedIDs(), std::vector<std::string>{"E"});

  // With a single old session the empty Today and Yesterday groups must be left out, so Earlier
  // comes first.
  state_.load({session("D", "Old", now_ - hours(24 * 5))}, std::nullopt);
  ASSERT_EQ(state_.groupedSessions.peek().size(), 1u);
  EXPECT_EQ(state_.groupedSessions.peek()[0].title, "Earlier");
  state_.load({}, std::nullopt);
  EXPECT_TRUE(state_.groupedSessions.peek().empty());
}

TEST_F(AIChatHistoryPanelStateTest, MoveSelectionWrapsAtBothEnds) {
  struct Case {
    std::optional<std::string> selected;
    int offset;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"C", 1, "A"},           {"A", -1, "C"},   {std::nullopt, 1, "B"},
      {std::nullopt, -1, "C"}, {"gone", 1, "B"},
  };
  // Each case loads afresh and then overwrites the selection. Without a selection, or with the
  // unknown id "gone", the move starts from the first row: 1 leads to B and -1 to C.
  for (const auto& c : cases) {
    state_.load(three(), std::nullopt);
    state_.selectedSessionID.set(c.selected);
    state_.moveSelection(c.offset);
    EXPECT_EQ(state_.selectedSessionID.peek(), c.expected);
    EXPECT_EQ(state_.scrollTargetSessionID.peek(), c.expected);
  }
  state_.load({session("A", "Only", now_)}, std::nullopt);
  // With one row the move wraps onto itself, because any remainder by 1 is 0.
  state_.moveSelection(-1);
  EXPECT_EQ(state_.selectedSessionID.peek(), "A");
  state_.load({}, std::nullopt);
  // A leftover selection in an empty list is cleared by a move, not kept.
  state_.selectedSessionID.set(std::string("X"));
  state_.moveSelection(1);
  EXPECT_EQ(state_.selectedSessionID.peek(), std::nullopt);
  EXPECT_EQ(state_.scrollTargetSessionID.peek(), std::nullopt);
}

TEST_F(AIChatHistoryPanelStateTest, DeletingTheSelectedSessionFallsBackWithoutScrolling) {
  state_.load(three(), std::string("A"));
  state_.selectedSessionID.set(std::string("C"));
  state_.scrollTargetSessionID.set(std::string("C"));
  auto sessions = three();
  // Index 1 is B, so the selected C and the open A both remain.
  sessions.erase(sessions.begin() + 1);  // another session goes: nothing moves
  state_.updateSessions(sessions);
  EXPECT_EQ(state_.selectedSessionID.peek(), "C");
  EXPECT_EQ(state_.scrollTargetSessionID.peek(), "C");
  // Now C is the last entry. A is selected because it is the open session, and the cleared scroll
  // target shows that the list is not asked to jump.
  sessions.pop_back();  // the selected one goes: the open session is selected
  state_.updateSessions(sessions);
  EXPECT_EQ(state_.selectedSessionID.peek(), "A");
  EXPECT_EQ(state_.scrollTargetSessionID.peek(), std::nullopt);
}

TEST_F(AIChatHistoryPanelStateTest, OpenSessionHiddenByTheQueryChangesOnlyTheActiveID) {
  state_.load(three(), std::nullopt);
  state_.updateQuery("budget");
  // The query "budget" lists only C, so opening A must leave the selection on C.
  state_.updateActiveSession(std::string("A"));
  EXPECT_EQ(state_.activeSessionID.peek(), "A");
  EXPECT_EQ(state_.selectedSessionID.peek(), "C");
  // C is listed, so this time the scroll target is set as well.
  state_.updateActiveSession(std::string("C"));
  EXPECT_EQ(state_.scrollTargetSessionID.peek(), "C");
}

TEST_F(AIChatHistoryPanelStateTest, RepeatingTheQueryResetsTheSelectionAndAnnouncesOnlyChanges) {
  state_.load(three(), std::nullopt);
  // Lists A and B, as "Budget review" contains no "a"; the move below therefore selects B.
  state_.updateQuery("a");
  state_.moveSelection(1);
  // Cleared so that the target A seen later can only come from the repeated query.
  state_.scrollTargetSessionID.set(std::nullopt);
  std::size_t queryAnnouncements = state_.query.announcementCount();
  std::size_t groupAnnouncements = state_.groupedSessions.announcementCount();
  // The same query again still filters and goes back to the default selection, from B to A. The
  // query itself announces nothing because its value is equal, while the groups announce once more
  // because their policy is to notify on every assignment.
  state_.updateQuery("a");
  EXPECT_EQ(state_.selectedSessionID.peek(), "A");
  EXPECT_EQ(state_.scrollTargetSessionID.peek(), "A");
  EXPECT_EQ(state_.query.announcementCount(), queryAnnouncements);
  EXPECT_EQ(state_.groupedSessions.announcementCount(), groupAnnouncements + 1);
}

}  // namespace
}  // namespace ondrel
