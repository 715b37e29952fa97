#pragma once
// View nodes and their modifiers: the vocabulary a view's body is written in.
//
// A `Node` is a cheap handle to one element of a view tree. Builders (`VStack`, `Text`, `Button`…)
// make nodes; modifiers return the modified node. Modifiers that change layout (`padding`,
// `frame`, `fixedSize`) wrap the node, so their order matters as it does on the platform; the
// others set a property of the node they are applied to, and styles (`font`, `foregroundStyle`,
// `disabled`, `lineLimit`) are inherited by the subtree. An empty `Node()` stands for "nothing" and
// is skipped by containers, so `condition ? Text("a") : Node()` works.
//
// Identity: a node's identity is its position among its parent's children and its kind, or its
// explicit `id`. Components (`embed`) add their type. View-local state and lifecycle handlers are
// keyed by it, so give the branches of a conditional distinct ids when they are the same kind.
//
// Place a node value once in a tree; the hosting view writes layout results into it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/desktop/Event.h"
#include "platform/desktop/Geometry.h"
#include "ui/Alignment.h"
#include "ui/Animation.h"
#include "ui/DropItem.h"
#include "ui/Environment.h"
#include "ui/Font.h"
#include "ui/Observable.h"
#include "ui/ShapeStyle.h"
#include "ui/SymbolName.h"

namespace ondrel::platform {
template <typename T>
class Task;
struct Notification;
}  // namespace ondrel::platform

namespace ondrel::ui {

using platform::EdgeInsets;
using platform::Point;
using platform::Rect;
using platform::Size;

struct NodeData;
struct Node;
class View;
class PlatformViewBridge;
class ScrollProxy;

enum class ButtonStyleKind : std::uint8_t {
  automatic,
  plain,
  borderless,
  bordered,
  borderedProminent,
  link,
  custom
};
enum class TextFieldStyleKind : std::uint8_t { automatic, plain, roundedBorder };
enum class ToggleStyleKind : std::uint8_t { automatic, checkbox, switchStyle, button };
enum class PickerStyleKind : std::uint8_t { automatic, menu, segmented, radioGroup, inline_ };
enum class ProgressStyleKind : std::uint8_t { automatic, circular, linear };
enum class ControlSize : std::uint8_t { mini, small, regular, large };
enum class ScrollIndicatorVisibility : std::uint8_t { automatic, visible, hidden, never };
enum class AccessibilityChildBehavior : std::uint8_t { ignore, contain, combine };
enum class ImageScaling : std::uint8_t { fit, fill };

using AccessibilityTraits = std::uint16_t;  // room for 16 traits in a node's two bytes
namespace AccessibilityTrait {
constexpr AccessibilityTraits kButton = 1, kHeader = 2, kSelected = 4, kImage = 8, kStaticText = 16,
                              kLink = 32, kSearchField = 64, kUpdatesFrequently = 128;
}

// A custom button style: builds the button's body from its label and whether it is pressed.
struct ButtonStyleConfiguration;
using CustomButtonStyle = std::function<Node(const ButtonStyleConfiguration&)>;

// A key equivalent for a keyboard shortcut: one character or a special key.
struct KeyEquivalent {
  std::string character;                 // "k", "," … when not a special key
  std::optional<std::uint16_t> keyCode;  // Return, Escape, arrows…
  bool operator==(const KeyEquivalent&) const = default;
  static KeyEquivalent of(std::string c) { return {std::move(c), std::nullopt}; }
  static KeyEquivalent returnKey() { return {"", platform::KeyCode::kReturn}; }
  static KeyEquivalent escape() { return {"", platform::KeyCode::kEscape}; }
  static KeyEquivalent deleteKey() { return {"", platform::KeyCode::kDelete}; }
  static KeyEquivalent upArrow() { return {"", platform::KeyCode::kUpArrow}; }
  static KeyEquivalent downArrow() { return {"", platform::KeyCode::kDownArrow}; }
  static KeyEquivalent tab() { return {"", platform::KeyCode::kTab}; }
  static KeyEquivalent space() { return {" ", std::nullopt}; }
};

struct KeyboardShortcut {
  KeyEquivalent key;
  platform::ModifierFlags modifiers = platform::Modifier::kCommand;
  bool operator==(const KeyboardShortcut&) const = default;
  static KeyboardShortcut defaultAction() { return {KeyEquivalent::returnKey(), 0}; }
  static KeyboardShortcut cancelAction() { return {KeyEquivalent::escape(), 0}; }
  bool matches(const platform::Event& event) const;
};

struct KeyPress {
  std::uint16_t keyCode = 0;
  std::string characters;
  platform::ModifierFlags modifiers = 0;
  bool isRepeat = false;
};
enum class KeyPressResult { handled, ignored };

struct HoverPhase {
  bool isActive = false;
  Point location;  // in the node's own coordinates
};

struct Shadow {
  double radius = 0;
  double x = 0;
  double y = 0;
  ShapeStyle color = Color::black().withOpacity(0.33);
  bool operator==(const Shadow&) const = default;
};

// A piece of a text: concatenated texts keep their runs' styles. A run may instead hold a view that
// flows inside the paragraph like a word (a chip in a line of text, inline math).
struct TextRun {
  std::string text;
  std::optional<FontWeight> weight;
  OptionalShapeStyle foreground;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  OptionalShapeStyle strikethroughColor;  // the line's colour; the foreground when absent
  OptionalShapeStyle background;
  std::optional<FontDesign> design;  // monospaced for code
  std::optional<double> size;        // points, instead of the node's font size
  std::optional<std::string> link;   // clicking the run opens this URL (environment `openURL`)
  std::shared_ptr<NodeData> inlineView;
  bool operator==(const TextRun&) const = default;

