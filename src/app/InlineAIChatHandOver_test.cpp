// What the coordinator hands the chat panel for "continue in chat": the source as the panel names
// it, and the inline run's own model input as the exchange's turn input (none for a skill whose
// note does not parse).
#include <gtest/gtest.h>

#include "app/AppController.h"
#include "inline/InlineAISkill.h"

namespace ondrel {
namespace {

using Conversation = AIAssistantPanelController::InlineConversation;
using Kind = ChatTurnInput::ReferenceBlock::Kind;

InlineAIRequest request(std::string selected, AISourceContext source, Skill skill) {
  auto document = SkillDocumentParser::parse(skill);
  return {std::move(selected), std::move(source), std::nullopt, std::move(skill),
          std::move(document)};
}

std::optional<std::string> selectionReference(const Conversation& conversation) {
  if (!conversation.turnInput) return std::nullopt;
  for (const auto& block : conversation.turnInput->referenceContext) {
    if (block.kind == Kind::selection) return block.content;
  }
  return std::nullopt;
}

TEST(InlineAIChatHandOverRecordTest, TheExchangeKeepsItsSourceAndTheInlineRunsInput) {
  const platform::Rect anchor{10, 20, 30, 4};
  const Skill polish{"skill-polish", "Polish", "---\npresentation: edit\n---\nPolish the wording.",
                     std::nullopt};
  auto fromNote = AppController::inlineConversation(
      request("Hello brave world", AISourceContext::note(std::string("Plans")), polish),
      "Hello bold world", anchor);
  ASSERT_TRUE(std::holds_alternative<Conversation::Note>(fromNote.source));
  EXPECT_EQ(std::get<Conversation::Note>(fromNote.source).title, "Plans");
  EXPECT_EQ(fromNote.skill, polish);
  EXPECT_EQ(fromNote.answer, "Hello bold world");
  EXPECT_EQ(fromNote.anchorRect, anchor);
  EXPECT_EQ(selectionReference(fromNote), "Hello brave world");
  ASSERT_TRUE(fromNote.turnInput);
  EXPECT_FALSE(fromNote.turnInput->taskInstructions.empty());
  EXPECT_EQ(fromNote.turnInput->noteMentions, std::nullopt);

  auto typed = AppController::inlineConversation(
      request("brave", AISourceContext::externalApp("TextEdit", "com.apple.TextEdit"),
              customPromptSkill("Shorter")),
      "bold", anchor);
  ASSERT_TRUE(std::holds_alternative<Conversation::OtherApplication>(typed.source));
  const auto& application = std::get<Conversation::OtherApplication>(typed.source);
  EXPECT_EQ(application.name, "TextEdit");
  EXPECT_EQ(application.bundleID, "com.apple.TextEdit");
  EXPECT_EQ(selectionReference(typed), "brave");
  bool instructed = false;
  for (const auto& block : typed.turnInput->taskInstructions)
    instructed |= block.content.find("Shorter") != std::string::npos;
  EXPECT_TRUE(instructed);

  // A skill note whose front matter never ends cannot be read: the exchange goes over without it.
  const Skill broken{"skill-broken", "Broken", "---\npresentation: edit\nPolish it.", std::nullopt};
  auto unread = AppController::inlineConversation(
      request("brave", AISourceContext::note(std::nullopt), broken), "bold", anchor);
  EXPECT_EQ(unread.turnInput, std::nullopt);
  EXPECT_EQ(unread.answer, "bold");
}

}  // namespace
}  // namespace ondrel
