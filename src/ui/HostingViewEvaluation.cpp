// Evaluating the hosted view tree: each node resolved from what it declared and what its parent
// passes on, components' bodies made (or kept while nothing they read changed), and settled
// subtrees kept whole from one evaluation to the next.
#include <algorithm>
#include <cctype>

#include "platform/async/Runtime.h"
#include "ui/EquatableView.h"
#include "ui/HostingView.h"
#include "ui/Layout.h"
#include "ui/NodePrefetch.h"

namespace ondrel::ui {
namespace {

// The host evaluating on this thread, which a `ScrollViewReader` made in its tree scrolls.
thread_local HostingView* currentHost = nullptr;
thread_local std::weak_ptr<bool> currentHostAlive;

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

bool hasHandlers(const NodeData& d) {
  return !d.lifecycleExtras().appearActions.empty() ||
         !d.lifecycleExtras().disappearActions.empty() ||
         !d.lifecycleExtras().changeHandlers.empty() || !d.lifecycleExtras().receivers.empty() ||
         d.lifecycleExtras().taskSpec || !d.drawingExtras().animations.empty();
}

bool hasLifecycle(const NodeData& d) { return hasHandlers(d) || d.lifecycleExtras().bridge; }

// How often a timeline ticks.
std::chrono::nanoseconds tickInterval(const NodeData& timeline) {
  return timeline.contentExtras().timelineInterval.count() > 0
             ? timeline.contentExtras().timelineInterval
             : std::chrono::nanoseconds(16'666'667);
}

// A bridge whose view changes only as the bridge says: a node handed over again holds the same
// bridge, so its view has nothing new and its size is the one measured.
bool settlesWithItsBridge(const NodeData& d) {
  return d.lifecycleExtras().bridge && d.lifecycleExtras().bridge->sizeFollowsOnlyTheBridge();
}

// The keys of a node's geometry reports.
void addGeometryKeys(const NodeData& d, std::set<std::string>* keys) {
  if (!keys) return;
  for (std::size_t i = 0; i < d.geometryExtras().geometryHandlers.size(); ++i)
    keys->insert(d.identity() + "#" + std::to_string(i));
}

// The bridged nodes of a settled subtree, every child of a `ViewThatFits` included (a settled
// subtree holds no menu or popover), and the keys of its geometry reports when asked.
void collectBridges(NodeData& d, std::vector<NodeData*>& out, std::set<std::string>* geometry) {
  if (!(d.subtreeContains & NodeData::Contains::kReports)) return;
  if (d.lifecycleExtras().bridge) out.push_back(&d);
  addGeometryKeys(d, geometry);
  for (auto& child : d.children) {
    if (!child.isEmpty()) collectBridges(child.data(), out, geometry);
  }
  for (auto& b : d.backgrounds) collectBridges(b.content.data(), out, geometry);
  for (auto& o : d.overlays) collectBridges(o.content.data(), out, geometry);
  if (d.drawingExtras().maskContent)
    collectBridges(d.mutableDrawingExtras().maskContent->data(), out, geometry);
}

}  // namespace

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

void HostingView::evaluate() {
  ++evaluations_;
  const bool fromRoot = std::exchange(walksAll_, false) || evaluatesAll_ || !evaluated_;
  if (!fromRoot && evaluateChangedComponents()) return;
  changedComponents_->clear();
  evaluatedScopes_.clear();
  geometryInScopes_.reset();
  if (std::exchange(evaluatesAll_, false)) {
    // A view without value inputs may show what no property announces: its body is made again.
    for (auto& [identity, record] : components_) {
      if (record.changed && !dynamic_cast<const EquatableView*>(record.keptView.get()))
        *record.changed = true;
    }
  }
  componentObserver_.reset();
  live_.clear();
  resolvedScrollViews_.clear();
  timelineInterval_.reset();
  timelines_.clear();
  menuFound_ = false;
  openMenuHash_ = identityHashOf(openMenuIdentity_);
  Node rootNode = root_ ? embed(root_) : Node();
  {
    ObservationTracker tracker(invalidate_);
    HostScope scope(this, alive_);
    auto inputs = std::make_shared<ResolveInputs>();
    inputs->environment = environment_;
    inputs->font = Font::body();
    expectedReach_ = std::exchange(rootVisitedIn_, static_cast<std::uint32_t>(evaluations_));
    resolve(rootNode, nullptr, "", 0, inputs);
  }
  if (!menuFound_) openMenuIdentity_.clear();
  for (auto it = components_.begin(); it != components_.end();) {
    if (it->second.seenIn == evaluations_) {
      ++it;
      continue;
    }
    it = forgetComponent(it);
  }
  for (auto it = lazyRows_.begin(); it != lazyRows_.end();) {
    it = it->second->seenIn == evaluations_ ? std::next(it) : lazyRows_.erase(it);
  }
  tree_ = rootNode;
  evaluated_ = true;
}

namespace {

// The style fields a resolution may fill in from its inputs.
namespace InheritedField {
constexpr std::uint32_t kButtonStyle = 1, kTextFieldStyle = 2, kToggleStyle = 4, kPickerStyle = 8,
                        kProgressStyle = 16, kControlSize = 32, kScrollIndicators = 64,
                        kTruncation = 128, kTextAlignment = 256, kTint = 512, kTracking = 1024,
                        kUppercase = 2048, kLineSpacing = 4096;
}

template <typename Own, typename From>
void inherit(Own& own, const From& from, std::uint32_t bit, std::uint32_t& filled) {
  if (own || !from) return;
  own = from;
  filled |= bit;
}

// Puts back what a node declared, so that resolving it again starts where the first time did.
void restoreDeclared(NodeData& d) {
  std::uint32_t f = d.inheritedFields;
  if (f & InheritedField::kButtonStyle) {
    d.buttonStyle.reset();
    d.customButtonStyle.reset();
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
  if (f & InheritedField::kLineSpacing) d.lineSpacing = 0;
  if (f & InheritedField::kUppercase) d.uppercase = false;
  d.inheritedFields = 0;
  const NodeContentExtras& extras = d.contentExtras();
  if (extras.declaredChildren) d.children = *extras.declaredChildren;
  if (extras.declaredRunTexts && extras.declaredRunTexts->size() == d.runs.size()) {
    for (std::size_t i = 0; i < d.runs.size(); ++i) d.runs[i].text = (*extras.declaredRunTexts)[i];
  }
}

// Whether the node's own resolution depends on nothing but its inputs. A component keeps its body
// while nothing it read changed, and a focus binding inside one is read under the component's
// tracker, so neither makes a subtree unsettled.
bool settlesItself(const NodeData& d, bool insideValueBody) {
  switch (d.kind) {
    case NodeKind::component:
      break;
    case NodeKind::platformView:
      if (!settlesWithItsBridge(d)) return false;
      break;
    case NodeKind::geometryReader:
    case NodeKind::timeline:
    case NodeKind::menu:
    case NodeKind::section:
      return false;
    case NodeKind::lazyVStack:
      if (d.contentExtras().lazyRows) return false;  // its rows follow the last layout
      break;
    default:
      break;
  }
  return !hasHandlers(d) && !d.contentExtras().environmentOverride &&
         (!d.keyExtras().focusBinding || insideValueBody) && !d.menuExtras().popoverContent &&
         !d.menuExtras().popoverPresented && d.menuExtras().contextMenuItems.empty() &&
         !d.customButtonStyle && !d.contentExtras().declaredRunTexts &&
         (!d.lifecycleExtras().bridge || settlesWithItsBridge(d));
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
        auto copy =
            std::make_shared<ResolveInputs>(c.resolvedFrom ? *c.resolvedFrom : ResolveInputs{});
        copy->environment = d.environmentValues();
        passed = std::move(copy);
      }
    }
    refreshEnvironment(c, passed);
  };
  for (auto& child : d.children) into(child);
  for (auto& b : d.backgrounds) into(b.content);
  for (auto& o : d.overlays) into(o.content);
  if (d.drawingExtras().maskContent) into(*d.mutableDrawingExtras().maskContent);
}

