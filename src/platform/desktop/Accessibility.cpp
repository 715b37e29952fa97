/*
 * Answers Accessibility calls from an in-process tree of nodes and carries their notifications to
 * observers. Attribute and action calls first pass target(), which checks trust and the reference
 * and lets the server apply scripted latency and faults; only then is the node asked.
 * Notifications go the other way: a node posts to the server, which picks the matching
 * registrations and queues a callback on each observer's run-loop source. Node and server each
 * guard their state with their own mutex, released before a getter, setter, action or delivery
 * runs, since these may come back to the same object. Registrations hold observers weakly, so
 * whoever created an observer must keep it alive.
 */
#include "platform/desktop/Accessibility.h"

#include <algorithm>
#include <thread>

#include "platform/async/Clock.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/AXNode.h"

namespace ondrel::platform {

namespace {
// An unset filter matches everything, so an entry with neither element nor attribute applies to
// whichever call comes next. Elements compare by identity, not by role or content.
bool matches(const std::optional<AXUIElement>& element, const std::optional<std::string>& attribute,
             const AXUIElement& callElement, std::string_view callAttribute) {
  if (element && !(*element == callElement)) return false;
  if (attribute && *attribute != callAttribute) return false;
  return true;
}

// Takes time as a slow call does: on the manual clock of tests the time moves at once.
void spend(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  auto clock = Runtime::clockPtr();
  // Tests that install a manual clock see the delay as a jump in time instead of really waiting;
  // with another clock the calling thread sleeps.
  if (auto* manual = dynamic_cast<ManualClock*>(clock.get())) {
    manual->setNow(manual->now() + duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}
}  // namespace

// ---- AXNode ----

std::shared_ptr<AXNode> AXNode::create(int pid, std::string_view role) {
  // The node must be owned by a shared_ptr from the start, because element(), setChildren() and
  // post() all rely on shared_from_this().
  std::shared_ptr<AXNode> node(new AXNode(pid));
  node->set(AXAttribute::kRole, AXObject::string(std::string(role)));
  return node;
}

AXNode::~AXNode() = default;

// The returned reference owns the node, so a client holding it keeps the node in memory even after
// destroy(); calls through it then answer invalidUIElement.
AXUIElement AXNode::element() { return AXUIElement(shared_from_this(), pid_); }

// Replaces the whole entry: a getter or setter installed earlier under the same name is dropped,
// not merged. A null value keeps the attribute listed but makes reads answer noValue.
void AXNode::set(std::string_view attribute, AXObject value, Setter setter) {
  std::lock_guard lock(mutex_);
  attributes_.insert_or_assign(std::string(attribute),
                               Attribute{std::move(value), nullptr, std::move(setter)});
}

// The empty stored value is what sends value() to the getter, so each read computes a fresh
// answer.
void AXNode::setDynamic(std::string_view attribute, Getter getter, Setter setter) {
  std::lock_guard lock(mutex_);
  attributes_.insert_or_assign(std::string(attribute),
                               Attribute{std::nullopt, std::move(getter), std::move(setter)});
}

void AXNode::setUpwardLink(std::string_view attribute, const std::shared_ptr<AXNode>& node) {
  // Captures the target weakly because a parent already owns its children; a strong link upwards
  // would form a cycle and neither node would be freed. Once the target is gone, the attribute
  // still exists but answers noValue.
  setDynamic(attribute, [weak = std::weak_ptr(node)]() -> std::expected<AXObject, AXError> {
    if (auto target = weak.lock()) return AXObject::element(target->element());
    return std::unexpected(AXError::noValue);
  });
}

void AXNode::setParameterized(std::string_view attribute, ParameterizedGetter getter) {
  std::lock_guard lock(mutex_);
  parameterized_.insert_or_assign(std::string(attribute), std::move(getter));
}

void AXNode::setAction(std::string_view action, Action perform) {
  std::lock_guard lock(mutex_);
  actions_.insert_or_assign(std::string(action), std::move(perform));
}

void AXNode::remove(std::string_view attribute) {
  std::lock_guard lock(mutex_);
  if (auto it = attributes_.find(attribute); it != attributes_.end()) attributes_.erase(it);
}

bool AXNode::has(std::string_view attribute) const {
  std::lock_guard lock(mutex_);
  return attributes_.contains(attribute);
}

// Keeps three views of the tree in step: the owning children_ list, the AXChildren attribute that
// clients read, and each child's way back through AXParent and parent_. Change children only
// through here, or clients and destroy() would see different trees.
void AXNode::setChildren(std::vector<std::shared_ptr<AXNode>> children) {
  std::vector<AXUIElement> elements;
  for (const auto& child : children) {
    elements.push_back(child->element());
    child->setUpwardLink(AXAttribute::kParent, shared_from_this());
    // Taken only after setUpwardLink() has returned, since that locks the same child mutex itself.
    // It is released at the end of each pass, so a child's lock and this node's lock are not held
    // together.
    std::lock_guard lock(child->mutex_);
    child->parent_ = weak_from_this();
  }
  std::lock_guard lock(mutex_);
  children_ = std::move(children);
  attributes_.insert_or_assign(std::string(AXAttribute::kChildren),
                               Attribute{AXObject::elements(elements), nullptr, nullptr});
}

// Distinguishes an attribute the node lacks (attributeUnsupported) from one it has without content
// (noValue). A null object never reaches the caller as a success, whether it was stored or came
// from a getter.
std::expected<AXObject, AXError> AXNode::value(std::string_view attribute) const {
  if (isDestroyed()) return std::unexpected(AXError::invalidUIElement);
  Getter getter;
  {
    std::lock_guard lock(mutex_);
    auto it = attributes_.find(attribute);
    if (it == attributes_.end()) return std::unexpected(AXError::attributeUnsupported);
    if (it->second.value) {
      if (it->second.value->isNull()) return std::unexpected(AXError::noValue);
      return *it->second.value;
    }
    // The getter is copied out and run after the lock is released, because it may read this node
    // or others, as the system-wide focus getter does. The copy also survives the attribute being
    // replaced meanwhile.
    getter = it->second.getter;
  }
  if (!getter) return std::unexpected(AXError::noValue);
  auto value = getter();
  if (value && value->isNull()) return std::unexpected(AXError::noValue);
  return value;
}

AXError AXNode::perform(std::string_view action) {
  if (isDestroyed()) return AXError::invalidUIElement;
  Action run;
  {
    std::lock_guard lock(mutex_);
    auto it = actions_.find(action);
    if (it == actions_.end()) return AXError::actionUnsupported;
    // Copied for the same reason as a getter: pressing something may change attributes or children
    // of this very node, which needs the lock.
    run = it->second;
  }
  return run();
}

std::vector<std::shared_ptr<AXNode>> AXNode::children() const {
  std::lock_guard lock(mutex_);
  return children_;
}

std::shared_ptr<AXNode> AXNode::parent() const {
  std::lock_guard lock(mutex_);
  return parent_.lock();
}

void AXNode::destroy() {
  if (destroyed_.load()) return;
  // Must come before the flag is set, because the server ignores posts from destroyed nodes and
  // the notification would be lost. Each node announces itself before its children do.
  post(AXNotification::kUIElementDestroyed);
  destroyed_.store(true);
  for (auto& child : children()) child->destroy();
}

void AXNode::post(std::string_view notification) {
  // The server decides who hears this; the node keeps no list of observers.
  AccessibilityServer::shared().post(shared_from_this(), notification);
}

// ---- AccessibilityServer ----

AccessibilityServer& AccessibilityServer::shared() {
  static AccessibilityServer server;
  return server;
}

std::shared_ptr<AXNode> AccessibilityServer::systemWideNode() {
  std::lock_guard lock(mutex_);
  if (!systemWide_) {
    // Built in place with process 0, and its attributes are filled directly while the server lock
    // is held. The getters below only run later, from value(), when that lock is free for them to
    // take.
    systemWide_ = std::shared_ptr<AXNode>(new AXNode(0));
    systemWide_->attributes_.emplace(
        std::string(AXAttribute::kRole),
        AXNode::Attribute{AXObject::string(std::string(AXRole::kSystemWide)), nullptr, nullptr});
    systemWide_->attributes_.emplace(
        std::string(AXAttribute::kFocusedApplication),
        AXNode::Attribute{std::nullopt,
                          [this]() -> std::expected<AXObject, AXError> {
                            // Looked up on each read, so the answer follows
                            // setFocusedApplication(). With no focused application the pid is 0
                            // and the read gives noValue.
                            int pid = focusedApplication();
                            if (pid <= 0) return std::unexpected(AXError::noValue);
                            return AXObject::element(AXUIElement::application(pid));
                          },
                          nullptr});
    systemWide_->attributes_.emplace(
        std::string(AXAttribute::kFocusedUIElement),
        AXNode::Attribute{std::nullopt,
                          [this]() -> std::expected<AXObject, AXError> {
                            auto app = applicationNode(focusedApplication());
                            if (!app) return std::unexpected(AXError::noValue);
                            // This is a second full client call, so it counts again and can meet
                            // its own latency or fault scripted for the application. The reference
                            // is new and carries no messaging timeout, whatever the caller set on
                            // the system-wide one.
                            return Accessibility::copyAttributeValue(
                                app->element(), AXAttribute::kFocusedUIElement);
                          },
                          nullptr});
  }
  return systemWide_;
}

void AccessibilityServer::registerApplication(int pid, std::shared_ptr<AXNode> application) {
  std::lock_guard lock(mutex_);
  // A node already registered under this pid is replaced without being destroyed, so no
  // destruction notification is posted for it.
  applications_[pid] = std::move(application);
}

void AccessibilityServer::unregisterApplication(int pid) {
  std::shared_ptr<AXNode> node;
  {
    std::lock_guard lock(mutex_);
    auto it = applications_.find(pid);
    if (it == applications_.end()) return;
    // Taken out of the map under the lock, then destroyed outside it, because destroy() posts and
    // post() locks the same mutex. As the application is already unlisted, its descendants'
    // destruction reaches only observers registered on those very elements.
    node = std::move(it->second);
    applications_.erase(it);
  }
  node->destroy();
}

std::shared_ptr<AXNode> AccessibilityServer::applicationNode(int pid) const {
  std::lock_guard lock(mutex_);
  auto it = applications_.find(pid);
  return it == applications_.end() ? nullptr : it->second;
}

void AccessibilityServer::setFocusedApplication(int pid) {
  std::lock_guard lock(mutex_);
  focused_ = pid;
}

int AccessibilityServer::focusedApplication() const {
  std::lock_guard lock(mutex_);
  return focused_;
}

void AccessibilityServer::setProcessTrusted(bool trusted) { trusted_.store(trusted); }

// Faults are tried in the order they were added and the first match wins, so a broad fault added
// early hides a narrower one added later. A count of zero or less keeps a fault active until
// clearFaults() or reset().
void AccessibilityServer::addFault(AXFault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void AccessibilityServer::failNextCalls(int count, AXError error) {
  // With no filters, each counted call uses one up, whatever its element. With count 2, the first
  // call leaves 1, the second leaves 0 and removes the entry, and the third goes through.
  addFault(AXFault{std::nullopt, std::nullopt, error, count});
}

void AccessibilityServer::addLatency(AXLatency latency) {
  std::lock_guard lock(mutex_);
  latencies_.push_back(std::move(latency));
}

void AccessibilityServer::failObserverCreation(AXError error, int count) {
  std::lock_guard lock(mutex_);
  // No notification name is stored, since takeCounted() skips entries with a name when an observer
  // is being created.
  observerFaults_.push_back({error, count, std::nullopt});
}

void AccessibilityServer::failAddNotification(AXError error, int count,
                                              std::optional<std::string> notification) {
  std::lock_guard lock(mutex_);
  registrationFaults_.push_back({error, count, std::move(notification)});
}

void AccessibilityServer::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  latencies_.clear();
  observerFaults_.clear();
  registrationFaults_.clear();
}

std::size_t AccessibilityServer::registrationCount() const {
  std::lock_guard lock(mutex_);
  // Entries whose observer is already gone can linger until removeObserver() sweeps them, so they
  // are left out of the count.
  return std::count_if(registrations_.begin(), registrations_.end(),
                       [](const Registration& r) { return !r.observer.expired(); });
}

// Returns to a trusted, empty desktop. Registration ids keep counting up, so a callback still
// queued from before cannot be mistaken for a later registration.
void AccessibilityServer::reset() {
  std::map<int, std::shared_ptr<AXNode>> applications;
  {
    std::lock_guard lock(mutex_);
    applications.swap(applications_);
    focused_ = 0;
    faults_.clear();
    latencies_.clear();
    observerFaults_.clear();
    registrationFaults_.clear();
    registrations_.clear();
  }
  trusted_.store(true);
  prompts_.store(0);
  // The flag is set directly instead of through destroy(), so a reset posts no notifications.
  for (auto& [pid, node] : applications) node->destroyed_.store(true);
}

// Latency and faults are looked up separately, so one call may be both delayed and failed. Both
// are used up under the lock, but the waiting happens after it is released, so a slow call does
// not hold up other threads.
std::optional<AXError> AccessibilityServer::beginCall(const AXUIElement& element,
                                                      std::string_view attribute) {
  calls_.fetch_add(1);
  std::chrono::nanoseconds delay{0};
  std::optional<AXError> error;
  {
    std::lock_guard lock(mutex_);
    for (auto it = latencies_.begin(); it != latencies_.end(); ++it) {
      if (!matches(it->element, it->attribute, element, attribute)) continue;
      delay = it->duration;
      // Erasing invalidates the iterator, so the loop must be left at once. An entry that starts
      // at zero is never counted down and stays.
      if (it->remaining > 0 && --it->remaining == 0) latencies_.erase(it);
      break;
    }
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if (!matches(it->element, it->attribute, element, attribute)) continue;
      error = it->error;
      if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
      break;
    }
  }
  // A reference with a messaging timeout stops waiting for a slow target after that long.
  if (const auto timeout = element.messagingTimeout();
      timeout > std::chrono::nanoseconds::zero() && delay > timeout) {
    // Only the timeout is spent, not the whole delay: with a latency of 500 ms and a timeout of
    // 200 ms the call returns cannotComplete after 200 ms. This outranks a matching fault, which
    // has been used up all the same. A delay equal to the timeout still completes.
    spend(timeout);
    return AXError::cannotComplete;
  }
  spend(delay);
  return error;
}

namespace {
// A fault that names a notification applies only to that one; a fault without a name applies to
// any. The first match gives the error and its count drops by one, with zero or less meaning no
// limit.
std::optional<AXError> takeCounted(auto& faults, std::optional<std::string_view> notification) {
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->notification && (!notification || *it->notification != *notification)) continue;
    AXError error = it->error;
    if (it->remaining > 0 && --it->remaining == 0) faults.erase(it);
    return error;
  }
  return std::nullopt;
}
}  // namespace