  static TextRun plain(std::string text) {
    TextRun run;
    run.text = std::move(text);
    return run;
  }
  static TextRun linked(std::string text, std::string url) {
    TextRun run = plain(std::move(text));
    run.link = std::move(url);
    return run;
  }
  static TextRun view(const Node& node);
};

// What a scroll view is doing: nothing, touched by a resting finger, moved by the user, coasting
// after a flick, or moved by the program (an animated `scrollTo`).
enum class ScrollPhase { idle, tracking, interacting, decelerating, animating };
const char* scrollPhaseName(ScrollPhase phase);
// Where content margins apply: to the content and the indicators, or to the indicators only.
enum class ContentMarginPlacement { automatic, scrollContent, scrollIndicators };
// The axes along which `ViewThatFits` checks that a child fits.
using FitAxes = std::uint8_t;
namespace FitAxis {
constexpr FitAxes kHorizontal = 1, kVertical = 2, kBoth = 3;
}

struct PickerOption {
  std::string label;
  std::string tag;
  bool operator==(const PickerOption&) const = default;
};

struct FrameSpec {
  std::optional<double> minWidth, idealWidth, maxWidth;
  std::optional<double> minHeight, idealHeight, maxHeight;
  Alignment alignment;
};

// A fixed frame a button lays its label out in (`Button(label, action, frame)`): its size, where
// the label stands in it, and the room kept between the two.
struct LabelFrame {
  double width = 0, height = 0;
  Alignment alignment = Alignment::center();
  EdgeInsets inner;
};

namespace detail {
// A value compared across evaluations by `onChange`, `task(id:)` and `animation(_:value:)`.
struct ValueProbe {
  virtual ~ValueProbe() = default;
  virtual bool equals(const ValueProbe& other) const = 0;
};
template <typename T>
struct TypedProbe final : ValueProbe {
  explicit TypedProbe(T v) : value(std::move(v)) {}
  bool equals(const ValueProbe& other) const override {
    auto* typed = dynamic_cast<const TypedProbe*>(&other);
    return typed && typed->value == value;
  }
  T value;
};
}  // namespace detail

using TaskFactory = std::function<platform::Task<void>()>;

struct Node {
  Node();  // empty
  explicit Node(std::shared_ptr<NodeData> data);

  bool isEmpty() const;
  NodeData& data() const { return *data_; }
  const std::shared_ptr<NodeData>& shared() const { return data_; }

