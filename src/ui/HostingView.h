#pragma once
// Hosts a root view: evaluates it on the main executor, keeps view-local state and lifecycle per
// identity, lays the tree out, and routes window events into it.
//
// Evaluation (coalesced into one posted job): a change to an observable property re-evaluates the
// components whose bodies read it (what their subtrees read while resolving counts as theirs),
// each from its place in the tree, and when nothing but such reads changed, only those
// components' subtrees are resolved again (the rest of the tree, settled or not, is not visited);
// every other component keeps the body it made while its view is the same object (or, for a view
// of value inputs, has the same inputs), its environment is the same and nothing it read changed.
// What the host itself holds (a press, an open menu, the focus, a reader's size, a field's
// editing) is resolved from the root. Replacing the environment or the root view, or calling
// `setNeedsUpdate`, evaluates every component's body again except those of value inputs that
// keep theirs. After each evaluation, in this order: bridged platform views
// are made/updated, the tree is laid out in the host's bounds, then disappear actions run (and
// their tasks are cancelled), change handlers run for values that differ from the previous
// evaluation, appear actions run and tasks start. All of it happens on the main executor; nothing
// runs inside the call that changed state.
//
// A new hosting view starts with fresh view-local state. Replacing the root with a view of the same
// type keeps it; another type starts afresh. `dismantle` (or destruction) makes the whole tree
// disappear. The host is shown in a window as its content view; it can also live without one.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/desktop/Window.h"
#include "ui/Environment.h"
#include "ui/NodeData.h"
#include "ui/TextEditing.h"
#include "ui/View.h"

namespace ondrel::ui {

struct AnimationEvent {
  std::string identity;  // node whose `animation(_:value:)` value changed, or "" for a transaction
  std::optional<Animation> animation;
};

// A text field as the page draws it, in the field's coordinates: the visible display text (bullets
// for a secure field), the x its first character starts at, the caret's x (while the field has
// the keys and nothing is selected) and the selection's band.
struct FieldGeometry {
  std::string visibleText;
  double textX = 0;
  double lineTop = 0;
  double lineHeight = 0;
  std::optional<double> caretX;
  std::optional<std::pair<double, double>> selectionX;  // from, to
};

// The horizontal inset of a bordered field's text (a plain field has none).
inline constexpr double kFieldTextInset = 5;

class HostingView final : public platform::ContentView, public platform::Responder {
 public:
  explicit HostingView(std::shared_ptr<const View> root,
                       EnvironmentValues environment = systemEnvironment());
  ~HostingView() override;

  void setRootView(std::shared_ptr<const View> root);
  const std::shared_ptr<const View>& rootView() const { return root_; }
  void setEnvironment(EnvironmentValues environment);
  const EnvironmentValues& environment() const { return environment_; }

  // Schedules a re-evaluation of the whole tree on the main executor (coalesced), for a view that
  // shows what no observable property announces.
  void setNeedsUpdate();
  // Evaluates and lays out now if anything is pending (or nothing was evaluated yet).
  void updateIfNeeded();
  // Makes the whole tree disappear: disappear actions, task cancellation, bridges dismantled,
  // timelines stopped. State changes no longer re-evaluate it; an explicit update (asking for the
  // tree or the fitting size, a new root view) shows it again with fresh state.
  void dismantle();

  // The ideal size of the root for no proposal (after updating if needed).
  platform::Size fittingSize() override;
  void setFrameSize(platform::Size size) override;
  // Before each layout the window's content is made as tall as the root's ideal height at the
  // host's width, up to `maximum`, so that a sheet follows its content in the pass that changed
  // it (nothing is drawn, or clicked, at the old height in between).
  void fitWindowHeight(double maximum) { fitHeightMaximum_ = maximum; }
  platform::Size frameSize() const { return size_; }
  void layoutSubtreeIfNeeded() override { updateIfNeeded(); }
  void mouseEvent(const platform::Event& event, platform::Point point) override;
  // Whether any node draws at the point: its transparent margin lets the window server pass the
  // mouse to what lies below.
  bool drawsAt(platform::Point point) override;
  bool keyDown(const platform::Event& event) override;
  bool performEditingCommand(const std::string& selector) override;
  bool canPerformEditingCommand(const std::string& selector) const override;
  bool insertTypedText(const std::string& text) override;
  void viewDidMoveToWindow(platform::Window* window) override;
  platform::Window* window() const override { return window_; }
  bool acceptsFirstResponder() const override { return true; }

