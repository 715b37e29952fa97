/*
 * Checks how a session derives its display title from its messages: which line is taken, how it is
 * trimmed, and where a long one is cut. Each case runs on a fresh session.
 */
#include "chat/ChatSession.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

std::string repeated(std::string_view piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

TEST(ChatSessionTest, DisplayTitleIsTheFirstUserLineCutAtFortyEightCharacters) {
  const std::string accented = "e\xcc\x81";  // one character of two code points
  struct Case {
    std::string firstUserText;
    std::string title;
  };
  // Lengths count visible characters: 40 accented letters are 80 code points yet stay whole. In
  // the last case 47 plain and 2 accented letters make 49, so the cut falls after the first
  // accented one.
  const std::vector<Case> cases = {
      {"  \n  Plan the trip \nand the rest", "Plan the trip"},
      {repeated("a", 48), repeated("a", 48)},
      {repeated("a", 60), repeated("a", 48) + "\u2026"},
      {repeated(accented, 40), repeated(accented, 40)},
      {repeated(accented, 49), repeated(accented, 48) + "\u2026"},
      {repeated("a", 47) + repeated(accented, 2), repeated("a", 47) + accented + "\u2026"},
  };
  for (const auto& c : cases) {
    // The assistant's message comes first, so a title taken from simply the first message would
    // fail.
    ChatSession session;
    ChatMessage reply;
    reply.role = ChatMessage::Role::assistant;
    reply.text = "An answer first";
    ChatMessage question;
    question.role = ChatMessage::Role::user;
    question.text = c.firstUserText;
    session.messages.push_back(reply);
    session.messages.push_back(question);
    EXPECT_EQ(session.displayTitle(), c.title) << c.firstUserText;
  }
}

}  // namespace
}  // namespace ondrel