  // Layout wrappers.
  Node padding(double length = 16) const;
  Node padding(EdgeSet edges, double length) const;
  Node padding(EdgeInsets insets) const;
  Node frame(std::optional<double> width, std::optional<double> height,
             Alignment alignment = Alignment::center()) const;
  Node frame(const FrameSpec& spec) const;
  // The same as `padding(inner).frame(spec)`, in one node.
  Node frame(const FrameSpec& spec, EdgeInsets inner) const;
  Node fixedSize(bool horizontal = true, bool vertical = true) const;
  Node layoutPriority(double priority) const;

  // Identity and test lookup.
  Node id(std::string identity) const;
  Node accessibilityIdentifier(std::string identifier) const;

  // Styles inherited by the subtree.
  Node font(Font font) const;
  Node fontWeight(FontWeight weight) const;
  Node foregroundStyle(ShapeStyle style) const;
  Node tint(ShapeStyle style) const;
  // Lets the user select the text of the texts inside (a drag or a double click) and copy it.
  Node textSelection(bool enabled) const;
  Node lineLimit(std::optional<int> lines) const;
  Node truncationMode(TruncationMode mode) const;
  Node multilineTextAlignment(TextAlignment alignment) const;
  Node monospacedDigit() const;
  Node tracking(double amount) const;
  // Points added between the lines of the texts inside (inherited; 0 by default).
  Node lineSpacing(double points) const;
  Node textCaseUppercase() const;
  Node disabled(bool isDisabled) const;
  Node environment(std::function<void(EnvironmentValues&)> override) const;
  // Sets a declared environment key for the subtree (see `ui/Environment.h`).
  template <typename Key>
  Node environment(typename Key::Value value) const {
    return environment([value = std::move(value)](EnvironmentValues& e) { e.set<Key>(value); });
  }
  Node buttonStyle(ButtonStyleKind style) const;
  Node buttonStyle(CustomButtonStyle style) const;
  Node textFieldStyle(TextFieldStyleKind style) const;
  Node toggleStyle(ToggleStyleKind style) const;
  Node pickerStyle(PickerStyleKind style) const;
  Node progressViewStyle(ProgressStyleKind style) const;
  Node controlSize(ControlSize size) const;
  Node scrollIndicators(ScrollIndicatorVisibility visibility) const;

  // Drawing.
  Node opacity(double value) const;
  Node zIndex(double value) const;
  Node offset(double x, double y) const;
  Node background(Node content, Alignment alignment = Alignment::center()) const;
  Node background(ShapeStyle style, Shape shape = Shape::rectangle()) const;
  Node overlay(Node content, Alignment alignment = Alignment::center()) const;
  Node clipShape(Shape shape) const;
  Node cornerRadius(double radius) const;
  Node mask(Node content) const;
  Node contentShape(Shape shape) const;
  Node shadow(Shadow shadow) const;
  Node scaleEffect(double scale) const;
  Node rotationEffect(double degrees) const;
  Node blur(double radius) const;
  Node hidden() const;
  // Shapes.
  Node fill(ShapeStyle style) const;
  // A fill shared with the other nodes given the same (a style made once for many shapes).
  Node fill(OptionalShapeStyle style) const;
  Node stroke(ShapeStyle style, double lineWidth = 1) const;
  // Images.
  Node resizable() const;
  Node renderingModeTemplate() const;
  Node aspectRatio(ImageScaling scaling) const;

