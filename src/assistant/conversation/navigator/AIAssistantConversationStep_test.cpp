#include "assistant/conversation/navigator/AIAssistantConversationStep.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

using Role = ChatMessage::Role;

ChatMessage stepMessage(Role role, std::string id, std::string text = {}) {
  ChatMessage m;
  m.role = role;
  m.id = std::move(id);
  m.text = std::move(text);
  return m;
}

TEST(AIAssistantConversationStepTest, StepsSkipContextAndTheRailNeedsTwoUserMessages) {
  std::vector<ChatMessage> messages{stepMessage(Role::context, "C"), stepMessage(Role::user, "U1"),
                                    stepMessage(Role::assistant, "A1")};
  auto steps = conversationSteps(messages);
  EXPECT_EQ(steps.steps, (std::vector<AIAssistantConversationStep>{{"U1", Role::user, 0},
                                                                   {"A1", Role::assistant, 1}}));
  EXPECT_FALSE(steps.showsNavigator);
  messages.push_back(stepMessage(Role::user, "U2"));
  EXPECT_TRUE(conversationSteps(messages).showsNavigator);
}

// Checked against the steps made anew: every change of the messages that changes a step is seen.
TEST(AIAssistantConversationStepTest, TheStepsKeptAreKnownForTheMessagesThatMakeThem) {
  const std::vector<ChatMessage> base{stepMessage(Role::context, "C"),
                                      stepMessage(Role::user, "U1"),
                                      stepMessage(Role::assistant, "A1", "Hello")};
  const auto steps = conversationSteps(base).steps;
  struct Case {
    const char* name;
    std::vector<ChatMessage> messages;
    bool same;
  };
  auto with = [&](auto change) {
    auto messages = base;
    change(messages);
    return messages;
  };
  const Case cases[] = {
      {"unchanged", base, true},
      {"an answer's text grew", with([](auto& m) { m[2].text += ", world"; }), true},
      {"a context message added",
       with([](auto& m) { m.push_back(stepMessage(Role::context, "C2")); }), true},
      {"a message added", with([](auto& m) { m.push_back(stepMessage(Role::user, "U2")); }), false},
      {"one removed", with([](auto& m) { m.pop_back(); }), false},
      {"an id changed", with([](auto& m) { m[2].id = "A2"; }), false},
      {"a role changed", with([](auto& m) { m[2].role = Role::user; }), false},
      {"a context message became a step", with([](auto& m) { m[0].role = Role::user; }), false},
      {"none left", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hasConversationSteps(c.messages, steps), c.same);
    EXPECT_EQ(hasConversationSteps(c.messages, steps),
              conversationSteps(c.messages).steps == steps);
  }
}

TEST(AIAssistantConversationStepTest, PreviewTextsFallBackInOrder) {
  EXPECT_EQ(conversationStepPreviewText(stepMessage(Role::user, "U", " \n word \n"), false),
            "word");
  std::string long300(300, 'a');
  EXPECT_EQ(conversationStepPreviewText(stepMessage(Role::user, "U", "  " + long300), false),
            std::string(240, 'a'));
  ChatMessage files = stepMessage(Role::user, "U", "  ");
  files.attachments = {{.filename = "a.pdf"}, {.filename = "b.txt"}};
  EXPECT_EQ(conversationStepPreviewText(files, false), "a.pdf, b.txt");
  EXPECT_EQ(conversationStepPreviewText(stepMessage(Role::assistant, "A"), true), "Thinking...");
  EXPECT_EQ(conversationStepPreviewText(stepMessage(Role::assistant, "A"), false),
            "Assistant response");
  EXPECT_EQ(conversationStepPreviewText(stepMessage(Role::user, "U"), false), "Attachment");
  std::vector<ChatMessage> messages{stepMessage(Role::user, "U"),
                                    stepMessage(Role::assistant, "A")};
  EXPECT_EQ(conversationStepPreviewText({"A", Role::assistant, 1}, messages, true), "Thinking...");
  EXPECT_EQ(conversationStepPreviewText({"gone", Role::user, 0}, messages, true),
            "Assistant response");
}

TEST(AIAssistantConversationStepTest, TheLowestVisibleStepIsActive) {
  std::vector<ChatMessage> messages{stepMessage(Role::context, "C0"), stepMessage(Role::user, "U1"),
                                    stepMessage(Role::assistant, "A1"),
                                    stepMessage(Role::context, "C1"),
                                    stepMessage(Role::user, "U2")};
  EXPECT_EQ(visibleActiveConversationStepID(messages, {"U1", "A1"}), "A1");
  EXPECT_EQ(visibleActiveConversationStepID(messages, {}), "U2");
  EXPECT_EQ(visibleActiveConversationStepID(messages, {"C0"}), "U1");
  EXPECT_EQ(visibleActiveConversationStepID(messages, {"C1"}), "A1");
  EXPECT_EQ(visibleActiveConversationStepID({stepMessage(Role::context, "C")}, {"C"}),
            std::nullopt);
}

}  // namespace
}  // namespace ondrel
