/*
 * Checks the context card, the shortening of its texts and the inline prompt with contexts that
 * set only the fields a case needs. Fields left at their defaults stand for missing information,
 * which drives the fallbacks.
 */
#include "assistant/turn/TurnContext.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

using Source = ChatMessage::ContextCard::Source;

// Blank values count as missing: the title of three spaces in the second case gives way to the
// note text, whose first line with content is "word".
TEST(TurnContextTest, CardTitleComesFromTitleThenTextLinesThenTheApp) {
  struct Case {
    const char* name;
    AINoteContext context;
    std::string title;
  } cases[] = {
      {"title", {.noteText = "body", .noteTitle = "  Trip plan \n"}, "Trip plan"},
      {"first text line", {.noteText = "\n\n   word  \nnext", .noteTitle = "   "}, "word"},
      {"selection before line", {.selectedText = "\nchosen\n", .currentLine = "line"}, "chosen"},
      {"nothing", {}, "Apple Notes"},
      {"long", {.noteTitle = std::string(60, 'a')}, std::string(48, 'a') + "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(contextCardTitle(c.context), c.title) << c.name;
}

TEST(TurnContextTest, CardNamesTheApplicationTheContextCameFrom) {
  // The bundle identifier belongs to another application, yet the name marks the context as Apple
  // Notes and the card carries the fixed identifier.
  AINoteContext fromNotesByName{
      .appName = "Apple Notes", .noteText = "x", .sourceBundleID = "com.example.other"};
  auto card = contextCard(fromNotesByName);
  EXPECT_EQ(card.source, Source::appleNotes);
  EXPECT_EQ(card.subtitle, "Apple Notes");
  EXPECT_EQ(card.bundleIdentifier, "com.apple.Notes");

  // A name of spaces trims to nothing, so the subtitle falls back while the bundle identifier is
  // passed on as given.
  AINoteContext unnamed{.appName = "  ", .selectedText = "x", .sourceBundleID = "com.example.ed"};
  card = contextCard(unnamed);
  EXPECT_EQ(card.source, Source::externalApp);
  EXPECT_EQ(card.subtitle, "External App");
  EXPECT_EQ(card.bundleIdentifier, "com.example.ed");
}

TEST(TurnContextTest, TruncationTrimsBeforeTheEllipsisAndCountsCharacters) {
  EXPECT_EQ(truncatedContextText("short", 12), "short");
  EXPECT_EQ(truncatedContextText("twelve chars", 12), "twelve chars");
  // The first six characters end in a space, which is dropped before the dots.
  EXPECT_EQ(truncatedContextText("hello world again", 6), "hello...");
  // Each letter takes two bytes in UTF-8, so a limit of 2 keeps four bytes.
  EXPECT_EQ(truncatedContextText("\u00e9\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9...");
}

TEST(TurnContextTest, InlinePromptUsesTheOwnPromptOnlyWhenItHasText) {
  EXPECT_EQ(inlineConversationPrompt("inline-ai-custom-prompt", "  Fix tone \n", "Custom"),
            "Fix tone");
  EXPECT_EQ(inlineConversationPrompt("inline-ai-custom-prompt", " \n", "Custom"), "/Custom");
  EXPECT_EQ(inlineConversationPrompt("summarize", "ignored", "Summarize"), "/Summarize");
}

}  // namespace
}  // namespace ondrel
