#pragma once
// The contents of a view node, read by the hosting view, the layout pass and the test API. Views
// build nodes through `ui/Node.h` and need not include this header.
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/OptionalBox.h"
#include "platform/OptionalByte.h"
#include "platform/OptionalDouble.h"
#include "platform/PackedVector.h"
#include "platform/StringBox.h"
#include "platform/VectorBox.h"
#include "ui/Node.h"
#include "ui/PlatformView.h"

namespace ondrel::ui {

namespace layout::internal {
struct TextMeasureProgress;  // the layout's own (LayoutInternal.h)
}  // namespace layout::internal

// A change stamp no node has had (`NodeData::changeStamp`); never 0. Each thread hands out
// stamps from blocks of its own, so making nodes costs no atomic operation a node.
std::uint64_t nextNodeChangeStamp();
// The blocks of dropped nodes the calling thread keeps for the next nodes it makes: a cache for
// the bursts of an update (a long page's nodes made anew while the last ones go). Once a host has
// nothing more to update, `trimKeptNodeBlocks` hands back to the heap what is past a quarter of
// the nodes the thread holds; once the thread's hosts have been quiet for a while,
// `releaseKeptNodeBlocks` hands back the rest.
std::size_t keptNodeBlocks();
void trimKeptNodeBlocks();
void releaseKeptNodeBlocks();
// A reader of trees (the screen's scene) has read them: what the hosts change from now on
// stamps subtrees (`NodeData::subtreeStamp`) anew, with a stamp none had when it read.
void subtreesRead();

enum class NodeKind : std::uint8_t {
  empty,
  group,
  vstack,
  hstack,
  zstack,
  lazyVStack,
  lazyHStack,
  form,
  section,
  spacer,
  divider,
  text,
  image,
  button,
  menu,
  textField,
  secureField,
  toggle,
  picker,
  scrollView,
  progress,
  timeline,
  geometryReader,
  color,
  shape,
  component,
  platformView,
  padding,
  frame,
  fixedSize,
  grid,
  gridRow,
  viewThatFits,
};

const char* nodeKindName(NodeKind kind);

struct Decoration {
  Node content;
  Alignment alignment;
};

struct ChangeHandler {
  std::shared_ptr<detail::ValueProbe> value;
  std::function<void(const detail::ValueProbe&)> action;
};

struct AnimationRecord {
  std::optional<Animation> animation;
  std::shared_ptr<detail::ValueProbe> value;
};

struct ReceiveHandler {
  std::string name;
  std::function<void(const platform::Notification&)> action;
};

// What the host knows of a lazy column (`LazyVStack` of `LazyRows`) across evaluations: the rows
// it builds, and the heights its rows had at the width it was last laid out at.
struct LazyRowState {
  std::size_t first = 0, last = 0;   // the rows built: [first, last)
  bool rangeKnown = false;           // from a layout (none are built before the first)
  std::size_t seenIn = 0;            // the evaluation that last reached the column
  std::size_t count = 0;             // rows at that evaluation
  std::uint64_t contentVersion = 0;  // of the heights below
  double width = -1;                 // of the heights below
  std::vector<double> heights;       // by row; NaN: not laid out at that width
  // Where each row starts and where the column ends, as the last measurement found them (the
  // column's own coordinates; one more entry than rows).
  std::vector<double> tops;
  // The rows' estimates at one width, asked once per width and content (and again for the rows
  // around a change of count).
  double estimatesWidth = -1;
  std::uint64_t estimatesVersion = 0;
  std::vector<double> estimates;
  // A column that measures all (`LazyRows::measuresAll`): the rows built only to be laid out,
  // [measureFirst, measureLast), outside [first, last) (their nodes follow that range's), and how
  // far the rows laid out so far moved the first one built (the host moves a scroll view around
  // by as much, so what it shows stays).
  bool measuresAll = false;
  std::size_t measureFirst = 0, measureLast = 0;
  double shift = 0;
  // The offset of the scroll view around when it was last placed at its end (a later layout keeps
  // it there while it is not scrolled), or NaN.
  double endOffset = std::numeric_limits<double>::quiet_NaN();
};

struct TaskSpec {
  std::shared_ptr<detail::ValueProbe> id;  // nullptr: restarts only on appearance
  TaskFactory factory;
};

// What a node's resolution starts from: the environment and the styles its parent passes down.
// The children of one parent share one.
struct ResolveInputs {
  EnvironmentValues environment;
  bool disabled = false;
  Font font;
  OptionalShapeStyle foreground;
  std::optional<int> lineLimit;
  std::optional<ButtonStyleKind> buttonStyle;
  CustomButtonStyle customButtonStyle;  // inputs holding one never compare equal
  std::optional<TextFieldStyleKind> textFieldStyle;
  std::optional<ToggleStyleKind> toggleStyle;
  std::optional<PickerStyleKind> pickerStyle;
  std::optional<ProgressStyleKind> progressStyle;
  std::optional<ControlSize> controlSize;
  std::optional<ScrollIndicatorVisibility> scrollIndicators;
  std::optional<TruncationMode> truncation;
  std::optional<TextAlignment> textAlignment;
  OptionalShapeStyle tint;
  double trackingAmount = 0;
  double lineSpacing = 0;
  bool uppercase = false;
  bool selectable = false;
  bool operator==(const ResolveInputs& other) const;
  // Equal but for the environment.
  bool sameStyles(const ResolveInputs& other) const;
};

// What few nodes set, in groups of what is set together: interaction handlers, scroll and
// geometry reports, control bindings, deferred content, lifecycle and image pixels. A node keeps
// them apart, each group allocated on its first write, so that the many plain nodes of a page
// (texts, stacks, wrappers) stay small to build, copy and tear down, and a node that sets one rare
// field (a hint, a hit-test shape) carries that field's group and not every other.
//
// Each group's constructor is out of line, as `NodeData()`: a node's first field of a group runs
// its initializers only instead of zero-filling the struct first.
struct NodeAccessibilityExtras {
  NodeAccessibilityExtras();
  std::optional<std::string> axHint;
  std::optional<AccessibilityChildBehavior> axChildren;
  std::optional<std::string> axValue;
  std::string helpText;
};

struct NodeDrawingExtras {
  NodeDrawingExtras();
  double zIndex = 0;
  Point offset;
  double scale = 1;
  double rotationDegrees = 0;
  double blurRadius = 0;
  std::optional<Node> maskContent;
  std::optional<Shape> clipShape;
  platform::OptionalBox<Shadow> shadow;  // boxed: the largest of the group and the rarest
  // Motion.
  std::optional<Transition> transitionValue;
  std::vector<AnimationRecord> animations;
};

// Clicks, presses and hovering.
struct NodePointerExtras {
  NodePointerExtras();
  std::optional<Shape> contentShape;
  std::function<void()> tapAction;
  int tapCount = 1;
  bool isWindowDragArea = false;
  std::function<void()> pressChanged;  // press gesture
  std::function<void()> pressEnded;
  std::function<void(bool)> hoverHandler;
  std::function<void(HoverPhase)> continuousHoverHandler;
};

struct NodeDropExtras {
  NodeDropExtras();
  std::vector<std::string> dropTypes;     // accepted type identifiers, in the order given
  std::vector<DropItem::Kind> dropKinds;  // the kinds, when the drop modifier named kinds
  std::function<bool(const std::vector<DropItem>&, Point)> dropHandler;
  Binding<bool> dropTargeted;
};

// Keys and focus.
struct NodeKeyExtras {
  NodeKeyExtras();
  std::optional<KeyboardShortcut> shortcut;
  std::optional<bool> isFocusable;
  Binding<bool> focusBinding;
  std::function<void()> exitCommand;
  std::function<KeyPressResult(const KeyPress&)> keyPressHandler;
  std::function<void()> submitAction;
};

// Context menus and popovers, and what the hosting view shows of them.
struct NodeMenuExtras {
  NodeMenuExtras();
  std::vector<Node> contextMenuItems;
  Binding<bool> popoverPresented;
  std::function<Node()> popoverContent;
  // Written by the hosting view: what it shows of a presented popover or an open menu.
  std::vector<Node> resolvedPopover;
  std::vector<Node> resolvedMenu;  // context menu or menu items, only while the menu is open
};

// Scroll views.
struct NodeScrollExtras {
  NodeScrollExtras();
  bool showsIndicators = true;
  // Content shorter than the viewport along the axis is offered the viewport's length.
  bool contentFillsViewport = false;
  bool isScrollTargetLayout = false;
  std::function<void(ScrollPhase, ScrollPhase)> scrollPhaseHandler;
  EdgeInsets contentMarginsContent;     // around the content
  EdgeInsets contentMarginsIndicators;  // around the indicators
  // Written by the layout and the hosting view.
  double scrollOffset = 0;  // content offset along the axis
  Size contentSize;         // the content's size
};

// Geometry and visibility reports, and content made for a size.
struct NodeGeometryExtras {
  NodeGeometryExtras();
  double visibilityThreshold = 0;
  std::function<void(const std::vector<std::string>&)> visibilityHandler;
  std::string coordinateSpaceName;
  struct GeometryHandler {
    std::string space;
    std::function<void(Rect)> action;
  };
  std::vector<GeometryHandler> geometryHandlers;
  std::function<Node(Size)> geometryContent;
  std::optional<Size> geometryContentSize;  // the size the children were made for (by the host)
};

// Pickers, fields, toggles and progress views.
struct NodeControlExtras {
  NodeControlExtras();
  Binding<std::string> selection;  // pickers
  std::vector<PickerOption> options;
  Binding<std::string> textBinding;
  Binding<bool> boolBinding;
  std::optional<double> progressValue;
  double progressTotal = 1;
};

struct NodeImageExtras {
  NodeImageExtras();
  std::string imageName;  // symbol or resource name
  bool isSystemSymbol = false;
  bool isResizable = false;
  bool isTemplate = false;
  std::optional<ImageScaling> aspect;
  std::vector<std::uint8_t> imageData;
  Size imagePixelSize;
};

// Content a node holds for some kinds, or that the hosting view and the layout keep with it.
struct NodeContentExtras {
  NodeContentExtras();
  std::string footer;  // section footer
  std::optional<double> spacerMinLength;
  std::function<void(EnvironmentValues&)> environmentOverride;
  // Written by the hosting view: what the resolution replaced.
  std::optional<std::vector<Node>> declaredChildren;         // sections, custom-styled buttons
  std::optional<std::vector<std::string>> declaredRunTexts;  // texts shown in upper case
  std::shared_ptr<const LazyRows> lazyRows;
  std::shared_ptr<LazyRowState> lazyState;   // set by the hosting view
  platform::OptionalDouble verticalSpacing;  // grids: between rows
  double layoutPriority = 0;                 // a stack's child (few set one)
  std::chrono::nanoseconds timelineInterval{0};
  std::function<Node(std::chrono::system_clock::time_point)> timelineContent;
  // Texts: how far the layout got measuring a long one over several turns.
  std::shared_ptr<layout::internal::TextMeasureProgress> textProgress;
};

// Lifecycle, and the bridges to platform views.
struct NodeLifecycleExtras {
  NodeLifecycleExtras();
  std::vector<std::function<void()>> appearActions;
  std::vector<std::function<void()>> disappearActions;
  std::vector<ChangeHandler> changeHandlers;
  std::vector<ReceiveHandler> receivers;
  std::optional<TaskSpec> taskSpec;
  std::shared_ptr<PlatformViewBridge> bridge;
  std::shared_ptr<PlatformView> platformView;  // set by the hosting view
};

// The groups a node has made, none until its first rare field.
struct NodeExtras {
  NodeExtras();
  ~NodeExtras();
  std::unique_ptr<NodeAccessibilityExtras> accessibility;
  std::unique_ptr<NodeDrawingExtras> drawing;
  std::unique_ptr<NodePointerExtras> pointer;
  std::unique_ptr<NodeDropExtras> drop;
  std::unique_ptr<NodeKeyExtras> keys;
  std::unique_ptr<NodeMenuExtras> menus;
  std::unique_ptr<NodeScrollExtras> scroll;
  std::unique_ptr<NodeGeometryExtras> geometry;
  std::unique_ptr<NodeControlExtras> controls;
  std::unique_ptr<NodeImageExtras> image;
  std::unique_ptr<NodeContentExtras> content;
  std::unique_ptr<NodeLifecycleExtras> lifecycle;
};

// A node is 752 bytes: with the shared pointer's count (16 more) it takes the allocator's
// 768-byte class (checked below). Past 752 bytes every node would take the 896-byte one.
struct NodeData {
  // Provided out of line, so that making a node runs the member initializers only
  // instead of zero-filling the whole (large) node first.
  NodeData();
  NodeData(const NodeData&) = delete;
  NodeData& operator=(const NodeData&) = delete;
  ~NodeData();