std::optional<AXError> AccessibilityServer::observerCreationFault() {
  std::lock_guard lock(mutex_);
  return takeCounted(observerFaults_, std::nullopt);
}

std::optional<AXError> AccessibilityServer::addNotificationFault(std::string_view notification) {
  std::lock_guard lock(mutex_);
  return takeCounted(registrationFaults_, notification);
}

AXError AccessibilityServer::addRegistration(const std::shared_ptr<AXObserver>& observer,
                                             const AXUIElement& element,
                                             std::string_view notification, void* refcon) {
  std::lock_guard lock(mutex_);
  // The observer, element and notification together are the key; refcon is not part of it.
  // Registering again with another refcon is therefore refused, and the first refcon stays.
  for (const auto& r : registrations_) {
    if (r.observer.lock() == observer && r.element == element && r.notification == notification)
      return AXError::notificationAlreadyRegistered;
  }
  registrations_.push_back(
      {nextRegistration_++, observer, element, std::string(notification), refcon});
  return AXError::success;
}

AXError AccessibilityServer::removeRegistration(const AXObserver* observer,
                                                const AXUIElement& element,
                                                std::string_view notification) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
    return r.observer.lock().get() == observer && r.element == element &&
           r.notification == notification;
  });
  if (it == registrations_.end()) return AXError::notificationNotRegistered;
  registrations_.erase(it);
  return AXError::success;
}

