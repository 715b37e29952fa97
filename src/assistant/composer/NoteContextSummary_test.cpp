/*
 * Checks noteContextSummary() with one context for each kind of capture, then with an empty
 * context and with counts that test grouping and the singular.
 */
#include "assistant/composer/NoteContextSummary.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(NoteContextSummaryTest, TheCaptureDecidesTitleScopeAndCount) {
  AINoteContext selection;
  selection.appName = "Apple Notes";
  selection.selectedText = "  Hello world, this is long\nsecond line  ";
  auto a = noteContextSummary(selection);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->title, "Hello world,...");
  EXPECT_EQ(a->scope, "Selected text");
  // The first line has 25 characters, the line break counts as 1 and the second line has 11, which
  // makes 37; the two spaces at either end are trimmed away.
  EXPECT_EQ(a->detail, "37 characters captured");
  EXPECT_EQ(a->systemImage, "text.cursor");
  EXPECT_TRUE(a->usesAppleNotesIcon);

  AINoteContext visible;
  // A selection of spaces only must count as none, or it would hide the note's text.
  visible.selectedText = "   ";
  visible.noteText = "Meeting notes";
  visible.noteTitle = "  Weekly  ";
  visible.sourceBundleID = "com.example.Editor";
  auto b = noteContextSummary(visible);
  EXPECT_EQ(b->title, "Weekly");
  EXPECT_EQ(b->scope, "Visible note");
  EXPECT_EQ(b->detail, "13 characters captured");
  EXPECT_FALSE(b->usesAppleNotesIcon);
  EXPECT_EQ(b->bundleIdentifier, std::optional<std::string>("com.example.Editor"));

  AINoteContext line;
  line.currentLine = "  - item one  ";
  EXPECT_EQ(noteContextSummary(line)->title, "- item one");
  EXPECT_EQ(noteContextSummary(line)->detail, "10 characters captured");

  AINoteContext titleOnly;
  titleOnly.noteTitle = "Groceries";
  EXPECT_EQ(noteContextSummary(titleOnly)->scope, "Current note");
  EXPECT_EQ(noteContextSummary(titleOnly)->detail, "Current note");

  EXPECT_FALSE(noteContextSummary(AINoteContext{}));
  AINoteContext many;
  many.selectedText = std::string(1234, 'x');
  // The comma depends on the first preferred language grouping thousands that way, as English
  // does.
  EXPECT_EQ(noteContextSummary(many)->detail, "1,234 characters captured");
  AINoteContext one;
  one.selectedText = "x";
  EXPECT_EQ(noteContextSummary(one)->detail, "1 character captured");
}

}  // namespace
}  // namespace ondrel