  NodeKind kind = NodeKind::empty;
  // What the layout pass reads of every node it visits, kept in the first few cache lines: a
  // pass over a long page of kept nodes touches these and little else, so it asks for them
  // alone.
  //
  // Settled: nothing in the subtree depends on more than its inputs (no components, state,
  // bindings read while resolving, lifecycle or platform views). A settled node a view hands to
  // the host again, at the same identity and with equal inputs, keeps its resolution, its
  // measurements and (placed at the same origin for the same proposal) its frames.
  bool isSettled = false;
  // What the subtree holds that the host's passes after layout look at (bits of `Contains`), so
  // that they skip the rest.
  struct Contains {
    static constexpr std::uint8_t kScrollView = 1, kGeometryReader = 2, kPopover = 4,
                                  kReports = 8,  // platform views, visibility and geometry reports
        kScrollTargetLayout = 16;
  };
  std::uint8_t subtreeContains = 0;
  // Whether the node's size ignores the proposed height, per stack axis (bits by axis): known,
  // and the answer. Such nodes are measured once per width.
  std::uint8_t heightFreeKnown = 0, heightFree = 0;
  // Texts: whether their runs flow (known, and the answer), found once per resolution.
  std::uint8_t textFlowKnown = 0, textFlows = 0;
  // Measured this turn from a text's estimate: its remembered sizes go at the turn's end.
  std::uint8_t measuredOnEstimate = 0;
  std::vector<Node> children;
  struct MeasureEntry {
    std::optional<double> width, height;
    int axis;
    Size size;
  };
  // Sizes measured by proposal, kept as long as the node's resolution is. The first few live in
  // the node: most nodes are asked for two to four proposals (a stack child: none, zero, the most
  // and its share), and a list of their own would be one more allocation (and release) a node. A
  // proposal is kept as the bits of its double, "none" as a NaN no layout makes.
  class MeasureCache {
   public:
    const Size* find(std::optional<double> width, std::optional<double> height, int axis) const {
      const std::uint64_t w = key(width), h = key(height);
      for (std::size_t i = 0; i < count_; ++i) {
        const Slot& s = inline_[i];
        if (s.width == w && s.height == h && axes_[i] == axis) return &s.size;
      }
      if (more_) {
        for (const MeasureEntry& e : *more_) {
          if (e.width == width && e.height == height && e.axis == axis) return &e.size;
        }
      }
      return nullptr;
    }
    // Takes the proposal's parts one by one: a measurement built in memory and read back whole
    // stalls on the store buffer, and layout adds thousands.
    void add(std::optional<double> width, std::optional<double> height, int axis, Size size) {
      if (count_ < kInline) {
        inline_[count_] = {key(width), key(height), size};
        axes_[count_] = static_cast<std::int8_t>(axis);
        ++count_;
      } else {
        if (!more_) more_ = std::make_unique<std::vector<MeasureEntry>>();
        more_->push_back({width, height, axis, size});
      }
    }
    std::size_t size() const { return count_ + (more_ ? more_->size() : 0); }
    void clear() {
      count_ = 0;
      more_.reset();
      dropped_ = false;
    }
    // Emptied to make room: what was asked before is no longer all there.
    void clearToMakeRoom() {
      clear();
      dropped_ = true;
    }
    bool droppedSome() const { return dropped_; }
    // Every proposal kept, with its size: `f(width, height, axis, size)`.
    template <typename F>
    void forEach(F&& f) const {
      for (std::size_t i = 0; i < count_; ++i)
        f(proposed(inline_[i].width), proposed(inline_[i].height), int{axes_[i]}, inline_[i].size);
      if (more_) {
        for (const MeasureEntry& e : *more_) f(e.width, e.height, e.axis, e.size);
      }
    }