// What was measured and placed for the node's last resolution no longer holds.
void forgetMeasurements(NodeData& d) {
  d.measureCache.clear();
  d.heightFreeKnown = d.heightFree = 0;
  d.textFlowKnown = 0;
  d.placed.reset();
}

// Whether what the node's kind makes beneath it, or measures, can stay as the last resolution left
// it (a timeline's content, a custom style's label, a section's rows, a lazy column's rows and a
// platform view's size are made or asked anew each time, unless the same bridge says its view's
// size follows from it alone: a node handed over again holds the bridge it had, which is then not
// updated).
bool keepsItsMeasurements(const NodeData& d) {
  switch (d.kind) {
    case NodeKind::timeline:
    case NodeKind::section:
      return false;
    case NodeKind::platformView:
      return d.lifecycleExtras().bridge && d.lifecycleExtras().bridge->sizeFollowsOnlyTheBridge();
    case NodeKind::lazyVStack:
    case NodeKind::lazyHStack:
      return !d.contentExtras().lazyRows;
    case NodeKind::button:
      return !(d.buttonStyle == ButtonStyleKind::custom && d.customButtonStyle);
    default:
      return !d.lifecycleExtras().bridge;
  }
}

// A node that sets no style passes its inputs on as they are.
bool passesInputsOn(const NodeData& d) {
  return !d.contentExtras().environmentOverride && !d.isDisabled.value_or(false) && !d.font &&
         !d.fontWeight && !d.monospacedDigits && !d.foreground && !d.lineLimit &&
         !d.textSelectable && !d.buttonStyle && !d.textFieldStyle && !d.toggleStyle &&
         !d.pickerStyle && !d.progressStyle && !d.controlSize && !d.scrollIndicators &&
         !d.truncation && !d.textAlignment && !d.tint && d.trackingAmount == 0 &&
         d.lineSpacing == 0 && !d.uppercase;
}

