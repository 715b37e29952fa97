/*
 * Pins down the rules of AINoteContext: blank texts, fencing, the same-note test, borrowed titles,
 * recognising Apple Notes and the stored form. Each test builds its values with context() and
 * changes only the fields it is about. Rendered and serialized texts are compared exactly, so a
 * change of wording, spacing or key order shows up here.
 */
#include "ai/core/chat/AINoteContext.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

// The app name is always "Apple Notes" and the flag stays false, so a test about another app or
// about the flag must set it afterwards.
AINoteContext context(std::string selected, std::string line, std::string note,
                      std::optional<std::string> title = std::nullopt) {
  AINoteContext c;
  c.appName = "Apple Notes";
  c.selectedText = std::move(selected);
  c.currentLine = std::move(line);
  c.noteText = std::move(note);
  c.noteTitle = std::move(title);
  return c;
}

TEST(AINoteContextTest, BlankTextsHaveNoContentAndRenderNone) {
  auto blank = context(" \n", "\t", "  ");
  // The blanks around the name show that it is rendered untrimmed, hence the two spaces after
  // "App:" in the expected text.
  blank.appName = " Mail ";
  EXPECT_FALSE(blank.hasContent());
  EXPECT_EQ(blank.focusLabel(), "No note text available");
  EXPECT_EQ(blank.renderedPromptContext(),
            "## Environment\nApp:  Mail \nApple Notes active: no\nNote title: (unknown)\n"
            "Ondrel permission: read-only\nFocus: No note text available\n"
            "Note completeness: All captured note text is supplied.\n\n## Selected Text\n(none)"
            "\n\n## Current Line\n(none)\n\n## Full Visible Note Text\n(none)");
}

