#include "ui/FontFileMetrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "platform/async/TestEnvironment.h"
#include "ui/Font.h"
#include "ui/Layout.h"
#include "ui/Node.h"
#include "ui/NodeData.h"
#include "ui/TextView.h"

namespace ondrel::ui {
namespace {

// The widths of the font files themselves (DejaVu Sans Condensed, Noto Sans CJK, Noto Color
// Emoji), which the page draws with; never through `useFontFileMetrics`, which would change the
// metrics of every other test in this process.
TEST(FontFileMetricsTest, WidthsAreTheDrawingFacesOwnInTheirFallbackOrder) {
  const Font body = Font::system(13);
  // Proportional: narrow letters are narrower than wide ones, unlike the fixed metrics.
  EXPECT_LT(fontFileWidth(body, "iiii"), fontFileWidth(body, "MMMM"));
  EXPECT_EQ(body.fixedWidth("iiii"), body.fixedWidth("MMMM"));
  // Wider than the fixed metrics made it, which cut a code block's "python" label short.
  EXPECT_GT(fontFileWidth(Font::system(11), "python"), Font::system(11).fixedWidth("python") + 1);
  // Ideographs are a full em in Noto Sans CJK; an emoji the Latin face lacks is Noto Color
  // Emoji's 2550/2048 em.
  EXPECT_DOUBLE_EQ(fontFileWidth(body, "你好"), 26);
  EXPECT_NEAR(fontFileWidth(body, "\U0001F44D"), 13 * 2550.0 / 2048, 1e-9);
  // A pictograph the Latin face has too is drawn in colour all the same.
  EXPECT_NEAR(fontFileWidth(body, "\U0001F600"), 13 * 2550.0 / 2048, 1e-9);
  // A mixed line is the sum of its runs, each measured with its own face.
  EXPECT_NEAR(fontFileWidth(body, "ab你好\U0001F44D"),
              fontFileWidth(body, "ab") + 26 + 13 * 2550.0 / 2048, 1e-9);
  // Bold and monospaced text use their own faces.
  EXPECT_GT(fontFileWidth(Font::system(13, FontWeight::bold), "python"),
            fontFileWidth(body, "python"));
  EXPECT_NEAR(fontFileWidth(Font::system(10, FontWeight::regular, FontDesign::monospaced), "abcd"),
              4 * 10 * 1233.0 / 2048, 1e-9);
  // Tracking goes between characters, as with the fixed metrics.
  EXPECT_NEAR(fontFileWidth(body, "abc", 2), fontFileWidth(body, "abc") + 4, 1e-9);
  EXPECT_EQ(fontFileWidth(body, ""), 0);
}

TEST(FontFileMetricsTest, ACharacterNoFaceHasIsTheFirstFacesMissingGlyphBox) {
  const Font body = Font::system(13);
  // U+10FFFD is a private-use character no face draws: the page shows the box, of this width.
  const double box = fontFileWidth(body, "\U0010FFFD");
  EXPECT_GT(box, 0);
  EXPECT_NEAR(fontFileWidth(body, "\U0010FFFD\U0010FFFD"), 2 * box, 1e-9);
  // Bytes that are not UTF-8 are measured like U+FFFD, never read past the end.
  EXPECT_GT(fontFileWidth(body, std::string("a\xE4\xBD", 3)), fontFileWidth(body, "a"));
}

// While the files measure (as in the program), a text's layout and a text view's characters take
// their widths: a one-line label is as wide as it is drawn, and a caret after "iii" stands where
// the page draws it, not three fixed advances in.
TEST(FontFileMetricsTest, LayoutAndTextViewsMeasureWithTheFilesOnceInUse) {
  struct Measuring {
    Measuring() { setTextWidthFunction(&fontFileWidth); }
    ~Measuring() { setTextWidthFunction(nullptr); }
  } measuring;
  platform::TestEnvironment env;
  const Font label = Font::system(11);
  Node text = Text("python").font(label).lineLimit(1);
  NodeData& d = text.data();
  d.resolvedFont = label;
  d.resolvedLineLimit = 1;
  EXPECT_DOUBLE_EQ(layout::sizeThatFits(d, {std::nullopt, std::nullopt}).width,
                   fontFileWidth(label, "python"));
  // A run drawn bold (a search match) is measured with the bold face, so the line is not cut.
  TextRun match{.text = "Re"};
  match.weight = FontWeight::bold;
  Node mixed = Text(std::vector<TextRun>{match, TextRun{.text = "cipes"}}).lineLimit(1);
  NodeData& m = mixed.data();
  m.resolvedFont = Font::system(13);
  m.resolvedLineLimit = 1;
  EXPECT_NEAR(layout::sizeThatFits(m, {std::nullopt, std::nullopt}).width,
              fontFileWidth(Font::system(13, FontWeight::bold), "Re") +
                  fontFileWidth(Font::system(13), "cipes"),
              1e-9);
  // A title matched whole is one bold run: measured bold as well.
  match.text = "Groceries";
  Node whole = Text(std::vector<TextRun>{match}).lineLimit(1);
  NodeData& w = whole.data();
  w.resolvedFont = Font::system(13);
  w.resolvedLineLimit = 1;
  EXPECT_NEAR(layout::sizeThatFits(w, {std::nullopt, std::nullopt}).width,
              fontFileWidth(Font::system(13, FontWeight::bold), "Groceries"), 1e-9);

  auto textView = std::make_shared<TextView>();
  textView->font = Font::system(13);
  textView->setString("iiiMMM 你");
  const double left = textView->insertionRect(0, 1000).minX();
  // Character by character, so within the kerning of the whole line.
  EXPECT_NEAR(textView->insertionRect(3, 1000).minX() - left, fontFileWidth(textView->font, "iii"),
              0.05);
  EXPECT_NEAR(textView->insertionRect(7, 1000).minX() - left,
              fontFileWidth(textView->font, "iiiMMM "), 0.05);
  EXPECT_NEAR(textView->usedRect(1000).width(), fontFileWidth(textView->font, "iiiMMM 你"), 0.05);
}

// A text view measures with what measures when it is made: one made after the files began to
// measure, or after they stopped, takes none of the widths another measured before.
TEST(FontFileMetricsTest, ATextViewTakesTheWidthsOfWhatMeasuresWhenItIsMade) {
  const Font body = Font::system(13);
  const auto caretAfter = [&body](std::string_view text) {
    auto view = std::make_shared<TextView>();
    view->font = body;
    view->setString(std::string(text));
    return view->insertionRect(text.size(), 1000).minX() - view->insertionRect(0, 1000).minX();
  };
  const double fixed = caretAfter("iii");
  EXPECT_DOUBLE_EQ(fixed, body.fixedWidth("iii"));
  setTextWidthFunction(&fontFileWidth);
  const double files = caretAfter("iii");
  setTextWidthFunction(nullptr);
  EXPECT_NEAR(files, fontFileWidth(body, "iii"), 0.05);
  EXPECT_DOUBLE_EQ(caretAfter("iii"), fixed);
}

// The simulated desktop's measurer on the same files: its caret positions add up to the widths
// layout measures, character by character, through every face of the chain.
TEST(FontFileMetricsTest, TheDesktopsCaretPositionsAreTheFilesAdvances) {
  const auto measurer = fontFileTextMeasurer();
  ASSERT_TRUE(measurer);
  const platform::TextFont body{.size = 13};
  const std::u16string text = u"Wim \U0001F44D\u4F60\u597D";
  const auto carets = measurer->caretPositions(text, body);
  ASSERT_EQ(carets.size(), text.size() + 1);
  EXPECT_EQ(carets[0], 0);
  EXPECT_TRUE(std::is_sorted(carets.begin(), carets.end()));
  EXPECT_NEAR(carets.back(), fontFileWidth(Font::system(13), "Wim \U0001F44D你好"), 1e-6);
  // Proportional: "i" is narrower than "m" and "W".
  EXPECT_LT(carets[2] - carets[1], carets[3] - carets[2]);
  EXPECT_NEAR(carets[1], fontFileWidth(Font::system(13), "W"), 0.5);
  // The emoji's two units stand for one character; an ideograph is a full em.
  EXPECT_NEAR(carets[6] - carets[4], 13 * 2550.0 / 2048, 1e-6);
  EXPECT_DOUBLE_EQ(carets[7] - carets[6], 13);
  // Bold, italic and monospaced fonts measure with their own faces.
  const auto bold = measurer->caretPositions(u"python", {.size = 13, .bold = true});
  EXPECT_NEAR(bold.back(), fontFileWidth(Font::system(13, FontWeight::bold), "python"), 1e-6);
  const auto mono = measurer->caretPositions(u"abcd", {.size = 10, .monospaced = true});
  EXPECT_NEAR(mono[1], 10 * 1233.0 / 2048, 1e-9);
  Font italic = Font::system(13);
  italic.italic = true;
  EXPECT_NEAR(measurer->caretPositions(u"python", {.size = 13, .italic = true}).back(),
              fontFileWidth(italic, "python"), 1e-6);
}

}  // namespace
}  // namespace ondrel::ui