    MeasureCache() {}  // leaves the inline entries unwritten: only the first `count_` are read
    MeasureCache(const MeasureCache&) = delete;
    MeasureCache& operator=(const MeasureCache&) = delete;

    static std::uint64_t key(std::optional<double> v) {
      if (!v) return kNone;
      return std::bit_cast<std::uint64_t>(*v == 0 ? 0.0 : *v);  // -0 proposes what 0 does
    }
    static std::optional<double> proposed(std::uint64_t key) {
      if (key == kNone) return std::nullopt;
      return std::bit_cast<double>(key);
    }

   private:
    static constexpr std::size_t kInline = 4;
    static constexpr std::uint64_t kNone = 0x7ff8'dead'0000'0000ULL;
    struct Slot {
      std::uint64_t width, height;
      Size size;
    };
    static_assert(std::is_trivially_destructible_v<Slot>);
    union {
      Slot inline_[kInline];
    };
    std::int8_t axes_[kInline];
    std::uint8_t count_ = 0;
    bool dropped_ = false;
    // Past the inline entries; boxed, since few nodes get there and every node carries the field.
    std::unique_ptr<std::vector<MeasureEntry>> more_;
  };
  MeasureCache measureCache;
  // Where the node was last placed and for which proposal, the proposal kept as the measure
  // cache keeps one (an optional of each part would be a third larger, on every node).
  class Placement {
   public:
    bool matches(Point origin, std::optional<double> width, std::optional<double> height,
                 int axis) const {
      return axis_ >= 0 && axis_ == axis && origin_ == origin &&
             width_ == MeasureCache::key(width) && height_ == MeasureCache::key(height);
    }
    void set(Point origin, std::optional<double> width, std::optional<double> height, int axis) {
      origin_ = origin;
      width_ = MeasureCache::key(width);
      height_ = MeasureCache::key(height);
      axis_ = static_cast<std::int8_t>(axis);
    }
    // The same proposal, at whatever origin.
    bool matchesProposal(std::optional<double> width, std::optional<double> height,
                         int axis) const {
      return axis_ >= 0 && axis_ == axis && width_ == MeasureCache::key(width) &&
             height_ == MeasureCache::key(height);
    }
    void moveBy(double dx, double dy) {
      origin_.x += dx;
      origin_.y += dy;
    }
    bool has_value() const { return axis_ >= 0; }
    void reset() { axis_ = -1; }
    Point origin() const { return origin_; }
    std::optional<double> width() const { return MeasureCache::proposed(width_); }
    std::optional<double> height() const { return MeasureCache::proposed(height_); }
    int axis() const { return axis_; }