// Called from the observer's destructor, when its weak references have already expired. The
// entries are then found by the failed lock(), not by comparing pointers; dropping the expired
// test would leave them behind.
void AccessibilityServer::removeObserver(const AXObserver* observer) {
  std::lock_guard lock(mutex_);
  std::erase_if(registrations_, [&](const Registration& r) {
    auto locked = r.observer.lock();
    return !locked || locked.get() == observer;
  });
}

// Goes by id rather than by observer and element, so removing a registration and adding it again
// does not revive callbacks queued for the old one.
bool AccessibilityServer::isRegistered(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  return std::any_of(registrations_.begin(), registrations_.end(),
                     [&](const Registration& r) { return r.id == id; });
}

// Reaches registrations on the node itself and on its application's element, which is how one
// registration can watch a whole process. An observer registered on both is called once for each,
// with its own refcon.
void AccessibilityServer::post(const std::shared_ptr<AXNode>& node, std::string_view notification) {
  if (node->isDestroyed()) return;
  AXUIElement element = node->element();
  std::vector<Registration> targets;
  {
    std::lock_guard lock(mutex_);
    auto app = applications_.find(node->processIdentifier());
    std::optional<AXUIElement> appElement;
    if (app != applications_.end()) appElement = app->second->element();
    for (const auto& r : registrations_) {
      if (r.notification != notification) continue;
      // Copied so that delivery can run without the lock; a registration removed after this point
      // is caught by the id check in deliver().
      if (r.element == element || (appElement && r.element == *appElement)) targets.push_back(r);
    }
  }
  for (const auto& r : targets) {
    if (auto observer = r.observer.lock()) {
      observer->deliver(element, r.notification, r.refcon, r.id);
    }
  }
}

