/*
 * Pins the prompt, the attachment note, the empty-answer texts and the input for a stored message,
 * mostly by exact strings. A change of wording therefore has to be made here as well. The
 * empty-answer cases compare with the English sentences, so they need localization to yield
 * English. Turn times are fixed instants, which keeps the results independent of the day the tests
 * run.
 */
#include "assistant/turn/AssistantSystemPrompt.h"

#include <gtest/gtest.h>

#include "ai/core/tools/AIToolCallUpdate.h"
#include "ai/core/transport/AIPerformanceTrace.h"

namespace ondrel {
namespace {

using ToolKind = ChatMessage::ToolCall::Kind;

TEST(AssistantSystemPromptTest, RulesThenTheDateParagraphWithoutATrailingLineFeed) {
  platform::WallTime date{std::chrono::seconds(1767268800)};  // 2026-01-01 12:00 UTC
  std::string prompt = assistantSystemPrompt(date, "en_US");
  // Made with the same formatter the prompt uses, so the test fixes where the date stands and not
  // how it is written.
  std::string date_text = formatPromptDate(date, "en_US");
  EXPECT_TRUE(prompt.starts_with(
      "You are Ondrel's read-only AI agent for Apple Notes.\n"
      "You are embedded beside the user's current Apple Notes editor.\n\nOperating rules:\n"
      "- You can observe and reason about the provided note context, but you cannot edit Apple "
      "Notes.\n"));
  EXPECT_NE(prompt.find("cancels an earlier one.\nToday's date is " + date_text +
                        ". Treat this as ground truth for \"now\" \u2014 do not assume"),
            std::string::npos);
  EXPECT_TRUE(prompt.ends_with("use available web search for those facts."));
  // Four line feeds come from the two opening lines, the blank line and the "Operating rules:"
  // heading, and five from the rules. The date paragraph must add none.
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 9);
}

// The cases cover nothing attached, a single note image, several images with several uploads, and
// a single upload. {3, 2} is the one that has both sentences and so checks the line feed between
// them.
TEST(AssistantSystemPromptTest, AttachmentsSectionNamesNoteImagesAndUploads) {
  struct Case {
    std::int64_t images, uploads;
    std::string expected;
  } cases[] = {
      {0, 0, ""},
      {1, 0,
       "\n## Attachments\n1 attachment are attached to this turn as separate inputs.\nThe first "
       "attachment is the image from the current note; the `[Image 1]` placeholder in the note "
       "text marks where it belongs.\n"},
      {3, 2,
       "\n## Attachments\n5 attachments are attached to this turn as separate inputs.\nThe first 3 "
       "attachments are images from the current note in document order; `[Image N]` placeholders "
       "in the note text mark where each one belongs.\n2 user-uploaded attachments are also "
       "attached to this turn.\n"},
      {0, 1,
       "\n## Attachments\n1 attachment are attached to this turn as separate inputs.\n1 "
       "user-uploaded attachment is also attached to this turn.\n"},
  };
  // A failure prints the two counts side by side, for example 32 for {3, 2}.
  for (const Case& c : cases)
    EXPECT_EQ(attachmentsPromptSection(c.images, c.uploads), c.expected) << c.images << c.uploads;
}

// The choice of message looks at the kind alone; the other fields are filler.
ChatMessage::ToolCall call(ToolKind kind) {
  return {"c", kind, ChatMessage::ToolCall::Status::completed, {}, {}, {}, {}, {}};
}

TEST(AssistantSystemPromptTest, EmptyAnswerMessageFollowsWhatTheTurnDid) {
  ChatMessage empty{ChatMessage::Role::assistant, ""};
  ChatMessage withNoteCount = empty;
  // The web search stands first on purpose of the check: a note call anywhere in the list must
  // decide the text.
  withNoteCount.toolCalls = {call(ToolKind::webSearch), call(ToolKind::noteCount)};
  ChatMessage withSource = empty;
  // No tool call is set, so the source alone has to lead to the web research text.
  withSource.webSearchSources = {{"Page", "https://example.com", {}, {}}};
  ChatMessage withImage = empty;
  // Text stays empty here; the image by itself must count as an answer.
  withImage.imageAttachments = {{"png", "S/messages/M/generated-1.png", 4}};
  ChatMessage answered{ChatMessage::Role::assistant, "Done."};

  EXPECT_EQ(AIAssistantEmptyResponseError::message(nullptr), std::nullopt);
  EXPECT_EQ(AIAssistantEmptyResponseError::message(&answered), std::nullopt);
  EXPECT_EQ(AIAssistantEmptyResponseError::message(&withImage), std::nullopt);
  EXPECT_EQ(AIAssistantEmptyResponseError::message(&empty),
            "The provider didn\u2019t return an answer.");
  EXPECT_EQ(AIAssistantEmptyResponseError::message(&withNoteCount),
            "The note search completed, but the provider didn\u2019t return an answer.");
  EXPECT_EQ(AIAssistantEmptyResponseError::message(&withSource),
            "The web research completed, but the provider didn\u2019t return an answer.");
}

TEST(AssistantSystemPromptTest, StoredUserMessageWithoutTurnInputIsSentAsItsText) {
  platform::WallTime date{std::chrono::seconds(1767268800)};
  ChatMessage legacy{ChatMessage::Role::user, "Summarise this"};
  // The blank instructions also check that whitespace ends up as no user preferences at all.
  AIModelInput input = modelInputForStoredUserMessage(legacy, " \n ", date, "en_US");
  EXPECT_EQ(input.request, "Summarise this");
  EXPECT_TRUE(input.referenceContext.empty());
  EXPECT_EQ(input.userPreferences, std::nullopt);
  EXPECT_EQ(input.defaultPreferences, std::string(kAssistantDefaultPreferences));

  // The shown text and the stored request differ, so the test can tell which of them is sent.
  ChatMessage structured{ChatMessage::Role::user, "shown text"};
  structured.turnInput = ChatTurnInput{{{"Skill", "Be brief"}},
                                       {{ChatTurnInput::ReferenceBlock::Kind::note, "N", "body"}},
                                       "the request"};
  input = modelInputForStoredUserMessage(structured, "  Use metric units ", date, "en_US");
  EXPECT_EQ(input.request, "the request");
  EXPECT_EQ(input.taskInstructions, structured.turnInput->taskInstructions);
  EXPECT_EQ(input.referenceContext, structured.turnInput->referenceContext);
  EXPECT_EQ(input.userPreferences, "Use metric units");
}

}  // namespace
}  // namespace ondrel
