#include "assistant/conversation/navigator/AIAssistantConversationStep.h"

#include <gtest/gtest.h>

#include "assistant/conversation/navigator/AIAssistantConversationStepList.h"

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
  EXPECT_EQ(steps.steps, AIAssistantConversationStepList(std::vector<AIAssistantConversationStep>{
                             {"U1", Role::user, 0}, {"A1", Role::assistant, 1}}));
  EXPECT_FALSE(steps.showsNavigator);
  messages.push_back(stepMessage(Role::user, "U2"));
  EXPECT_TRUE(conversationSteps(messages).showsNavigator);
}

// Checked against the steps made anew: every change of the messages that changes a step is seen,
// the steps kept are shared while the messages make them, and a step added after them is appended
// to them in place.
TEST(AIAssistantConversationStepTest, TheStepsKeptAreKnownForTheMessagesThatMakeThem) {
  const ChatMessageList base{stepMessage(Role::context, "C"), stepMessage(Role::user, "U1"),
                             stepMessage(Role::assistant, "A1", "Hello")};
  enum Shared { same, appended, own };
  struct Case {
    const char* name;
    ChatMessageList messages;
    Shared shared;
  };
  // Changed as the chat changes them: what stays keeps its revision.
  auto with = [&](auto change) {
    auto messages = base;
    change(messages);
    return messages;
  };
  auto modified = [](std::size_t index, auto change) {
    return [index, change](ChatMessageList& m) {
      m.modify(index, [&](ChatMessage& message) { change(message); });
    };
  };
  const Case cases[] = {
      {"unchanged", base, same},
      {"an answer's text grew", with(modified(2, [](auto& m) { m.text += ", world"; })), same},
      {"a context message added",
       with([](auto& m) { m.push_back(stepMessage(Role::context, "C2")); }), same},
      {"a message added", with([](auto& m) { m.push_back(stepMessage(Role::user, "U2")); }),
       appended},
      {"two added", with([](auto& m) {
         m.push_back(stepMessage(Role::user, "U2"));
         m.push_back(stepMessage(Role::assistant, "A2"));
       }),
       appended},
      {"one removed", with([](auto& m) { m.pop_back(); }), own},
      {"an id changed", with(modified(2, [](auto& m) { m.id = "A2"; })), own},
      {"a role changed", with(modified(2, [](auto& m) { m.role = Role::user; })), own},
      {"a context message became a step", with(modified(0, [](auto& m) { m.role = Role::user; })),
       own},
      {"one inserted before the last",
       with([](auto& m) { m.insert(m.begin() + 2, stepMessage(Role::user, "U0")); }), own},
      {"the last replaced and one added", with([](auto& m) {
         m.replace(2, stepMessage(Role::assistant, "A9"));
         m.push_back(stepMessage(Role::user, "U2"));
       }),
       own},
      {"none left", {}, own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kept = conversationSteps(base).steps;
    const auto fresh = conversationSteps(c.messages);
    // Found by the identifiers alone, and with the revisions of the messages kept from.
    for (const auto& made : {conversationSteps(c.messages, kept),
                             conversationSteps(c.messages, kept, base.revisions())}) {
      EXPECT_EQ(made.steps, fresh.steps);
      EXPECT_EQ(made.showsNavigator, fresh.showsNavigator);
      EXPECT_EQ(made.steps.isSameList(kept), c.shared == same);
      // Appended in place: the steps kept are still theirs, and a copy of them the same list.
      EXPECT_EQ(!made.steps.empty() && &made.steps[0] == &kept[0], c.shared != own);
    }
    EXPECT_EQ(kept, conversationSteps(base).steps);
  }
}

// A list never sees steps appended to another list: the one appended to after another one has
// makes a list of its own, and the first keeps its own steps.
TEST(AIAssistantConversationStepTest, ListsAppendedToApartKeepTheirOwnSteps) {
  using Step = AIAssistantConversationStep;
  const AIAssistantConversationStepList base(std::vector<Step>{{"U1", Role::user, 0}});
  const auto first = base.appending({"A1", Role::assistant, 1});
  const auto second = base.appending({"A2", Role::assistant, 1});
  const auto third = first.appending({"U2", Role::user, 2});
  EXPECT_EQ(base, AIAssistantConversationStepList(std::vector<Step>{{"U1", Role::user, 0}}));
  EXPECT_EQ(first, AIAssistantConversationStepList(
                       std::vector<Step>{{"U1", Role::user, 0}, {"A1", Role::assistant, 1}}));
  EXPECT_EQ(second, AIAssistantConversationStepList(
                        std::vector<Step>{{"U1", Role::user, 0}, {"A2", Role::assistant, 1}}));
  EXPECT_EQ(third.size(), 3u);
  EXPECT_EQ(third[1].id, "A1");
  EXPECT_EQ(third.back().id, "U2");
  // Only the latest list of a store adds in place.
  EXPECT_EQ(&first[0], &base[0]);
  EXPECT_EQ(&third[0], &base[0]);
  EXPECT_NE(&second[0], &base[0]);
  // The same step appended twice to one list is the same list.
  EXPECT_TRUE(base.appending({"A1", Role::assistant, 1}).isSameList(first));
  EXPECT_TRUE(AIAssistantConversationStepList().appending({"U1", Role::user, 0}) == base);
  EXPECT_FALSE(first == second);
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