// The values the node resolves to from what it declared and what it inherits: its environment,
// whether it is disabled, its font, colours and line limit, and the styles it did not set itself
// (noted in `inheritedFields`, so that they can be put back).
void resolveOwnValues(NodeData& d, const ResolveInputs& inherited) {
  // Most nodes keep their inputs' environment; a node that changes it makes its own copy.
  d.useInputsEnvironment();
  if (d.contentExtras().environmentOverride)
    d.contentExtras().environmentOverride(d.ownEnvironment());
  d.resolvedDisabled = inherited.disabled || d.isDisabled.value_or(false);
  if (d.resolvedDisabled && d.environmentValues().isEnabled) d.ownEnvironment().isEnabled = false;

  d.resolvedFont = d.font ? *d.font : inherited.font;
  if (d.fontWeight) d.resolvedFont.weight = *d.fontWeight;
  if (d.monospacedDigits) d.resolvedFont.monospacedDigits = true;
  d.resolvedForeground = d.foreground ? d.foreground : inherited.foreground;
  d.resolvedLineLimit = d.lineLimit ? *d.lineLimit : inherited.lineLimit;
  std::uint32_t filled = 0;
  if (!d.buttonStyle && inherited.buttonStyle) {
    d.buttonStyle = inherited.buttonStyle;
    if (inherited.customButtonStyle) d.customButtonStyle = inherited.customButtonStyle;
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
  if (d.lineSpacing == 0 && inherited.lineSpacing != 0) {
    d.lineSpacing = inherited.lineSpacing;
    filled |= InheritedField::kLineSpacing;
  }
  if (!d.uppercase && inherited.uppercase) {
    d.uppercase = true;
    filled |= InheritedField::kUppercase;
  }
  d.inheritedFields = filled;
  d.resolvedSelectable = d.textSelectable.value_or(inherited.selectable);
}

bool hasDescendants(const NodeData& d) {
  return !d.children.empty() || !d.backgrounds.empty() || !d.overlays.empty() ||
         d.drawingExtras().maskContent || !d.menuExtras().contextMenuItems.empty() ||
         (d.menuExtras().popoverPresented && d.menuExtras().popoverContent);
}

// What a node that sets some style passes on to what is beneath it.
std::shared_ptr<const ResolveInputs> inputsPassedOn(const NodeData& d) {
  auto next = std::make_shared<ResolveInputs>();
  next->environment = d.environmentValues();
  next->disabled = d.resolvedDisabled;
  next->font = d.resolvedFont;
  next->foreground = d.resolvedForeground;
  next->lineLimit = d.resolvedLineLimit;
  next->buttonStyle = d.buttonStyle;
  if (d.customButtonStyle) next->customButtonStyle = *d.customButtonStyle;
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
  next->lineSpacing = d.lineSpacing;
  next->uppercase = d.uppercase;
  next->selectable = d.resolvedSelectable;
  return next;
}

// What the passes learn of a resolved subtree without entering it: what it contains and how many
// components it holds.
void summarizeSubtree(NodeData& d, bool component) {
  std::size_t components = component ? 1 : 0;
  using Contains = NodeData::Contains;
  std::uint8_t contains = 0;
  if (d.kind == NodeKind::scrollView) contains |= Contains::kScrollView;
  if (d.kind == NodeKind::geometryReader) contains |= Contains::kGeometryReader;
  if (!d.menuExtras().resolvedPopover.empty()) contains |= Contains::kPopover;
  if (d.lifecycleExtras().bridge || d.geometryExtras().visibilityHandler ||
      !d.geometryExtras().geometryHandlers.empty())
    contains |= Contains::kReports;
  if (d.scrollExtras().isScrollTargetLayout) contains |= Contains::kScrollTargetLayout;
  auto add = [&contains, &components](const Node& n) {
    contains |= n.data().subtreeContains;
    components += n.data().componentsWithin;
  };
  for (const auto& child : d.children) add(child);
  for (const auto& b : d.backgrounds) add(b.content);
  for (const auto& o : d.overlays) add(o.content);
  if (d.drawingExtras().maskContent) add(*d.drawingExtras().maskContent);
  for (const auto& item : d.menuExtras().resolvedMenu) add(item);
  for (const auto& p : d.menuExtras().resolvedPopover) add(p);
  // The passes visit a node only through ancestors that say it is there; a reported scroll view
  // or popover is itself visited, so the bits cover the node too.
  d.subtreeContains = contains;
  d.componentsWithin = static_cast<std::uint32_t>(components);
}

}  // namespace

