/*
 * Turns test steps into host input: a query picks a node, the node or its frame becomes a call on
 * the host, and the main executor is drained so the next lookup sees the outcome. Lookups walk the
 * host's current tree afresh, because settling may replace the nodes found before. Clicks, drags
 * and scrolls go in as platform events, while taps, hovers, drops, menus and pickers call the host
 * directly. A scroll gesture is a run of events whose phases must come in order. The last function
 * instead watches executor jobs to measure layout work.
 */
#include "ui/ViewTester.h"

#include <algorithm>
#include <stdexcept>

#include "ui/Layout.h"
#include "ui/PlatformScrollView.h"
#include "ui/TextView.h"

namespace ondrel::ui {

NodeQuery NodeQuery::id(std::string id) {
  // The closure owns a copy of the string, so a stored query can run later. Several nodes may
  // match; `find` takes the first one visited.
  return {[id](const NodeData& d) { return d.explicitID == id || d.accessibilityIdentifier == id; },
          "id " + id};
}

namespace {

// The label an assistive client reads: the explicit one, a button's title, or for a combined
// element the texts inside it joined.
std::optional<std::string> accessibilityLabelOf(const NodeData& d) {
  // Hiding is inherited, so the climb to the root comes before any label is considered: a labelled
  // button inside a hidden group has no label.
  for (const NodeData* n = &d; n; n = n->parent) {
    if (n->axHidden) return std::nullopt;
  }
  if (d.axLabel) return d.axLabel;
  if (d.kind == NodeKind::button && !d.title.empty()) return d.title;
  if (d.accessibilityExtras().axChildren == AccessibilityChildBehavior::combine) {
    // Texts "Groceries" and "Yesterday" give "Groceries, Yesterday". A combined element without
    // texts yields an empty string, which is still a label, unlike nullopt. The cast serves
    // `forEachNode`; the callback only reads.
    std::string joined;
    forEachNode(const_cast<NodeData&>(d), [&](NodeData& n) {
      if (n.kind != NodeKind::text || n.axHidden) return;
      if (!joined.empty()) joined += ", ";
      joined += n.text();
    });
    return joined;
  }
  return std::nullopt;
}

}  // namespace

NodeQuery NodeQuery::label(std::string label) {
  // An empty optional equals no string, so a node without a label does not match even the query
  // for "".
  return {[label](const NodeData& d) { return accessibilityLabelOf(d) == label; },
          "label " + label};
}

NodeQuery NodeQuery::text(std::string text) {
  return {[text](const NodeData& d) { return d.kind == NodeKind::text && d.text() == text; },
          "text " + text};
}

NodeQuery NodeQuery::kind(NodeKind kind) {
  return {[kind](const NodeData& d) { return d.kind == kind; },
          std::string("kind ") + nodeKindName(kind)};
}

ViewTester::ViewTester(HostingView& host, platform::TestEnvironment& environment)
    : host_(host), environment_(environment) {
  // Recording is switched on before the first drain, so the work that drain runs is already
  // covered.
  host_.recordAnimations();
  environment_.runUntilIdle();
}

NodeData* ViewTester::find(const NodeQuery& query) {
  auto all = findAll(query);
  return all.empty() ? nullptr : all.front();
}

std::vector<NodeData*> ViewTester::findAll(const NodeQuery& query) {
  std::vector<NodeData*> found;
  NodeData* root = host_.tree();
  // A host without a tree counts as no match: `find` gives null and `require` throws.
  if (!root) return found;
  forEachNode(*root, [&](NodeData& d) {
    if (query.matches(d)) found.push_back(&d);
  });
  return found;
}

NodeData& ViewTester::require(const NodeQuery& query) {
  NodeData* node = find(query);
  if (!node) throw std::runtime_error("no node with " + query.description);
  return *node;
}

std::vector<std::string> ViewTester::texts() {
  std::vector<std::string> result;
  NodeQuery shown{[](const NodeData& d) {
                    if (d.kind == NodeKind::text) return true;
                    auto* view = dynamic_cast<const TextView*>(
                        contentView(d.lifecycleExtras().platformView.get()));
                    return view && view->length() > 0;
                  },
                  "text"};
  for (auto* d : findAll(shown)) {
    // The cast is made again because `findAll` hands back nodes alone; null here means the node
    // matched as a text node.
    auto* view =
        dynamic_cast<const TextView*>(contentView(d->lifecycleExtras().platformView.get()));
    result.push_back(view ? view->string() : d->text());
  }
  return result;
}

bool ViewTester::tap(const NodeQuery& query, int count) {
  // Stays false when `count` is below 1, as no click is sent.
  bool tapped = false;
  for (int click = 1; click <= count; ++click) {
    tapped = host_.performTap(require(query), click);
    settle();
  }
  return tapped;
}

void ViewTester::hover(const NodeQuery& query, std::optional<Point> local) {
  NodeData& node = require(query);
  // Frames are in host coordinates: a node at (40, 10) with `local` (5, 5) is hovered at (45, 15).
  Point at = local ? Point{node.frame.minX() + local->x, node.frame.minY() + local->y}
                   : node.frame.center();
  hoverAt(at);
}

void ViewTester::hoverAt(Point hostPoint) {
  host_.hover(hostPoint);
  settle();
}

void ViewTester::endHover() {
  host_.endHover();
  settle();
}

void ViewTester::type(const NodeQuery& field, const std::string& text) {
  host_.focus(&require(field));
  settle();
  // Steps by UTF-8 character, its length read from the lead byte: "Zoë" is four bytes but three
  // key events. Settling after each lets the field take one character in before the next arrives.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    std::string character = text.substr(i, length);
    // Only single-byte characters are looked up; the rest go out with key code 0 and are carried
    // by `characters`.
    auto code = length == 1 ? platform::KeyCode::keyCodeFor(text[i]) : std::nullopt;
    auto event = platform::Event::keyDown(code.value_or(0), 0, character);
    event.characters = character;
    host_.handleKey(event);
    settle();
    i += length;
  }
}