  // Host-local (flipped) point to screen coordinates; identity when not in a window.
  platform::Point convertToScreen(platform::Point local) const;
  platform::Point convertFromScreen(platform::Point screen) const;

  // The evaluated tree (root node) for inspection; updated first if needed.
  NodeData* tree();
  std::size_t evaluationCount() const { return evaluations_; }
  // Nodes resolved so far, by every evaluation (a settled subtree kept whole counts once, what
  // an evaluation did not reach not at all): tests check what a change makes the host visit.
  std::size_t resolutionCount() const { return resolutions_; }
  // Layouts of the tree so far (each pass that sizes and places it from its root): tests check
  // what an event makes the host lay out.
  std::size_t layoutCount() const { return layouts_; }
  // The animations of the latest events, oldest first: the last `kAnimationLogLimit` or more, never
  // twice as many, so that a long-lived view (a chat scrolled on every streamed delta) keeps no
  // history of them. Only readers of the view (tests) look at it, and an event that scrolls holds
  // the scroll view's identity (a hundred bytes or more): the log is kept short, and kept at all
  // only from `recordAnimations()` on (a `ViewTester` asks for it); a host of the running
  // program keeps none.
  static constexpr std::size_t kAnimationLogLimit = 64;
  void recordAnimations() { recordsAnimations_ = true; }
  const std::vector<AnimationEvent>& animationLog() const { return animationLog_; }
  void clearAnimationLog() { animationLog_.clear(); }
  // Scroll offset of the scroll view with this identity (0 when unknown).
  double scrollOffset(const std::string& identity) const;

  // Interaction entry points used by window events and the test API.
  // A click on `node` that is the `clickCount`-th of a run: the nearest control or drag area
  // from it up takes it, or the nearest tap gesture that it completes.
  bool performTap(NodeData& node, int clickCount = 1);
  void hover(platform::Point point);
  void endHover();
  bool handleKey(const platform::Event& event);
  void focus(NodeData* field);
  NodeData* focusedNode();
  // A drag of `items` over `target`: the nearest node that accepts some of them becomes the drop
  // target (its `isTargeted` binding turns true) until the drag leaves or drops.
  bool dragEnter(NodeData& target, const std::vector<DropItem>& items);
  void dragExit();
  bool drop(NodeData& target, const std::vector<DropItem>& items, platform::Point point);
  // Scrolls the scroll view holding the node with explicit id `id` so that the node's `anchor`
  // meets the viewport's. The node is the first with the id in `forEachNode`'s order; while the
  // place a scroll last found it at still holds a node with that id, it is that one (a scroll
  // made at every streamed delta, to a row below a long answer, walks no more than its path).
  void scrollTo(const std::string& id, UnitPoint anchor);
  // Opens the context menu of the node (or of its nearest ancestor that has one, or a menu's
  // items); its items are part of the tree only while it is open. Choosing one closes it.
  bool showContextMenu(NodeData& node);
  void dismissContextMenu();
  const std::string& openMenuIdentity() const { return openMenuIdentity_; }
  // Selects the option tagged `tag` of a picker; false for an unknown tag or a disabled picker.
  bool choose(NodeData& picker, const std::string& tag);
  // The selected text of a selectable text ("" when nothing is selected); Command-C copies it.
  std::string selectedText();
  // What the scroll view with this identity is doing.
  ScrollPhase scrollPhase(const std::string& identity) const;

  // Text fields. Each field edits with a `TextEditingModel` of its own (kept by identity while the
  // field is in the tree), which follows its binding's value and writes every edit through it.
  TextEditingModel* fieldEditor(NodeData& field);
  // Where the page draws a field: the visible part of its display text, where that starts, the
  // caret and the selection, in the field's coordinates, measured with the field's font.
  FieldGeometry fieldGeometry(NodeData& field);
  // An editing command ("selectAll:", "paste:", "undo:"…) for the focused field; false when no
  // field has the keys or the command did nothing.
  bool performFieldCommand(const std::string& selector);
  // Text typed or committed by an input method into the focused field, as one edit.
  bool insertFieldText(const std::string& text);