// The body of a component: kept while its view is the same (the same object, or one of equal
// value inputs), its environment is and every property it read is unchanged, else evaluated again
// with its own tracker so the next change is heard here (and evaluates it again) even in an
// evaluation that keeps the body.
Node HostingView::componentBody(ComponentRecord& record, const std::string& identity,
                                const std::shared_ptr<const View>& view, ViewContext& context) {
  if (record.observer && !*record.changed && record.keptEnvironment == context.environment() &&
      (record.keptView == view || [&] {
        const auto* equatable = dynamic_cast<const EquatableView*>(view.get());
        return equatable && record.keptView && equatable->hasSameInputs(*record.keptView);
      }())) {
    record.keptView = view;
    return record.keptBody;
  }
  auto changed = std::make_shared<bool>(false);
  std::weak_ptr<std::function<void()>> schedule = changedState_;
  std::weak_ptr<std::vector<std::string>> changedList = changedComponents_;
  auto observer =
      std::make_shared<std::function<void()>>([changed, schedule, changedList, identity] {
        if (*changed) return;  // heard already: the component is on the list
        *changed = true;
        if (auto list = changedList.lock()) list->push_back(identity);
        if (auto f = schedule.lock()) (*f)();
      });
  Node body;
  {
    ObservationTracker tracker(observer);
    body = view ? view->body(context) : Node();
  }
  record.keptView = view;
  record.keptEnvironment = context.environment();
  record.keptBody = body;
  record.changed = std::move(changed);
  record.observer = std::move(observer);
  return body;
}

HostingView::ComponentRecord& HostingView::componentRecord(const NodeData& d) {
  if (auto hit = componentIndex_.find(d.identityHash);
      hit != componentIndex_.end() && hit->second->first == d.identity())
    return hit->second->second;
  auto [it, made] = components_.try_emplace(d.identity());
  if (made) recordsWithin_.clear();
  it->second.indexedHash = d.identityHash;
  componentIndex_[d.identityHash] = it;
  return it->second;
}

HostingView::ComponentMap::iterator HostingView::forgetComponent(ComponentMap::iterator record) {
  if (auto hit = componentIndex_.find(record->second.indexedHash);
      hit != componentIndex_.end() && hit->second == record)
    componentIndex_.erase(hit);
  recordsWithin_.clear();
  return components_.erase(record);
}

bool HostingView::keepsComponentsWithin(const std::string& identity, std::uint64_t identityHash,
                                        std::size_t expected) {
  // Keys under the subtree are the identity itself and paths below it; a sibling whose identity
  // merely starts with the same text sorts among them and is skipped.
  const auto within = [&identity](const std::string& key) {
    return key.starts_with(identity) &&
           (key.size() == identity.size() || key[identity.size()] == '/');
  };
  auto cached = recordsWithin_.find(identityHash);
  if (cached == recordsWithin_.end() || cached->second.empty() ||
      !within(cached->second.front()->first)) {
    std::vector<ComponentMap::iterator> found;
    for (auto it = components_.lower_bound(identity);
         it != components_.end() && it->first.starts_with(identity); ++it) {
      if (within(it->first)) found.push_back(it);
    }
    cached = recordsWithin_.insert_or_assign(identityHash, std::move(found)).first;
  }
  // One missing went with an evaluation that left the subtree out: its state is gone.
  const auto& records = cached->second;
  if (records.size() != expected) return false;
  for (const auto& it : records) {
    const ComponentRecord& record = it->second;
    if (!record.observer || *record.changed) return false;
  }
  for (const auto& it : records) it->second.seenIn = evaluations_;
  return true;
}

bool ResolveInputs::operator==(const ResolveInputs& o) const {
  return environment == o.environment && sameStyles(o);
}

