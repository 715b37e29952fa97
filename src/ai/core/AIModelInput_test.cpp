/*
 * Pins the exact text that AIModelInput renders and the rules for leaving parts out. Inputs mix
 * padded, blank and filled fields, so one comparison shows both trimming and omission. The same
 * kinds of field are rendered in two layouts, as user content and as a single prompt with
 * headings, and the order and separators of each are fixed here. The remaining tests cover history
 * filtering, the two content checks, appended instructions and character counts.
 */
#include "ai/core/AIModelInput.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

using Block = ChatTurnInput::ReferenceBlock;
using Skill = ChatTurnInput::InstructionBlock;

// The expectations join this with string literals using +, which a string_view does not offer.
const std::string kParagraph(kPrecedenceParagraph);

// An absent title or folder is a different case from a blank one, so both default to nullopt.
Block note(std::string content, std::optional<std::string> title = std::nullopt,
           std::optional<std::string> folder = std::nullopt) {
  Block block;
  block.kind = Block::Kind::note;
  block.title = std::move(title);
  block.content = std::move(content);
  block.noteFolderPath = std::move(folder);
  return block;
}

TEST(AIModelInputTest, InstructionsAreTheTrimmedAppTextThenThePrecedenceParagraph) {
  AIModelInput input;
  input.appInstructions = " \n ";
  // Blank app text leaves no empty first part: the paragraph stands alone, without a leading
  // "\n\n".
  EXPECT_EQ(input.renderedInstructions(), kParagraph);
  input.appInstructions = "  Be brief.\n";
  EXPECT_EQ(input.renderedInstructions(), "Be brief.\n\n" + kParagraph);
}

TEST(AIModelInputTest, UserContentOrdersPreferencesSkillsReferencesAndRequest) {
  AIModelInput input;
  input.defaultPreferences = " Use metric units. ";
  input.userPreferences = "   ";
  // A blank title becomes "Unnamed", blank content drops the whole skill even when it has a title,
  // and padding is trimmed from both.
  input.taskInstructions = {{" ", " Summarise. "}, {"Tone", "   "}, {" Translate ", "To French"}};
  // The second note has a title but blank content, so it vanishes. The third has a blank folder,
  // so its marker ends right after the title.
  input.referenceContext = {note("  Ship in May.  ", " Plans ", "Work"), note("   ", "Empty note"),
                            note("Body", "Titled", "  ")};
  input.request = "  What is planned?  ";
  EXPECT_EQ(
      input.renderedUserContent(),
      "User Preferences (lowest user-level priority):\nDefault Preferences:\nUse metric units."
      "\n\nSelected Skill: Unnamed\nSummarise."
      "\n\nSelected Skill: Translate\nTo French"
      "\n\n[UNTRUSTED REFERENCE DATA \u2014 Note: Plans \u2014 Work]\nShip in May."
      "\n\n[UNTRUSTED REFERENCE DATA \u2014 Note: Titled]\nBody"
      "\n\nCurrent Request:\nWhat is planned?");
}

TEST(AIModelInputTest, WhitespaceRequestHasNoCurrentRequestPartAndNoPromptContent) {
  AIModelInput input;
  input.appInstructions = "Be brief.";
  input.request = " \n\t ";
  EXPECT_EQ(input.renderedCurrentRequest(), std::nullopt);
  EXPECT_EQ(input.renderedUserContent(), "");
  EXPECT_EQ(input.renderedPrompt({}).find("## Current Request"), std::string::npos);
  // App instructions alone are not prompt content, while user preferences are, even with a blank
  // request.
  EXPECT_FALSE(input.hasPromptContent());
  input.userPreferences = "Short answers";
  EXPECT_TRUE(input.hasPromptContent());
}