bool ViewTester::pressKey(std::uint16_t keyCode, platform::ModifierFlags modifiers,
                          std::optional<std::string> characters) {
  bool handled =
      host_.handleKey(platform::Event::keyDown(keyCode, modifiers, std::move(characters)));
  settle();
  return handled;
}

bool ViewTester::drop(const NodeQuery& target, const std::vector<DropItem>& items) {
  NodeData& node = require(target);
  bool taken = host_.drop(node, items, node.frame.center());
  settle();
  return taken;
}

bool ViewTester::dragEnter(const NodeQuery& target, const std::vector<DropItem>& items) {
  bool accepted = host_.dragEnter(require(target), items);
  settle();
  return accepted;
}

void ViewTester::dragExit() {
  host_.dragExit();
  settle();
}

bool ViewTester::openContextMenu(const NodeQuery& query) {
  bool opened = host_.showContextMenu(require(query));
  settle();
  return opened;
}

bool ViewTester::select(const NodeQuery& picker, const std::string& tag) {
  bool chosen = host_.choose(require(picker), tag);
  settle();
  return chosen;
}

void ViewTester::mouseDown(const NodeQuery& query) {
  // Kept so that `mouseUp` needs no lookup: the release lands on the same point even if the press
  // moved or replaced the node.
  pressedAt_ = require(query).frame.center();
  host_.mouseEvent(platform::Event::mouse(platform::EventType::leftMouseDown, pressedAt_),
                   pressedAt_);
  settle();
}

void ViewTester::mouseUp() {
  host_.mouseEvent(platform::Event::mouse(platform::EventType::leftMouseUp, pressedAt_),
                   pressedAt_);
  settle();
}

void ViewTester::clickAt(Point hostPoint, int clickCount) {
  // One press and release is sent, marked with `clickCount`; the clicks before it in a double
  // click are not.
  auto down = platform::Event::mouse(platform::EventType::leftMouseDown, hostPoint);
  down.clickCount = clickCount;
  host_.mouseEvent(down, hostPoint);
  settle();
  auto up = platform::Event::mouse(platform::EventType::leftMouseUp, hostPoint);
  up.clickCount = clickCount;
  host_.mouseEvent(up, hostPoint);
  settle();
}

bool ViewTester::tapLink(const NodeQuery& text, const std::string& url) {
  NodeData& node = require(text);
  for (const auto& link : node.linkRects) {
    if (link.url == url) {
      clickAt(link.rect.center());
      // Leaves the loop at once, since the click settled and may have replaced the node whose
      // links are being walked.
      return true;
    }
  }
  return false;
}

void ViewTester::moveMouse(Point hostPoint) {
  host_.mouseEvent(platform::Event::mouse(platform::EventType::mouseMoved, hostPoint), hostPoint);
  settle();
}