bool ResolveInputs::sameStyles(const ResolveInputs& o) const {
  if (customButtonStyle || o.customButtonStyle) return false;
  return disabled == o.disabled && font == o.font && foreground == o.foreground &&
         lineLimit == o.lineLimit && buttonStyle == o.buttonStyle &&
         textFieldStyle == o.textFieldStyle && toggleStyle == o.toggleStyle &&
         pickerStyle == o.pickerStyle && progressStyle == o.progressStyle &&
         controlSize == o.controlSize && scrollIndicators == o.scrollIndicators &&
         truncation == o.truncation && textAlignment == o.textAlignment && tint == o.tint &&
         trackingAmount == o.trackingAmount && lineSpacing == o.lineSpacing &&
         uppercase == o.uppercase && selectable == o.selectable;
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
    // A bridged view in it is brought up to date by its bridge from the environment, which may
    // change its size: such a subtree is kept whole only in the same environment.
    using Contains = NodeData::Contains;
    if (d.isSettled && d.identityHash == identity &&
        (d.resolvedFrom == inputs || d.resolvedFrom->sameStyles(*inputs)) &&
        (!(d.subtreeContains & Contains::kReports) || d.resolvedFrom == inputs ||
         d.resolvedFrom->environment == inputs->environment) &&
        (d.componentsWithin == 0 ||
         (d.reachedIn == expectedReach_ &&
          (d.resolvedFrom == inputs || d.resolvedFrom->environment == inputs->environment) && [&] {
            d.placeIdentity(slot, index, identity);
            d.parent = parent;
            return keepsComponentsWithin(d.identity(), identity, d.componentsWithin);
          }()))) {
      d.reachedIn = static_cast<std::uint32_t>(evaluations_);
      d.placeIdentity(slot, index, identity);
      d.parent = parent;
      // Kept whole at its identity, it shows what it showed: its subtree stamp stays (a reader
      // takes what it read of it over without walking it), unless the environment's values it
      // records are brought up to date.
      if (d.resolvedFrom != inputs && !(d.resolvedFrom->environment == inputs->environment)) {
        d.markSubtreeChanged();
        refreshEnvironment(d, inputs);
      }
      d.resolvedFrom = inputs;
      d.keptMeasurements = true;
      // Its bridged views are still shown: their records stay, and their bridges (the same)
      // have nothing new for them.
      if (d.subtreeContains & Contains::kReports)
        collectBridges(d, live_, collectsGeometry_ ? &*geometryInScopes_ : nullptr);
      return;
    }
    restoreDeclared(d);
  }
  // A node resolved again where it was, from equal inputs, measures as it did unless what it
  // holds changed (a body made again, new content of a reader…), which the descendants tell.
  // From equal inputs it resolves to what it did: what it shows changes only with what it
  // holds, which stamps it anew (the stamp tells the tree's readers what changed).
  const bool inputsAsBefore =
      d.resolvedFrom && (d.resolvedFrom == inputs || *d.resolvedFrom == *inputs);
  bool measuresAsBefore = inputsAsBefore && d.identityHash == identity && keepsItsMeasurements(d);
  const NodeData* onlyChild = d.children.size() == 1 ? d.children.front().shared().get() : nullptr;
  d.placeIdentity(slot, index, identity);
  d.parent = parent;
  d.resolvedFrom = inputs;
  d.reachedIn = static_cast<std::uint32_t>(evaluations_);
  d.markSubtreeChanged();
  ++resolutions_;
  const bool passesInputs = passesInputsOn(d);  // asked before the inherited styles fill in
  resolveOwnValues(d, *inputs);

  // A component's subtree is resolved under its own tracker (or none), and checked against the
  // evaluation that last resolved it; the outer ones are put back after.
  std::optional<std::shared_ptr<std::function<void()>>> outerObserver;
  const std::uint32_t outerReach = expectedReach_;
  const bool component = expandChildren(d, outerObserver);
  if (measuresAsBefore && (d.kind == NodeKind::component || d.kind == NodeKind::geometryReader))
    measuresAsBefore = d.children.size() == 1 && d.children.front().shared().get() == onlyChild;

  if (d.keyExtras().focusBinding) {
    std::optional<ObservationTracker> tracker;
    if (componentObserver_) tracker.emplace(componentObserver_);
    if (d.keyExtras().focusBinding.get()) {
      const bool field = d.kind == NodeKind::textField || d.kind == NodeKind::secureField;
      if (field && focusedIdentity_ != d.identity()) fieldTookFocus_ = true;
      focusedIdentity_ = d.identity();
    }
  }
  if (hasLifecycle(d)) live_.push_back(&d);
  if (collectsGeometry_) addGeometryKeys(d, &*geometryInScopes_);

  bool settled = settlesItself(d, componentObserver_ != nullptr);
  std::shared_ptr<const ResolveInputs> passed;
  if (hasDescendants(d)) passed = passesInputs ? inputs : inputsPassedOn(d);
  if (d.kind == NodeKind::timeline)
    timelines_.push_back({node.shared(), passed, componentObserver_});
  {
    // What the component's subtree reads while resolving is the component's to hear.
    std::optional<ObservationTracker> tracker;
    if (component && componentObserver_) tracker.emplace(componentObserver_);
    if (!resolveDescendants(d, passed, measuresAsBefore)) settled = false;
  }
  if (measuresAsBefore &&
      (!d.menuExtras().resolvedMenu.empty() || !d.menuExtras().resolvedPopover.empty()))
    measuresAsBefore = false;
  if (!measuresAsBefore) forgetMeasurements(d);
  d.keptMeasurements = measuresAsBefore;
  d.isSettled = settled;
  if (outerObserver) componentObserver_ = std::move(*outerObserver);
  expectedReach_ = outerReach;
  if (d.kind == NodeKind::scrollView) resolvedScrollViews_.push_back(node.shared());
  summarizeSubtree(d, component);
  if (!inputsAsBefore) d.markChanged();
}

namespace {

bool isDecorationOf(const NodeData& owner, const NodeData& node) {
  const auto is = [&node](const Decoration& d) { return d.content.shared().get() == &node; };
  return std::any_of(owner.backgrounds.begin(), owner.backgrounds.end(), is) ||
         std::any_of(owner.overlays.begin(), owner.overlays.end(), is) ||
         (owner.drawingExtras().maskContent &&
          owner.drawingExtras().maskContent->shared().get() == &node);
}

std::vector<NodeData::MeasureEntry> askedOf(const NodeData& node) {
  std::vector<NodeData::MeasureEntry> asked;
  node.measureCache.forEach(
      [&asked](std::optional<double> width, std::optional<double> height, int axis, Size size) {
        asked.push_back({width, height, axis, size});
      });
  return asked;
}

// Places what a tick made again without laying the tree out: the timeline where it was when it
// measures as before for what its holder asked (`asked`, `placement`), else the nearest node
// holding it that does, or the decoration it lies in (a background or overlay does not size its
// node). False when there is none, or the way there holds what the passes after layout look at.
bool placeTickAlone(NodeData& timeline, std::vector<NodeData::MeasureEntry> asked,
                    NodeData::Placement placement) {
  for (NodeData* n = &timeline;;) {
    if (n->subtreeContains != 0) return false;
    if (layout::placeAgainAsMeasured(*n, asked, placement)) return true;
    NodeData* holder = n->parent;
    if (!holder) return false;
    if (isDecorationOf(*holder, *n)) {
      layout::placeDecorationsAgain(*holder);
      return true;
    }
    if (holder->measureCache.droppedSome()) return false;
    asked = askedOf(*holder);
    placement = holder->placed;
    forgetMeasurements(*holder);
    holder->keptMeasurements = false;
    n = holder;
  }
}

}  // namespace

