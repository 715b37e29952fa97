#include "ui/HostingView.h"

#include <algorithm>
#include <cctype>

#include "platform/NotificationCenter.h"
#include "platform/async/Runtime.h"
#include "platform/async/Task.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/WindowServer.h"
#include "ui/EquatableView.h"
#include "ui/Layout.h"
#include "ui/NodePrefetch.h"
#include "ui/PopUpMenu.h"

namespace ondrel::ui {
namespace {

thread_local HostingView* currentHost = nullptr;
thread_local std::weak_ptr<bool> currentHostAlive;
thread_local std::optional<std::optional<Animation>> currentTransaction;

struct HostScope {
  HostingView* previous;
  std::weak_ptr<bool> previousAlive;
  HostScope(HostingView* host, std::weak_ptr<bool> alive)
      : previous(currentHost), previousAlive(currentHostAlive) {
    currentHost = host;
    currentHostAlive = std::move(alive);
  }
  ~HostScope() {
    currentHost = previous;
    currentHostAlive = previousAlive;
  }
};

bool hasLifecycle(const NodeData& d) {
  return !d.extras().appearActions.empty() || !d.extras().disappearActions.empty() ||
         !d.extras().changeHandlers.empty() || !d.extras().receivers.empty() ||
         d.extras().taskSpec || !d.extras().animations.empty() || d.extras().bridge;
}

bool isTappable(const NodeData& d) {
  return d.extras().tapAction || d.kind == NodeKind::button || d.kind == NodeKind::toggle ||
         d.kind == NodeKind::textField || d.kind == NodeKind::secureField ||
         d.kind == NodeKind::menu || d.kind == NodeKind::picker || d.extras().isWindowDragArea;
}

bool isControl(const NodeData& d) {
  return d.kind == NodeKind::button || d.kind == NodeKind::toggle ||
         d.kind == NodeKind::textField || d.kind == NodeKind::secureField ||
         d.kind == NodeKind::menu || d.kind == NodeKind::picker;
}

// A tap of count n completes on clicks n, 2n… of a run, so a single tap sees every click.
bool completesTap(const NodeData& d, int clickCount) {
  return clickCount % std::max(1, d.extras().tapCount) == 0;
}

// Whether the click with this count stops at `d`; a tap gesture that it does not complete lets
// it through to the enclosing views.
bool takesClick(const NodeData& d, int clickCount) {
  if (!isTappable(d)) return false;
  return isControl(d) || d.extras().isWindowDragArea || completesTap(d, clickCount);
}

bool isHoverable(const NodeData& d) { return d.extras().hoverHandler || d.extras().continuousHoverHandler; }

bool isTextInput(const NodeData& d) {
  return d.kind == NodeKind::textField || d.kind == NodeKind::secureField;
}

void removeLastCodePoint(std::string& text) {
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

bool isFocusTarget(const NodeData& d) {
  return !d.resolvedDisabled && !d.isHidden && (isTextInput(d) || d.extras().isFocusable.value_or(false));
}

bool hasLinks(const NodeData& d) { return !d.linkRects.empty(); }
bool isSelectableText(const NodeData& d) {
  return d.kind == NodeKind::text && d.resolvedSelectable;
}
bool isScrollView(const NodeData& d) { return d.kind == NodeKind::scrollView; }

// Whether the node showing `view` comes after `node` in tree order: inside it or drawn over it.
bool showsAfter(NodeData& root, const PlatformView* view, const NodeData& node) {
  bool seenNode = false, after = false;
  std::function<bool(NodeData&)> visit = [&](NodeData& d) {
    if (&d == &node) seenNode = true;
    if (d.extras().platformView.get() == view) {
      after = seenNode;
      return true;
    }
    for (auto& child : d.children)
      if (visit(child.data())) return true;
    for (auto& o : d.overlays)
      if (visit(o.content.data())) return true;
    return false;
  };
  visit(root);
  return after;
}

NodeData* findIdentity(NodeData& root, const std::string& identity) {
  NodeData* found = nullptr;
  if (identity.empty()) return nullptr;
  const std::uint64_t hash = identityHashOf(identity);
  forEachNode(root, [&](NodeData& d) {
    if (!found && d.hasIdentity(identity, hash)) found = &d;
  });
  return found;
}

// Children of a container with groups (a `ForEach`) spliced in.
void targetsOf(NodeData& node, std::vector<NodeData*>& out) {
  for (auto& child : node.children) {
    if (child.data().kind == NodeKind::group) {
      targetsOf(child.data(), out);
    } else if (!child.isEmpty()) {
      out.push_back(&child.data());
    }
  }
}

bool containsPoint(const NodeData& d, Point p) {
  if (d.extras().contentShape) return d.extras().contentShape->contains(d.frame, p);
  return d.frame.contains(p);
}

}  // namespace

struct HostingView::NodeRecord {
  std::vector<std::shared_ptr<detail::ValueProbe>> changeValues;
  std::vector<std::shared_ptr<detail::ValueProbe>> animationValues;
  std::shared_ptr<detail::ValueProbe> taskID;
  bool hasTask = false;
  platform::Task<void> task;
  std::vector<platform::NotificationCenter::Token> tokens;
  std::vector<std::string> receiverNames;
  std::shared_ptr<std::vector<std::function<void(const platform::Notification&)>>> receivers;
  std::vector<std::function<void()>> disappear;
  std::shared_ptr<PlatformViewBridge> bridge;
  std::shared_ptr<PlatformView> platformView;
  BridgeContext bridgeContext;
  bool seen = false;
};

class HostingView::Context final : public ViewContext {
 public:
  Context(HostingView& host, ComponentRecord& record, EnvironmentValues environment)
      : ViewContext(std::move(environment)), host_(host), record_(record) {}
  HostingView& host() override { return host_; }

 protected:
  std::shared_ptr<void>& localSlot(std::type_index type) override { return record_.locals[type]; }