   private:
    Point origin_;
    std::uint64_t width_ = 0, height_ = 0;
    std::int8_t axis_ = -1;  // -1: not placed
  };
  Placement placed;
  Rect frame;  // in the hosting view's flipped coordinates
  // Identity: the one the view gave, and a hash of the path the hosting view made of it (and
  // what the node resolution starts from), read when a kept node is handed over again. The path
  // itself ("/0vstack/#md/3text") is made only when asked for, from the parent's.
  platform::OptionalBox<std::string> explicitID;  // boxed: most nodes have none
  std::uint64_t identityHash = 0;                 // 0: not resolved
  std::shared_ptr<const ResolveInputs> resolvedFrom;
  NodeData* parent = nullptr;  // the last of the layout fields

  // What the resolution reads of every node and writes into it, next to each other: resolving a
  // fresh tree touches these lines of every node.
  // Style fields the resolution filled in from the inputs (bits of `InheritedField`), cleared
  // again before the node is resolved anew; and what the resolution replaced.
  std::uint32_t inheritedFields = 0;
  // Components in the subtree, and the evaluation that last reached the node:
  // the host keeps such a settled subtree whole only when the last evaluation showed it there
  // (so the components it remembers are this subtree's) and none of them read something that
  // changed since.
  std::uint32_t componentsWithin = 0;
  std::uint32_t reachedIn = 0;
  bool resolvedDisabled = false;
  bool resolvedSelectable = false;
  // The last resolution kept the node's measurements: resolved again at its place from equal
  // inputs, with the same descendants, none of which lost theirs.
  bool keptMeasurements = false;
  bool isFocused = false;
  Font resolvedFont;
  std::optional<int> resolvedLineLimit;
  OptionalShapeStyle resolvedForeground;
  // The environment the node was resolved in: its inputs' unless it changed it (an environment
  // modifier, or `disabled` turning `isEnabled` off), which most nodes do not.
  const EnvironmentValues& environmentValues() const {
    if (ownEnvironment_) return *ownEnvironment_;
    return resolvedFrom ? resolvedFrom->environment : kDefaultEnvironment;
  }
  // The node's own environment, starting from its inputs'.
  EnvironmentValues& ownEnvironment();
  void useInputsEnvironment() { ownEnvironment_.reset(); }
  // Decorations, looked at in every pass over the tree. A pointer each: most nodes have none.
  platform::PackedVector<Decoration> backgrounds;
  platform::PackedVector<Decoration> overlays;

