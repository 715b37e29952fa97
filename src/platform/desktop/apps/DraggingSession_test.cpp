// Desktop drag and drop: a view of ours begins a session from its press, the window server hands
// the press's drags and release to the session, and System Settings' Accessibility list takes
// this application's bundle dropped on it.
#include "platform/desktop/DraggingSession.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/SystemSettings.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel::platform::apps {
namespace {

// A strip in a window of ours that drags a file: a session begins on its first drag.
class DragStrip final : public ContentView,
                        public DraggingSource,
                        public std::enable_shared_from_this<DragStrip> {
 public:
  Size fittingSize() override { return {200, 60}; }
  void setFrameSize(Size) override {}
  // Counts every drag that reaches the window, also those after the session began. The first test
  // relies on this: a count of 1 shows that later drags went to the session instead.
  void mouseEvent(const Event& event, Point) override {
    if (event.type != EventType::leftMouseDragged) return;
    ++drags;
    // `session` stays set after the drag has ended, so a strip that is to drag again needs it
    // reset first.
    if (session) return;
    PasteboardItem item;
    item.setString(std::string(Pasteboard::kFileURL), "file://" + file);
    // Half of the 56-point image is taken off each coordinate, which centres it on the pointer: a
    // pointer at (605, 75) gives an origin of (577, 47).
    const Point pointer = WindowServer::shared().mouseLocation();
    // The source is passed as a weak reference. `weak_from_this()` yields an empty one unless a
    // `shared_ptr` owns the strip, so create it with `make_shared`.
    session = WindowServer::shared().beginDraggingSession(
        {{item, Rect(pointer.x - 28, pointer.y - 28, 56, 56), Image{}}}, weak_from_this());
  }
  DragOperationMask sourceOperationMask(DraggingContext) const override { return offer; }
  bool ignoreModifierKeysForDraggingSession() const override { return ignoresModifiers; }
  // Adds one entry per finished session, a failed drop included, so tests can check both the
  // result and that it was reported once.
  void draggingSessionEnded(Point, DragOperationMask operation) override {
    ended.push_back(operation);
  }

  std::string file;
  DragOperationMask offer = kDragOperationCopy;
  bool ignoresModifiers = true;
  int drags = 0;
  std::shared_ptr<DraggingSession> session;
  std::vector<DragOperationMask> ended;
};

// System Settings shows its Accessibility pane and our strip lies in a panel below it, with the
// permission off. Each test then drags from the panel and reads the outcome from `strip->ended`
// and the process's trust.
struct DraggingSessionTest : ::testing::Test {
  void SetUp() override {
    // The permission has to start off, or a successful drop could not be told from one that did
    // nothing.
    AccessibilityServer::shared().setProcessTrusted(false);
    // Launched before the URL is opened, since a URL goes to an application that is already
    // running.
    Workspace::shared().launch(settings);
    Workspace::shared().openURL("x-apple.systempreferences:" +
                                std::string(SystemSettings::kAccessibilityPane));
    strip->file = Workspace::mainBundle().bundlePath.string();
    // Our window low on the screen, below System Settings' list.
    window->setContentView(strip);
    window->orderFrontRegardless();
    env.runUntilIdle();
  }
  // Screen coordinates of a point given in global (AX) ones.
  static Point onScreen(Point global) { return {global.x, 900 - global.y}; }
  // The list's frame is in Accessibility coordinates, with y growing downwards, while mouse events
  // use y growing upwards on a screen 900 high: a centre at y 300 becomes 600. The frame must have
  // a value here.
  Point listCenter() const { return onScreen(settings->accessibilityListFrame()->center()); }

