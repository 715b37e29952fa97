/*
 * Drives the simulated text editor from outside and checks the document, selection, pasteboard and
 * notifications that result. Input comes as key strokes, pasteboard writes or Accessibility calls,
 * and the fixture's environment holds the clock and the queued work, so a test runs the loop until
 * idle or advances time before it reads anything deferred. The option variants are built one after
 * another in a single test, each quitting before the next starts. The geometry and HTML tests at
 * the end call plain functions and need no desktop.
 */
#include "platform/desktop/apps/TextApplication.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AppPasteboard.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Workspace.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel::platform::apps {
namespace {

struct TextApplicationTest : ::testing::Test {
  // Members are constructed in this order and destroyed in reverse, so the desktop exists only
  // while the environment does.
  TestEnvironment env;
  testing::DesktopEnvironment desktop;

  // Launches before activating, then drains queued work, so the application is frontmost and has
  // its focus settled when a test sends the first key.
  std::shared_ptr<TextApplication> start(TextApplicationOptions options = {}) {
    auto app = std::make_shared<TextApplication>(std::move(options));
    Workspace::shared().launch(app);
    app->activate();
    env.runUntilIdle();
    return app;
  }
  static std::expected<AXObject, AXError> read(const std::shared_ptr<AXNode>& node,
                                               std::string_view attribute) {
    return Accessibility::copyAttributeValue(node->element(), attribute);
  }
  // Asks through the application's process identifier, as an outside client would, instead of
  // taking the node from the object. A failed read or a value that is not an element gives a
  // default element, so a comparison fails without dereferencing an empty result.
  static AXUIElement focusedElement(const TextApplication& app) {
    auto focused = Accessibility::copyAttributeValue(
        AXUIElement::application(app.processIdentifier()), AXAttribute::kFocusedUIElement);
    return focused && focused->asElement() ? *focused->asElement() : AXUIElement();
  }
  // A synthetic key stroke, down then up, as the system posts it.
  void postKey(std::uint16_t code, ModifierFlags flags = 0) {
    for (bool down : {true, false}) {
      auto event = QuartzEvent::createKeyboardEvent(nullptr, code, down);
      // Both halves of the stroke carry the modifiers, so the key-up of Command-C also has Command
      // set.
      event->setFlags(flags);
      event->post();
    }
    // Runs what is already due but does not move the clock: work scheduled with a latency stays
    // pending until a test calls advance.
    env.runUntilIdle();
  }
};

TEST_F(TextApplicationTest, TypingAndAXWritesEditTheDocumentAndNotify) {
  auto app = start();
  desktop.server().pressKey(KeyCode::kH, 0, "H");
  desktop.server().pressKey(KeyCode::kI, 0, "i");
  EXPECT_EQ(app->text(), "Hi");

  std::vector<std::string> notifications;
  auto observer = AXObserver::create(app->processIdentifier(),
                                     [&](AXObserver&, const AXUIElement&, const std::string& name,
                                         void*) { notifications.push_back(name); });
  // Callbacks arrive through this run loop source, which is why the notifications are checked only
  // after the loop has run.
  RunLoop::main()->addSource((*observer)->runLoopSource());
  const AXUIElement text = focusedElement(*app);
  ASSERT_EQ(text, app->textElement()->element());
  (*observer)->addNotification(text, AXNotification::kValueChanged);

  app->setText("one two three", {4, 3});
  // setText notifies as well; draining and clearing here leaves only what the Accessibility write
  // below causes.
  env.runUntilIdle();
  notifications.clear();
  EXPECT_EQ(*read(app->textElement(), AXAttribute::kSelectedText)->asString(), "two");
  EXPECT_EQ(
      Accessibility::setAttributeValue(text, AXAttribute::kSelectedText, AXObject::string("2")),
      AXError::success);
  EXPECT_EQ(app->text(), "one 2 three");
  // The write replaces units 4 to 6, "two", with one unit, so the caret lands at 4 + 1 = 5 with
  // nothing selected.
  EXPECT_EQ(app->selection(), (AXRange{5, 0}));
  env.runUntilIdle();
  EXPECT_EQ(notifications, std::vector<std::string>{"AXValueChanged"});

  auto bounds = Accessibility::copyParameterizedAttributeValue(
      text, AXAttribute::kBoundsForRange, AXObject::value(AXValue::range({4, 1})));
  const Rect frame = app->textFrame();
  EXPECT_EQ(bounds->asValue()->rectValue(), (Rect{frame.minX() + 4 * 7, frame.minY(), 7, 17}));
  auto caret = Accessibility::copyParameterizedAttributeValue(
      text, AXAttribute::kBoundsForRange, AXObject::value(AXValue::range({5, 0})));
  EXPECT_EQ(caret->asValue()->rectValue()->width(), 0);
  auto attributed = Accessibility::copyParameterizedAttributeValue(
      text, AXAttribute::kAttributedStringForRange, AXObject::value(AXValue::range({0, 11})));
  ASSERT_TRUE(attributed && attributed->asAttributedString());
  EXPECT_EQ(attributed->asAttributedString()->string, "one 2 three");
  EXPECT_TRUE(attributed->asAttributedString()->runs.at(0).attribute("AXFont")->find("AXFontSize"));
}

TEST_F(TextApplicationTest, CommandCopyAndPasteGoThroughThePasteboardWithLatency) {
  TextApplicationOptions options;
  options.copyLatency = std::chrono::milliseconds(200);
  auto app = start(options);
  app->setText("alpha beta", {6, 4});
  // Change counts are compared relative to this one, so earlier writes to the pasteboard do not
  // matter.
  const int before = AppPasteboard::changeCount();
  postKey(KeyCode::kC, Modifier::kCommand);
  EXPECT_EQ(AppPasteboard::changeCount(), before);  // still copying
  env.advance(std::chrono::milliseconds(200));
  EXPECT_EQ(AppPasteboard::read(PasteboardType::kPlainText), "beta");
  EXPECT_EQ(AppPasteboard::changeCount(), before + 1);

  AppPasteboard::writeString("gamma");
  // Selects "alpha", so the paste replaces it and leaves " beta" in place.
  app->select({0, 5});
  postKey(KeyCode::kV, Modifier::kCommand);
  EXPECT_EQ(app->text(), "gamma beta");
}

TEST_F(TextApplicationTest, VariantsOfOtherApplications) {
  {
    TextApplicationOptions options;
    options.textWritable = false;
    auto app = start(options);
    EXPECT_EQ(Accessibility::isAttributeSettable(app->textElement()->element(),
                                                 AXAttribute::kSelectedText),
              false);
    EXPECT_NE(Accessibility::setAttributeValue(app->textElement()->element(),
                                               AXAttribute::kSelectedText, AXObject::string("x")),
              AXError::success);
    Workspace::shared().terminate(app);
  }
  {
    TextApplicationOptions options;
    options.exposesText = false;
    auto app = start(options);
    const AXUIElement focused = focusedElement(*app);
    EXPECT_EQ(*Accessibility::copyAttributeValue(focused, AXAttribute::kRole)->asString(),
              "AXGroup");
    EXPECT_EQ(Accessibility::copyAttributeValue(focused, AXAttribute::kValue).error(),
              AXError::attributeUnsupported);
    // The document still exists behind the group element, so copying is the one way to read the
    // selection here.
    app->setText("copy me", {0, 4});
    postKey(KeyCode::kC, Modifier::kCommand);
    EXPECT_EQ(AppPasteboard::read(PasteboardType::kPlainText), "copy");
    Workspace::shared().terminate(app);
  }
  {
    TextApplicationOptions options;
    options.axWriteDelay = std::chrono::milliseconds(300);
    auto app = start(options);
    app->setText("abc", {0, 3});
    // Success only means the write was accepted; a client that reads back at once still sees the
    // old text.
    EXPECT_EQ(Accessibility::setAttributeValue(app->textElement()->element(),
                                               AXAttribute::kSelectedText, AXObject::string("xyz")),
              AXError::success);
    EXPECT_EQ(app->text(), "abc");  // shows up late
    env.advance(std::chrono::milliseconds(300));
    EXPECT_EQ(app->text(), "xyz");
    Workspace::shared().terminate(app);
  }
  {
    TextApplicationOptions options;
    options.secure = true;
    auto app = start(options);
    app->setText("hunter2");
    const AXUIElement field = app->textElement()->element();
    EXPECT_EQ(*Accessibility::copyAttributeValue(field, AXAttribute::kSubrole)->asString(),
              "AXSecureTextField");
    // The value stays readable as a string but must not reveal what was typed.
    EXPECT_EQ(
        Accessibility::copyAttributeValue(field, AXAttribute::kValue)->asString()->find("hunter"),
        std::string::npos);
    Workspace::shared().terminate(app);
  }
  {
    TextApplicationOptions options;
    options.selectedTextDropsLineBreaks = true;
    options.copiesImageOnly = true;
    auto app = start(options);
    // Six UTF-16 units, all selected: CR and LF count separately and U+2028 is one. The value
    // keeps the breaks, while the selected text loses all three and reads "abc".
    app->setText("a\r\nb\u2028c", {0, 6});
    EXPECT_EQ(*read(app->textElement(), AXAttribute::kValue)->asString(), "a\r\nb\u2028c");
    EXPECT_EQ(*read(app->textElement(), AXAttribute::kSelectedText)->asString(), "abc");
    // Puts text on the pasteboard first, so finding none afterwards proves that the copy replaced
    // the old contents and did not just add an image.
    AppPasteboard::writeString("before");
    postKey(KeyCode::kC, Modifier::kCommand);
    EXPECT_EQ(AppPasteboard::read(PasteboardType::kPlainText), std::nullopt);  // an image, no text
    EXPECT_TRUE(AppPasteboard::read(PasteboardType::kPNG));
  }
}

TEST_F(TextApplicationTest, MessagingApplicationInsertsBelowAfterRightArrow) {
  auto weChat = start(TextApplicationOptions::weChat());
  EXPECT_EQ(Workspace::shared().frontmostApplication()->bundleIdentifier, "com.tencent.xinWeChat");
  weChat->setText("hello world", {0, 5});
  // Collapses {0, 5} to a caret at 5. Without this step the paste would overwrite "hello" instead
  // of inserting after it.
  postKey(KeyCode::kRightArrow);
  EXPECT_EQ(weChat->selection(), (AXRange{5, 0}));
  AppPasteboard::writeString("\nHallo");
  postKey(KeyCode::kV, Modifier::kCommand);
  EXPECT_EQ(weChat->text(), "hello\nHallo world");
}

TEST_F(TextApplicationTest, QuittingDestroysTheTree) {
  auto app = start();
  // Taken while the application runs, because the point is that a handle kept past quitting
  // answers invalidUIElement instead of a stale value.
  const AXUIElement text = app->textElement()->element();
  Workspace::shared().terminate(app);
  EXPECT_EQ(Accessibility::copyAttributeValue(text, AXAttribute::kValue).error(),
            AXError::invalidUIElement);
}

TEST(TextGeometryTest, LinesBreakOnEveryBreakCharacterAndCRLFCountsOnce) {
  const std::u16string text = u"ab\r\ncd\u2029e";
  EXPECT_EQ(textPosition(text, 4).line, 1);
  EXPECT_EQ(textPosition(text, 7).line, 2);
  const Rect frame{10, 20, 100, 200};
  EXPECT_EQ(boundsForRange(text, {1, 1}, frame), (Rect{17, 20, 7, 17}));
  // Units 1 to 4 run from "b" over the break to "c". A range across lines gets the frame's left
  // edge and full width, and here two lines of 17 make 34.
  EXPECT_EQ(boundsForRange(text, {1, 4}, frame), (Rect{10, 20, 100, 34}));
}

// The rich-text editor reads a pasted fragment through the desktop's HTML reader: blocks on their
// lines, cells tab-separated, every reference decoded, the formatting as runs.
TEST(TextApplicationRichTextTest, PastedHTMLShowsItsTextAndFormatting) {
  // The fragment is deliberately untidy: b closes before i, and li, td and tr are left for the
  // reader to close. The tab after the last cell and the final line break are trimmed.
  const auto rendered = renderHTML(
      "<p>A &bigstar; <b>bold<i>both</b></i></p><ul><li><a href=\"x?a=1&amp;b\">link</a>"
      "</ul><table><tr><td>1<td>2</table><script>no</script>");
  EXPECT_EQ(rendered.text, u"A \u2605 boldboth\nlink\n1\t2");
  // Runs come in the order elements close, inner before outer: italic {8, 4} precedes the bold {4,
  // 8} around it, and the link precedes its list item.
  EXPECT_EQ(
      rendered.runs,
      (std::vector<TextStyleRun>{
          {{8, 4}, "italic"}, {{4, 8}, "bold"}, {{13, 4}, "link:x?a=1&b"}, {{13, 4}, "listItem"}}));
}

}  // namespace
}  // namespace ondrel::platform::apps