bool HostingView::updateTimelines(bool& placedAlone) {
  // A content that held something with a lifecycle, a component or an unsettled node would need
  // the records that only a whole evaluation keeps.
  const auto plain = [](const Node& content) {
    if (content.isEmpty()) return true;
    const NodeData& c = content.data();
    return c.isSettled && c.subtreeContains == 0 && c.componentsWithin == 0;
  };
  for (const auto& t : timelines_) {
    if (t.node->children.size() != 1 || !plain(t.node->children.front())) return false;
  }
  live_.clear();
  HostScope scope(this, alive_);
  bool made = true;
  placedAlone = true;
  for (const auto& t : timelines_) {
    NodeData& d = *t.node;
    // What the ancestors asked of it, and where it was placed: a content that measures as the
    // last one did leaves their sizes and frames as they are.
    std::vector<NodeData::MeasureEntry> asked;
    if (!d.measureCache.droppedSome()) asked = askedOf(d);
    const NodeData::Placement placement = d.placed;
    auto outer = std::exchange(componentObserver_, t.observer);
    {
      ObservationTracker tracker(t.observer ? t.observer : invalidate_);
      d.children = {d.contentExtras().timelineContent(platform::Runtime::clock().wallNow())};
      resolve(d.children.front(), &d, "", 0, t.passed);
    }
    componentObserver_ = std::move(outer);
    if (!live_.empty() || !plain(d.children.front())) made = false;
    forgetMeasurements(d);
    d.keptMeasurements = false;
    if (made && placeTickAlone(d, std::move(asked), placement)) continue;
    // What holds the timeline measures anew, as an evaluation would have it.
    placedAlone = false;
    for (NodeData* a = &d; a; a = a->parent) {
      forgetMeasurements(*a);
      a->keptMeasurements = false;
    }
  }
  live_.clear();
  return made;
}