  // Interaction.
  Node allowsHitTesting(bool enabled) const;
  Node help(std::string text) const;
  Node focusable(bool isFocusable = true) const;
  Node focused(Binding<bool> isFocused) const;
  // Focus by value: the node is focused while `focus` holds `value`; focusing it stores `value`,
  // and it losing focus clears the binding (when it still holds `value`).
  template <typename T>
  Node focused(Binding<std::optional<T>> focus, T value) const {
    return focused(Binding<bool>([focus, value] { return focus.get() == value; },
                                 [focus, value](bool on) {
                                   if (on) {
                                     focus.set(value);
                                   } else if (focus.get() == value) {
                                     focus.set(std::nullopt);
                                   }
                                 }));
  }
  Node keyboardShortcut(KeyboardShortcut shortcut) const;
  Node keyboardShortcut(std::string character,
                        platform::ModifierFlags modifiers = platform::Modifier::kCommand) const;
  Node onExitCommand(std::function<void()> action) const;
  Node onKeyPress(std::function<KeyPressResult(const KeyPress&)> handler) const;
  Node onSubmit(std::function<void()> action) const;
  Node onHover(std::function<void(bool)> handler) const;
  Node onContinuousHover(std::function<void(HoverPhase)> handler) const;
  // Runs `action` on every `count`-th click of a run of clicks (`Event::clickCount`); a click
  // that does not complete the count goes on to the enclosing views.
  Node onTapGesture(std::function<void()> action, int count = 1) const;
  // A press that keeps tracking: `onChanged` on the press and on every move while the button is
  // held (also outside the node), `onEnded` on the release. It acts together with the taps and
  // buttons around it, never instead of them.
  Node onPressGesture(std::function<void()> onChanged, std::function<void()> onEnded) const;
  // Moves the window; a tap gesture on the same node still sees clicks that do not drag.
  Node windowDragGesture() const;
  // Accepts drops of items conforming to one of `types` (uniform type identifiers, see
  // `ui/DropItem.h`); the handler gets those items and answers whether it took them.
  Node onDrop(std::vector<std::string> types,
              std::function<bool(const std::vector<DropItem>&, Point)> handler,
              Binding<bool> isTargeted = {}) const;
  // As above with the kinds' identifiers (`DropItem::typeIdentifier`).
  Node onDrop(std::vector<DropItem::Kind> kinds,
              std::function<bool(const std::vector<DropItem>&, Point)> handler,
              Binding<bool> isTargeted = {}) const;
  Node contextMenu(std::vector<Node> items) const;

  // Scrolling (on a scroll view): phase changes, which targets of its `scrollTargetLayout` are
  // visible (at least `threshold` of their length, reported in order whenever the set changes),
  // and margins around the content or only its indicators.
  Node onScrollPhaseChange(
      std::function<void(ScrollPhase oldPhase, ScrollPhase newPhase)> action) const;
  Node onScrollTargetVisibilityChange(
      double threshold, std::function<void(const std::vector<std::string>& ids)> action) const;
  // Marks the container whose children (by explicit id) are the scroll targets.
  Node scrollTargetLayout() const;
  // On a scroll view: content shorter than the viewport along the scroll axis is offered the
  // viewport's length, so that flexible content (a table's columns) reaches the far edge; longer
  // content keeps its ideal length and scrolls.
  Node scrollContentFillsViewport() const;
  Node contentMargins(EdgeSet edges, double length,
                      ContentMarginPlacement placement = ContentMarginPlacement::automatic) const;
  // Names this node's frame as a coordinate space for `onGeometryChange` below it.
  Node coordinateSpace(std::string name) const;
  // Reports the node's frame in the named space ("" for the hosting view's space) after layout:
  // once for the first layout and again whenever it changes.
  Node onGeometryChange(std::string space, std::function<void(Rect frame)> action) const;
  // In a grid row: the cell spans this many columns.
  Node gridCellColumns(int count) const;
  Node popover(Binding<bool> isPresented, std::function<Node()> content) const;

  // Accessibility.
  Node accessibilityLabel(std::string label) const;
  Node accessibilityValue(std::string value) const;
  Node accessibilityHint(std::string hint) const;
  Node accessibilityAddTraits(AccessibilityTraits traits) const;
  Node accessibilityHidden(bool hidden = true) const;
  Node accessibilityElement(AccessibilityChildBehavior children) const;

  // Motion, recorded.
  Node transition(Transition transition) const;
  template <typename T>
  Node animation(std::optional<Animation> animation, const T& value) const {
    return animationErased(animation, std::make_shared<detail::TypedProbe<T>>(value));
  }