 private:
  // Read of every node while resolving and placing: here, next to the fields those passes read,
  // rather than at the end with the rest of the private fields.
  std::unique_ptr<NodeExtras> extras_;
  std::unique_ptr<EnvironmentValues> ownEnvironment_;
  // Made by `identity()`, dropped when the hash changes; boxed, since few nodes are asked.
  mutable std::unique_ptr<std::string> identityPath_;
  const char* identitySlot_ = "";
  // The parent's hash the last `identityHashAt` started from (0: none). The hash it made and the
  // slot and index it made it at are the ones `placeIdentity` records next (the host places
  // every node it hashes), so the same parent hash at the recorded place makes the hash recorded,
  // and a node handed over again in its place is not hashed again.
  mutable std::uint64_t hashedParent_ = 0;
  std::uint32_t identityIndex_ = 0;  // a node's place among its parent's children or rows

 public:
  // Inherited styles (unset: inherit), each in the room of its value: a node carries them all.
  // A line limit declared (none, or a count of lines), or not; beside the index, in the room left.
  class DeclaredLineLimit {
   public:
    DeclaredLineLimit& operator=(std::optional<int> lines) {
      lines_ = lines ? *lines : kNone;
      return *this;
    }
    explicit operator bool() const { return lines_ != kUndeclared; }
    // The limit declared (`std::nullopt`: none); only when one was.
    std::optional<int> operator*() const {
      return lines_ == kNone ? std::nullopt : std::optional<int>(lines_);
    }