// ---- client calls ----

namespace {
// The node a call is made on, or the error the call answers first.
std::expected<std::shared_ptr<AXNode>, AXError> target(const AXUIElement& element,
                                                       std::string_view attribute) {
  auto& server = AccessibilityServer::shared();
  // The order decides which error wins. Untrusted calls and empty references return before
  // beginCall(), so they are not counted and use up no scripted fault. A scripted fault in turn
  // hides the error of a missing or destroyed node.
  if (!server.isProcessTrusted()) return std::unexpected(AXError::apiDisabled);
  if (!element) return std::unexpected(AXError::illegalArgument);
  if (auto fault = server.beginCall(element, attribute)) return std::unexpected(*fault);
  const auto& node = element.node();
  // A process without an Accessibility tree (or no longer running) does not answer.
  if (!node) return std::unexpected(AXError::cannotComplete);
  if (node->isDestroyed()) return std::unexpected(AXError::invalidUIElement);
  return node;
}
}  // namespace

bool Accessibility::isProcessTrusted() { return AccessibilityServer::shared().isProcessTrusted(); }

bool Accessibility::isProcessTrustedWithOptions(bool prompt) {
  auto& server = AccessibilityServer::shared();
  bool trusted = server.isProcessTrusted();
  // Counts every untrusted request that asks for a prompt; the answer itself does not change.
  if (!trusted && prompt) server.prompts_.fetch_add(1);
  return trusted;
}

