#include "assistant/conversation/navigator/AIAssistantConversationStep.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

using Role = ChatMessage::Role;

ChatMessage message(Role role, std::string id, std::string text = {}) {
  ChatMessage m;
  m.role = role;
  m.id = std::move(id);
  m.text = std::move(text);
  return m;
}

TEST(AIAssistantConversationStepTest, StepsSkipContextAndTheRailNeedsTwoUserMessages) {
  std::vector<ChatMessage> messages{message(Role::context, "C"), message(Role::user, "U1"),
                                    message(Role::assistant, "A1")};
  auto steps = conversationSteps(messages);
  EXPECT_EQ(steps.steps, (std::vector<AIAssistantConversationStep>{{"U1", Role::user, 0},
                                                                   {"A1", Role::assistant, 1}}));
  EXPECT_FALSE(steps.showsNavigator);
  messages.push_back(message(Role::user, "U2"));
  EXPECT_TRUE(conversationSteps(messages).showsNavigator);
}

TEST(AIAssistantConversationStepTest, PreviewTextsFallBackInOrder) {
  EXPECT_EQ(conversationStepPreviewText(message(Role::user, "U", " \n word \n"), false), "word");
  std::string long300(300, 'a');
  EXPECT_EQ(conversationStepPreviewText(message(Role::user, "U", "  " + long300), false),
            std::string(240, 'a'));
  ChatMessage files = message(Role::user, "U", "  ");
  files.attachments = {{.filename = "a.pdf"}, {.filename = "b.txt"}};
  EXPECT_EQ(conversationStepPreviewText(files, false), "a.pdf, b.txt");
  EXPECT_EQ(conversationStepPreviewText(message(Role::assistant, "A"), true), "Thinking...");
  EXPECT_EQ(conversationStepPreviewText(message(Role::assistant, "A"), false),
            "Assistant response");
  EXPECT_EQ(conversationStepPreviewText(message(Role::user, "U"), false), "Attachment");
  std::vector<ChatMessage> messages{message(Role::user, "U"), message(Role::assistant, "A")};
  EXPECT_EQ(conversationStepPreviewText({"A", Role::assistant, 1}, messages, true), "Thinking...");
  EXPECT_EQ(conversationStepPreviewText({"gone", Role::user, 0}, messages, true),
            "Assistant response");
}

TEST(AIAssistantConversationStepTest, TheLowestVisibleStepIsActive) {
  std::vector<ChatMessage> messages{message(Role::context, "C0"), message(Role::user, "U1"),
                                    message(Role::assistant, "A1"), message(Role::context, "C1"),
                                    message(Role::user, "U2")};
  EXPECT_EQ(visibleActiveConversationStepID(messages, {"U1", "A1"}), "A1");
  EXPECT_EQ(visibleActiveConversationStepID(messages, {}), "U2");
  EXPECT_EQ(visibleActiveConversationStepID(messages, {"C0"}), "U1");
  EXPECT_EQ(visibleActiveConversationStepID(messages, {"C1"}), "A1");
  EXPECT_EQ(visibleActiveConversationStepID({message(Role::context, "C")}, {"C"}), std::nullopt);
}

}  // namespace
}  // namespace ondrel
