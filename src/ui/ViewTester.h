#pragma once
// The test API of the view layer: find nodes of a hosted tree, read their properties and frames,
// and act on them as a user would. Every action runs the main executor until idle afterwards, so
// re-evaluations, change handlers and started tasks have run when it returns; time moves only with
// `advance` (the manual clock of the `TestEnvironment`).
//
// Found nodes belong to the current evaluation: find them again after an action.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/async/TestEnvironment.h"
#include "ui/HostingView.h"

namespace ondrel::ui {

// A view whose body is the given function: how a test hosts a node tree without a view type of
// its own.
class NodeView final : public View {
 public:
  explicit NodeView(std::function<Node()> make) : make_(std::move(make)) {}
  Node body(ViewContext&) const override { return make_(); }

 private:
  std::function<Node()> make_;
};

// What to look for: an explicit id or accessibility identifier, an accessibility label (a button's
// title counts, a combined element's texts joined with ", "; nothing accessibility-hidden), a text
// (exact), or any predicate.
struct NodeQuery {
  std::function<bool(const NodeData&)> matches;
  std::string description;
  static NodeQuery id(std::string id);
  static NodeQuery label(std::string label);
  static NodeQuery text(std::string text);
  static NodeQuery kind(NodeKind kind);
};

class ViewTester {
 public:
  // The host keeps its animation log from here on (`HostingView::animationLog`).
  ViewTester(HostingView& host, platform::TestEnvironment& environment);

  NodeData* find(const NodeQuery& query);
  std::vector<NodeData*> findAll(const NodeQuery& query);
  // Throws std::runtime_error naming the query when nothing matches.
  NodeData& require(const NodeQuery& query);
  bool exists(const NodeQuery& query) { return find(query) != nullptr; }
  Rect frame(const NodeQuery& query) { return require(query).frame; }
  // Texts of all text nodes and non-empty text views in tree order (a quick picture of what is
  // shown).
  std::vector<std::string> texts();

  // Clicks the node `count` times in a row (click counts 1…count, as a double click sends), finding
  // it again before each click (throws when it is gone); true when the last click was taken.
  bool tap(const NodeQuery& query, int count = 1);
  // Moves the pointer over the node (at `local` in its own coordinates, its centre by default).
  void hover(const NodeQuery& query, std::optional<Point> local = std::nullopt);
  void hoverAt(Point hostPoint);
  void endHover();
  // Focuses the field and types `text` one character at a time.
  void type(const NodeQuery& field, const std::string& text);
  bool pressKey(std::uint16_t keyCode, platform::ModifierFlags modifiers = 0,
                std::optional<std::string> characters = std::nullopt);
  bool drop(const NodeQuery& target, const std::vector<DropItem>& items);
  // A drag of `items` that enters the node (and stays until `dragExit` or `drop`).
  bool dragEnter(const NodeQuery& target, const std::vector<DropItem>& items);
  void dragExit();
  // Opens the node's context menu (a secondary click); its items can then be found and tapped.
  bool openContextMenu(const NodeQuery& query);
  // Chooses the option tagged `tag` of a picker.
  bool select(const NodeQuery& picker, const std::string& tag);
  // The primary button goes down over the node's centre and later up at the same point (press
  // styles see the pressed state in between).
  void mouseDown(const NodeQuery& query);
  void mouseUp();
  // A click (down and up) at a point of the host, as the window would deliver it: it reaches
  // platform views, links in texts and the declarative views alike.
  void clickAt(Point hostPoint, int clickCount = 1);
  // Clicks the first piece of the link to `url` in the text.
  bool tapLink(const NodeQuery& text, const std::string& url);
  // Moves the pointer to a point of the host as a mouse-moved event (tracking areas, hover).
  void moveMouse(Point hostPoint);
  // Presses at the text's start, drags to its end and releases: selects a selectable text.
  void selectText(const NodeQuery& text);

  // Scroll gestures over a scroll view (`dy`, `dx`: how far the content should move towards its
  // end). A drag: fingers down, moving in `steps`, lifted (tracking, interacting, idle). A wheel
  // turn (interacting, then idle). A rest: fingers down without moving (tracking) until
  // `scrollLift` (idle). A coast: a drag released with a flick, then the content coasts for
  // `frames` frames of 1/60 s on the manual clock (interacting, decelerating, idle).
  void scrollDrag(const NodeQuery& scrollView, double dy, int steps = 4, double dx = 0);
  void scrollWheel(const NodeQuery& scrollView, double dy, double dx = 0);
  void scrollRest(const NodeQuery& scrollView);
  void scrollLift(const NodeQuery& scrollView);
  void scrollCoast(const NodeQuery& scrollView, double dy, int frames = 10, double dx = 0);

  void settle() { environment_.runUntilIdle(); }
  template <typename Rep, typename Period>
  void advance(std::chrono::duration<Rep, Period> d) {
    environment_.advance(d);
    environment_.runUntilIdle();
  }
  HostingView& host() { return host_; }

 private:
  HostingView& host_;
  platform::TestEnvironment& environment_;
  void sendScroll(const NodeQuery& scrollView, double dy, double dx, platform::EventPhase phase,
                  platform::EventPhase momentum);
  Point pressedAt_;
};

// Text the layout measured in each main-thread turn while `host` is first laid out and the
// environment then runs until idle: how many turns measured any, and the most one measured.
struct TextMeasuredPerTurn {
  NodeData* root = nullptr;
  std::size_t turns = 0;
  std::size_t most = 0;  // bytes
};
TextMeasuredPerTurn layOutCountingTextPerTurn(HostingView& host,
                                              platform::TestEnvironment& environment);

}  // namespace ondrel::ui