std::expected<AXObject, AXError> Accessibility::copyAttributeValue(const AXUIElement& element,
                                                                   std::string_view attribute) {
  auto node = target(element, attribute);
  if (!node) return std::unexpected(node.error());
  return (*node)->value(attribute);
}

std::expected<std::vector<std::string>, AXError> Accessibility::copyAttributeNames(
    const AXUIElement& element) {
  // No attribute is named here, so a fault or latency scripted for a particular attribute does not
  // match this call. The list includes attributes that would read as noValue, but not
  // parameterized ones.
  auto node = target(element, {});
  if (!node) return std::unexpected(node.error());
  std::lock_guard lock((*node)->mutex_);
  std::vector<std::string> names;
  for (const auto& [name, attribute] : (*node)->attributes_) names.push_back(name);
  return names;
}

std::expected<bool, AXError> Accessibility::isAttributeSettable(const AXUIElement& element,
                                                                std::string_view attribute) {
  auto node = target(element, attribute);
  if (!node) return std::unexpected(node.error());
  std::lock_guard lock((*node)->mutex_);
  auto it = (*node)->attributes_.find(attribute);
  if (it == (*node)->attributes_.end()) return std::unexpected(AXError::attributeUnsupported);
  // An attribute is settable exactly when a setter was installed with it.
  return static_cast<bool>(it->second.setter);
}

AXError Accessibility::setAttributeValue(const AXUIElement& element, std::string_view attribute,
                                         const AXObject& value) {
  auto node = target(element, attribute);
  if (!node) return node.error();
  AXNode::Setter setter;
  {
    std::lock_guard lock((*node)->mutex_);
    auto it = (*node)->attributes_.find(attribute);
    if (it == (*node)->attributes_.end()) return AXError::attributeUnsupported;
    setter = it->second.setter;
  }
  // A read-only attribute answers the same error as a missing one; isAttributeSettable() tells
  // them apart.
  if (!setter) return AXError::attributeUnsupported;
  // Nothing is stored here: the setter alone decides whether a later read sees the new value. It
  // runs without the node's lock, so it may call set() on the same node.
  return setter(value);
}