 private:
  class Context;
  struct ComponentRecord {
    std::map<std::type_index, std::shared_ptr<void>> locals;
    std::size_t seenIn = 0;  // the evaluation that last reached it
    // What the component's last evaluated body made, from which view and environment, and the
    // tracker of what that body read (`changed` once any of it changed).
    std::shared_ptr<const View> keptView;
    EnvironmentValues keptEnvironment;
    Node keptBody;
    std::shared_ptr<bool> changed;
    std::shared_ptr<std::function<void()>> observer;
    std::uint64_t indexedHash = 0;  // its entry in `componentIndex_`
    // The component's node in the tree, and the evaluation that last resolved it (what its body
    // made is where that evaluation left it unless a later one resolved the component again).
    NodeData* node = nullptr;
    std::uint32_t visitedIn = 0;
  };
  struct NodeRecord;
  using ComponentMap = std::map<std::string, ComponentRecord>;
  using RecordMap = std::map<std::string, std::unique_ptr<NodeRecord>>;
  // The record of `d`'s identity, made when there is none. Found by the identity's hash first:
  // identities are long paths that share their heads, which the ordered maps compare whole.
  ComponentRecord& componentRecord(const NodeData& d);
  // Drops a component's record with its index entry; the record after it.
  ComponentMap::iterator forgetComponent(ComponentMap::iterator record);
  RecordMap::iterator findRecord(const NodeData& d);
  RecordMap::iterator eraseRecord(RecordMap::iterator it);

  void logAnimation(AnimationEvent event);
  // Schedules an update that resolves the tree from its root, keeping the bodies of the
  // components whose reads did not change (and lays out).
  void scheduleUpdate();
  // Schedules an update for what is already asked (a component's reads changed: only the
  // changed components are resolved, unless something asked for more).
  void postUpdate();
  void update();
  void evaluate();
  // Resolves again, each in its place, the changed components no changed component holds, when
  // those are all that changed; false (nothing done) when the tree must be resolved from its
  // root.
  bool evaluateChangedComponents();
  // Whether `key` is `scope` or an identity beneath it.
  static bool isWithin(const std::string& key, const std::string& scope);
  void resolve(Node& node, NodeData* parent, const char* slot, std::size_t index,
               const std::shared_ptr<const ResolveInputs>& inputs);
  // Steps of `resolve`. What the node's kind makes beneath it (a component's body, a reader's
  // content…), saving the tracker it replaces in `outerObserver`; whether it is a component.
  bool expandChildren(NodeData& d,
                      std::optional<std::shared_ptr<std::function<void()>>>& outerObserver);
  // Resolves children, backgrounds, overlays and mask, then the items of the node's menu while it
  // is open and its popover while presented; whether all but those last settled.
  // `measuresAsBefore` turns false when one of them lost its measurements.
  bool resolveDescendants(NodeData& d, const std::shared_ptr<const ResolveInputs>& passed,
                          bool& measuresAsBefore);
  Node componentBody(ComponentRecord& record, const std::string& identity,
                     const std::shared_ptr<const View>& view, ViewContext& context);
  // Whether the components a settled subtree at `identity` (of hash `identityHash`) holds can
  // stay as they are (marking them reached when so).
  bool keepsComponentsWithin(const std::string& identity, std::uint64_t identityHash,
                             std::size_t expected);
  void runLifecycle(std::vector<NodeData*>& live);
  void layoutTree();
  // Sizes and places the tree in the host's bounds (HostingViewLifecycle.cpp).
  void placeTree();
  // Lays the tree out again on a later turn, where the last layout left texts estimated; while
  // estimates give way to measured sizes the scroll views keep what they show
  // (HostingViewRefinement.cpp).
  void scheduleRefinement();
  void scheduleTimeline();
  void cancelTimeline();
  // A timeline's tick: only the timelines' contents are made and resolved again in place, and the
  // tree laid out, when what they made holds nothing with a lifecycle, no component and nothing
  // that is not settled (else the tree is evaluated as a change would); whether it could.
  // `placedAlone`: every content measured as the one it replaced and was placed where that was,
  // so the tree needs no layout.
  bool updateTimelines(bool& placedAlone);
  void tickTimelines();
  NodeData* hitTest(NodeData& node, platform::Point point, bool (*wants)(const NodeData&));
  PlatformView* platformViewAt(NodeData* root, platform::Point point);
  void trackPointer(const platform::Event& event, platform::Point point, bool exited);
  void handleScrollWheel(const platform::Event& event, platform::Point point);
  void setScrollPhase(const std::string& identity, ScrollPhase phase);
  void scrollBy(NodeData& scroll, double delta);
  // Page Up, Page Down, Home and End move the vertical scroll view around the focus (else the
  // first one that can scroll) by a page, or to its start or end.
  bool scrollForPageKey(const platform::Event& event);
  // The rows a lazy column builds: those its last layout found near the visible part of the host
  // (none before it has one; all in a host without a size). After a layout, whether they changed.
  void buildLazyRows(NodeData& d);
  bool updateLazyRange(NodeData& d);
  // A column that measures all: after a layout that left rows of one without a height, a later
  // turn builds the next few of them (`measureLazyRows`); a layout that moved the rows built
  // moves the scroll view around them by as much (true when it did).
  void scheduleLazyMeasuring();
  void measureLazyRows();
  bool keepLazyRowsInPlace(NodeData& d);
  // After layout: scroll-target visibility and geometry reports, tracking-area updates.
  void reportLayout();
  bool moveFocus(bool backwards);
  // Key presses and clicks for the focused field (HostingViewFields.cpp).
  bool editField(NodeData& field, const platform::Event& event);
  bool performFieldCommand(NodeData& field, const std::string& selector);
  void pressField(NodeData& field, platform::Point point, int clickCount, bool extend);
  void dragField(platform::Point point);
  // Writes the model's text through the binding; shows what the binding kept.
  void writeField(NodeData& field, TextEditingModel& model);
  std::size_t fieldIndexAt(NodeData& field, double x);
  NodeData* dropDestination(NodeData& target, const std::vector<DropItem>& items,
                            std::vector<DropItem>* accepted);
  // A click outside a presented popover closes it, as a transient popover does.
  void dismissPopovers(platform::Point point);

