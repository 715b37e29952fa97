#include "ui/PlatformScrollView.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "ui/HostingView.h"
#include "ui/TextView.h"
#include "ui/ViewTester.h"

namespace ondrel::ui {
namespace {

// A text view of 20-point lines in a scroll view 60 points high, between two tall fills of a
// declarative scroll view.
class EditorBridge final : public PlatformViewBridge {
 public:
  explicit EditorBridge(std::shared_ptr<TextView> text) : text_(std::move(text)) {}
  std::shared_ptr<PlatformView> makeView(BridgeContext&) override {
    auto scroll = std::make_shared<PlatformScrollView>();
    scroll->setDocumentView(text_);
    return scroll;
  }
  void updateView(PlatformView&, BridgeContext&) override {}

 private:
  std::shared_ptr<TextView> text_;
};

struct Fixture {
  platform::TestEnvironment env;
  std::shared_ptr<TextView> text = [] {
    auto view = std::make_shared<TextView>();
    view->fixedLineHeight = 20;
    return view;
  }();
  std::shared_ptr<HostingView> host =
      std::make_shared<HostingView>(std::make_shared<FunctionView>([this](ViewContext&) {
        return ScrollView(Axis::vertical,
                          VStack(HorizontalAlignment::leading, 0,
                                 {Rectangle().frame(200, 100),
                                  PlatformViewNode(std::make_shared<EditorBridge>(text))
                                      .id("editor")
                                      .frame(200, 60),
                                  Rectangle().frame(200, 300)}))
            .id("page")
            .frame(200, 200);
      }));
  ViewTester tester{*host, env};
  PlatformScrollView& scroll() {
    return static_cast<PlatformScrollView&>(
        *tester.require(NodeQuery::id("editor")).lifecycleExtras().platformView);
  }
};

TEST(PlatformScrollViewTest, TheWheelScrollsTheTextOnlyWhenItIsTallerThanTheView) {
  Fixture f;
  f.text->setString("a\nb");
  f.tester.settle();
  f.tester.scrollWheel(NodeQuery::id("editor"), 30);  // nothing to scroll inside: the page moves
  EXPECT_EQ(f.scroll().scrollOffset(), 0);
  EXPECT_FALSE(f.scroll().isShowingVerticalScroller());
  EXPECT_EQ(f.host->scrollOffset(f.tester.require(NodeQuery::id("page")).identity()), 30);

  f.text->setString("a\nb\nc\nd\ne");  // 100 points in 60
  f.tester.scrollWheel(NodeQuery::id("editor"), 30);
  f.tester.scrollWheel(NodeQuery::id("editor"), 30);  // stops at the end of the text
  EXPECT_EQ(f.scroll().scrollOffset(), 40);
  EXPECT_EQ(f.host->scrollOffset(f.tester.require(NodeQuery::id("page")).identity()), 30);
  EXPECT_EQ(f.scroll().documentView()->frame, (platform::Rect{0, 0, 200, 100}));

  // The pointer over the view's top line is over the text's third line.
  f.text->addToolTip({4, 1}, "third");
  Rect editor = f.tester.frame(NodeQuery::id("editor"));
  f.tester.moveMouse({editor.minX() + 2, editor.minY() + 5});
  EXPECT_EQ(f.text->displayedToolTip(), "third");

  f.text->setString("a");  // a shorter text scrolls back
  EXPECT_EQ(f.scroll().scrollOffset(), 0);
}

TEST(PlatformScrollViewTest, TheCaretScrollsIntoViewAsTheUserTypesAndMoves) {
  Fixture f;
  f.tester.settle();
  for (int line = 0; line < 5; ++line)
    f.text->keyDown(platform::Event::keyDown(platform::KeyCode::kReturn));
  EXPECT_EQ(f.scroll().scrollOffset(), 60);  // the caret's line, the sixth, at the bottom
  f.text->keyDown(platform::Event::keyDown(platform::KeyCode::kUpArrow));  // to the start
  EXPECT_EQ(f.scroll().scrollOffset(), 0);
  // A caret placed by the program is not chased.
  f.text->setSelectedRange({5, 0});
  EXPECT_EQ(f.scroll().scrollOffset(), 0);
  f.text->insertText("x");
  EXPECT_EQ(f.scroll().scrollOffset(), 60);
}

TEST(PlatformScrollViewTest, APastedWordWiderThanTheViewWrapsAndItsEndScrollsIntoView) {
  Fixture f;
  f.tester.settle();
  // One word of 2,000 letters (a pasted key), after a hyphenated lead: broken after the hyphen,
  // then wherever it reaches the edge, so that no line runs past the view and the caret at its
  // end is in view.
  const std::string word = "key-" + std::string(2000, 'k');
  f.text->insertText(word);
  const double width = f.scroll().frame.width();
  const Rect end = f.text->insertionRect(word.size(), width);
  EXPECT_LE(end.minX(), width);
  const Rect afterHyphen = f.text->insertionRect(4, width);
  EXPECT_EQ(afterHyphen.minY(), f.text->insertionRect(0, width).minY() + 20);
  EXPECT_GT(f.text->usedRect(width).height(), 20 * 10);
  const double offset = f.scroll().scrollOffset();
  EXPECT_GE(end.minY(), offset);
  EXPECT_LE(end.maxY(), offset + 60);
}

TEST(PlatformScrollViewTest, AListDrawnOverTheTextKeepsItsOwnTurns) {
  platform::TestEnvironment env;
  auto text = std::make_shared<TextView>();
  text->fixedLineHeight = 20;
  text->setString("a\nb\nc\nd\ne");
  auto host = std::make_shared<HostingView>(std::make_shared<FunctionView>([&](ViewContext&) {
    Node list = ScrollView(Axis::vertical, Rectangle().frame(80, 200)).id("list").frame(80, 40);
    return ZStack(
        Alignment::topLeading(),
        {PlatformViewNode(std::make_shared<EditorBridge>(text)).id("editor").frame(200, 60), list});
  }));
  ViewTester tester(*host, env);
  tester.settle();
  auto& scroll = static_cast<PlatformScrollView&>(
      *tester.require(NodeQuery::id("editor")).lifecycleExtras().platformView);
  tester.scrollWheel(NodeQuery::id("list"), 10);  // over both: the list is on top
  EXPECT_EQ(host->scrollOffset(tester.require(NodeQuery::id("list")).identity()), 10);
  EXPECT_EQ(scroll.scrollOffset(), 0);
  tester.scrollWheel(NodeQuery::id("editor"), 10);  // below the list: the text scrolls
  EXPECT_EQ(scroll.scrollOffset(), 10);
}

}  // namespace
}  // namespace ondrel::ui