   private:
    // Two counts no view asks for mark "none" and "not declared".
    static constexpr std::int32_t kUndeclared = std::numeric_limits<std::int32_t>::min(),
                                  kNone = kUndeclared + 1;
    std::int32_t lines_ = kUndeclared;
  };
  DeclaredLineLimit lineLimit;
  OptionalFont font;
  platform::OptionalByte<FontWeight> fontWeight;
  platform::OptionalByte<TruncationMode> truncation;
  platform::OptionalByte<TextAlignment> textAlignment;
  platform::OptionalByte<bool> textSelectable;
  platform::OptionalByte<bool> isDisabled;
  platform::OptionalByte<ButtonStyleKind> buttonStyle;
  platform::OptionalByte<TextFieldStyleKind> textFieldStyle;
  platform::OptionalByte<ToggleStyleKind> toggleStyle;
  platform::OptionalByte<PickerStyleKind> pickerStyle;
  platform::OptionalByte<ProgressStyleKind> progressStyle;
  platform::OptionalByte<ControlSize> controlSize;
  platform::OptionalByte<ScrollIndicatorVisibility> scrollIndicators;
  bool monospacedDigits = false;
  bool uppercase = false;
  Axis axis = Axis::vertical;  // stacks, scroll views and controls (here, in the room left)
  double trackingAmount = 0;
  double lineSpacing = 0;  // between a text's lines
  OptionalShapeStyle foreground;
  OptionalShapeStyle tint;
  // Boxed: few nodes have one. Set only to a function that holds a target.
  platform::OptionalBox<CustomButtonStyle> customButtonStyle;

  // Lookup.
  std::string accessibilityIdentifier;

  // Content.
  std::vector<TextRun> runs;  // text
  // Boxed: most nodes have none.
  platform::StringBox title;  // button / toggle / picker / section title, field placeholder

  // Stacks.
  HorizontalAlignment horizontalAlignment = HorizontalAlignment::center;
  VerticalAlignment verticalAlignment = VerticalAlignment::center;
  Alignment alignment;
  // Two bytes each, next to the alignments (a few children, a few columns).
  std::int16_t chosenChild = -1;    // view that fits: the child shown, once laid out
  std::int16_t gridColumnSpan = 1;  // grid cells
  // The optional sizes are a double each (`std::optional` takes two): most nodes set none.
  platform::OptionalDouble spacing;  // grids: between columns (`verticalSpacing`: rows)