TEST(AINoteContextTest, RenderingFencesEachTextWithAFenceItDoesNotContain) {
  // The selection contains backticks and gets "~~~"; the line contains "~~~" and gets backticks.
  // The padding around the selection and the title must be gone from the result.
  auto c = context(" a ```code``` b ", "~~~ line", "Note", " Groceries ");
  c.isAppleNotesActive = true;
  const auto text = c.renderedPromptContext();
  EXPECT_NE(text.find("Note title: Groceries\n"), std::string::npos);
  EXPECT_NE(text.find("Focus: Selected text\n"), std::string::npos);
  EXPECT_NE(text.find("## Selected Text\n~~~\na ```code``` b\n~~~\n\n"), std::string::npos);
  EXPECT_NE(text.find("## Current Line\n```\n~~~ line\n```\n\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("## Full Visible Note Text\n```\nNote\n```"));
  // These two drop one text at a time to show the order of focus: selection, note, line.
  EXPECT_EQ(context("", "line", "note").focusLabel(), "Full visible note text");
  EXPECT_EQ(context("", "line", "").focusLabel(), "Current line");
}

TEST(AINoteContextTest, SameNoteNeedsEqualTextOrSubstantialFragmentsAllContained) {
  const std::string note = "Shopping list for the weekend trip to the lake\nBring towels";
  // 34 characters and 6 words, so it passes both limits and can vouch for a shorter line beside
  // it.
  const std::string longSelection = "Shopping list for the weekend trip";
  // "Bring towels" has only 12 characters and 2 words, yet its case passes because the long
  // selection is substantial and both are found. "not there" fails its case although the selection
  // alone would match. The three long words have 40 characters and stop at the word limit.
  struct Case {
    const char* label;
    AINoteContext own;
    bool same;
  } cases[] = {
      {"equal note text", context("", "", " " + note + "\n"), true},
      {"other note text", context("", "", "Other"), false},
      {"short selection", context("fix this", "", ""), false},
      {"long selection contained", context(longSelection, "", ""), true},
      {"long selection, missing line", context(longSelection, "not there", ""), false},
      {"short line with long selection", context(longSelection, "Bring towels", ""), true},
      {"three long words", context("Shoppinglistforthe weekendtrip tothelake", "", ""), false},
  };
  const auto candidate = context("", "", note);
  // The label is printed on failure, since every case shares this one line.
  for (const auto& c : cases) EXPECT_EQ(c.own.isSameContext(candidate), c.same) << c.label;
  // A blank candidate holds no text to search, so even a substantial selection cannot match it.
  EXPECT_FALSE(context(longSelection, "", "").isSameContext(context("", "", " ")));
}

// The candidates cover another note with a title, the same note with a blank title, and the same
// note with a padded title, which must come back trimmed.
TEST(AINoteContextTest, MissingTitleComesFromTheFirstCandidateShowingTheSameNote) {
  const auto own = context("", "", "Body");
  const auto other = context("", "", "Other body", "Other");
  const auto sameBlank = context("", "", "Body", "  ");
  const auto same = context("", "", "Body", " Title ");
  EXPECT_EQ(own.fillingMissingTitle(other, same).noteTitle, "Title");
  EXPECT_EQ(own.fillingMissingTitle(sameBlank, same).noteTitle, "Title");
  // One candidate has the wrong note and the other no usable title, so the title stays absent.
  EXPECT_EQ(own.fillingMissingTitle(other, sameBlank).noteTitle, std::nullopt);
  // A title of its own is kept even though both candidates show the same note.
  EXPECT_EQ(context("", "", "Body", "Mine").fillingMissingTitle(same, same).noteTitle, "Mine");
}

TEST(AINoteContextTest, AppleNotesIsRecognisedByFlagNameOrExactBundleID) {
  auto c = context("", "", "");
  // "Notes" is not the name looked for, and neither the flag nor a bundle identifier is set yet.
  c.appName = "Notes";
  EXPECT_FALSE(c.isFromAppleNotes());
  c.sourceBundleID = " com.apple.Notes ";
  EXPECT_TRUE(c.isFromAppleNotes());
  c.sourceBundleID = "com.apple.notes";
  EXPECT_FALSE(c.isFromAppleNotes());
  // The bundle identifier still has the wrong case here, so the trimmed name alone makes this
  // true.
  c.appName = " Apple Notes\n";
  EXPECT_TRUE(c.isFromAppleNotes());
}

TEST(AINoteContextTest, StoredFormRoundTripsAndRequiresItsKeys) {
  // Dates are stored as whole seconds here, so only a time without a fraction survives the round
  // trip; 100 seconds does.
  const AINoteContext::DateEncoder encodeDate = [](platform::WallTime t) {
    return JSONValue(static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count()));
  };
  const AINoteContext::DateDecoder decodeDate =
      [](const JSONValue& v) -> std::optional<platform::WallTime> {
    if (auto seconds = v.integerValue()) return platform::WallTime(std::chrono::seconds(*seconds));
    return std::nullopt;
  };
  // noteID and sourceBundleID are left unset, so the expected JSON must not mention them.
  auto c = context("s", "l", "n", "T");
  c.capturedAt = platform::WallTime(std::chrono::seconds(100));
  auto json = c.encoded(encodeDate);
  EXPECT_EQ(json.serialized(),
            R"({"appName":"Apple Notes","isAppleNotesActive":false,"selectedText":"s",)"
            R"("currentLine":"l","noteText":"n","noteTitle":"T","capturedAt":100})");
  EXPECT_EQ(AINoteContext::decode(json, decodeDate), c);

  // Lacks the optional keys and carries an unknown one; neither may stop the decoding.
  auto untitled = *parseJSON(R"({"appName":"A","isAppleNotesActive":true,"selectedText":"",)"
                             R"("currentLine":"","noteText":"","capturedAt":5,"extra":1})");
  EXPECT_EQ(AINoteContext::decode(untitled, decodeDate)->noteTitle, std::nullopt);
  // Only noteText is missing, and that alone must reject the object.
  auto noText = *parseJSON(R"({"appName":"A","isAppleNotesActive":true,"selectedText":"",)"
                           R"("currentLine":"","capturedAt":5})");
  EXPECT_EQ(AINoteContext::decode(noText, decodeDate), std::nullopt);

  // Equality covers capturedAt, so contexts with equal texts still differ by their time.
  auto later = c;
  later.capturedAt += std::chrono::seconds(1);
  EXPECT_NE(later, c);
}

}  // namespace
}  // namespace ondrel
