/*
 * Drives platform views through the desktop test server and checks what reaches them, then checks
 * the text view and its attribute runs. The event tests build a scene in which a platform view
 * covers a button, send pointer events in screen coordinates and compare a log or a tap count. The
 * text tests go from links and tool tips in that same scene to typing with undo, and on to a
 * random comparison of run storage with a plain vector. Posted events are followed by a run of the
 * loop until idle before results are read, and a new check should keep that order.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Workspace.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/TextView.h"
#include "ui/ViewTester.h"

namespace ondrel::ui {
namespace {

using platform::TrackingArea;
namespace Option = platform::TrackingOption;

// A view that records what reaches it; it may let clicks through.
class RecordingView final : public PlatformView {
 public:
  // Null tells hit testing to look past this view, so the click goes on to the button behind it.
  PlatformView* hitTest(platform::Point point) override {
    return passThrough ? nullptr : PlatformView::hitTest(point);
  }
  void mouseDown(const platform::Event&, platform::Point p) override {
    log.push_back("down " + str(p));
  }
  void mouseDragged(const platform::Event&, platform::Point p) override {
    log.push_back("drag " + str(p));
  }
  void mouseUp(const platform::Event&, platform::Point p) override {
    log.push_back("up " + str(p));
  }
  void mouseMoved(const platform::Event&, platform::Point) override { log.push_back("moved"); }
  void mouseEntered(const platform::Event&, platform::Point) override { log.push_back("entered"); }
  void mouseExited(const platform::Event&, platform::Point) override { log.push_back("exited"); }
  // Drops the old areas first, so repeated calls leave one area instead of piling them up. The
  // options are read here, so a change to the field has no effect until the next call.
  void updateTrackingAreas() override {
    ++updates;
    removeAllTrackingAreas();
    addTrackingArea({{}, options});
  }
  static std::string str(platform::Point p) {
    // The casts cut off any fraction, so 10.9 would be logged as 10; the tests use whole points.
    return std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y));
  }
  bool passThrough = false;
  platform::TrackingAreaOptions options = 0;
  int updates = 0;
  std::vector<std::string> log;
};

// Hands the test's own view to the hosting tree, so the test keeps a pointer to the very view that
// gets the events and can read its log. Updates leave that view as it is.
class Bridge final : public PlatformViewBridge {
 public:
  explicit Bridge(std::shared_ptr<PlatformView> view) : view_(std::move(view)) {}
  std::shared_ptr<PlatformView> makeView(BridgeContext&) override { return view_; }
  void updateView(PlatformView&, BridgeContext&) override {}

 private:
  std::shared_ptr<PlatformView> view_;
};

struct Scene {
  std::shared_ptr<HostingView> host;
  std::shared_ptr<platform::Window> window;
};

// A 100 × 60 button under a platform view that fills the window's content, in a titled window.
Scene scene(std::shared_ptr<PlatformView> view, int* taps) {
  // The body shares ownership of the view but holds the counter as a bare pointer, so `taps` must
  // outlive the host. The tests declare it before the scene, which destroys it after the scene.
  auto host =
      std::make_shared<HostingView>(std::make_shared<FunctionView>([view, taps](ViewContext&) {
        // The later child lies in front, so the platform view is asked first and the button gets a
        // click only when that view declines it.
        return ZStack({Button("Under", [taps] { ++*taps; }).frame(100, 60),
                       PlatformViewNode(std::make_shared<Bridge>(view))});
      }));
  auto window = std::make_shared<platform::Window>(
      platform::Rect{200, 200, 100, 60},
      platform::StyleMask::kTitled | platform::StyleMask::kClosable);
  window->setContentView(host);
  window->makeKeyAndOrderFront();
  return {host, window};
}

TEST(PlatformViewEventsTest, APlatformViewTakesItsPressOrLetsItThrough) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto view = std::make_shared<RecordingView>();
  int taps = 0;
  auto [host, window] = scene(view, &taps);
  ViewTester tester(*host, env);
  auto& server = desktop.server();
  // The view fills the host, so a point given in host coordinates and sent through the screen
  // comes back unchanged in the log: {10, 20} is logged as "10,20".
  server.postMouseEvent(platform::EventType::leftMouseDown, host->convertToScreen({10, 20}));
  server.dragMouse(host->convertToScreen({30, 25}));
  // The release lands outside the window and still reaches the view that took the press.
  server.postMouseEvent(platform::EventType::leftMouseUp, host->convertToScreen({300, 300}));
  env.runUntilIdle();
  EXPECT_EQ(view->log, (std::vector<std::string>{"down 10,20", "drag 30,25", "up 300,300"}));
  EXPECT_EQ(taps, 0);
  // The next click finds no view in front, so the button counts one tap and the log stays at its
  // three entries.
  view->passThrough = true;
  server.click(host->convertToScreen({50, 30}));
  env.runUntilIdle();
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(view->log.size(), 3u);
}

TEST(PlatformViewEventsTest, TrackingAreasHonourWhenTheyAreActive) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto view = std::make_shared<RecordingView>();
  // Set before the scene is built, because the first layout makes the area from whatever the
  // options hold by then.
  view->options = Option::kMouseEnteredAndExited | Option::kMouseMoved | Option::kActiveAlways |
                  Option::kInVisibleRect;
  int taps = 0;
  auto [host, window] = scene(view, &taps);
  ViewTester tester(*host, env);
  EXPECT_EQ(view->updates, 1);  // once it had a size
  auto& server = desktop.server();
  // Another window becomes key: an "active always" area still hears the pointer.
  auto other = std::make_shared<platform::Window>(platform::Rect{600, 600, 50, 50},
                                                  platform::StyleMask::kTitled);
  other->makeKeyAndOrderFront();
  // The first move inside gives both "entered" and "moved"; the second, still inside, gives only
  // "moved".
  server.moveMouse(host->convertToScreen({20, 20}));
  server.moveMouse(host->convertToScreen({25, 20}));
  server.moveMouse({10, 10});  // outside the window: the host hears the exit
  host->mouseEvent(platform::Event::mouse(platform::EventType::mouseExited, {}), {-1, -1});
  env.runUntilIdle();
  EXPECT_EQ(view->log, (std::vector<std::string>{"entered", "moved", "moved", "exited"}));

  // An area active only in the key window hears nothing while another window is key.
  view->log.clear();
  // Changing the field alone would leave the old area in place; the direct call below rebuilds it
  // and brings the update count to 2.
  view->options =
      Option::kMouseEnteredAndExited | Option::kActiveInKeyWindow | Option::kInVisibleRect;
  view->updateTrackingAreas();
  server.moveMouse(host->convertToScreen({20, 20}));
  env.runUntilIdle();
  EXPECT_TRUE(view->log.empty());
  // The pointer is already inside the area when the window becomes key, and the log gains a single
  // "entered". No "moved" joins it, as the new options leave that out.
  window->makeKeyWindow();
  server.moveMouse(host->convertToScreen({21, 20}));
  env.runUntilIdle();
  EXPECT_EQ(view->log, (std::vector<std::string>{"entered"}));

  // Without a moved option, moves arrive only when the window accepts mouse-moved events.
  view->log.clear();
  // Sent before the window accepts such events, this move adds nothing; of the two moves only the
  // second is logged.
  server.moveMouse(host->convertToScreen({22, 20}));
  window->setAcceptsMouseMovedEvents(true);
  server.moveMouse(host->convertToScreen({23, 20}));
  env.runUntilIdle();
  EXPECT_EQ(view->log, (std::vector<std::string>{"moved"}));

  // A new size updates the areas.
  window->setContentSize({140, 60});
  env.runUntilIdle();
  // One update came from the first layout, one from the direct call above and one from the width
  // going from 100 to 140.
  EXPECT_EQ(view->updates, 3);
}

TEST(TextViewTest, LinksTooltipsAttachmentsAndLayout) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  // The workspace is shared by the whole process, so URLs opened by an earlier test would
  // otherwise show up in the check below.
  platform::Workspace::shared().reset();
  auto textView = std::make_shared<TextView>();
  textView->setString("Ask @Groceries please");  // 21 characters at 6.5 pt
  // "Ask " takes indices 0 to 3, so {4, 10} covers exactly "@Groceries".
  textView->addAttribute("link", "applenotes:note/7", {4, 10});
  textView->addToolTip({4, 10}, "Groceries\nShopping");
  textView->fixedLineHeight = 18;
  std::vector<std::string> clicked;
  // Returning true means the click has been dealt with, which keeps the URL from going on to the
  // workspace.
  textView->onClickedLink = [&](const std::string& url, std::size_t) {
    clicked.push_back(url);
    return url.starts_with("applenotes:");
  };
  std::size_t at = textView->insertAttachment({"note-icon", {13, 13}, -2}, 4);
  EXPECT_EQ(at, 4u);
  EXPECT_EQ(textView->attachmentAt(4)->imageName, "note-icon");
  // At 1000 pt everything stays on one line: 21 × 6.5 = 136.5 pt of characters and the 13 pt icon,
  // 149.5 pt in all.
  EXPECT_EQ(textView->usedRect(1000), (Rect{0, 0, 21 * 6.5 + 13, 18}));
  // At 60 pt the words wrap, and the one wider than the line breaks at its edge: "Ask " /
  // "￼@Grocer" / "ies " / "please".
  EXPECT_EQ(textView->usedRect(60).height(), 4 * 18);

  int taps = 0;
  auto [host, window] = scene(textView, &taps);
  // The scene's window is only 100 pt wide, less than the 149.5 pt text; 400 pt leaves room for a
  // single line.
  window->setContentSize({400, 60});
  ViewTester tester(*host, env);
  auto& server = desktop.server();
  // The icon at index 4 pushed the link on by one, so 5 is the "@" and 6 the "G", inside the link.
  // The rectangle depends on the laid-out width, so it is asked for after the tester is set up.
  platform::Point onLink = textView->rectForCharacter(6, textView->frame.width()).center();
  // The character's rectangle is relative to the text view; adding the frame's origin gives the
  // host point that convertToScreen expects.
  platform::Point inView{textView->frame.minX() + onLink.x, textView->frame.minY() + onLink.y};
  server.moveMouse(host->convertToScreen(inView));
  env.runUntilIdle();
  EXPECT_EQ(textView->displayedToolTip(), "Groceries\nShopping");
  server.click(host->convertToScreen(inView));
  env.runUntilIdle();
  EXPECT_EQ(clicked, (std::vector<std::string>{"applenotes:note/7"}));
  EXPECT_TRUE(platform::Workspace::shared().openedURLs().empty());
  // One point in from the corner lies over the "A" of "Ask", outside the tool tip's range, so the
  // tip must go away.
  server.moveMouse(host->convertToScreen({textView->frame.minX() + 1, textView->frame.minY() + 1}));
  env.runUntilIdle();
  EXPECT_FALSE(textView->displayedToolTip().has_value());
}

TEST(TextViewTest, TypingIsUndoneAndRedoneWithTheKeys) {
  platform::TestEnvironment env;
  auto textView = std::make_shared<TextView>();
  textView->setString("ab");
  textView->setSelectedRange({2, 0});
  // From "ab" the typed c gives "abc", and the two deletes give "ab" and then "a".
  textView->keyDown(platform::Event::keyDown(platform::KeyCode::kC, 0, "c"));
  textView->keyDown(platform::Event::keyDown(platform::KeyCode::kDelete));
  textView->keyDown(platform::Event::keyDown(platform::KeyCode::kDelete));
  EXPECT_EQ(textView->string(), "a");
  auto undo = platform::Event::keyDown(platform::KeyCode::kZ, platform::Modifier::kCommand, "z");
  textView->keyDown(undo);
  EXPECT_EQ(textView->string(), "ab");
  // The first of these brings back "abc" and the second takes the typed c away. setString left
  // nothing to undo, so the stack is then empty.
  textView->keyDown(undo);
  textView->keyDown(undo);
  EXPECT_EQ(textView->string(), "ab");
  EXPECT_EQ(textView->selectedRange(), (TextRange{2, 0}));
  EXPECT_FALSE(textView->undoManager().canUndo());
  textView->keyDown(platform::Event::keyDown(
      platform::KeyCode::kZ, platform::Modifier::kCommand | platform::Modifier::kShift, "z"));
  EXPECT_EQ(textView->string(), "abc");
  // Only the typing was redone, so both deletes are still waiting to be redone at this point; the
  // insertion has something to drop.
  textView->insertText("!");  // a new edit drops what could be redone
  EXPECT_FALSE(textView->undoManager().canRedo());
}

// The runs against one set a unit, through a fixed run of random edits: replacements that inherit
// a neighbour's set, changes over ranges, and removed units put back as undo does.
TEST(TextViewTest, AttributeRunsHoldWhatOneSetAUnitWould) {
  using Shared = AttributeRunList::Shared;
  // The null entry stands for a unit without attributes. The list is complete before the loop
  // starts, so references into it stay valid.
  std::vector<Shared> sets{nullptr};
  for (int n = 0; n < 4; ++n)
    sets.push_back(std::make_shared<const TextAttributes>(
        TextAttributes{{"foregroundColor", std::to_string(n)}}));
  AttributeRunList runs;
  runs.reset(40);
  std::vector<Shared> units(40);
  std::uint32_t seed = 7;
  // A fixed seed replays the same edits on each run, so a reported step number can be reproduced.
  // The low eight bits are shifted out because they repeat after short cycles in a generator that
  // wraps at a power of two.
  const auto next = [&](std::size_t bound) {
    seed = seed * 1103515245u + 12345u;
    return bound == 0 ? std::size_t{0} : (seed >> 8) % bound;
  };
  for (int step = 0; step < 400; ++step) {
    // The added one lets a range start at the very end or be empty: with 40 units the location
    // runs from 0 to 40, and at 40 the length can only be 0.
    const std::size_t location = next(units.size() + 1);
    const TextRange range{location, next(units.size() - location + 1)};
    const auto first = units.begin() + static_cast<std::ptrdiff_t>(range.location);
    const auto last = first + static_cast<std::ptrdiff_t>(range.length);
    const Shared& set = sets[next(sets.size())];
    switch (next(3)) {
      case 0: {
        // Zero to five units replace the range, so zero makes it a plain deletion, and an empty
        // range makes it a plain insertion.
        const std::size_t inserted = next(6);
        runs.replace(range, inserted, set);
        units.insert(units.erase(first, last), inserted, set);
        break;
      }
      case 1:
        // The result depends on the old set, so one change can split a run or make neighbours
        // equal. The callback looks at nothing else that varies, so it gives the same answer asked
        // once a run or once a unit.
        runs.change(range, [&](const Shared& old) { return old == sets[1] ? nullptr : set; });
        std::for_each(first, last, [&](Shared& old) { old = old == sets[1] ? nullptr : set; });
        break;
      // Cuts the range out, puts blank units of the same length back and restores the saved sets
      // over them. The outcome must equal the start, so the plain vector is left alone.
      default: {
        const auto removed = runs.slice(range);
        runs.replace(range, 0, nullptr);
        runs.replace({range.location, 0}, range.length, nullptr);
        runs.restore(range.location, removed);
        break;
      }
    }
    ASSERT_EQ(runs.size(), units.size()) << "step " << step;
    std::size_t at = 0;
    for (std::size_t r = 0; r < runs.runs().size(); ++r) {
      const auto& run = runs.runs()[r];
      ASSERT_GT(run.length, 0u);
      // Sets are compared by pointer, so neighbouring runs that share one set must have been
      // merged into one.
      if (r > 0) ASSERT_NE(run.attributes, runs.runs()[r - 1].attributes) << "step " << step;
      for (std::size_t i = 0; i < run.length; ++i, ++at)
        ASSERT_EQ(run.attributes, units[at]) << "step " << step << " unit " << at;
    }
  }
}

// A long message shown in one style costs one run, not a set a unit.
TEST(TextViewTest, AStyledTextKeepsOneRunPerStyle) {
  auto textView = std::make_shared<TextView>();
  textView->setString(std::string(2000, 'a'));
  textView->addAttribute("foregroundColor", "labelColor", {0, 2000});
  textView->addAttribute("link", "https://example.com", {100, 10});
  textView->setSelectedRange({105, 0});
  textView->insertText("bb");  // typed inside the link: the link's set
  // The link grows from {100, 10} to {100, 12}, with one plain run before it and one after it.
  // Index 106 below is the second typed b.
  EXPECT_EQ(textView->attributeRuns().size(), 3u);
  EXPECT_EQ(textView->attributesAt(106).at("link"), "https://example.com");
  textView->undoManager().undo();
  EXPECT_EQ(textView->string(), std::string(2000, 'a'));
  EXPECT_EQ((textView->attributeRuns()[1].range), (TextRange{100, 10}));
}

}  // namespace
}  // namespace ondrel::ui