  // Layout wrappers. A padding node's insets; on a frame, padding between it and its child (one
  // node where a padding inside a frame would take two).
  EdgeInsets insets;
  platform::OptionalDouble width, height;  // fixed frame
  // A flexible frame's sizes; none on a fixed frame (kept apart: most nodes are no frame).
  std::unique_ptr<const FrameSpec> flexible;

  // Shapes and their fill and stroke.
  Shape shape;
  OptionalShapeStyle fill;
  OptionalShapeStyle stroke;
  double lineWidth = 1;

  // Drawing.
  double opacity = 1;

  // Accessibility. The label is boxed: most nodes have none, and a node of every kind would carry
  // an optional string's room.
  platform::OptionalBox<std::string> axLabel;
  AccessibilityTraits axTraits = 0;

  // The flags, a byte each and side by side (apart, each took a word).
  bool fixedHorizontal = false, fixedVertical = false;  // fixed-size wrappers
  bool isHidden = false;
  bool hitTesting = true;
  bool axHidden = false;
  FitAxes fitAxes = FitAxis::kBoth;  // views that fit

  // Controls. Boxed: most nodes are no button, and a function takes four words. Set only to a
  // function that holds a target.
  platform::OptionalBox<std::function<void()>> action;

  // Components.
  std::shared_ptr<const View> view;

  // The rarely set fields, by group: read through `<group>Extras()` (defaults when the node set
  // none of the group), written through `mutable<Group>Extras()`.
  const NodeAccessibilityExtras& accessibilityExtras() const {
    return group(&NodeExtras::accessibility);
  }
  NodeAccessibilityExtras& mutableAccessibilityExtras() {
    return mutableGroup(&NodeExtras::accessibility);
  }
  const NodeDrawingExtras& drawingExtras() const { return group(&NodeExtras::drawing); }
  NodeDrawingExtras& mutableDrawingExtras() { return mutableGroup(&NodeExtras::drawing); }
  const NodePointerExtras& pointerExtras() const { return group(&NodeExtras::pointer); }
  NodePointerExtras& mutablePointerExtras() { return mutableGroup(&NodeExtras::pointer); }
  const NodeDropExtras& dropExtras() const { return group(&NodeExtras::drop); }
  NodeDropExtras& mutableDropExtras() { return mutableGroup(&NodeExtras::drop); }
  const NodeKeyExtras& keyExtras() const { return group(&NodeExtras::keys); }
  NodeKeyExtras& mutableKeyExtras() { return mutableGroup(&NodeExtras::keys); }
  const NodeMenuExtras& menuExtras() const { return group(&NodeExtras::menus); }
  NodeMenuExtras& mutableMenuExtras() { return mutableGroup(&NodeExtras::menus); }
  const NodeScrollExtras& scrollExtras() const { return group(&NodeExtras::scroll); }
  NodeScrollExtras& mutableScrollExtras() { return mutableGroup(&NodeExtras::scroll); }
  const NodeGeometryExtras& geometryExtras() const { return group(&NodeExtras::geometry); }
  NodeGeometryExtras& mutableGeometryExtras() { return mutableGroup(&NodeExtras::geometry); }
  const NodeControlExtras& controlExtras() const { return group(&NodeExtras::controls); }
  NodeControlExtras& mutableControlExtras() { return mutableGroup(&NodeExtras::controls); }
  const NodeImageExtras& imageExtras() const { return group(&NodeExtras::image); }
  NodeImageExtras& mutableImageExtras() { return mutableGroup(&NodeExtras::image); }
  const NodeContentExtras& contentExtras() const { return group(&NodeExtras::content); }
  NodeContentExtras& mutableContentExtras() { return mutableGroup(&NodeExtras::content); }
  const NodeLifecycleExtras& lifecycleExtras() const { return group(&NodeExtras::lifecycle); }
  NodeLifecycleExtras& mutableLifecycleExtras() { return mutableGroup(&NodeExtras::lifecycle); }
  // Whether the node has made any group.
  bool hasExtras() const { return extras_ != nullptr; }