  // Lifecycle, all on the main executor after the evaluation that caused them.
  Node onAppear(std::function<void()> action) const;
  Node onDisappear(std::function<void()> action) const;
  // Runs `action` with the new value when `value` differs from its value at the previous
  // evaluation; never for the initial value.
  template <typename T>
  Node onChange(const T& value, std::function<void(const T&)> action) const {
    return onChangeErased(std::make_shared<detail::TypedProbe<T>>(value),
                          [action = std::move(action)](const detail::ValueProbe& probe) {
                            action(static_cast<const detail::TypedProbe<T>&>(probe).value);
                          });
  }
  Node onReceive(std::string notificationName,
                 std::function<void(const platform::Notification&)> action) const;
  // Starts the task when the node appears and cancels it when it disappears.
  Node task(TaskFactory factory) const;
  // As above, and restarts it (cancelling the running one) whenever `id` changes.
  template <typename T>
  Node task(const T& id, TaskFactory factory) const {
    return taskErased(std::make_shared<detail::TypedProbe<T>>(id), std::move(factory));
  }

  Node onChangeErased(std::shared_ptr<detail::ValueProbe> probe,
                      std::function<void(const detail::ValueProbe&)> action) const;
  Node taskErased(std::shared_ptr<detail::ValueProbe> id, TaskFactory factory) const;
  Node animationErased(std::optional<Animation> animation,
                       std::shared_ptr<detail::ValueProbe> value) const;

 private:
  // The node to modify in place (copied when shared).
  NodeData& mutate() const;
  std::shared_ptr<NodeData> data_;
};

struct ButtonStyleConfiguration {
  Node label;
  bool isPressed = false;
};

struct StackOptions {
  std::optional<double> spacing;
  HorizontalAlignment horizontal = HorizontalAlignment::center;  // VStack
  VerticalAlignment vertical = VerticalAlignment::center;        // HStack
  Alignment alignment = Alignment::center();                     // ZStack
};

// Containers.
Node VStack(std::vector<Node> children);
Node VStack(HorizontalAlignment alignment, std::optional<double> spacing,
            std::vector<Node> children);
Node HStack(std::vector<Node> children);
Node HStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<Node> children);
Node ZStack(std::vector<Node> children);
Node ZStack(Alignment alignment, std::vector<Node> children);
Node LazyVStack(HorizontalAlignment alignment, std::optional<double> spacing,
                std::vector<Node> children);
Node LazyHStack(VerticalAlignment alignment, std::optional<double> spacing,
                std::vector<Node> children);
// The rows of a column built on demand: how many there are, the one at an index (made during the
// evaluation that shows it), and the height a row not laid out yet is taken to have at a width.
struct LazyRows {
  std::size_t count = 0;
  std::function<Node(std::size_t index)> row;
  std::function<double(std::size_t index, double width)> estimatedHeight;
  // Rows keep the heights they were laid out with while this stays the same: another value (other
  // content at the column's place) forgets them.
  std::uint64_t contentVersion = 0;
  // Rows not laid out yet at the column's width are built a few at a time in later turns, after
  // the layout that shows the column, and let go once laid out, until every row has its height:
  // the column comes to be as tall as all of its rows make it without one turn laying them all
  // out. Rows measured above the visible part leave what a scroll view around shows in place.
  bool measuresAll = false;
};
// A column that builds, resolves and lays out only the rows in or near the visible part of the
// host (its bounds, clipped by the scroll views around the column; all of them in a host without
// a size). The others take the height they had when last laid out at that width, or their
// estimate, so that the column is as tall as they would make it. The update that first lays the
// column out builds the rows that layout brings near before it ends; a later layout that brings
// others near (a scroll, a resize) has them built in the update it asks for, and those it leaves
// behind let go. Each row is proposed the column's width; its identity is its row index or its own
// id.
Node LazyVStack(HorizontalAlignment alignment, std::optional<double> spacing, LazyRows rows);
Node Group(std::vector<Node> children);
Node Form(std::vector<Node> children);
Node Section(std::string header, std::vector<Node> children, std::string footer = {});
Node ScrollView(Axis axis, Node content, bool showsIndicators = true);
// Gives `content` a proxy whose `scrollTo` scrolls the enclosing scroll views.
Node ScrollViewReader(const std::function<Node(const ScrollProxy&)>& content);
// `content` is made for each size the reader is given (once per size while the view that made
// the reader keeps its body), so it must make its nodes anew rather than apply a modifier to one
// it captured: modifiers change the node they are applied to.
Node GeometryReader(std::function<Node(Size)> content);
// Re-evaluates `content` with the clock's wall time every `interval` (0: every frame, 1/60 s).
Node TimelineView(std::chrono::nanoseconds interval,
                  std::function<Node(std::chrono::system_clock::time_point)> content);