  // Plays one whole press: down on the strip, a small drag that makes it begin a session, a drag
  // halfway across, one onto the target, then the release. With the panel centred at (600, 70) and
  // a target of (100, 100), the halfway point is (350, 100). The flags go only with the last drag
  // and the release, so the session begins without modifiers.
  void dragTo(Point target, ModifierFlags flags = 0) {
    auto& server = WindowServer::shared();
    const Point start = window->frame().center();
    server.postMouseEvent(EventType::leftMouseDown, start);
    server.postMouseEvent(EventType::leftMouseDragged, {start.x + 5, start.y + 5});
    server.postMouseEvent(EventType::leftMouseDragged, {(start.x + target.x) / 2, target.y});
    server.postMouseEvent(EventType::leftMouseDragged, target, flags);
    server.postMouseEvent(EventType::leftMouseUp, target, flags);
    env.runUntilIdle();
  }

  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  std::shared_ptr<SystemSettings> settings = std::make_shared<SystemSettings>();
  std::shared_ptr<Panel> window =
      std::make_shared<Panel>(Rect{500, 40, 200, 60}, StyleMask::kNonactivatingPanel);
  std::shared_ptr<DragStrip> strip = std::make_shared<DragStrip>();
  // Keeps a case's covering panels alive while its drag runs.
  std::vector<std::shared_ptr<Panel>> covers;
};

TEST_F(DraggingSessionTest, DroppingOurBundleOnTheAccessibilityListGrantsThePermission) {
  // Looks the list up afresh on each call, so the expectations after the drop see the current tree
  // and not the nodes found before it.
  auto list = [&] {
    auto app = AccessibilityServer::shared().applicationNode(settings->processIdentifier());
    auto window = app->children().front();
    for (const auto& child : window->children()) {
      // The role may hold no string, so it is tested before it is dereferenced.
      if (child->value(AXAttribute::kRole)->asString() &&
          *child->value(AXAttribute::kRole)->asString() == AXRole::kList)
        return child;
    }
    // Typed rather than `nullptr`, because both returns of a lambda without a declared return type
    // must have the same type.
    return std::shared_ptr<AXNode>();
  };
  ASSERT_TRUE(list());
  EXPECT_TRUE(list()->children().empty()) << "we are not listed before the drop";

  auto& server = WindowServer::shared();
  const Point start = window->frame().center();
  // The events are posted one by one, not through `dragTo`, so that the session can be examined
  // while the button is still down.
  server.postMouseEvent(EventType::leftMouseDown, start);
  server.postMouseEvent(EventType::leftMouseDragged, {start.x + 5, start.y + 5});
  ASSERT_TRUE(strip->session);
  EXPECT_EQ(server.draggingSession(), strip->session);
  EXPECT_FALSE(server.beginDraggingSession({{}}, strip)) << "one session per press";
  // The pasteboard carries the file; the image follows the pointer from where it was.
  EXPECT_EQ(strip->session->draggingPasteboard().contents().readURLs(),
            std::vector<std::string>{"file://" + strip->file});
  server.postMouseEvent(EventType::leftMouseDragged, listCenter());
  EXPECT_EQ(strip->session->currentOperation(), kDragOperationCopy);
  // The session began with the pointer at the image's centre and keeps that offset, hence the same
  // 28 on each axis.
  EXPECT_EQ(strip->session->imageFrame(), Rect(listCenter().x - 28, listCenter().y - 28, 56, 56));
  server.postMouseEvent(EventType::leftMouseUp, listCenter());
  env.runUntilIdle();

  EXPECT_EQ(strip->drags, 1) << "the session's drags reached the window";
  EXPECT_EQ(strip->ended, std::vector<DragOperationMask>{kDragOperationCopy});
  EXPECT_FALSE(server.draggingSession());
  EXPECT_TRUE(Accessibility::isProcessTrusted());
  // The list shows us with the switch on; the switch turns the permission off again.
  ASSERT_EQ(list()->children().size(), 1u);
  // A row has two children, the application's name and then its switch.
  const auto row = list()->children().front()->children();
  ASSERT_EQ(row.size(), 2u);
  EXPECT_EQ(*row[0]->value(AXAttribute::kValue)->asString(), "Ondrel");
  EXPECT_EQ(row[1]->value(AXAttribute::kValue)->asNumber(), 1);
  // Pressing the switch must change the process's trust itself, not just the value shown, so both
  // are checked.
  EXPECT_EQ(row[1]->perform(AXAction::kPress), AXError::success);
  EXPECT_FALSE(Accessibility::isProcessTrusted());
  EXPECT_EQ(row[1]->value(AXAttribute::kValue)->asNumber(), 0);
  ASSERT_EQ(list()->children().size(), 1u) << "a listed application stays listed";
}

// Runs a table of drops, each differing from the successful one in a single respect, and expects
// them all to end with no operation and no permission.
TEST_F(DraggingSessionTest, DropsThatTheListDoesNotTakeEndWithNoOperation) {
  struct Case {
    const char* name;
    // `arrange` runs before `target`, so a target is computed from the windows as the case has
    // left them.
    std::function<void(DraggingSessionTest&)> arrange;
    std::function<Point(DraggingSessionTest&)> target;
    ModifierFlags flags = 0;
  };
  const auto list = [](DraggingSessionTest& t) { return t.listCenter(); };
  const Case cases[] = {
      {"another file", [](DraggingSessionTest& t) { t.strip->file = "/Applications/Other.app"; },
       list},
      {"above the list, on the heading", [](DraggingSessionTest&) {},
       [](DraggingSessionTest& t) {
         // Accessibility y grows downwards, so `minY` is the list's top edge and subtracting 30
         // lands above it.
         const Rect frame = *t.settings->accessibilityListFrame();
         return onScreen({frame.midX(), frame.minY() - 30});
       }},
      {"the empty desktop", [](DraggingSessionTest&) {},
       [](DraggingSessionTest&) {
         return Point{100, 100};
       }},
      {"our floating window over the list",
       [](DraggingSessionTest& t) {
         // The panel is 40 × 40, so moving its origin 20 left and 20 down from the list's centre
         // puts its middle under the drop point.
         auto cover = std::make_shared<Panel>(Rect{0, 0, 40, 40}, StyleMask::kNonactivatingPanel);
         cover->setLevel(WindowLevel::kFloating);
         cover->setFrameOrigin({t.listCenter().x - 20, t.listCenter().y - 20});
         cover->orderFrontRegardless();
         t.covers.push_back(cover);
       },
       list},
      {"a source that only moves",
       [](DraggingSessionTest& t) { t.strip->offer = kDragOperationMove; }, list},
      {"Command held: a move, which the list does not take",
       [](DraggingSessionTest& t) {
         // Both settings matter: every operation is on offer and modifiers count, so Command alone
         // narrows the offer to a move.
         t.strip->offer = kDragOperationEvery;
         t.strip->ignoresModifiers = false;
       },
       list, Modifier::kCommand},
      {"System Settings minimised",
       [](DraggingSessionTest& t) { t.settings->minimizeWindow(true); }, list},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes whatever the previous case arranged, as all cases share one fixture. Without the
    // session reset the strip would not begin another drag.
    strip->file = Workspace::mainBundle().bundlePath.string();
    strip->offer = kDragOperationCopy;
    strip->ignoresModifiers = true;
    strip->session.reset();
    strip->ended.clear();
    settings->minimizeWindow(false);
    c.arrange(*this);
    dragTo(c.target(*this), c.flags);
    covers.clear();
    // Shows that a drag really began, so the empty operation below comes from the drop and not
    // from a session that never started.
    ASSERT_TRUE(strip->session);
    EXPECT_EQ(strip->ended, std::vector<DragOperationMask>{kDragOperationNone});
    EXPECT_FALSE(Accessibility::isProcessTrusted());
  }
  // Without a press in progress there is no session to begin.
  EXPECT_FALSE(WindowServer::shared().beginDraggingSession({{}}, strip));
}

}  // namespace
}  // namespace ondrel::platform::apps