  // Written by the hosting view during evaluation and layout.
  // A stamp no other node version has: made anew when the node is made, when a modifier changes
  // it and when the host resolves it from other inputs. A reader of the tree that saw this stamp
  // before has seen everything the node holds but its frame, its environment, its scroll state,
  // its children and what its live parts (bindings, platform views) answer.
  std::uint64_t changeStamp = nextNodeChangeStamp();
  void markChanged() { changeStamp = nextNodeChangeStamp(); }
  // A stamp of the whole subtree: made anew with the node, and set again (on the node and every
  // ancestor) whenever the host resolves or places a node in it. A reader that saw this stamp at
  // its last read (then `subtreesRead`) has seen everything the subtree holds but its
  // environment and what its live parts answer: every node's stamp, frame, children and
  // decorations are as they were.
  std::uint64_t subtreeStamp = changeStamp;
  // The host resolved or placed this node: it and its ancestors are stamped as changed since
  // the last read. Stops at the first ancestor already stamped since that read.
  void markSubtreeChanged();
  // Where the layout last placed the node in its parent's frame (its size and its origin less
  // the parent's): a subtree moved whole keeps its nodes' stamps.
  Rect frameInParent;
  // The layout placed the node (its frame is set, its parent's before it): stamps the subtree
  // as changed when it no longer stands where it stood in its parent.
  void notePlacedInParent() {
    const Point parentOrigin = parent ? parent->frame.origin : Point{};
    const Rect inParent{{frame.minX() - parentOrigin.x, frame.minY() - parentOrigin.y}, frame.size};
    if (inParent == frameInParent) return;
    frameInParent = inParent;
    markSubtreeChanged();
  }
  // Texts: where their link runs were laid out (host coordinates), for clicks.
  struct LinkRect {
    std::string url;
    Rect rect;
  };
  platform::VectorBox<LinkRect> linkRects;

  // Concatenated text of a text node.
  std::string text() const;

  // The node's identity path: its parent's, then where it sits there (`slot`, "" among the
  // children, "/background"…) and what it adds (its index and kind, or its explicit id; a
  // component its type). "" while the node has not been resolved. The parent must be the one it
  // was last resolved under, as it is for every node of the current tree.
  const std::string& identity() const;
  // Whether the path is `path`, whose `identityHashOf` is `pathHash`.
  bool hasIdentity(const std::string& path, std::uint64_t pathHash) const {
    return identityHash == pathHash && !path.empty() && identity() == path;
  }
  // The hash of the path the node would have under `parentNode` (nullptr: at the root) at
  // `slot` and `index`, and recording that place (`parent` is set apart). The place hashed is
  // recorded before the node is hashed again.
  std::uint64_t identityHashAt(const NodeData* parentNode, const char* slot,
                               std::size_t index) const;
  void placeIdentity(const char* slot, std::size_t index, std::uint64_t hash);
  // Where the node was last placed under its parent (what `placeIdentity` recorded).
  const char* identitySlot() const { return identitySlot_; }
  std::size_t identityIndex() const { return identityIndex_; }
  // The node's explicit id changed: its identity is hashed again.
  void forgetIdentityHash() { hashedParent_ = 0; }

 private:
  template <typename Group>
  const Group& group(std::unique_ptr<Group> NodeExtras::*member) const {
    if (!extras_) return kNoExtrasGroup<Group>;
    const std::unique_ptr<Group>& made = (*extras_).*member;
    return made ? *made : kNoExtrasGroup<Group>;
  }
  template <typename Group>
  Group& mutableGroup(std::unique_ptr<Group> NodeExtras::*member) {
    if (!extras_) extras_ = std::make_unique<NodeExtras>();
    std::unique_ptr<Group>& made = (*extras_).*member;
    if (!made) made = std::make_unique<Group>();
    return *made;
  }
  template <typename Group>
  inline static const Group kNoExtrasGroup{};
  static const EnvironmentValues kDefaultEnvironment;
};

static_assert(sizeof(NodeData) <= 752, "a node and its shared count fit 768 bytes");

// The hash `NodeData::identityHash` holds for the identity path `path`.
std::uint64_t identityHashOf(std::string_view path);

// Visits `root` and everything under it: children, backgrounds, overlays, masks, the items of an
// open menu and presented popovers, parents before children. Of a `ViewThatFits` only the child it
// shows is visited once it has been laid out.
void forEachNode(NodeData& root, const std::function<void(NodeData&)>& visit);
// As `forEachNode`, descending only into subtrees that contain one of `contains` (bits of
// `NodeData::Contains`, as the last evaluation found them).
void forEachNodeContaining(NodeData& root, std::uint8_t contains,
                           const std::function<void(NodeData&)>& visit);

}  // namespace ondrel::ui