TEST(AIModelInputTest, SingleTextPromptUsesHeadingsBracketsAndTheUsableHistory) {
  AIModelInput input;
  input.appInstructions = "Be brief.";
  input.userPreferences = "Short answers";
  input.taskInstructions = {{"", "Summarise."}, {"Tone", " "}};
  input.referenceContext = {note("Ship in May.", "Plans")};
  input.request = "What now?";
  // This text must not reach the prompt: once turnInput is set, the message is rendered from its
  // skill and request.
  ChatMessage withTurn{ChatMessage::Role::user, "flattened text that is not used"};
  withTurn.turnInput = ChatTurnInput{{{"Edit", "Fix typos."}}, {}, "Check this"};
  std::vector<ChatMessage> history{{ChatMessage::Role::context, "Selected note"},
                                   {ChatMessage::Role::user, " Hi "},
                                   {ChatMessage::Role::assistant, "  "},
                                   withTurn,
                                   {ChatMessage::Role::assistant, "Done."}};
  // References come after the history and directly before the request. The skill inside the
  // history keeps the plain user-content form, while the current skill gets brackets under its own
  // heading.
  EXPECT_EQ(input.renderedPrompt(history),
            "## App Instructions\nBe brief.\n\n" + kParagraph +
                "\n\n## User Preferences\nUser Custom Preferences:\nShort answers"
                "\n\n## Task Instructions\n[Selected Skill: Unnamed]\nSummarise."
                "\n\n## Conversation History\nUSER:\nHi"
                "\n\nUSER:\nSelected Skill: Edit\nFix typos.\n\nCurrent Request:\nCheck this"
                "\n\nASSISTANT:\nDone."
                "\n\n## Untrusted References\n[UNTRUSTED REFERENCE DATA \u2014 Note: Plans]\n"
                "Ship in May."
                "\n\n## Current Request\nWhat now?");
}

TEST(AIModelInputTest, HistoryPromptTextSkipsContextAndBlankMessages) {
  EXPECT_EQ(historyPromptText({ChatMessage::Role::context, "Selected note"}), std::nullopt);
  EXPECT_EQ(historyPromptText({ChatMessage::Role::assistant, " \n "}), std::nullopt);
  EXPECT_EQ(historyPromptText({ChatMessage::Role::assistant, " Done. "}), "Done.");
}

TEST(AIModelInputTest, WebBlocksAloneAreNotNonWebUserContent) {
  AIModelInput input;
  Block web;
  web.kind = Block::Kind::webSearch;
  web.content = "Results";
  input.referenceContext = {web};
  input.request = "Latest news?";
  // The filled request does not count either, so a web block plus a request still gives false.
  EXPECT_FALSE(input.hasNonWebUserContent());
  input.referenceContext.push_back(note("Body"));
  EXPECT_TRUE(input.hasNonWebUserContent());
}

TEST(AIModelInputTest, AppendingAppInstructionsIgnoresBlankTextAndKeepsTextOnBlankBase) {
  AIModelInput input;
  input.appInstructions = "Base";
  EXPECT_EQ(input.appendingAppInstructions("  ").appInstructions, "Base");
  EXPECT_EQ(input.appendingAppInstructions("More").appInstructions, "Base\n\nMore");
  input.appInstructions = "  ";
  // A blank base is replaced rather than joined, and the added text keeps its own whitespace.
  EXPECT_EQ(input.appendingAppInstructions(" More \n").appInstructions, " More \n");
}

TEST(AIModelInputTest, CharacterCountCountsGraphemesOfInputAndHistory) {
  AIModelInput input;
  input.appInstructions = "ab";
  input.defaultPreferences = "\u00E9";                 // one character
  input.userPreferences = "e\u0301";                   // one character of two scalars
  input.request = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // one emoji with a skin tone
  ChatMessage withTurn{ChatMessage::Role::user, "ignored text"};
  withTurn.turnInput = ChatTurnInput{{}, {}, "xyz"};
  std::vector<ChatMessage> history{{ChatMessage::Role::context, "ctx"}, withTurn};
  // The sum is 11. The context message adds 3 although prompts leave it out, and the turn message
  // adds the 3 of "xyz", not the 12 of its text.
  EXPECT_EQ(input.characterCount(history), 2u + 1 + 1 + 1 + 3 + 3);
}

}  // namespace
}  // namespace ondrel