bool HostingView::expandChildren(
    NodeData& d, std::optional<std::shared_ptr<std::function<void()>>>& outerObserver) {
  switch (d.kind) {
    case NodeKind::component: {
      outerObserver = componentObserver_;
      ComponentRecord& record = componentRecord(d);
      record.seenIn = evaluations_;
      record.node = &d;
      expectedReach_ = std::exchange(record.visitedIn, static_cast<std::uint32_t>(evaluations_));
      Context context(*this, record, d.environmentValues());
      d.children = {componentBody(record, d.identity(), d.view, context)};
      componentObserver_ = record.observer;
      return true;
    }
    case NodeKind::lazyVStack:
      if (d.contentExtras().lazyRows) buildLazyRows(d);
      break;
    case NodeKind::geometryReader: {
      auto it = geometrySizes_.find(d.identity());
      const Size size = it == geometrySizes_.end() ? Size{} : it->second;
      // A reader kept in a body that was kept has its content for this size already.
      auto& made = d.mutableGeometryExtras().geometryContentSize;
      if (made && *made == size && !d.children.empty()) break;
      d.children = {d.geometryExtras().geometryContent(size)};
      made = size;
      break;
    }
    case NodeKind::timeline: {
      auto interval = tickInterval(d);
      timelineInterval_ = timelineInterval_ ? std::min(*timelineInterval_, interval) : interval;
      d.children = {d.contentExtras().timelineContent(platform::Runtime::clock().wallNow())};
      break;
    }
    case NodeKind::button:
      if (d.buttonStyle == ButtonStyleKind::custom && d.customButtonStyle && !d.children.empty()) {
        if (!d.contentExtras().declaredChildren)
          d.mutableContentExtras().declaredChildren = d.children;
        Node label = d.children.front();
        d.children = {(*d.customButtonStyle)({label, pressedIdentity_ == d.identity()})};
      }
      break;
    case NodeKind::section: {
      if (!d.contentExtras().declaredChildren)
        d.mutableContentExtras().declaredChildren = d.children;
      std::vector<Node> children;
      if (!d.title.empty()) children.push_back(Text(d.title).font(Font::headline()).id("header"));
      children.insert(children.end(), d.children.begin(), d.children.end());
      if (!d.contentExtras().footer.empty()) {
        children.push_back(Text(d.contentExtras().footer)
                               .font(Font::caption())
                               .foregroundStyle(Color::secondary())
                               .id("footer"));
      }
      d.children = std::move(children);
      break;
    }
    case NodeKind::text:
      if (d.uppercase) {
        if (!d.contentExtras().declaredRunTexts) {
          auto& declared = d.mutableContentExtras().declaredRunTexts.emplace();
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
  return false;
}

bool HostingView::resolveDescendants(NodeData& d,
                                     const std::shared_ptr<const ResolveInputs>& passed,
                                     bool& measuresAsBefore) {
  bool settled = true;
  auto descend = [&](Node& child, const char* childSlot, std::size_t i) {
    resolve(child, &d, childSlot, i, passed);
    if (child.isEmpty()) return;
    if (!child.data().isSettled) settled = false;
    if (!child.data().keptMeasurements) measuresAsBefore = false;
  };
  // A kept child is looked at only in its front fields.
  const auto childAt = [&d](std::size_t i) { return d.children[i].shared().get(); };
  const auto keptChild = [](const NodeData& c) { return c.isSettled && c.resolvedFrom; };
  detail::prefetchAhead(-1, d.children.size(), childAt, keptChild);
  // The rows of a lazy column are placed by their row index.
  const std::size_t firstIndex =
      d.contentExtras().lazyState ? d.contentExtras().lazyState->first : 0;
  for (std::size_t i = 0; i < d.children.size(); ++i) {
    detail::prefetchAhead(static_cast<std::ptrdiff_t>(i), d.children.size(), childAt, keptChild);
    descend(d.children[i], "", firstIndex + i);
  }
  for (std::size_t i = 0; i < d.backgrounds.size(); ++i) {
    descend(d.backgrounds[i].content, "/background", i);
  }
  for (std::size_t i = 0; i < d.overlays.size(); ++i) {
    descend(d.overlays[i].content, "/overlay", i);
  }
  if (d.drawingExtras().maskContent) descend(*d.mutableDrawingExtras().maskContent, "/mask", 0);
  // A node with a menu or a popover never settles itself, so whether these settle is not asked.
  if (!d.menuExtras().resolvedMenu.empty()) d.mutableMenuExtras().resolvedMenu.clear();
  if (!openMenuIdentity_.empty() && d.hasIdentity(openMenuIdentity_, openMenuHash_)) {
    auto& menu = d.mutableMenuExtras().resolvedMenu;
    menu = d.menuExtras().contextMenuItems;
    for (std::size_t i = 0; i < menu.size(); ++i) {
      resolve(menu[i], &d, "/menu", i, passed);
    }
    menuFound_ = true;
  }
  if (!d.menuExtras().resolvedPopover.empty()) d.mutableMenuExtras().resolvedPopover.clear();
  if (d.menuExtras().popoverPresented && d.menuExtras().popoverContent &&
      d.menuExtras().popoverPresented.get()) {
    auto& popover = d.mutableMenuExtras().resolvedPopover;
    popover.push_back(d.menuExtras().popoverContent());
    resolve(popover.front(), &d, "/popover", 0, passed);
  }
  return settled;
}

bool HostingView::isWithin(const std::string& key, const std::string& scope) {
  return key.starts_with(scope) && (key.size() == scope.size() || key[scope.size()] == '/');
}

namespace {

// The handle of `d` in its parent, found at the place `d` was last resolved in (nullptr when it
// is not there).
Node* handleInParent(NodeData& d) {
  NodeData* parent = d.parent;
  if (!parent) return nullptr;
  const std::string_view slot = d.identitySlot();
  std::size_t index = d.identityIndex();
  std::vector<Node>* list = nullptr;
  Node* single = nullptr;
  if (slot.empty()) {
    list = &parent->children;
    if (parent->contentExtras().lazyState) {
      if (index < parent->contentExtras().lazyState->first) return nullptr;
      index -= parent->contentExtras().lazyState->first;
    }
  } else if (slot == "/background" || slot == "/overlay") {
    auto& decorations = slot == "/background" ? parent->backgrounds : parent->overlays;
    if (index < decorations.size()) single = &decorations[index].content;
  } else if (slot == "/mask") {
    if (parent->drawingExtras().maskContent) single = &*parent->mutableDrawingExtras().maskContent;
  } else if (slot == "/menu") {
    list = &parent->mutableMenuExtras().resolvedMenu;
  } else if (slot == "/popover") {
    list = &parent->mutableMenuExtras().resolvedPopover;
  }
  if (list && index < list->size()) single = &(*list)[index];
  return single && !single->isEmpty() && &single->data() == &d ? single : nullptr;
}

bool descendantsSettled(const NodeData& d) {
  const auto settled = [](const Node& n) { return n.isEmpty() || n.data().isSettled; };
  return std::all_of(d.children.begin(), d.children.end(), settled) &&
         std::all_of(d.backgrounds.begin(), d.backgrounds.end(),
                     [&](const Decoration& b) { return settled(b.content); }) &&
         std::all_of(d.overlays.begin(), d.overlays.end(),
                     [&](const Decoration& o) { return settled(o.content); }) &&
         (!d.drawingExtras().maskContent || settled(*d.drawingExtras().maskContent));
}

}  // namespace

bool HostingView::evaluateChangedComponents() {
  // Each changed component in the tree, unless a changed component holds it (resolving that one
  // resolves it too), with the component it lies in (whose tracker hears what its place reads).
  struct Scope {
    ComponentRecord* record;
    NodeData* node;
    Node* handle;
    ComponentRecord* enclosing;
  };
  std::vector<Scope> scopes;
  const auto changedRecord = [this](const NodeData& d) -> ComponentRecord* {
    auto hit = componentIndex_.find(d.identityHash);
    if (hit == componentIndex_.end() || hit->second->first != d.identity()) return nullptr;
    return &hit->second->second;
  };
  for (const std::string& identity : *changedComponents_) {
    auto it = components_.find(identity);
    if (it == components_.end()) continue;  // gone with what held it
    ComponentRecord& record = it->second;
    if (!record.changed || !*record.changed) continue;  // made again since
    NodeData* node = record.node;
    if (!node || node->kind != NodeKind::component || node->identity() != identity) return false;
    if (std::any_of(scopes.begin(), scopes.end(), [&](const Scope& s) { return s.node == node; }))
      continue;
    ComponentRecord* enclosing = nullptr;
    bool held = false;
    for (NodeData* a = node->parent; a && !held; a = a->parent) {
      if (a->kind != NodeKind::component) continue;
      ComponentRecord* r = changedRecord(*a);
      if (!r) return false;
      if (!enclosing) enclosing = r;
      held = r->changed && *r->changed;
    }
    if (held) continue;
    Node* handle = node->parent ? handleInParent(*node) : &tree_;
    if (!handle || (!node->parent && &tree_.data() != node) || !node->resolvedFrom) return false;
    scopes.push_back({&record, node, handle, enclosing});
  }
  changedComponents_->clear();
  if (scopes.empty()) return false;

  evaluatedScopes_.clear();
  for (const Scope& s : scopes) evaluatedScopes_.push_back(s.node->identity());
  const auto inScope = [this](const std::string& identity) {
    return std::any_of(evaluatedScopes_.begin(), evaluatedScopes_.end(),
                       [&](const std::string& scope) { return isWithin(identity, scope); });
  };
  live_.clear();
  resolvedScrollViews_.clear();
  std::erase_if(timelines_, [&](const TimelineRecord& t) { return inScope(t.node->identity()); });
  const bool menuInScope = !openMenuIdentity_.empty() && inScope(openMenuIdentity_);
  menuFound_ = false;
  openMenuHash_ = identityHashOf(openMenuIdentity_);
  geometryInScopes_.emplace();
  collectsGeometry_ = true;
  HostScope hostScope(this, alive_);
  for (const Scope& s : scopes) {
    NodeData& d = *s.node;
    const std::shared_ptr<const ResolveInputs> inputs = d.resolvedFrom;
    componentObserver_ = s.enclosing ? s.enclosing->observer : nullptr;
    expectedReach_ = s.enclosing ? s.enclosing->visitedIn : rootVisitedIn_;
    if (!d.parent) rootVisitedIn_ = static_cast<std::uint32_t>(evaluations_);
    {
      ObservationTracker tracker(componentObserver_ ? componentObserver_ : invalidate_);
      resolve(*s.handle, d.parent, d.identitySlot(), d.identityIndex(), inputs);
    }
    // What holds it learns what it now holds, measures again when it does not measure as
    // before, and is placed again (the layout enters what this evaluation did not reach only
    // where it finds it moved).
    const bool measuresAsBefore = d.keptMeasurements;
    for (NodeData* a = d.parent; a; a = a->parent) {
      if (!measuresAsBefore) {
        forgetMeasurements(*a);
        a->keptMeasurements = false;
      }
      a->placed.reset();
      // Every node but the root lies in the root's body.
      a->isSettled = settlesItself(*a, true) && descendantsSettled(*a);
      summarizeSubtree(*a, a->kind == NodeKind::component);
    }
  }
  componentObserver_.reset();
  collectsGeometry_ = false;
  if (menuInScope && !menuFound_) openMenuIdentity_.clear();
  // What the scopes held before and no longer do.
  for (const std::string& scope : evaluatedScopes_) {
    for (auto it = components_.lower_bound(scope);
         it != components_.end() && it->first.starts_with(scope);) {
      if (!isWithin(it->first, scope) || it->second.seenIn == evaluations_) {
        ++it;
        continue;
      }
      it = forgetComponent(it);
    }
    for (auto it = lazyRows_.lower_bound(scope);
         it != lazyRows_.end() && it->first.starts_with(scope);) {
      it = isWithin(it->first, scope) && it->second->seenIn != evaluations_ ? lazyRows_.erase(it)
                                                                            : std::next(it);
    }
  }
  timelineInterval_.reset();
  for (const auto& t : timelines_) {
    const auto interval = tickInterval(*t.node);
    timelineInterval_ = timelineInterval_ ? std::min(*timelineInterval_, interval) : interval;
  }
  return true;
}

Node ScrollViewReader(const std::function<Node(const ScrollProxy&)>& content) {
  HostingView* host = currentHost;
  std::weak_ptr<bool> alive = currentHostAlive;
  ScrollProxy proxy([host, alive](const std::string& id, UnitPoint anchor) {
    if (host && alive.lock()) host->scrollTo(id, anchor);
  });
  return content(proxy);
}

}  // namespace ondrel::ui
