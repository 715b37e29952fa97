/*
 * Tests the slider and the text editor end to end: real windows receive mouse and key events from
 * the desktop's server, and the results are read back from the bound value and the platform view.
 * `host()` puts a node into a key window, and each test supplies a binding over an `Observable`.
 * Posted events need `runUntilIdle` before their effects are checked. The editor's bindings cut
 * what they store, so the tests can check that the view takes on the kept text.
 */
#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Pasteboard.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/PlatformScrollView.h"
#include "ui/Slider.h"
#include "ui/TextEditor.h"
#include "ui/TextView.h"
#include "ui/ViewTester.h"

namespace ondrel::ui {
namespace {

// Holds both owners together; the tests keep the two for their whole length, so the window is
// there to receive events.
struct Hosted {
  std::shared_ptr<HostingView> host;
  std::shared_ptr<platform::Window> window;
};

// `make` usually refers to the test's own locals, so those are declared before the call and
// outlive the host.
Hosted host(std::function<Node()> make) {
  const double width = 220, height = 140;
  auto host = std::make_shared<HostingView>(std::make_shared<NodeView>(std::move(make)));
  auto window = std::make_shared<platform::Window>(platform::Rect{100, 100, width, height},
                                                   platform::StyleMask::kTitled);
  window->setContentView(host);
  window->makeKeyAndOrderFront();
  return {host, window};
}

TEST(SliderTest, APressAndADragChooseWholeStepsAndTrackingGoesOnOutsideTheView) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  Observable<double> position{1};
  std::vector<double> written;
  auto [hostView, window] = host([&]() -> Node {
    // The setter records every write before storing it, so `written` shows repeated or missing
    // reports that the final value would hide.
    return Slider(Binding<double>([&] { return position.get(); },
                                  [&](double v) {
                                    written.push_back(v);
                                    position.set(v);
                                  }),
                  0, 4, 1)
        .frame(220, 22)
        .id("slider");
  });
  ViewTester tester(*hostView, env);
  const Rect frame = tester.frame(NodeQuery::id("slider"));
  auto& server = desktop.server();
  // Takes x in the slider's own coordinates and gives a screen point at half its height. The
  // slider is 220 pt wide, so x may lie outside 0 to 220 on purpose.
  auto at = [&](double x) { return hostView->convertToScreen({frame.minX() + x, frame.midY()}); };
  // The knob's centre travels from 10 to 210: 180 is 3.4 of 4 steps, nearer 3.
  server.postMouseEvent(platform::EventType::leftMouseDown, at(180));
  env.runUntilIdle();
  server.dragMouse(at(-50));  // left of the view: the minimum
  env.runUntilIdle();
  server.dragMouse(at(500));  // right of the window: the maximum
  env.runUntilIdle();
  server.postMouseEvent(platform::EventType::leftMouseUp, at(500));
  env.runUntilIdle();
  // One write for each of the three positions; the release at the same place adds none.
  EXPECT_EQ(written, (std::vector<double>{3, 0, 4}));
  // The arrow keys move one step and stop at the ends.
  for (auto key : {platform::KeyCode::kLeftArrow, platform::KeyCode::kRightArrow,
                   platform::KeyCode::kRightArrow})
    server.pressKey(key);
  env.runUntilIdle();
  // From 4, left gives 3 and right gives 4. The second right is clamped to 4 again, which is no
  // change, so it writes nothing.
  EXPECT_EQ(written, (std::vector<double>{3, 0, 4, 3, 4}));
}

TEST(TextEditorTest, TypingWritesTheBindingAndALimitingBindingShowsWhatItKept) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  Observable<std::string> stored{std::string("Hi")};
  auto [hostView, window] = host([&]() -> Node {
    // Keeps the first six characters, so whatever is typed beyond them is cut off again.
    return TextEditor(Binding<std::string>(
                          [&] { return stored.get(); },
                          [&](std::string v) { stored.set(v.size() > 6 ? v.substr(0, 6) : v); }),
                      {.minHeight = 120})
        .id("editor");
  });
  ViewTester tester(*hostView, env);
  EXPECT_GE(tester.frame(NodeQuery::id("editor")).height(), 120);
  auto& server = desktop.server();
  // The click gives the editor the keyboard focus that the key presses below depend on.
  server.click(hostView->convertToScreen(tester.frame(NodeQuery::id("editor")).center()));
  env.runUntilIdle();
  // The click's place decides where the caret lands, so it is moved behind "Hi" before typing.
  server.pressKey(platform::KeyCode::kEnd);
  for (char c : std::string("!\nabcdef")) {
    if (c == '\n')
      server.pressKey(platform::KeyCode::kReturn);
    else
      server.pressKey(platform::KeyCode::keyCodeFor(c).value_or(0), 0, std::string(1, c));
  }
  env.runUntilIdle();
  // "Hi!", the line break and "ab" make six characters; c, d, e and f are typed but not kept.
  EXPECT_EQ(stored.peek(), "Hi!\nab");
  const auto* view = dynamic_cast<const TextView*>(
      contentView(tester.require(NodeQuery::id("editor")).lifecycleExtras().platformView.get()));
  ASSERT_NE(view, nullptr);
  // The view must show the cut text too, not its own longer one.
  EXPECT_EQ(view->string(), "Hi!\nab");
  // A value set from outside reaches the editor.
  stored.set("Reset");
  tester.settle();
  EXPECT_EQ(view->string(), "Reset");
}