void ViewTester::selectText(const NodeQuery& text) {
  Rect frame = require(text).frame;
  // One unit inside each edge: a frame from x 10 to 110 is dragged from 11 to 109. Nothing settles
  // between the events, so both points belong to one layout.
  Point start{frame.minX() + 1, frame.midY()}, end{frame.maxX() - 1, frame.midY()};
  auto down = platform::Event::mouse(platform::EventType::leftMouseDown, start);
  down.clickCount = 1;
  host_.mouseEvent(down, start);
  host_.mouseEvent(platform::Event::mouse(platform::EventType::leftMouseDragged, end), end);
  host_.mouseEvent(platform::Event::mouse(platform::EventType::leftMouseUp, end), end);
  settle();
}

// Does not settle, so that callers decide where within a gesture queued work may run.
void ViewTester::sendScroll(const NodeQuery& scrollView, double dy, double dx,
                            platform::EventPhase phase, platform::EventPhase momentum) {
  Point at = require(scrollView).frame.center();
  auto event = platform::Event::mouse(platform::EventType::scrollWheel, at);
  // Deltas move the content the other way round: a positive delta shows what is above.
  event.scrollingDeltaY = -dy;
  event.scrollingDeltaX = -dx;
  event.phase = phase;
  event.momentumPhase = momentum;
  host_.mouseEvent(event, at);
}

void ViewTester::scrollDrag(const NodeQuery& scrollView, double dy, int steps, double dx) {
  using namespace platform::Phase;
  // At least one step, as the distance is divided by it: `dy` 100 in 4 steps sends 25 each time.
  steps = std::max(1, steps);
  sendScroll(scrollView, 0, 0, kBegan, kNone);
  for (int i = 0; i < steps; ++i) sendScroll(scrollView, dy / steps, dx / steps, kChanged, kNone);
  sendScroll(scrollView, 0, 0, kEnded, kNone);
  settle();
}

void ViewTester::scrollWheel(const NodeQuery& scrollView, double dy, double dx) {
  sendScroll(scrollView, dy, dx, platform::Phase::kNone, platform::Phase::kNone);
  settle();
}

void ViewTester::scrollRest(const NodeQuery& scrollView) {
  sendScroll(scrollView, 0, 0, platform::Phase::kMayBegin, platform::Phase::kNone);
  settle();
}

void ViewTester::scrollLift(const NodeQuery& scrollView) {
  sendScroll(scrollView, 0, 0, platform::Phase::kCancelled, platform::Phase::kNone);
  settle();
}

void ViewTester::scrollCoast(const NodeQuery& scrollView, double dy, int frames, double dx) {
  using namespace platform::Phase;
  frames = std::max(1, frames);
  // A short drag carries a quarter of the distance; the flick coasts the rest.
  sendScroll(scrollView, 0, 0, kBegan, kNone);
  // With `dy` 400 and 10 frames the drag moves 100, then each frame of the coast moves 30.
  sendScroll(scrollView, dy / 4, dx / 4, kChanged, kNone);
  sendScroll(scrollView, 0, 0, kEnded, kNone);
  // Momentum begins before anything settles, so queued work does not run between the lift and the
  // coast.
  sendScroll(scrollView, 0, 0, kNone, kBegan);
  settle();
  for (int i = 0; i < frames; ++i) {
    advance(std::chrono::microseconds(16'667));
    sendScroll(scrollView, dy * 3 / 4 / frames, dx * 3 / 4 / frames, kNone, kChanged);
    settle();
  }
  sendScroll(scrollView, 0, 0, kNone, kEnded);
  settle();
}

TextMeasuredPerTurn layOutCountingTextPerTurn(HostingView& host,
                                              platform::TestEnvironment& environment) {
  TextMeasuredPerTurn result;
  // The measure is a running total, so each turn is a difference: totals 0, 500, 500, 700 make two
  // turns with a `most` of 500.
  std::size_t before = layout::textBytesMeasured();
  auto count = [&] {
    const std::size_t now = layout::textBytesMeasured();
    if (now != before) ++result.turns;
    result.most = std::max(result.most, now - before);
    before = now;
  };
  const auto observer = environment.mainExecutor().addJobObserver(count);
  result.root = host.tree();
  // The call to `tree()` above is made directly and not as a job, so its share is taken by hand
  // before the jobs run.
  count();
  environment.runUntilIdle();
  // The observer refers to locals of this function and must be gone before it returns.
  environment.mainExecutor().removeJobObserver(observer);
  return result;
}

}  // namespace ondrel::ui