std::expected<AXObject, AXError> Accessibility::copyParameterizedAttributeValue(
    const AXUIElement& element, std::string_view attribute, const AXObject& parameter) {
  auto node = target(element, attribute);
  if (!node) return std::unexpected(node.error());
  AXNode::ParameterizedGetter getter;
  {
    std::lock_guard lock((*node)->mutex_);
    // Parameterized attributes live in their own map, so a plain attribute of the same name is not
    // found here and the reverse also holds.
    auto it = (*node)->parameterized_.find(attribute);
    if (it == (*node)->parameterized_.end())
      return std::unexpected(AXError::parameterizedAttributeUnsupported);
    getter = it->second;
  }
  return getter(parameter);
}

AXError Accessibility::performAction(const AXUIElement& element, std::string_view action) {
  // The action name goes in the attribute position, so a fault or latency whose attribute is
  // "AXPress" applies to pressing.
  auto node = target(element, action);
  if (!node) return node.error();
  return (*node)->perform(action);
}

// Does not go through target(): it works without trust, takes no time and uses up no fault. A
// reference without a node still gives its pid.
std::expected<int, AXError> Accessibility::processIdentifier(const AXUIElement& element) {
  if (!element) return std::unexpected(AXError::illegalArgument);
  if (element.node() && element.node()->isDestroyed())
    return std::unexpected(AXError::invalidUIElement);
  return element.processIdentifier();
}

// ---- AXObserver ----

AXObserver::AXObserver(int pid, Callback callback)
    : pid_(pid), callback_(std::move(callback)), source_(std::make_shared<RunLoopSource>()) {}

// Clears the server's entries for this observer; callbacks already queued find their weak
// reference expired and do nothing.
AXObserver::~AXObserver() { AccessibilityServer::shared().removeObserver(this); }

std::expected<std::shared_ptr<AXObserver>, AXError> AXObserver::create(int pid, Callback callback) {
  auto& server = AccessibilityServer::shared();
  if (!server.isProcessTrusted()) return std::unexpected(AXError::apiDisabled);
  if (pid <= 0 || !callback) return std::unexpected(AXError::illegalArgument);
  // Checked after the arguments, so an invalid request does not use up a scripted creation
  // failure.
  if (auto fault = server.observerCreationFault()) return std::unexpected(*fault);
  return std::shared_ptr<AXObserver>(new AXObserver(pid, std::move(callback)));
}

AXError AXObserver::addNotification(const AXUIElement& element, std::string_view notification,
                                    void* refcon) {
  auto& server = AccessibilityServer::shared();
  if (!server.isProcessTrusted()) return AXError::apiDisabled;
  if (!element || notification.empty()) return AXError::illegalArgument;
  // Registration has its own fault list; faults and latencies for ordinary calls do not apply
  // here. A scripted failure comes before the checks of process and node, so it hides their
  // errors.
  if (auto fault = server.addNotificationFault(notification)) return *fault;
  if (element.processIdentifier() != pid_) return AXError::illegalArgument;
  if (!element.node()) return AXError::cannotComplete;
  if (element.node()->isDestroyed()) return AXError::invalidUIElement;
  return server.addRegistration(shared_from_this(), element, notification, refcon);
}

AXError AXObserver::removeNotification(const AXUIElement& element, std::string_view notification) {
  // Needs neither trust nor a living element, so cleaning up works after access is revoked or the
  // element is destroyed.
  return AccessibilityServer::shared().removeRegistration(this, element, notification);
}

void AXObserver::deliver(const AXUIElement& element, const std::string& notification, void* refcon,
                         std::uint64_t registration) {
  // Everything the callback needs is copied into the job, since it may run later on another
  // thread. The refcon is a bare pointer, so its target must outlive the registration and any
  // callback already running.
  source_->perform([weak = weak_from_this(), element, notification, refcon, registration] {
    auto observer = weak.lock();
    // Checked when the job runs, not when it is queued: this is what keeps a notification from
    // arriving after its registration was removed. The locked pointer also keeps the observer
    // alive while its callback runs.
    if (!observer || !AccessibilityServer::shared().isRegistered(registration)) return;
    observer->callback_(*observer, element, notification, refcon);
  });
}

}  // namespace ondrel::platform