// A two-dimensional layout: its `GridRow`s share column widths (each column as wide as its widest
// cell, the columns sharing any width offered beyond that); any other child (a divider) spans the
// whole grid.
Node Grid(std::vector<Node> rows, std::optional<double> horizontalSpacing = std::nullopt,
          std::optional<double> verticalSpacing = std::nullopt,
          Alignment alignment = Alignment::center());
Node GridRow(std::vector<Node> cells, VerticalAlignment alignment = VerticalAlignment::center);
// Shows the first child whose ideal size fits the proposal along `axes` (the last one if none
// does).
Node ViewThatFits(std::vector<Node> children, FitAxes axes = FitAxis::kBoth);

// Leaves.
Node Spacer(std::optional<double> minLength = std::nullopt);
Node Divider();
Node Text(std::string text);
Node Text(std::vector<TextRun> runs);
Node Image(std::string resourceName);
Node Image(std::vector<std::uint8_t> decoded, Size pixelSize);
Node SystemImage(std::string symbolName);
Node ColorFill(ShapeStyle style);
Node ShapeNode(Shape shape);
Node Rectangle();
Node RoundedRectangle(double radius, bool continuous = false);
Node Capsule();
Node Circle();
Node ProgressView();
Node ProgressView(double value, double total = 1);

// Controls.
Node Button(Node label, std::function<void()> action);
Node Button(std::string title, std::function<void()> action);
// The same as `Button(label.padding(frame.inner).frame(frame.width, frame.height,
// frame.alignment), action)`, in one node where that takes three: the button lays its label out
// in the frame itself (a rail of small marks builds one for each).
Node Button(Node label, std::function<void()> action, const LabelFrame& frame);
Node Menu(Node label, std::vector<Node> items);
Node TextField(std::string placeholder, Binding<std::string> text);
Node SecureField(std::string placeholder, Binding<std::string> text);
Node Toggle(std::string label, Binding<bool> isOn);
Node Picker(std::string label, Binding<std::string> selection, std::vector<PickerOption> options);

// One node per element, each with the id `idOf(element)`.
template <typename Items, typename IdOf, typename Row>
Node ForEach(const Items& items, IdOf idOf, Row row) {
  std::vector<Node> children;
  for (const auto& item : items) children.push_back(row(item).id(idOf(item)));
  return Group(std::move(children));
}

// A component: a view with its own identity, local state and body.
Node embed(std::shared_ptr<const View> view);
// A platform view bridged into the tree.
Node PlatformViewNode(std::shared_ptr<PlatformViewBridge> bridge);

// Scrolls the scroll view around the node with `id` so that it sits at `anchor`.
class ScrollProxy {
 public:
  ScrollProxy() = default;
  explicit ScrollProxy(std::function<void(const std::string&, UnitPoint)> scroll)
      : scroll_(std::move(scroll)) {}
  void scrollTo(const std::string& id, UnitPoint anchor = UnitPoint::center()) const {
    if (scroll_) scroll_(id, anchor);
  }

 private:
  std::function<void(const std::string&, UnitPoint)> scroll_;
};

// Records `animation` on the state changes `body` makes (read back by tests through the host).
void withAnimation(std::optional<Animation> animation, const std::function<void()>& body);
std::optional<Animation> currentTransactionAnimation();

}  // namespace ondrel::ui