  std::shared_ptr<const View> root_;
  EnvironmentValues environment_;
  platform::Size size_{};
  bool hasSize_ = false;
  std::optional<double> fitHeightMaximum_;  // see `fitWindowHeight`
  bool fittingWindow_ = false;
  Node tree_;
  bool evaluated_ = false;
  bool needsUpdate_ = true;
  bool updateScheduled_ = false;
  bool updating_ = false;
  std::size_t evaluations_ = 0;
  std::shared_ptr<std::function<void()>> invalidate_;    // what the whole tree read
  std::shared_ptr<std::function<void()>> changedState_;  // what a component's body read
  bool evaluatesAll_ = true;  // the next evaluation makes every component's body again
  bool walksAll_ = true;      // the next evaluation resolves the tree from its root
  // The components whose reads changed since the last evaluation, by identity.
  std::shared_ptr<std::vector<std::string>> changedComponents_ =
      std::make_shared<std::vector<std::string>>();
  // The identities the last evaluation resolved again (none: the whole tree), for what follows
  // it (the lifecycle's records, the records of components and lazy columns).
  std::vector<std::string> evaluatedScopes_;
  // The evaluation that last resolved the root, and, while resolving, the one that last
  // resolved the innermost component being resolved (or the root): a settled subtree holding
  // components is kept whole only when that evaluation left it there.
  std::uint32_t rootVisitedIn_ = 0;
  std::uint32_t expectedReach_ = 0;
  std::size_t resolutions_ = 0;
  std::size_t layouts_ = 0;
  std::shared_ptr<bool> alive_;
  ComponentMap components_;
  std::unordered_map<std::uint64_t, ComponentMap::iterator> componentIndex_;
  // The records found under a kept subtree, by the subtree's identity hash, while no record has
  // come or gone since: a long answer's kept parts are checked at every delta without comparing
  // their long identities with every record's.
  std::unordered_map<std::uint64_t, std::vector<ComponentMap::iterator>> recordsWithin_;
  // The tracker of the innermost component being resolved: what its subtree reads while
  // resolving (bindings, geometry readers' contents) is what the component depends on.
  std::shared_ptr<std::function<void()>> componentObserver_;
  RecordMap records_;
  std::unordered_map<std::uint64_t, RecordMap::iterator> recordIndex_;
  std::vector<NodeData*> live_;
  std::map<std::string, double> scrollOffsets_;
  // The one scroll view a scroll laid out at once moved (see `scrollTo`): the next layout takes
  // its offset alone, without a walk to every scroll view of the tree.
  NodeData* scrolledAlone_ = nullptr;
  // Where the last scroll to an id found its node: the id, and the path from the root (a slot
  // of `ScrollTargetSlot` and an index in it, per level).
  std::string scrollTargetID_;
  std::vector<std::pair<std::uint8_t, std::uint32_t>> scrollTargetPath_;
  bool scrollOffsetsMoved_ = false;                             // by a scroll since the last layout
  std::vector<std::shared_ptr<NodeData>> resolvedScrollViews_;  // by the last evaluation
  std::map<std::string, platform::Size> geometrySizes_;
  std::map<std::string, std::shared_ptr<LazyRowState>> lazyRows_;  // by the column's identity
  static constexpr int kLazyPasses = 4;  // evaluations an update makes for lazy rows, at most
  bool lazyRowsMoved_ = false;           // by the layout of the update's last evaluation
  bool refinementScheduled_ = false;
  bool lazyMeasuringScheduled_ = false;
  bool estimatesLeft_ = false;  // by the last layout
  std::vector<AnimationEvent> animationLog_;
  bool recordsAnimations_ = false;
  std::optional<Animation> pendingTransaction_;
  bool hasPendingTransaction_ = false;
  // The timelines the last evaluation resolved, with what each passes on to its content and the
  // tracker of the component it is in (what its content reads is that component's to hear).
  struct TimelineRecord {
    std::shared_ptr<NodeData> node;
    std::shared_ptr<const ResolveInputs> passed;
    std::shared_ptr<std::function<void()>> observer;
  };
  std::vector<TimelineRecord> timelines_;
  bool placesOnlyWhatMoved_ = false;  // see `layout::place`
  // The geometry reports the components an evaluation resolved again hold (their keys in
  // `reportedGeometry_`), for the report after its layout: what else they held left the tree.
  std::optional<std::set<std::string>> geometryInScopes_;
  bool collectsGeometry_ = false;
  // What such a layout placed, those with reports among them, for `reportLayout`.
  std::vector<NodeData*> placedWithReports_;
  std::optional<std::chrono::nanoseconds> timelineInterval_;
  std::optional<std::chrono::steady_clock::time_point> timelineEpoch_;
  // The timelines' next frame while they run (see `TimelineFrames`).
  std::optional<std::chrono::steady_clock::time_point> nextFrame_;
  friend class TimelineFrames;
  // The timelines' next tick, shared with the clock's thread (see `scheduleTimeline`).
  struct TickTimer;
  std::shared_ptr<TickTimer> tick_;
  static void armTick(const std::shared_ptr<TickTimer>& tick,
                      std::chrono::steady_clock::time_point deadline,
                      std::shared_ptr<const std::function<void()>> job);
  bool dismantled_ = false;
  std::string focusedIdentity_;
  // A text field's focus binding gave it the focus in the last evaluation: once the update ends
  // (and while this view is in a window) the view becomes the window's first responder, as a
  // click into the field makes it, so the keys, the Edit menu, typed-in text and the drawn caret
  // all find that field alike.
  bool fieldTookFocus_ = false;
  std::set<std::string> hovered_;
  std::string pressedIdentity_;
  // The press gesture under the pointer's press, held until the release.
  std::function<void()> pressChanged_, pressEnded_;
  std::string dragTapIdentity_;  // hit by a press in a drag area that has not dragged yet
  int dragTapClickCount_ = 1;
  platform::Point dragGrabOffset_;  // the press in a drag area, from the window's origin
  std::string openMenuIdentity_;
  std::uint64_t openMenuHash_ = 0;  // of `openMenuIdentity_`, taken once per evaluation
  bool menuFound_ = false;
  std::string dragTargetIdentity_;
  Binding<bool> dragTargeted_;
  platform::Window* window_ = nullptr;
  struct ScrollState {
    ScrollPhase phase = ScrollPhase::idle;
    std::uint64_t generation = 0;
  };
  std::map<std::string, ScrollState> scrollStates_;
  std::map<std::string, std::vector<std::string>> reportedVisibility_;
  std::map<std::string, Rect> reportedGeometry_;
  std::string selectionPress_;
  std::string selectedTextIdentity_;
  struct FieldState {
    std::unique_ptr<TextEditingModel> model;
    std::size_t firstVisible = 0;  // the display index the field's visible text starts at
  };
  std::map<std::string, FieldState> fields_;
  std::string fieldPress_;  // the field a press in it is dragging the selection of
  std::weak_ptr<PlatformView> pressedPlatformView_;
};

}  // namespace ondrel::ui