// A paste longer than the binding keeps, into a scrolling editor: the editor holds what was kept,
// scrolled to its end, and the rows around the visible ones (what the screen draws) reach it.
TEST(TextEditorTest, APasteCutByTheBindingShowsTheEndOfWhatWasKept) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  Observable<std::string> stored{std::string()};
  auto [hostView, window] = host([&]() -> Node {
    (void)stored.get();
    return TextEditor(Binding<std::string>([&] { return stored.peek(); },
                                           [&](std::string v) {
                                             // Of the 10000 characters pasted, 8000 are kept.
                                             if (v.size() > 8000) v.resize(8000);
                                             stored.set(v);
                                           }),
                      {.minHeight = 120})
        .id("editor");
  });
  ViewTester tester(*hostView, env);
  auto& server = desktop.server();
  server.click(hostView->convertToScreen(tester.frame(NodeQuery::id("editor")).center()));
  env.runUntilIdle();
  // The filler letter follows from its position, so a shifted or misplaced piece would not compare
  // equal. The filler stops at 9994 and the last six characters make it 10000, which puts the
  // closing marker wholly in the part that is cut.
  std::string text = "Tag-";
  while (text.size() < 10000 - 6) text += "abcdefghij"[text.size() % 10];
  text += "TagEND";
  auto& pasteboard = platform::Pasteboard::general();
  pasteboard.clearContents();
  pasteboard.setString(text, platform::Pasteboard::kString);
  server.pressKey(platform::KeyCode::keyCodeFor('v').value_or(0), platform::Modifier::kCommand,
                  "v");
  env.runUntilIdle();
  tester.settle();
  const auto* view = dynamic_cast<const TextView*>(
      contentView(tester.require(NodeQuery::id("editor")).lifecycleExtras().platformView.get()));
  // The editor's platform view is the scroll view itself, and `contentView` reaches the text view
  // inside it; the test needs both.
  const auto* scroll = dynamic_cast<const PlatformScrollView*>(
      tester.require(NodeQuery::id("editor")).lifecycleExtras().platformView.get());
  ASSERT_NE(view, nullptr);
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(stored.peek(), text.substr(0, 8000));
  EXPECT_EQ(view->string(), text.substr(0, 8000));
  const double shown = scroll->frame.height();
  // Asks for the rows from one viewport height above the visible part to one below it, three
  // heights in all.
  const auto rows = view->rowsBetween(scroll->scrollOffset() - shown,
                                      scroll->scrollOffset() + 2 * shown, view->frame.width());
  // The range ends at the text's end just when the editor is scrolled near its end; an offset left
  // at the top would stop short of it.
  EXPECT_EQ(rows.range.end(), view->length())
      << rows.range.location << " " << scroll->scrollOffset();
  // The caret sits at 8000, the end of the kept text, not at the 10000 the paste would have
  // reached.
  EXPECT_EQ(view->selectedRange().location, view->length());
}

}  // namespace
}  // namespace ondrel::ui
