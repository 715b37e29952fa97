// The Accessibility reading helpers against simulated applications and as pure text functions.
#include "system/AXReading.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel {
namespace {

using namespace platform;

// Offsets outside the text are clamped to it: 99 acts as 5 and −4 as 0, so neither gives an absent
// result. Offset 3 lies just after the break at unit 2, which gives an empty line, not a missing
// one.
TEST(AXReadingTest, TextBeforeTheCaretStopsAtTheLastLineBreak) {
  const std::string text = "ab\ncd";
  const std::vector<std::pair<std::int64_t, std::optional<std::string>>> cases{
      {5, "cd"}, {3, ""}, {0, ""}, {99, "cd"}, {-4, ""}, {4, "c"}};
  for (const auto& [offset, expected] : cases) {
    EXPECT_EQ(textBeforeCaretOnCurrentLine(text, offset), expected) << offset;
  }
  // U+2028 takes three bytes in UTF-8 but one UTF-16 unit, so the text ends at offset 5; the CR LF
  // below takes two units, which moves the end to 6.
  EXPECT_EQ(textBeforeCaretOnCurrentLine("ab\u2028cd", 5), "cd");
  EXPECT_EQ(textBeforeCaretOnCurrentLine("ab\r\ncd", 6), "cd");
  // Between the two UTF-16 units of an emoji, and inside a composed character.
  EXPECT_EQ(textBeforeCaretOnCurrentLine("x\xF0\x9F\x98\x80y", 2), std::nullopt);
  // The accent U+0301 is a unit of its own that combines with the e, so offset 1 would split one
  // visible character.
  EXPECT_EQ(textBeforeCaretOnCurrentLine("e\xCC\x81z", 1), std::nullopt);
  EXPECT_EQ(textBeforeCaretOnCurrentLine("x\xF0\x9F\x98\x80y", 3), "x\xF0\x9F\x98\x80");
}

TEST(AXReadingTest, LineBreaksCountPerCharacterAndConversionFollowsThePrimaryScreen) {
  EXPECT_EQ(lineBreakCount("a\r\nb\nc\u2029"), 3u);
  EXPECT_EQ(removingLineBreaks("a\r\nb\u0085c"), "abc");
  // An empty selected text makes the range decide: three units from offset 1. In the next case the
  // range would end at unit 7 of a text of 5, so the result is absent instead of cut short.
  EXPECT_EQ(resolveSelectedText(std::string(""), std::string("hello"), {1, 3}), "ell");
  EXPECT_EQ(resolveSelectedText(std::nullopt, std::string("hello"), {4, 3}), std::nullopt);

  TestEnvironment env;
  testing::DesktopEnvironment desktop({Screen{.frame = {0, 0, 1440, 900}}});
  // The vertical axis is flipped about the screen height: 900 − 100 − 20 = 780.
  EXPECT_EQ(convertAXRectToScreenRect({10, 100, 50, 20}), (Rect{10, 780, 50, 20}));
  desktop.server().setScreens({});
  EXPECT_EQ(convertAXRectToScreenRect({10, 100, 50, 20}), (Rect{10, 100, 50, 20}));
}

struct AXReadingEditorTest : ::testing::Test {
  // Runs until idle before asking for the focused element, so that activation has been processed.
  // A second call in the same test replaces both the application and the element.
  void launch(apps::TextApplicationOptions options = {}) {
    app = std::make_shared<apps::TextApplication>(options);
    Workspace::shared().launch(app);
    app->activate();
    env.runUntilIdle();
    element = *Accessibility::copyAttributeValue(AXUIElement::application(app->processIdentifier()),
                                                 AXAttribute::kFocusedUIElement)
                   ->asElement();
  }
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  std::shared_ptr<apps::TextApplication> app;
  AXUIElement element;
};

TEST_F(AXReadingEditorTest, SelectedTextGetsBackTheLineBreaksAnApplicationDrops) {
  launch({.selectedTextDropsLineBreaks = true});
  app->setText("a\nb", {0, 3});
  EXPECT_EQ(readSelectedText(element, true), "a\nb");
  launch();
  app->setText("one two", {4, 3});
  EXPECT_EQ(readSelectedText(element, true), "two");
}

TEST_F(AXReadingEditorTest, ReplacingBeforeTheCaretSelectsThenWrites) {
  launch();
  app->setText("hello", {2, 0});
  // Only two units precede the caret, so the count of 5 is reduced to 2 and just the h and e are
  // replaced.
  EXPECT_TRUE(replaceTextBeforeCaret(element, 5, "J"));
  EXPECT_EQ(app->text(), "Jllo");
  app->setText("hello", {0, 0});
  // With the caret at 0 and an empty replacement there is nothing to remove or insert, so the call
  // succeeds without a write.
  const auto calls = AccessibilityServer::shared().callCount();
  EXPECT_TRUE(replaceTextBeforeCaret(element, 5, ""));
  EXPECT_EQ(AccessibilityServer::shared().callCount(), calls + 1);  // the range read only
  EXPECT_TRUE(replaceTextBeforeCaret(element, 5, "> "));
  EXPECT_EQ(app->text(), "> hello");
  // The second line starts at unit 8, so with the caret at 10 only its two letters are replaced.
  app->setText("# title\nab", {10, 0});
  EXPECT_TRUE(replaceCurrentLinePrefix(element, "X"));
  EXPECT_EQ(app->text(), "# title\nX");
}

TEST_F(AXReadingEditorTest, PasswordFieldsAndWhatCanBeWritten) {
  launch({.secure = true});
  EXPECT_TRUE(isSecureTextElement(element));
  launch();
  EXPECT_FALSE(isSecureTextElement(element));
  app->setText("hello", {0, 0});
  EXPECT_FALSE(canSetSelectedText(element));  // nothing selected
  app->setText("hello", {0, 2});
  EXPECT_TRUE(canSetSelectedTextAndRange(element));
  launch({.textWritable = false});
  app->setText("hello", {0, 2});
  EXPECT_FALSE(canSetSelectedText(element));
  EXPECT_FALSE(canSetSelectedTextRange(element));
}

TEST_F(AXReadingEditorTest, BusyAnswersAreKeptWithTheRead) {
  launch();
  app->setText("hello", {0, 2});
  // Only the position is made busy; the frame needs position and size together, so one busy half
  // leaves it absent.
  AccessibilityServer::shared().addFault(
      {.element = element, .attribute = std::string(AXAttribute::kPosition)});
  const auto frame = readFrame(element);
  EXPECT_FALSE(frame.value);
  EXPECT_EQ(frame.error, AXError::cannotComplete);
  AccessibilityServer::shared().clearFaults();

  const auto calls = AccessibilityServer::shared().callCount();
  EXPECT_TRUE(readFormatCommands(element, 0, 0).value.empty());
  EXPECT_EQ(AccessibilityServer::shared().callCount(), calls);
  // The single failure is used up by the format read, so the range read at the end succeeds again.
  AccessibilityServer::shared().failNextCalls(1);
  const auto commands = readFormatCommands(element, 0, 2);
  EXPECT_TRUE(commands.value.empty());
  EXPECT_EQ(commands.error, AXError::cannotComplete);
  EXPECT_EQ(readSelectedTextRange(element).value, (AXRange{0, 2}));
}

}  // namespace
}  // namespace ondrel