 private:
  HostingView& host_;
  ComponentRecord& record_;
};

HostingView::HostingView(std::shared_ptr<const View> root, EnvironmentValues environment)
    : root_(std::move(root)),
      environment_(std::move(environment)),
      alive_(std::make_shared<bool>(true)) {
  std::weak_ptr<bool> alive = alive_;
  invalidate_ = std::make_shared<std::function<void()>>([this, alive] {
    if (!alive.lock()) return;
    if (currentTransaction) {
      pendingTransaction_ = *currentTransaction;
      hasPendingTransaction_ = true;
    }
    setNeedsUpdate();
  });
  setNeedsUpdate();
}

HostingView::~HostingView() {
  dismantle();
  alive_.reset();
}

void HostingView::setRootView(std::shared_ptr<const View> root) {
  bool sameType = root_ && root && [&] {
    const View& a = *root_;
    const View& b = *root;
    return typeid(a) == typeid(b);
  }();
  if (!sameType) dismantle();
  root_ = std::move(root);
  dismantled_ = false;
  setNeedsUpdate();
}

void HostingView::setEnvironment(EnvironmentValues environment) {
  if (environment == environment_) return;
  environment_ = std::move(environment);
  setNeedsUpdate();
}

void HostingView::setNeedsUpdate() {
  needsUpdate_ = true;
  if (updateScheduled_) return;
  updateScheduled_ = true;
  std::weak_ptr<bool> alive = alive_;
  platform::Runtime::main()->post([this, alive] {
    if (!alive.lock()) return;
    updateScheduled_ = false;
    if (needsUpdate_ && !updating_ && !dismantled_) update();
  });
}

void HostingView::updateIfNeeded() {
  dismantled_ = false;
  if ((needsUpdate_ || !evaluated_) && !updating_) update();
}

NodeData* HostingView::tree() {
  updateIfNeeded();
  return evaluated_ ? &tree_.data() : nullptr;
}

void HostingView::update() {
  updating_ = true;
  needsUpdate_ = false;
  if (hasPendingTransaction_) {
    animationLog_.push_back({"", pendingTransaction_});
    hasPendingTransaction_ = false;
  }
  evaluate();
  std::vector<NodeData*> live = std::move(live_);
  runLifecycle(live);
  updating_ = false;
  scheduleTimeline();
  if (needsUpdate_) setNeedsUpdate();
}

void HostingView::evaluate() {
  ++evaluations_;
  componentObserver_.reset();
  live_.clear();
  resolvedScrollViews_.clear();
  timelineInterval_.reset();
  menuFound_ = false;
  openMenuHash_ = identityHashOf(openMenuIdentity_);
  Node rootNode = root_ ? embed(root_) : Node();
  {
    ObservationTracker tracker(invalidate_);
    HostScope scope(this, alive_);
    auto inputs = std::make_shared<ResolveInputs>();
    inputs->environment = environment_;
    inputs->font = Font::body();
    resolve(rootNode, nullptr, "", 0, inputs);
  }
  if (!menuFound_) openMenuIdentity_.clear();
  for (auto it = components_.begin(); it != components_.end();) {
    it = it->second.seenIn == evaluations_ ? std::next(it) : components_.erase(it);
  }
  tree_ = rootNode;
  evaluated_ = true;
}

namespace {

// The style fields a resolution may fill in from its inputs.
namespace InheritedField {
constexpr std::uint32_t kButtonStyle = 1, kTextFieldStyle = 2, kToggleStyle = 4,
                        kPickerStyle = 8, kProgressStyle = 16, kControlSize = 32,
                        kScrollIndicators = 64, kTruncation = 128, kTextAlignment = 256,
                        kTint = 512, kTracking = 1024, kUppercase = 2048;
}

template <typename Optional>
void inherit(Optional& own, const Optional& from, std::uint32_t bit, std::uint32_t& filled) {
  if (own || !from) return;
  own = from;
  filled |= bit;
}

// Puts back what a node declared, so that resolving it again starts where the first time did.
void restoreDeclared(NodeData& d) {
  std::uint32_t f = d.inheritedFields;
  if (f & InheritedField::kButtonStyle) {
    d.buttonStyle.reset();
    d.customButtonStyle = nullptr;
  }
  if (f & InheritedField::kTextFieldStyle) d.textFieldStyle.reset();
  if (f & InheritedField::kToggleStyle) d.toggleStyle.reset();
  if (f & InheritedField::kPickerStyle) d.pickerStyle.reset();
  if (f & InheritedField::kProgressStyle) d.progressStyle.reset();
  if (f & InheritedField::kControlSize) d.controlSize.reset();
  if (f & InheritedField::kScrollIndicators) d.scrollIndicators.reset();
  if (f & InheritedField::kTruncation) d.truncation.reset();
  if (f & InheritedField::kTextAlignment) d.textAlignment.reset();
  if (f & InheritedField::kTint) d.tint.reset();
  if (f & InheritedField::kTracking) d.trackingAmount = 0;
  if (f & InheritedField::kUppercase) d.uppercase = false;
  d.inheritedFields = 0;
  const NodeExtras& extras = d.extras();
  if (extras.declaredChildren) d.children = *extras.declaredChildren;
  if (extras.declaredRunTexts && extras.declaredRunTexts->size() == d.runs.size()) {
    for (std::size_t i = 0; i < d.runs.size(); ++i) d.runs[i].text = (*extras.declaredRunTexts)[i];
  }
}

// Whether the node's own resolution depends on nothing but its inputs. A component of value
// inputs keeps its body while nothing it read changed, and a focus binding inside one is read
// under the component's tracker, so neither makes a subtree unsettled.
bool settlesItself(const NodeData& d, bool insideValueBody) {
  switch (d.kind) {
    case NodeKind::component:
      if (!dynamic_cast<const EquatableView*>(d.view.get())) return false;
      break;
    case NodeKind::geometryReader:
    case NodeKind::timeline:
    case NodeKind::platformView:
    case NodeKind::menu:
    case NodeKind::section:
      return false;
    default:
      break;
  }
  return !hasLifecycle(d) && !d.extras().environmentOverride &&
         (!d.extras().focusBinding || insideValueBody) && !d.extras().popoverContent &&
         !d.extras().popoverPresented && d.extras().contextMenuItems.empty() &&
         !d.customButtonStyle && !d.extras().declaredRunTexts && !d.extras().bridge;
}

// A settled subtree under a new environment: every node records it (disabled nodes with
// `isEnabled` off), and what a node passed on to its children carries it.
void refreshEnvironment(NodeData& d, const std::shared_ptr<const ResolveInputs>& inputs) {
  std::shared_ptr<const ResolveInputs> previous = d.resolvedFrom;
  d.resolvedFrom = inputs;
  d.useInputsEnvironment();
  if (d.resolvedDisabled && inputs->environment.isEnabled) d.ownEnvironment().isEnabled = false;
  std::shared_ptr<const ResolveInputs> passed;
  auto into = [&](Node& child) {
    if (child.isEmpty()) return;
    NodeData& c = child.data();
    if (!passed) {
      if (c.resolvedFrom == previous) {
        passed = inputs;
      } else {
        auto copy = std::make_shared<ResolveInputs>(c.resolvedFrom ? *c.resolvedFrom
                                                                   : ResolveInputs{});
        copy->environment = d.environmentValues();
        passed = std::move(copy);
      }
    }
    refreshEnvironment(c, passed);
  };
  for (auto& child : d.children) into(child);
  for (auto& b : d.backgrounds) into(b.content);
  for (auto& o : d.overlays) into(o.content);
  if (d.extras().maskContent) into(*d.mutableExtras().maskContent);
}

}  // namespace

// The body of a component of value inputs: kept while its inputs, its environment and every
// property it read are unchanged, else evaluated again with its own tracker so the next change is
// heard here (and re-evaluates the host) even in an evaluation that keeps the body.
Node HostingView::componentBody(ComponentRecord& record, const std::shared_ptr<const View>& view,
                                ViewContext& context) {
  const auto& equatable = static_cast<const EquatableView&>(*view);
  if (record.observer && !*record.changed && record.keptEnvironment == context.environment() &&
      (record.keptView == view || equatable.hasSameInputs(*record.keptView))) {
    record.keptView = view;
    return record.keptBody;
  }
  auto changed = std::make_shared<bool>(false);
  std::weak_ptr<std::function<void()>> invalidate = invalidate_;
  auto observer = std::make_shared<std::function<void()>>([changed, invalidate] {
    *changed = true;
    if (auto f = invalidate.lock()) (*f)();
  });
  Node body;
  {
    ObservationTracker tracker(observer);
    body = view->body(context);
  }
  record.keptView = view;
  record.keptEnvironment = context.environment();
  record.keptBody = body;
  record.changed = std::move(changed);
  record.observer = std::move(observer);
  return body;
}

bool HostingView::keepsComponentsWithin(const std::string& identity, std::size_t expected) {
  // Keys under the subtree are the identity itself and paths below it; a sibling whose identity
  // merely starts with the same text sorts among them and is skipped.
  const auto within = [&identity](const std::string& key) {
    return key.size() == identity.size() || key[identity.size()] == '/';
  };
  std::size_t found = 0;
  auto first = components_.lower_bound(identity);
  for (auto it = first; it != components_.end() && it->first.starts_with(identity); ++it) {
    if (!within(it->first)) continue;
    const ComponentRecord& record = it->second;
    if (!record.observer || *record.changed) return false;
    ++found;
  }
  // One missing went with an evaluation that left the subtree out: its state is gone.
  if (found != expected) return false;
  for (auto it = first; it != components_.end() && it->first.starts_with(identity); ++it) {
    if (within(it->first)) it->second.seenIn = evaluations_;
  }
  return true;
}

bool ResolveInputs::operator==(const ResolveInputs& o) const {
  return environment == o.environment && sameStyles(o);
}

bool ResolveInputs::sameStyles(const ResolveInputs& o) const {
  if (customButtonStyle || o.customButtonStyle) return false;
  return disabled == o.disabled && font == o.font &&
         foreground == o.foreground && lineLimit == o.lineLimit && buttonStyle == o.buttonStyle &&
         textFieldStyle == o.textFieldStyle && toggleStyle == o.toggleStyle &&
         pickerStyle == o.pickerStyle && progressStyle == o.progressStyle &&
         controlSize == o.controlSize && scrollIndicators == o.scrollIndicators &&
         truncation == o.truncation && textAlignment == o.textAlignment && tint == o.tint &&
         trackingAmount == o.trackingAmount && uppercase == o.uppercase &&
         selectable == o.selectable;
}

void HostingView::resolve(Node& node, NodeData* parent, const char* slot, std::size_t index,
                          const std::shared_ptr<const ResolveInputs>& inputs) {
  NodeData& d = node.data();
  if (d.kind == NodeKind::empty) return;
  const std::uint64_t identity = d.identityHashAt(parent, slot, index);
  if (d.resolvedFrom) {
    // Handed over again: a settled subtree in the same place with equal inputs is kept whole.
    // Nothing in it reads the environment but the values each node records, so when only the
    // environment changed those are brought up to date and the rest is kept.
    // Components in it read the environment themselves, so it must be the same. The place is
    // recorded first: the components' paths are found under the node's own.
    if (d.isSettled && d.identityHash == identity &&
        (d.resolvedFrom == inputs || d.resolvedFrom->sameStyles(*inputs)) &&
        (d.componentsWithin == 0 ||
         (d.reachedIn + 1 == static_cast<std::uint32_t>(evaluations_) &&
          (d.resolvedFrom == inputs || d.resolvedFrom->environment == inputs->environment) &&
          [&] {
            d.placeIdentity(slot, index, identity);
            d.parent = parent;
            return keepsComponentsWithin(d.identity(), d.componentsWithin);
          }()))) {
      d.reachedIn = static_cast<std::uint32_t>(evaluations_);
      d.placeIdentity(slot, index, identity);
      d.parent = parent;
      if (d.resolvedFrom != inputs && !(d.resolvedFrom->environment == inputs->environment)) {
        refreshEnvironment(d, inputs);
      }
      d.resolvedFrom = inputs;
      return;
    }
    restoreDeclared(d);
  }
  d.placeIdentity(slot, index, identity);
  d.parent = parent;
  d.resolvedFrom = inputs;
  d.reachedIn = static_cast<std::uint32_t>(evaluations_);
  d.measureCache.clear();
  d.heightFreeKnown = d.heightFree = 0;
  d.textFlowKnown = 0;
  d.placed.reset();
  const ResolveInputs& inherited = *inputs;
  // A node that sets no style passes its inputs on as they are.
  bool passesInputs =
      !d.extras().environmentOverride && !d.isDisabled.value_or(false) && !d.font && !d.fontWeight &&
      !d.monospacedDigits && !d.foreground && !d.lineLimit && !d.textSelectable &&
      !d.buttonStyle && !d.textFieldStyle && !d.toggleStyle && !d.pickerStyle &&
      !d.progressStyle && !d.controlSize && !d.scrollIndicators && !d.truncation &&
      !d.textAlignment && !d.tint && d.trackingAmount == 0 && !d.uppercase;

  // Most nodes keep their inputs' environment; a node that changes it makes its own copy.
  d.useInputsEnvironment();
  if (d.extras().environmentOverride) d.extras().environmentOverride(d.ownEnvironment());
  d.resolvedDisabled = inherited.disabled || d.isDisabled.value_or(false);
  if (d.resolvedDisabled && d.environmentValues().isEnabled) d.ownEnvironment().isEnabled = false;
  const EnvironmentValues& e = d.environmentValues();

  d.resolvedFont = d.font ? *d.font : inherited.font;
  if (d.fontWeight) d.resolvedFont.weight = *d.fontWeight;
  if (d.monospacedDigits) d.resolvedFont.monospacedDigits = true;
  d.resolvedForeground = d.foreground ? d.foreground : inherited.foreground;
  d.resolvedLineLimit = d.lineLimit ? *d.lineLimit : inherited.lineLimit;
  std::uint32_t filled = 0;
  if (!d.buttonStyle && inherited.buttonStyle) {
    d.buttonStyle = inherited.buttonStyle;
    d.customButtonStyle = inherited.customButtonStyle;
    filled |= InheritedField::kButtonStyle;
  }
  inherit(d.textFieldStyle, inherited.textFieldStyle, InheritedField::kTextFieldStyle, filled);
  inherit(d.toggleStyle, inherited.toggleStyle, InheritedField::kToggleStyle, filled);
  inherit(d.pickerStyle, inherited.pickerStyle, InheritedField::kPickerStyle, filled);
  inherit(d.progressStyle, inherited.progressStyle, InheritedField::kProgressStyle, filled);
  inherit(d.controlSize, inherited.controlSize, InheritedField::kControlSize, filled);
  inherit(d.scrollIndicators, inherited.scrollIndicators, InheritedField::kScrollIndicators,
          filled);
  inherit(d.truncation, inherited.truncation, InheritedField::kTruncation, filled);
  inherit(d.textAlignment, inherited.textAlignment, InheritedField::kTextAlignment, filled);
  inherit(d.tint, inherited.tint, InheritedField::kTint, filled);
  if (d.trackingAmount == 0 && inherited.trackingAmount != 0) {
    d.trackingAmount = inherited.trackingAmount;
    filled |= InheritedField::kTracking;
  }
  if (!d.uppercase && inherited.uppercase) {
    d.uppercase = true;
    filled |= InheritedField::kUppercase;
  }
  d.inheritedFields = filled;
  d.resolvedSelectable = d.textSelectable.value_or(inherited.selectable);

  // A component's subtree is resolved under its own tracker (or none), the outer one put back after.
  std::optional<std::shared_ptr<std::function<void()>>> outerObserver;
  bool valueComponent = false;
  switch (d.kind) {
    case NodeKind::component: {
      outerObserver = componentObserver_;
      ComponentRecord& record = components_[d.identity()];
      record.seenIn = evaluations_;
      Context context(*this, record, e);
      if (!dynamic_cast<const EquatableView*>(d.view.get())) {
        d.children = {d.view ? d.view->body(context) : Node()};
        componentObserver_.reset();
        break;
      }
      d.children = {componentBody(record, d.view, context)};
      componentObserver_ = record.observer;
      valueComponent = true;
      break;
    }
    case NodeKind::geometryReader: {
      auto it = geometrySizes_.find(d.identity());
      d.children = {d.extras().geometryContent(it == geometrySizes_.end() ? Size{} : it->second)};
      break;
    }
    case NodeKind::timeline: {
      auto interval = d.extras().timelineInterval.count() > 0 ? d.extras().timelineInterval
                                                     : std::chrono::nanoseconds(16'666'667);
      timelineInterval_ = timelineInterval_ ? std::min(*timelineInterval_, interval) : interval;
      d.children = {d.extras().timelineContent(platform::Runtime::clock().wallNow())};
      break;
    }
    case NodeKind::button:
      if (d.buttonStyle == ButtonStyleKind::custom && d.customButtonStyle && !d.children.empty()) {
        if (!d.extras().declaredChildren) d.mutableExtras().declaredChildren = d.children;
        Node label = d.children.front();
        d.children = {d.customButtonStyle({label, pressedIdentity_ == d.identity()})};
      }
      break;
    case NodeKind::section: {
      if (!d.extras().declaredChildren) d.mutableExtras().declaredChildren = d.children;
      std::vector<Node> children;
      if (!d.title.empty()) children.push_back(Text(d.title).font(Font::headline()).id("header"));
      children.insert(children.end(), d.children.begin(), d.children.end());
      if (!d.extras().footer.empty()) {
        children.push_back(
            Text(d.extras().footer).font(Font::caption()).foregroundStyle(Color::secondary()).id("footer"));
      }
      d.children = std::move(children);
      break;
    }
    case NodeKind::text:
      if (d.uppercase) {
        if (!d.extras().declaredRunTexts) {
          auto& declared = d.mutableExtras().declaredRunTexts.emplace();
          for (const auto& run : d.runs) declared.push_back(run.text);
        }
        for (auto& run : d.runs) {
          for (auto& c : run.text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
      }
      // Views that flow in the text are its children, so they are resolved, laid out and hit.
      d.children.clear();
      for (auto& run : d.runs) {
        if (run.inlineView) d.children.push_back(Node(run.inlineView));
      }
      break;
    default:
      break;
  }

  if (d.extras().focusBinding) {
    std::optional<ObservationTracker> tracker;
    if (componentObserver_) tracker.emplace(componentObserver_);
    if (d.extras().focusBinding.get()) focusedIdentity_ = d.identity();
  }
  if (hasLifecycle(d)) live_.push_back(&d);

  bool settled = settlesItself(d, componentObserver_ != nullptr);
  bool hasDescendants = !d.children.empty() || !d.backgrounds.empty() || !d.overlays.empty() ||
                        d.extras().maskContent || !d.extras().contextMenuItems.empty() ||
                        (d.extras().popoverPresented && d.extras().popoverContent);
  std::shared_ptr<const ResolveInputs> passed;
  if (hasDescendants && passesInputs) {
    passed = inputs;
  } else if (hasDescendants) {
    auto next = std::make_shared<ResolveInputs>();
    next->environment = e;
    next->disabled = d.resolvedDisabled;
    next->font = d.resolvedFont;
    next->foreground = d.resolvedForeground;
    next->lineLimit = d.resolvedLineLimit;
    next->buttonStyle = d.buttonStyle;
    next->customButtonStyle = d.customButtonStyle;
    next->textFieldStyle = d.textFieldStyle;
    next->toggleStyle = d.toggleStyle;
    next->pickerStyle = d.pickerStyle;
    next->progressStyle = d.progressStyle;
    next->controlSize = d.controlSize;
    next->scrollIndicators = d.scrollIndicators;
    next->truncation = d.truncation;
    next->textAlignment = d.textAlignment;
    next->tint = d.tint;
    next->trackingAmount = d.trackingAmount;
    next->uppercase = d.uppercase;
    next->selectable = d.resolvedSelectable;
    passed = std::move(next);
  }
  auto descend = [&](Node& child, const char* childSlot, std::size_t i) {
    resolve(child, &d, childSlot, i, passed);
    if (!child.isEmpty() && !child.data().isSettled) settled = false;
  };
  // A kept child is looked at only in its front fields.
  const auto childAt = [&d](std::size_t i) { return d.children[i].shared().get(); };
  const auto keptChild = [](const NodeData& c) { return c.isSettled && c.resolvedFrom; };
  detail::prefetchAhead(-1, d.children.size(), childAt, keptChild);
  for (std::size_t i = 0; i < d.children.size(); ++i) {
    detail::prefetchAhead(static_cast<std::ptrdiff_t>(i), d.children.size(), childAt, keptChild);
    descend(d.children[i], "", i);
  }
  for (std::size_t i = 0; i < d.backgrounds.size(); ++i) {
    descend(d.backgrounds[i].content, "/background", i);
  }
  for (std::size_t i = 0; i < d.overlays.size(); ++i) {
    descend(d.overlays[i].content, "/overlay", i);
  }
  if (d.extras().maskContent) descend(*d.mutableExtras().maskContent, "/mask", 0);
  if (!d.extras().resolvedMenu.empty()) d.mutableExtras().resolvedMenu.clear();
  if (!openMenuIdentity_.empty() &&
      d.hasIdentity(openMenuIdentity_, openMenuHash_)) {
    auto& menu = d.mutableExtras().resolvedMenu;
    menu = d.extras().contextMenuItems;
    for (std::size_t i = 0; i < menu.size(); ++i) {
      resolve(menu[i], &d, "/menu", i, passed);
    }
    menuFound_ = true;
  }
  if (!d.extras().resolvedPopover.empty()) d.mutableExtras().resolvedPopover.clear();
  if (d.extras().popoverPresented && d.extras().popoverContent && d.extras().popoverPresented.get()) {
    auto& popover = d.mutableExtras().resolvedPopover;
    popover.push_back(d.extras().popoverContent());
    resolve(popover.front(), &d, "/popover", 0, passed);
  }
  d.isSettled = settled;
  if (outerObserver) componentObserver_ = std::move(*outerObserver);
  std::size_t components = valueComponent ? 1 : 0;
  using Contains = NodeData::Contains;
  std::uint8_t contains = 0;
  if (d.kind == NodeKind::scrollView) {
    contains |= Contains::kScrollView;
    resolvedScrollViews_.push_back(node.shared());
  }
  if (d.kind == NodeKind::geometryReader) contains |= Contains::kGeometryReader;
  if (!d.extras().resolvedPopover.empty()) contains |= Contains::kPopover;
  if (d.extras().bridge || d.extras().visibilityHandler || !d.extras().geometryHandlers.empty())
    contains |= Contains::kReports;
  if (d.extras().isScrollTargetLayout) contains |= Contains::kScrollTargetLayout;
  auto add = [&contains, &components](const Node& n) {
    contains |= n.data().subtreeContains;
    components += n.data().componentsWithin;
  };
  for (const auto& child : d.children) add(child);
  for (const auto& b : d.backgrounds) add(b.content);
  for (const auto& o : d.overlays) add(o.content);
  if (d.extras().maskContent) add(*d.extras().maskContent);
  for (const auto& item : d.extras().resolvedMenu) add(item);
  for (const auto& p : d.extras().resolvedPopover) add(p);
  // The passes visit a node only through ancestors that say it is there; a reported scroll view
  // or popover is itself visited, so the bits cover the node too.
  d.subtreeContains = contains;
  d.componentsWithin = static_cast<std::uint32_t>(components);
}

void HostingView::runLifecycle(std::vector<NodeData*>& live) {
  std::vector<std::function<void()>> actions;
  for (auto& [identity, record] : records_) record->seen = false;

  struct Fresh {
    NodeData* node;
    NodeRecord* record;
  };
  std::vector<Fresh> fresh;
  std::vector<std::function<void()>> changes;
  for (NodeData* d : live) {
    auto it = records_.find(d->identity());
    bool isNew = it == records_.end();
    if (isNew) it = records_.emplace(d->identity(), std::make_unique<NodeRecord>()).first;
    NodeRecord& r = *it->second;
    r.seen = true;
    r.disappear = d->extras().disappearActions;

    if (d->extras().bridge) {
      if (!r.platformView) {
        r.bridgeContext.coordinator = d->extras().bridge->makeCoordinator();
        r.bridgeContext.environment = d->environmentValues();
        r.platformView = d->extras().bridge->makeView(r.bridgeContext);
        if (r.platformView) {
          r.platformView->host_ = this;
          r.platformView->window_ = window_;
        }
      }
      r.bridge = d->extras().bridge;
      r.bridgeContext.environment = d->environmentValues();
      d->mutableExtras().platformView = r.platformView;
      if (r.platformView) r.bridge->updateView(*r.platformView, r.bridgeContext);
    }

    if (!isNew) {
      for (std::size_t i = 0; i < d->extras().changeHandlers.size(); ++i) {
        auto& handler = d->extras().changeHandlers[i];
        if (i < r.changeValues.size() && r.changeValues[i] &&
            !handler.value->equals(*r.changeValues[i])) {
          changes.push_back([action = handler.action, value = handler.value] { action(*value); });
        }
      }
      for (std::size_t i = 0; i < d->extras().animations.size(); ++i) {
        auto& record = d->extras().animations[i];
        if (i < r.animationValues.size() && r.animationValues[i] &&
            !record.value->equals(*r.animationValues[i])) {
          animationLog_.push_back({d->identity(), record.animation});
        }
      }
      if (d->extras().taskSpec && r.hasTask) {
        bool restart = d->extras().taskSpec->id && (!r.taskID || !d->extras().taskSpec->id->equals(*r.taskID));
        if (restart) {
          r.task.cancel();
          r.task = platform::spawnOn(platform::Runtime::main(), d->extras().taskSpec->factory);
        }
      } else if (d->extras().taskSpec) {
        r.task = platform::spawnOn(platform::Runtime::main(), d->extras().taskSpec->factory);
        r.hasTask = true;
      } else if (r.hasTask) {
        r.task.cancel();
        r.hasTask = false;
      }
    } else {
      fresh.push_back({d, &r});
    }
    r.changeValues.clear();
    for (auto& handler : d->extras().changeHandlers) r.changeValues.push_back(handler.value);
    r.animationValues.clear();
    for (auto& record : d->extras().animations) r.animationValues.push_back(record.value);
    r.taskID = d->extras().taskSpec ? d->extras().taskSpec->id : nullptr;

    if (!d->extras().receivers.empty()) {
      if (!r.receivers)
        r.receivers =
            std::make_shared<std::vector<std::function<void(const platform::Notification&)>>>();
      r.receivers->clear();
      std::vector<std::string> names;
      for (const auto& receiver : d->extras().receivers) names.push_back(receiver.name);
      bool subscribe = names != r.receiverNames;
      if (subscribe) {
        r.tokens.clear();
        r.receiverNames = std::move(names);
      }
      for (std::size_t i = 0; i < d->extras().receivers.size(); ++i) {
        r.receivers->push_back(d->extras().receivers[i].action);
        if (!subscribe) continue;
        std::weak_ptr<std::vector<std::function<void(const platform::Notification&)>>> weak =
            r.receivers;
        r.tokens.push_back(platform::NotificationCenter::defaultCenter()->addObserver(
            d->extras().receivers[i].name, [weak, i](const platform::Notification& n) {
              if (auto list = weak.lock(); list && i < list->size()) {
                auto action = (*list)[i];  // the action may re-evaluate and refill the list
                action(n);
              }
            }));
      }
    } else if (!r.tokens.empty()) {
      r.tokens.clear();
      r.receiverNames.clear();
    }
  }

  // Nodes that left the tree.
  std::vector<std::function<void()>> disappearing;
  for (auto it = records_.begin(); it != records_.end();) {
    NodeRecord& r = *it->second;
    if (r.seen) {
      ++it;
      continue;
    }
    for (auto& action : r.disappear) disappearing.push_back(action);
    if (r.hasTask) r.task.cancel();
    if (r.platformView && r.bridge) r.bridge->dismantleView(*r.platformView, r.bridgeContext);
    it = records_.erase(it);
  }

  layoutTree();

  for (auto& action : disappearing) action();
  for (auto& change : changes) change();
  for (auto& f : fresh) {
    for (auto& action : f.node->extras().appearActions) actions.push_back(action);
    if (f.node->extras().taskSpec) {
      f.record->hasTask = true;
      actions.push_back([record = f.record, factory = f.node->extras().taskSpec->factory,
                         alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) return;
        record->task = platform::spawnOn(platform::Runtime::main(), factory);
      });
    }
  }
  // Appear actions run before tasks start, as the platform does; a record may be dropped by an
  // appear action that re-evaluates synchronously, so tasks look their record up again.
  for (auto& action : actions) action();
}

void HostingView::layoutTree() {
  if (!evaluated_ && tree_.isEmpty()) return;
  NodeData& root = tree_.data();
  using Contains = NodeData::Contains;
  auto takeOffset = [&](NodeData& d) {
    if (d.kind != NodeKind::scrollView) return;
    // Scroll views at their start have no entry (a missing one reads as 0): a page of them that
    // was never scrolled needs none of their paths.
    double offset = 0;
    if (!scrollOffsets_.empty()) {
      auto it = scrollOffsets_.find(d.identity());
      if (it != scrollOffsets_.end()) offset = it->second;
    }
    if (offset != d.scrollOffset) {
      d.scrollOffset = offset;
      // Scrolled content moves: the subtrees around it are placed again.
      for (NodeData* a = &d; a; a = a->parent) a->placed.reset();
    }
  };
  // A kept scroll view has the offset it was placed with; only those resolved anew, or all of
  // them once one was scrolled, take theirs from what the host knows.
  if (scrollOffsetsMoved_) {
    forEachNodeContaining(root, Contains::kScrollView, takeOffset);
  } else {
    for (const auto& d : resolvedScrollViews_) takeOffset(*d);
  }
  scrollOffsetsMoved_ = false;
  resolvedScrollViews_.clear();
  layout::Proposal proposal;
  if (hasSize_) proposal = {size_.width, size_.height};
  Size size = layout::sizeThatFits(root, proposal);
  Point origin{};
  if (hasSize_) origin = {(size_.width - size.width) / 2, (size_.height - size.height) / 2};
  // What the pass placed (subtrees found in place are left as they were) is all that can have
  // moved, been resized or clamped its offset.
  std::vector<NodeData*> placed;
  layout::place(root, origin, proposal, &placed);
  bool geometryChanged = false;
  for (std::size_t i = 0; i < placed.size(); ++i) {  // placing a popover may add to the list
    NodeData& d = *placed[i];
    if (d.kind == NodeKind::scrollView) {
      if (d.scrollOffset != 0) {
        scrollOffsets_[d.identity()] = d.scrollOffset;
      } else if (!scrollOffsets_.empty()) {
        scrollOffsets_.erase(d.identity());
      }
    }
    if (d.kind == NodeKind::geometryReader) {
      auto& known = geometrySizes_[d.identity()];
      if (known != d.frame.size) {
        known = d.frame.size;
        geometryChanged = true;
      }
    }
    if (!(d.subtreeContains & NodeData::Contains::kPopover)) continue;
    for (auto& popover : d.extras().resolvedPopover) {
      layout::place(popover.data(), {d.frame.minX(), d.frame.maxY()}, {}, &placed);
    }
  }
  if (geometryChanged) setNeedsUpdate();
  reportLayout();
}

void HostingView::reportLayout() {
  NodeData& root = tree_.data();
  std::vector<std::function<void()>> reports;
  std::set<std::string> seenGeometry;
  forEachNodeContaining(root, NodeData::Contains::kReports, [&](NodeData& d) {
    if (d.extras().platformView && d.extras().platformView->trackedSize_ != d.frame.size) {
      d.extras().platformView->trackedSize_ = d.frame.size;
      reports.push_back([view = std::weak_ptr<PlatformView>(d.extras().platformView)] {
        if (auto v = view.lock()) v->updateTrackingAreas();
      });
    }
    if (d.kind == NodeKind::scrollView && d.extras().visibilityHandler && !d.children.empty()) {
      NodeData* layoutNode = nullptr;
      // Only the subtrees that hold it are looked through: the content may be thousands of nodes.
      forEachNodeContaining(d.children.front().data(), NodeData::Contains::kScrollTargetLayout,
                            [&](NodeData& n) {
        if (!layoutNode && n.extras().isScrollTargetLayout) layoutNode = &n;
      });
      std::vector<std::string> visible;
      if (layoutNode) {
        std::vector<NodeData*> targets;
        targetsOf(*layoutNode, targets);
        bool vertical = d.axis == Axis::vertical;
        for (NodeData* t : targets) {
          if (!t->explicitID) continue;
          Rect seen = t->frame.intersection(d.frame);
          double length = vertical ? t->frame.height() : t->frame.width();
          double shown = seen.isNull() ? 0 : (vertical ? seen.height() : seen.width());
          double fraction = length > 0 ? shown / length : (seen.isNull() ? 0 : 1);
          if (!seen.isNull() && fraction >= d.extras().visibilityThreshold && fraction > 0)
            visible.push_back(*t->explicitID);
        }
      }
      auto it = reportedVisibility_.find(d.identity());
      if (it == reportedVisibility_.end() || it->second != visible) {
        reportedVisibility_[d.identity()] = visible;
        reports.push_back([h = d.extras().visibilityHandler, visible] { h(visible); });
      }
    }
    for (std::size_t i = 0; i < d.extras().geometryHandlers.size(); ++i) {
      const auto& handler = d.extras().geometryHandlers[i];
      Rect rect = d.frame;
      if (!handler.space.empty()) {
        for (NodeData* a = d.parent; a; a = a->parent) {
          if (a->extras().coordinateSpaceName == handler.space) {
            rect = rect.offsetBy(-a->frame.minX(), -a->frame.minY());
            break;
          }
        }
      }
      std::string key = d.identity() + "#" + std::to_string(i);
      seenGeometry.insert(key);
      auto it = reportedGeometry_.find(key);
      if (it == reportedGeometry_.end() || it->second != rect) {
        reportedGeometry_[key] = rect;
        reports.push_back([h = handler.action, rect] { h(rect); });
      }
    }
  });
  std::erase_if(reportedGeometry_,
                [&](const auto& entry) { return !seenGeometry.contains(entry.first); });
  if (reports.empty()) return;
  // Reports run after the pass, on the main executor, like every handler.
  std::weak_ptr<bool> alive = alive_;
  platform::Runtime::main()->post([alive, reports = std::move(reports)] {
    if (!alive.lock()) return;
    for (auto& report : reports) report();
  });
}

void HostingView::cancelTimeline() {
  if (timelineTimer_) platform::Runtime::clock().cancelTimer(timelineTimer_);
  timelineTimer_ = 0;
}

void HostingView::scheduleTimeline() {
  if (!timelineInterval_) {
    cancelTimeline();
    timelineEpoch_.reset();
    return;
  }
  // Ticks keep the timeline's own cadence (multiples of its interval since it appeared), however
  // often other changes re-evaluate the tree in between.
  auto& clock = platform::Runtime::clock();
  auto now = clock.now();
  if (!timelineEpoch_) timelineEpoch_ = now;
  auto interval = *timelineInterval_;
  auto next = *timelineEpoch_ + ((now - *timelineEpoch_) / interval + 1) * interval;
  if (timelineTimer_ && next == timelineDeadline_) return;
  cancelTimeline();
  timelineDeadline_ = next;
  std::weak_ptr<bool> alive = alive_;
  auto main = platform::Runtime::main();
  timelineTimer_ = clock.schedule(next, [this, alive, main] {
    main->post([this, alive] {
      if (!alive.lock()) return;
      timelineTimer_ = 0;
      setNeedsUpdate();
    });
  });
}

void HostingView::dismantle() {
  cancelTimeline();
  timelineEpoch_.reset();
  dismantled_ = true;
  needsUpdate_ = false;
  std::vector<std::function<void()>> disappearing;
  for (auto& [identity, record] : records_) {
    for (auto& action : record->disappear) disappearing.push_back(action);
    if (record->hasTask) record->task.cancel();
    if (record->platformView && record->bridge) {
      record->bridge->dismantleView(*record->platformView, record->bridgeContext);
    }
  }
  records_.clear();
  components_.clear();
  tree_ = Node();
  evaluated_ = false;
  for (auto& action : disappearing) action();
}

platform::Size HostingView::fittingSize() {
  updateIfNeeded();
  if (!evaluated_) return {};
  return layout::sizeThatFits(tree_.data(), {});
}

void HostingView::setFrameSize(platform::Size size) {
  size_ = size;
  hasSize_ = true;
  if (evaluated_ && !updating_) layoutTree();
}

void HostingView::viewDidMoveToWindow(platform::Window* window) {
  window_ = window;
  for (auto& [identity, record] : records_) {
    if (record->platformView) record->platformView->window_ = window;
  }
}

double HostingView::scrollOffset(const std::string& identity) const {
  auto it = scrollOffsets_.find(identity);
  return it == scrollOffsets_.end() ? 0 : it->second;
}

platform::Point HostingView::convertToScreen(platform::Point local) const {
  if (!window_) return local;
  Rect content = window_->contentRect();
  return {content.minX() + local.x, content.maxY() - local.y};
}

platform::Point HostingView::convertFromScreen(platform::Point screen) const {
  if (!window_) return screen;
  Rect content = window_->contentRect();
  return {screen.x - content.minX(), content.maxY() - screen.y};
}

NodeData* HostingView::hitTest(NodeData& d, platform::Point p, bool (*wants)(const NodeData&)) {
  if (!d.hitTesting || d.isHidden || d.opacity <= 0) return nullptr;
  for (auto it = d.overlays.rbegin(); it != d.overlays.rend(); ++it) {
    if (auto* hit = hitTest(it->content.data(), p, wants)) return hit;
  }
  std::vector<NodeData*> children;
  for (auto& child : d.children) children.push_back(&child.data());
  std::stable_sort(children.begin(), children.end(), [](NodeData* a, NodeData* b) {
    return a->extras().zIndex < b->extras().zIndex;
  });
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (auto* hit = hitTest(**it, p, wants)) return hit;
  }
  for (auto it = d.backgrounds.rbegin(); it != d.backgrounds.rend(); ++it) {
    if (auto* hit = hitTest(it->content.data(), p, wants)) return hit;
  }
  if (wants(d) && containsPoint(d, p)) return &d;
  return nullptr;
}

bool HostingView::performTap(NodeData& node, int clickCount) {
  clickCount = std::max(1, clickCount);
  NodeData* target = &node;
  while (target && !takesClick(*target, clickCount)) target = target->parent;
  if (!target || target->resolvedDisabled) return false;
  // Choosing an item closes the menu it was in, as a menu does once it has sent its action.
  bool inOpenMenu =
      !openMenuIdentity_.empty() && target->identity().starts_with(openMenuIdentity_ + "/menu/");
  if (inOpenMenu) dismissContextMenu();
  switch (target->kind) {
    case NodeKind::button:
      if (target->action) target->action();
      return true;
    case NodeKind::toggle:
      target->extras().boolBinding.set(!target->extras().boolBinding.get());
      return true;
    case NodeKind::textField:
    case NodeKind::secureField:
      focus(target);
      return true;
    case NodeKind::menu: {
      // A pull-down menu: its items open in a pop-up menu of the window server, under it.
      Point topLeft = convertToScreen(target->frame.origin);
      Rect onScreen{{topLeft.x, topLeft.y - target->frame.height()}, target->frame.size};
      return popUpPullDownMenu(*target, onScreen);
    }
    default:
      if (target->extras().tapAction && completesTap(*target, clickCount)) {
        target->extras().tapAction();
        return true;
      }
      return target->kind == NodeKind::picker;
  }
}

bool HostingView::showContextMenu(NodeData& node) {
  NodeData* owner = &node;
  while (owner && (owner->extras().contextMenuItems.empty() || owner->kind == NodeKind::menu)) {
    owner = owner->parent;
  }
  if (!owner || owner->resolvedDisabled) return false;
  openMenuIdentity_ = owner->identity();
  setNeedsUpdate();
  return true;
}

void HostingView::dismissContextMenu() {
  if (openMenuIdentity_.empty()) return;
  openMenuIdentity_.clear();
  setNeedsUpdate();
}

bool HostingView::choose(NodeData& picker, const std::string& tag) {
  if (picker.kind != NodeKind::picker || picker.resolvedDisabled) return false;
  bool known = std::any_of(picker.extras().options.begin(), picker.extras().options.end(),
                           [&](const PickerOption& option) { return option.tag == tag; });
  if (!known) return false;
  picker.extras().selection.set(tag);
  return true;
}

void HostingView::hover(platform::Point point) {
  NodeData* root = tree();
  if (!root) return;
  if (window_) platform::WindowServer::shared().setMouseLocation(convertToScreen(point));
  std::vector<NodeData*> under;
  std::function<void(NodeData&, bool)> visit = [&](NodeData& d, bool reachable) {
    bool ok = reachable && d.hitTesting && !d.isHidden;
    if (ok && isHoverable(d) && containsPoint(d, point)) under.push_back(&d);
    for (auto& child : d.children) visit(child.data(), ok);
    for (auto& b : d.backgrounds) visit(b.content.data(), ok);
    for (auto& o : d.overlays) visit(o.content.data(), ok);
  };
  visit(*root, true);
  std::set<std::string> now;
  for (auto* d : under) now.insert(d->identity());
  std::vector<NodeData*> left;
  forEachNode(*root, [&](NodeData& d) {
    if (isHoverable(d) && hovered_.contains(d.identity()) && !now.contains(d.identity()))
      left.push_back(&d);
  });
  std::vector<std::function<void()>> calls;
  for (auto* d : left) {
    if (d->extras().hoverHandler) calls.push_back([h = d->extras().hoverHandler] { h(false); });
    if (d->extras().continuousHoverHandler)
      calls.push_back([h = d->extras().continuousHoverHandler] { h(HoverPhase{false, {}}); });
  }
  for (auto* d : under) {
    if (d->extras().hoverHandler && !hovered_.contains(d->identity()))
      calls.push_back([h = d->extras().hoverHandler] { h(true); });
    if (d->extras().continuousHoverHandler) {
      Point local{point.x - d->frame.minX(), point.y - d->frame.minY()};
      calls.push_back([h = d->extras().continuousHoverHandler, local] { h(HoverPhase{true, local}); });
    }
  }
  hovered_ = std::move(now);
  for (auto& call : calls) call();
}

void HostingView::endHover() { hover({-1e9, -1e9}); }

void HostingView::dismissPopovers(platform::Point point) {
  NodeData* root = tree();
  if (!root) return;
  std::vector<Binding<bool>> presented;
  forEachNode(*root, [&](NodeData& d) {
    if (!d.extras().resolvedPopover.empty() &&
        !d.extras().resolvedPopover.front().data().frame.contains(point))
      presented.push_back(d.extras().popoverPresented);
  });
  for (auto& binding : presented) binding.set(false);
}

void HostingView::focus(NodeData* field) {
  NodeData* root = tree();
  if (!root) return;
  std::string next = field ? field->identity() : std::string();
  if (next == focusedIdentity_) {
    if (field && field->extras().focusBinding && !field->extras().focusBinding.get()) field->extras().focusBinding.set(true);
    return;
  }
  NodeData* previous = findIdentity(*root, focusedIdentity_);
  focusedIdentity_ = next;
  if (previous && previous->extras().focusBinding) previous->extras().focusBinding.set(false);
  if (field && field->extras().focusBinding) field->extras().focusBinding.set(true);
  if (window_ && field) {
    window_->makeFirstResponder(std::static_pointer_cast<platform::Responder>(shared_from_this()));
  }
}

NodeData* HostingView::focusedNode() {
  NodeData* root = tree();
  if (!root || focusedIdentity_.empty()) return nullptr;
  NodeData* found = findIdentity(*root, focusedIdentity_);
  // A field whose binding was cleared is no longer focused.
  if (found && found->extras().focusBinding && !found->extras().focusBinding.get()) return nullptr;
  return found;
}

bool HostingView::handleKey(const platform::Event& event) {
  NodeData* root = tree();
  if (!root || event.type != platform::EventType::keyDown) return false;
  KeyPress press{event.keyCode, event.characters.value_or(""),
                 event.modifierFlags & platform::Modifier::kDeviceIndependentMask, event.isARepeat};
  NodeData* focused = focusedNode();
  for (NodeData* d = focused; d; d = d->parent) {
    if (d->extras().keyPressHandler && d->extras().keyPressHandler(press) == KeyPressResult::handled) return true;
  }
  if (!focused) {
    bool handled = false;
    forEachNode(*root, [&](NodeData& d) {
      if (!handled && d.extras().keyPressHandler && (d.extras().isFocusable.value_or(false)) &&
          d.extras().keyPressHandler(press) == KeyPressResult::handled) {
        handled = true;
      }
    });
    if (handled) return true;
  }
  auto modifiers = event.modifierFlags & platform::Modifier::kShortcutMask;
  if (event.keyCode == platform::KeyCode::kTab && (modifiers & ~platform::Modifier::kShift) == 0) {
    if (moveFocus(modifiers & platform::Modifier::kShift)) return true;
  }
  if (event.keyCode == platform::KeyCode::kC && modifiers == platform::Modifier::kCommand &&
      !selectedTextIdentity_.empty()) {
    std::string text = selectedText();
    if (!text.empty()) {
      auto& pasteboard = platform::Pasteboard::general();
      pasteboard.clearContents();
      pasteboard.setString(text, platform::Pasteboard::kString);
      return true;
    }
  }
  // Space presses a focused button, as keyboard navigation does.
  if (focused && focused->kind == NodeKind::button && event.keyCode == platform::KeyCode::kSpace &&
      modifiers == 0) {
    return performTap(*focused);
  }
  bool isEscape = event.keyCode == platform::KeyCode::kEscape;
  if (isEscape) {
    for (NodeData* d = focused; d; d = d->parent) {
      if (d->extras().exitCommand) {
        d->extras().exitCommand();
        return true;
      }
    }
  }
  NodeData* shortcutTarget = nullptr;
  forEachNode(*root, [&](NodeData& d) {
    if (!shortcutTarget && d.extras().shortcut && !d.resolvedDisabled &&
        d.extras().shortcut->matches(event))
      shortcutTarget = &d;
  });
  bool isReturn = event.keyCode == platform::KeyCode::kReturn ||
                  event.keyCode == platform::KeyCode::kKeypadEnter;
  if (focused && isTextInput(*focused) && isReturn) {
    for (NodeData* d = focused; d; d = d->parent) {
      if (d->extras().submitAction) {
        d->extras().submitAction();
        return true;
      }
    }
  }
  if (shortcutTarget) return performTap(*shortcutTarget);
  if (isEscape) {
    NodeData* exit = nullptr;
    forEachNode(*root, [&](NodeData& d) {
      if (!exit && d.extras().exitCommand) exit = &d;
    });
    if (exit) {
      exit->extras().exitCommand();
      return true;
    }
  }
  if (focused && isTextInput(*focused) && !focused->resolvedDisabled) {
    if (event.modifierFlags & (platform::Modifier::kCommand | platform::Modifier::kControl))
      return false;
    std::string text = focused->extras().textBinding.get();
    if (event.keyCode == platform::KeyCode::kDelete) {
      removeLastCodePoint(text);
      focused->extras().textBinding.set(text);
      return true;
    }
    std::string typed = event.characters.value_or("");
    bool printable = !typed.empty() && std::all_of(typed.begin(), typed.end(), [](char c) {
      return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
    });
    if (printable) {
      focused->extras().textBinding.set(text + typed);
      return true;
    }
  }
  return false;
}

bool HostingView::keyDown(const platform::Event& event) { return handleKey(event); }

bool HostingView::moveFocus(bool backwards) {
  NodeData* root = tree();
  if (!root) return false;
  std::vector<NodeData*> targets;
  forEachNode(*root, [&](NodeData& d) {
    if (isFocusTarget(d)) targets.push_back(&d);
  });
  if (targets.empty()) return false;
  NodeData* current = focusedNode();
  auto it = std::find(targets.begin(), targets.end(), current);
  std::size_t index;
  if (it == targets.end()) {
    index = backwards ? targets.size() - 1 : 0;
  } else {
    auto at = static_cast<std::size_t>(it - targets.begin());
    index = backwards ? (at + targets.size() - 1) % targets.size() : (at + 1) % targets.size();
  }
  focus(targets[index]);
  return true;
}

std::string HostingView::selectedText() {
  NodeData* root = tree();
  if (!root) return {};
  NodeData* text = findIdentity(*root, selectedTextIdentity_);
  return text && text->resolvedSelectable ? text->text() : std::string();
}

ScrollPhase HostingView::scrollPhase(const std::string& identity) const {
  auto it = scrollStates_.find(identity);
  return it == scrollStates_.end() ? ScrollPhase::idle : it->second.phase;
}

PlatformView* HostingView::platformViewAt(NodeData* root, platform::Point point) {
  // Takes the tree it is given: asking for it here could re-evaluate it under the caller.
  if (!root) return nullptr;
  PlatformView* found = nullptr;  // the last in tree order is drawn on top
  std::function<void(NodeData&, bool)> visit = [&](NodeData& d, bool reachable) {
    bool ok = reachable && d.hitTesting && !d.isHidden;
    if (ok && d.extras().platformView && !d.extras().platformView->isHidden) {
      if (PlatformView* hit = d.extras().platformView->hitTest(point)) found = hit;
    }
    for (auto& child : d.children) visit(child.data(), ok);
    for (auto& o : d.overlays) visit(o.content.data(), ok);
  };
  visit(*root, true);
  return found;
}

void HostingView::trackPointer(const platform::Event& event, platform::Point point, bool exited) {
  NodeData* root = tree();
  if (!root) return;
  std::vector<std::shared_ptr<PlatformView>> views;
  forEachNode(*root, [&](NodeData& d) {
    if (d.extras().platformView) views.push_back(d.extras().platformView);
  });
  PlatformView* under = exited ? nullptr : platformViewAt(root, point);
  bool isKey = window_ && window_->isKeyWindow();
  bool appActive = window_ && platform::Application::shared().isActive();
  for (auto& view : views) {
    Point local{point.x - view->frame.minX(), point.y - view->frame.minY()};
    bool movedDelivered = false;
    for (std::size_t i = 0; i < view->trackingAreas_.size(); ++i) {
      const auto& area = view->trackingAreas_[i];
      using namespace platform::TrackingOption;
      bool active = (area.options & kActiveAlways) ||
                    ((area.options & kActiveInKeyWindow) && isKey) ||
                    ((area.options & kActiveInActiveApp) && appActive) ||
                    ((area.options & kActiveWhenFirstResponder) && window_ &&
                     window_->firstResponder().get() == view.get());
      Rect rect = (area.options & kInVisibleRect) ? Rect{{0, 0}, view->frame.size} : area.rect;
      bool inside = !exited && !view->isHidden && rect.contains(local);
      bool wasInside = view->inside_[i];
      if (!active) {
        view->inside_[i] = false;
        continue;
      }
      view->inside_[i] = inside;
      if (area.options & kMouseEnteredAndExited) {
        if (inside && !wasInside) view->mouseEntered(event, local);
        if (!inside && wasInside) view->mouseExited(event, local);
      }
      if (inside && (area.options & kMouseMoved) && !movedDelivered) {
        view->mouseMoved(event, local);
        movedDelivered = true;
      }
      if (i >= view->trackingAreas_.size()) break;  // a handler replaced the areas
    }
    if (!movedDelivered && under == view.get() && window_ && window_->acceptsMouseMovedEvents())
      view->mouseMoved(event, local);
  }
}

void HostingView::setScrollPhase(const std::string& identity, ScrollPhase phase) {
  ScrollState& state = scrollStates_[identity];
  if (state.phase == phase) return;
  ScrollPhase old = std::exchange(state.phase, phase);
  NodeData* root = tree();
  NodeData* scroll = root ? findIdentity(*root, identity) : nullptr;
  if (scroll && scroll->extras().scrollPhaseHandler) scroll->extras().scrollPhaseHandler(old, phase);
}

void HostingView::scrollBy(NodeData& scroll, double delta) {
  if (delta == 0) return;
  scrollOffsets_[scroll.identity()] = scrollOffset(scroll.identity()) - delta;
  scrollOffsetsMoved_ = true;
  if (!updating_) layoutTree();
}

void HostingView::handleScrollWheel(const platform::Event& event, platform::Point point) {
  using namespace platform::Phase;
  NodeData* root = tree();
  if (!root) return;
  NodeData* scroll = hitTest(*root, point, isScrollView);
  // A platform view that scrolls itself (a hosted scroll view) takes the turns it can use, unless
  // a declarative scroll view is drawn over it.
  if (PlatformView* view = platformViewAt(root, point);
      view && (!scroll || showsAfter(*root, view, *scroll)) &&
      view->scrollWheel(event, {point.x - view->frame.minX(), point.y - view->frame.minY()}))
    return;
  // A vertical turn over a sideways scroll view scrolls the vertical one around it.
  bool verticalTurn = std::abs(event.scrollingDeltaY) >= std::abs(event.scrollingDeltaX);
  while (scroll && (scroll->axis == Axis::vertical) != verticalTurn) {
    NodeData* outer = scroll->parent;
    while (outer && outer->kind != NodeKind::scrollView) outer = outer->parent;
    if (!outer) break;
    scroll = outer;
  }
  if (!scroll) return;
  std::string identity = scroll->identity();
  double delta = scroll->axis == Axis::vertical ? event.scrollingDeltaY : event.scrollingDeltaX;
  std::uint64_t generation = ++scrollStates_[identity].generation;
  auto idleAfterThisTurn = [&] {
    // The gesture ended; coasting may follow within the same delivery, so settle on idle only once
    // nothing else arrived.
    std::weak_ptr<bool> alive = alive_;
    platform::Runtime::main()->post([this, alive, identity, generation] {
      if (!alive.lock() || scrollStates_[identity].generation != generation) return;
      setScrollPhase(identity, ScrollPhase::idle);
    });
  };
  if (event.momentumPhase != kNone) {
    if (event.momentumPhase & kBegan) setScrollPhase(identity, ScrollPhase::decelerating);
    if (event.momentumPhase & (kBegan | kChanged)) scrollBy(*scroll, delta);
    if (event.momentumPhase & (kEnded | kCancelled)) setScrollPhase(identity, ScrollPhase::idle);
    return;
  }
  if (event.phase == kNone) {  // a mouse wheel
    setScrollPhase(identity, ScrollPhase::interacting);
    scrollBy(*scroll, delta);
    idleAfterThisTurn();
    return;
  }
  if (event.phase & (kMayBegin | kBegan)) setScrollPhase(identity, ScrollPhase::tracking);
  if ((event.phase & (kBegan | kChanged)) && delta != 0) {
    setScrollPhase(identity, ScrollPhase::interacting);
    scrollBy(*scroll, delta);
  }
  if (event.phase & kCancelled) setScrollPhase(identity, ScrollPhase::idle);
  if (event.phase & kEnded) idleAfterThisTurn();
}

void HostingView::mouseEvent(const platform::Event& event, platform::Point point) {
  using platform::EventType;
  NodeData* root = tree();
  if (!root) return;
  switch (event.type) {
    case EventType::leftMouseDown:
    case EventType::rightMouseDown: {
      // An open menu takes the click that closes it.
      if (!openMenuIdentity_.empty()) {
        dismissContextMenu();
        return;
      }
      NodeData* hit = nullptr;
      forEachNode(*root, [&](NodeData& d) {
        for (auto& popover : d.extras().resolvedPopover) {
          if (!hit && popover.data().frame.contains(point))
            hit = hitTest(popover.data(), point, isTappable);
        }
      });
      if (!hit) dismissPopovers(point);
      bool secondary = event.type == EventType::rightMouseDown ||
                       (event.modifierFlags & platform::Modifier::kControl);
      // Bridged platform views take the press they answer their hit test for; one that answers
      // nothing lets it through to the declarative views below.
      if (!hit && !secondary) {
        if (PlatformView* view = platformViewAt(root, point)) {
          pressedPlatformView_ = std::static_pointer_cast<PlatformView>(view->shared_from_this());
          view->mouseDown(event, {point.x - view->frame.minX(), point.y - view->frame.minY()});
          return;
        }
      }
      if (!hit && !secondary) {
        if (NodeData* text = hitTest(*root, point, hasLinks)) {
          for (const auto& link : text->linkRects) {
            if (link.rect.contains(point)) {
              if (!text->resolvedDisabled) text->environmentValues().openURL(link.url);
              return;
            }
          }
        }
      }
      selectedTextIdentity_.clear();
      selectionPress_.clear();
      if (!secondary) {
        if (NodeData* text = hitTest(*root, point, isSelectableText)) {
          selectionPress_ = text->identity();
          if (event.clickCount >= 2) selectedTextIdentity_ = text->identity();
        }
      }
      if (!hit) hit = hitTest(*root, point, isTappable);
      if (secondary) {
        NodeData* owner = hitTest(*root, point, [](const NodeData& d) {
          return !d.extras().contextMenuItems.empty() && d.kind != NodeKind::menu;
        });
        if (owner) showContextMenu(*owner);
        return;
      }
      if (!hit) return;
      for (NodeData* d = hit; d; d = d->parent) {
        if (d->extras().isWindowDragArea) {
          // A tap here waits for the release: a press that drags the window is no click.
          pressedIdentity_ = "drag:" + d->identity();
          if (window_) {
            Point grabbed = convertToScreen(point);
            Rect frame = window_->frame();
            dragGrabOffset_ = {grabbed.x - frame.minX(), grabbed.y - frame.minY()};
          }
          dragTapIdentity_ = hit->identity();
          dragTapClickCount_ = event.clickCount;
          return;
        }
      }
      NodeData* target = hit;
      while (target && !takesClick(*target, std::max(1, event.clickCount))) target = target->parent;
      if (target && target->kind == NodeKind::button && !target->resolvedDisabled) {
        // Buttons act on release inside them; meanwhile their style shows them pressed.
        pressedIdentity_ = target->identity();
        setNeedsUpdate();
        return;
      }
      performTap(*hit, event.clickCount);
      return;
    }
    case EventType::leftMouseDragged:
      if (auto view = pressedPlatformView_.lock()) {
        view->mouseDragged(event, {point.x - view->frame.minX(), point.y - view->frame.minY()});
        return;
      }
      if (!selectionPress_.empty()) selectedTextIdentity_ = selectionPress_;
      dragTapIdentity_.clear();
      if (window_ && pressedIdentity_.starts_with("drag:")) {
        // The window follows the pointer, keeping the point it was grabbed at under it.
        Point mouse = convertToScreen(point);
        window_->setFrameOrigin({mouse.x - dragGrabOffset_.x, mouse.y - dragGrabOffset_.y});
      }
      return;
    case EventType::leftMouseUp: {
      selectionPress_.clear();
      if (auto view = pressedPlatformView_.lock()) {
        pressedPlatformView_.reset();
        view->mouseUp(event, {point.x - view->frame.minX(), point.y - view->frame.minY()});
        return;
      }
      std::string pressed = std::exchange(pressedIdentity_, {});
      if (pressed.starts_with("drag:")) {
        std::string tapped = std::exchange(dragTapIdentity_, {});
        NodeData* node = findIdentity(*root, tapped);
        if (node) performTap(*node, dragTapClickCount_);
        return;
      }
      if (pressed.empty()) return;
      setNeedsUpdate();
      NodeData* button = findIdentity(*root, pressed);
      if (button && containsPoint(*button, point)) performTap(*button);
      return;
    }
    case EventType::mouseMoved:
      trackPointer(event, point, false);
      hover(point);
      return;
    case EventType::mouseExited:
      trackPointer(event, point, true);
      endHover();
      return;
    case EventType::scrollWheel:
      handleScrollWheel(event, point);
      return;
    default:
      return;
  }
}

NodeData* HostingView::dropDestination(NodeData& target, const std::vector<DropItem>& items,
                                       std::vector<DropItem>* accepted) {
  for (NodeData* d = &target; d; d = d->parent) {
    if (!d->extras().dropHandler || d->resolvedDisabled) continue;
    std::vector<DropItem> taken;
    for (const auto& item : items) {
      if (std::any_of(d->extras().dropTypes.begin(), d->extras().dropTypes.end(),
                      [&](const std::string& type) { return item.conformsTo(type); })) {
        taken.push_back(item);
      }
    }
    if (taken.empty()) continue;
    if (accepted) *accepted = std::move(taken);
    return d;
  }
  return nullptr;
}

bool HostingView::dragEnter(NodeData& target, const std::vector<DropItem>& items) {
  NodeData* destination = dropDestination(target, items, nullptr);
  if (!destination || destination->identity() == dragTargetIdentity_) return destination != nullptr;
  dragExit();
  dragTargetIdentity_ = destination->identity();
  dragTargeted_ = destination->extras().dropTargeted;
  if (dragTargeted_) dragTargeted_.set(true);
  return true;
}

void HostingView::dragExit() {
  if (dragTargeted_) dragTargeted_.set(false);
  dragTargeted_ = {};
  dragTargetIdentity_.clear();
}

bool HostingView::drop(NodeData& target, const std::vector<DropItem>& items,
                       platform::Point point) {
  std::vector<DropItem> accepted;
  NodeData* d = dropDestination(target, items, &accepted);
  if (!d) {
    dragExit();
    return false;
  }
  if (d->identity() != dragTargetIdentity_) dragEnter(*d, items);
  Point local{point.x - d->frame.minX(), point.y - d->frame.minY()};
  auto handler = d->extras().dropHandler;
  dragExit();
  return handler(accepted, local);
}

void HostingView::scrollTo(const std::string& id, UnitPoint anchor) {
  NodeData* root = tree();
  if (!root) return;
  NodeData* target = nullptr;
  forEachNode(*root, [&](NodeData& d) {
    if (!target && d.explicitID == id) target = &d;
  });
  if (!target) return;
  NodeData* scroll = target->parent;
  while (scroll && scroll->kind != NodeKind::scrollView) scroll = scroll->parent;
  if (!scroll) return;
  bool vertical = scroll->axis == Axis::vertical;
  double viewport = vertical ? scroll->frame.height() : scroll->frame.width();
  double length = vertical ? target->frame.height() : target->frame.width();
  double inContent = vertical ? target->frame.minY() - scroll->frame.minY() + scroll->scrollOffset
                              : target->frame.minX() - scroll->frame.minX() + scroll->scrollOffset;
  double fraction = vertical ? anchor.y : anchor.x;
  double contentLength = vertical ? scroll->contentSize.height : scroll->contentSize.width;
  double offset = inContent - (viewport - length) * fraction;
  offset = std::clamp(offset, 0.0, std::max(0.0, contentLength - viewport));
  scrollOffsets_[scroll->identity()] = offset;
  scrollOffsetsMoved_ = true;
  auto animation = currentTransactionAnimation();
  animationLog_.push_back({scroll->identity(), animation});
  if (animation && animation->duration > 0) {
    // An animated scroll is the program moving the content until the animation ends.
    std::string identity = scroll->identity();
    setScrollPhase(identity, ScrollPhase::animating);
    std::uint64_t generation = ++scrollStates_[identity].generation;
    auto& clock = platform::Runtime::clock();
    auto due =
        clock.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(animation->delay + animation->duration));
    std::weak_ptr<bool> alive = alive_;
    auto main = platform::Runtime::main();
    clock.schedule(due, [this, alive, main, identity, generation] {
      main->post([this, alive, identity, generation] {
        if (!alive.lock() || scrollStates_[identity].generation != generation) return;
        setScrollPhase(identity, ScrollPhase::idle);
      });
    });
  }
  if (!updating_) layoutTree();
}

Node ScrollViewReader(const std::function<Node(const ScrollProxy&)>& content) {
  HostingView* host = currentHost;
  std::weak_ptr<bool> alive = currentHostAlive;
  ScrollProxy proxy([host, alive](const std::string& id, UnitPoint anchor) {
    if (host && alive.lock()) host->scrollTo(id, anchor);
  });
  return content(proxy);
}

void withAnimation(std::optional<Animation> animation, const std::function<void()>& body) {
  auto previous = currentTransaction;
  currentTransaction = animation;
  body();
  currentTransaction = previous;
}

std::optional<Animation> currentTransactionAnimation() {
  return currentTransaction ? *currentTransaction : std::nullopt;
}

}  // namespace ondrel::ui
