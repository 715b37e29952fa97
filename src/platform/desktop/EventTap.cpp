/*
 * Runs key events through a chain of taps and hands the survivors to an application. A synthetic
 * event is queued by `enqueue`, pulled off by a single background `drain` job, passed through
 * `filter` and then delivered as a main-executor job. Fault counters, tap list, queue and event
 * logs share `mutex_`, which is released before a tap callback or an application handler runs, so
 * those may call back into the system. `filterMutex_` is held across a whole pass, callbacks
 * included. Taps are held weakly here, so a tap leaves the chain once its owners let go of it.
 */
#include "platform/desktop/EventTap.h"

#include <algorithm>
#include <condition_variable>

#include "platform/Utf8.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/SimulatedApplication.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"

namespace ondrel::platform {

// ---- events ----

std::shared_ptr<EventSource> EventSource::create(EventSourceStateID state) {
  if (EventSystem::shared().takeCreationFault(std::nullopt)) return nullptr;
  return std::make_shared<EventSource>(state);
}

std::optional<QuartzEvent> QuartzEvent::createKeyboardEvent(const EventSource* source,
                                                            std::uint16_t keyCode, bool keyDown) {
  // Faults for events and for event sources share one counter, so a single `failEventCreation()`
  // is used up by whichever of the two is created first.
  if (EventSystem::shared().takeCreationFault(std::nullopt)) return std::nullopt;
  QuartzEvent event;
  event.type_ = keyDown ? QuartzEventType::keyDown : QuartzEventType::keyUp;
  event.setIntegerValueField(EventField::kKeyboardEventKeycode, keyCode);
  // A null source is recorded as `hidSystemState`, so the field is present on every event made
  // here.
  event.setIntegerValueField(
      EventField::kEventSourceStateID,
      static_cast<int>(source ? source->stateID() : EventSourceStateID::hidSystemState));
  event.setIntegerValueField(EventField::kEventSourceUnixProcessID,
                             Workspace::currentProcessIdentifier());
  return event;
}

QuartzEvent QuartzEvent::tapDisabled(QuartzEventType type) {
  // No fields are set, so a callback reading `keyCode()` from a pseudo-event gets 0, which is also
  // `KeyCode::kA`; callbacks have to look at the type first.
  QuartzEvent event;
  event.type_ = type;
  return event;
}

std::int64_t QuartzEvent::integerValueField(int field) const {
  // An absent field reads as 0, so callers can't tell it from a field stored as 0.
  auto it = fields_.find(field);
  return it == fields_.end() ? 0 : it->second;
}

void QuartzEvent::setIntegerValueField(int field, std::int64_t value) { fields_[field] = value; }

std::u16string QuartzEvent::keyboardUnicodeString(std::size_t maxLength) const {
  std::u16string text;
  if (unicode_) {
    text = *unicode_;
  } else if (auto characters =
                 KeyCode::charactersFor(keyCode(), (flags_ & Modifier::kShift) != 0)) {
    text = utf16FromUTF8(*characters);
  }
  if (text.size() > maxLength) text.resize(maxLength);
  return text;
}

// The location is ignored: the event enters at the start of the chain whichever one is passed.
// Target 0 leaves the choice of application to the window server.
void QuartzEvent::post(EventTapLocation) const { EventSystem::shared().enqueue(*this, 0); }

void QuartzEvent::postToPid(int pid) const {
  // Works on a copy because the method is const and the job outlives the call. The event shows up
  // in `deliveredEvents()` but not in `postedEvents()`, which only `enqueue` fills.
  QuartzEvent event = *this;
  event.setIntegerValueField(EventField::kEventTargetUnixProcessID, pid);
  // Posting to a process skips the taps.
  postToMain([event, pid] { EventSystem::shared().deliver(event, pid); });
}

Event QuartzEvent::toEvent() const {
  std::optional<std::string> characters;
  if (unicode_) characters = utf8FromUTF16(*unicode_);
  // The key-down factory builds releases and flag changes too; the switch then corrects the type.
  // A flag change types nothing, so its characters are cleared again.
  Event event = Event::keyDown(keyCode(), flags_, characters);
  switch (type_) {
    case QuartzEventType::keyUp:
      event.type = EventType::keyUp;
      break;
    case QuartzEventType::flagsChanged:
      event.type = EventType::flagsChanged;
      event.characters.reset();
      event.charactersIgnoringModifiers.reset();
      break;
    default:
      break;
  }
  event.isARepeat = integerValueField(EventField::kKeyboardEventAutorepeat) != 0;
  return event;
}

QuartzEvent QuartzEvent::fromEvent(const Event& event) {
  QuartzEvent q;
  switch (event.type) {
    case EventType::keyDown:
      q.type_ = QuartzEventType::keyDown;
      break;
    case EventType::keyUp:
      q.type_ = QuartzEventType::keyUp;
      break;
    case EventType::flagsChanged:
      q.type_ = QuartzEventType::flagsChanged;
      break;
    default:
      // Both enums use the same numbers, so the cast keeps the meaning even where
      // `QuartzEventType` has no name for it: `scrollWheel` stays 22.
      q.type_ = static_cast<QuartzEventType>(event.type);
  }
  q.flags_ = event.modifierFlags;
  q.setIntegerValueField(EventField::kKeyboardEventKeycode, event.keyCode);
  if (event.isARepeat) q.setIntegerValueField(EventField::kKeyboardEventAutorepeat, 1);
  if (event.characters) q.unicode_ = utf16FromUTF8(*event.characters);
  return q;
}

// ---- taps ----

EventTap::EventTap(EventTapLocation location, EventTapOptions options, EventMask mask,
                   EventTapCallback callback)
    : location_(location),
      options_(options),
      mask_(mask),
      callback_(std::move(callback)),
      source_(std::make_shared<RunLoopSource>()) {}

// By now the weak pointers to this tap have expired, so `remove` drops its entry through the
// `!locked` test rather than by comparing addresses.
EventTap::~EventTap() { EventSystem::shared().remove(this); }

std::shared_ptr<EventTap> EventTap::create(EventTapLocation location, EventTapPlacement placement,
                                           EventTapOptions options, EventMask mask,
                                           EventTapCallback callback) {
  auto& system = EventSystem::shared();
  if (!callback || mask == 0) return nullptr;
  // The injected fault is taken before the permission check, so an attempt by an untrusted process
  // also uses one up; a missing callback or empty mask does not.
  if (system.takeCreationFault(location)) return nullptr;
  // Taps that see other applications' keys need the Accessibility permission.
  if (!AccessibilityServer::shared().isProcessTrusted()) return nullptr;
  // `make_shared` can't reach the private constructor, hence the plain `new`.
  std::shared_ptr<EventTap> tap(new EventTap(location, options, mask, std::move(callback)));
  system.add(tap, placement);
  return tap;
}

void EventTap::enable(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
}

bool EventTap::isEnabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void EventTap::invalidate() {
  // Disabling comes first because a running `filter` may already hold this tap in its copy of the
  // chain; it then skips it at the `isEnabled` test. The tap's own lock is released before
  // `remove` takes the system's, since `activeTapCount` acquires the two in the opposite order.
  enable(false);
  EventSystem::shared().remove(this);
}

// ---- the HID system ----

EventSystem& EventSystem::shared() {
  static EventSystem system;
  return system;
}

void EventSystem::failTapCreation(EventTapLocation location, int count) {
  std::lock_guard lock(mutex_);
  tapFaults_[location] += count;
}

void EventSystem::failEventCreation(int count) {
  std::lock_guard lock(mutex_);
  eventFaults_ += count;
}

// Uses up one pending fault, if there is one. After `failTapCreation(hid, 2)` the next two calls
// for `hid` return true and the third false; other locations keep their own counts.
bool EventSystem::takeCreationFault(std::optional<EventTapLocation> location) {
  std::lock_guard lock(mutex_);
  int& remaining = location ? tapFaults_[*location] : eventFaults_;
  if (remaining <= 0) return false;
  --remaining;
  return true;
}

void EventSystem::add(const std::shared_ptr<EventTap>& tap, EventTapPlacement placement) {
  std::lock_guard lock(mutex_);
  // Expired entries must go first, because `locationOf` dereferences the locked pointer without a
  // check.
  std::erase_if(taps_, [](const auto& t) { return t.expired(); });
  auto locationOf = [](const std::weak_ptr<EventTap>& t) { return t.lock()->location(); };
  // Keeps the list sorted by location number, with placement deciding only among equals. Given
  // [hid A, session B], a session tap C inserted at the head lands before B, the first entry >= 1;
  // appended at the tail it finds nothing > 1 and goes to the end.
  auto at = placement == EventTapPlacement::headInsert
                ? std::find_if(taps_.begin(), taps_.end(),
                               [&](const auto& t) { return locationOf(t) >= tap->location(); })
                : std::find_if(taps_.begin(), taps_.end(),
                               [&](const auto& t) { return locationOf(t) > tap->location(); });
  taps_.insert(at, tap);
}

void EventSystem::remove(const EventTap* tap) {
  std::lock_guard lock(mutex_);
  std::erase_if(taps_, [&](const auto& t) {
    auto locked = t.lock();
    return !locked || locked.get() == tap;
  });
}

std::size_t EventSystem::tapCount() const {
  std::lock_guard lock(mutex_);
  return std::count_if(taps_.begin(), taps_.end(), [](const auto& t) { return !t.expired(); });
}

std::size_t EventSystem::activeTapCount() const {
  std::lock_guard lock(mutex_);
  return std::count_if(taps_.begin(), taps_.end(), [](const auto& t) {
    auto tap = t.lock();
    if (!tap || !tap->isEnabled()) return false;
    auto loop = tap->runLoopSource()->runLoop();
    return loop && loop->isRunning();
  });
}

std::vector<QuartzEvent> EventSystem::deliveredEvents() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

std::vector<QuartzEvent> EventSystem::postedEvents() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

void EventSystem::disableTap(const std::shared_ptr<EventTap>& tap, QuartzEventType reason) {
  if (!tap) return;
  tap->enable(false);
  // Calls the callback directly, without looking at the tap's mask or enabled state, and ignores
  // its answer. The weak pointer keeps a pending notice from prolonging the tap's life.
  tap->runLoopSource()->perform([weak = std::weak_ptr<EventTap>(tap), reason] {
    if (auto t = weak.lock()) t->callback_(reason, QuartzEvent::tapDisabled(reason));
  });
}

namespace {
// The answer of one tap callback, or of nobody when its job was dropped unrun.
struct Verdict {
  std::mutex mutex;
  std::condition_variable done;
  bool answered = false;
  bool finished = false;
  std::optional<QuartzEvent> event;
  void finish(bool byCallback, std::optional<QuartzEvent> result) {
    std::lock_guard lock(mutex);
    // The first answer wins. After a normal callback the guard's deleter still calls `finish`, and
    // this test discards that second result.
    if (finished) return;
    finished = true;
    answered = byCallback;
    event = std::move(result);
    done.notify_all();
  }
};
}  // namespace

std::optional<QuartzEvent> EventSystem::filter(const QuartzEvent& event) {
  // Held until the last callback has answered and not recursive, so a callback must not run
  // `filter` itself; posting is fine, as it only queues.
  std::lock_guard serial(filterMutex_);
  std::vector<std::shared_ptr<EventTap>> chain;
  {
    // Strong copies keep the taps alive for this pass and let `mutex_` go before callbacks run. A
    // tap added meanwhile first sees the next event.
    std::lock_guard lock(mutex_);
    for (const auto& t : taps_) {
      if (auto tap = t.lock()) chain.push_back(std::move(tap));
    }
  }
  std::optional<QuartzEvent> current = event;
  for (const auto& tap : chain) {
    if (!current) break;
    // The type is that of the current event, so a tap that changes it also decides which later
    // taps match.
    if (!tap->isEnabled() || (tap->mask() & quartzEventMaskBit(current->type())) == 0) continue;
    auto loop = tap->runLoopSource()->runLoop();
    if (!loop || !loop->isRunning()) continue;
    std::optional<QuartzEvent> result;
    // Waiting here for a job on the main loop would block the very thread that has to run it, so
    // the callback is called in place.
    if (loop->isMain() && WindowServer::isMainThread()) {
      result = tap->callback_(current->type(), *current);
    } else {
      // Shared with the job, because a callback that answers after the timeout still writes to it
      // when this call has moved on.
      auto verdict = std::make_shared<Verdict>();
      // Dropped unrun (the loop stopped): the event passes as it is.
      std::shared_ptr<void> guard(
          nullptr, [verdict, passed = *current](void*) { verdict->finish(false, passed); });
      loop->perform([verdict, guard, tap, passed = *current]() mutable {
        verdict->finish(true, tap->callback_(passed.type(), passed));
      });
      // Leaves the job as the guard's only owner. If the job is destroyed unrun, the deleter,
      // which a `shared_ptr` runs even for a null pointer, answers at once; with this reference
      // kept, the wait would last the full timeout.
      guard.reset();
      std::unique_lock lock(verdict->mutex);
      if (!verdict->done.wait_for(lock, kTapTimeout, [&] { return verdict->finished; })) {
        lock.unlock();
        disableTap(tap, QuartzEventType::tapDisabledByTimeout);
        continue;
      }
      result = verdict->event;
    }
    // A listen-only tap is still waited for, but its answer is dropped and `current` stays as it
    // was.
    if (tap->options() == EventTapOptions::listenOnly) continue;
    current = std::move(result);
  }
  return current;
}

void EventSystem::deliver(const QuartzEvent& event, int targetPid) {
  deliver(event, event.toEvent(), targetPid);
}

void EventSystem::deliver(const QuartzEvent& record, const Event& desktopEvent, int targetPid) {
  {
    std::lock_guard lock(mutex_);
    delivered_.push_back(record);
  }
  // Target 0 and our own process both go through the window server. An event for an unknown
  // process has been recorded above and then goes nowhere.
  if (targetPid > 0 && targetPid != Workspace::currentProcessIdentifier()) {
    if (auto app = Workspace::shared().application(targetPid)) app->handleKeyEvent(desktopEvent);
    return;
  }
  WindowServer::shared().postKeyEvent(desktopEvent);
}

void EventSystem::enqueue(QuartzEvent event, int targetPid) {
  std::lock_guard lock(mutex_);
  posted_.push_back(event);
  queue_.emplace_back(std::move(event), targetPid);
  // One drain job at a time keeps posting order. Since `drain` clears the flag under the same lock
  // in which it finds the queue empty, an event is either seen by the running job or starts a new
  // one.
  if (draining_) return;
  draining_ = true;
  Runtime::background()->post([this] { drain(); });
}

void EventSystem::drain() {
  for (;;) {
    std::pair<QuartzEvent, int> next;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        draining_ = false;
        return;
      }
      next = std::move(queue_.front());
      queue_.erase(queue_.begin());
    }
    if (auto passed = filter(next.first)) {
      postToMain([event = std::move(*passed), pid = next.second] {
        EventSystem::shared().deliver(event, pid);
      });
    }
  }
}

void EventSystem::reset() {
  std::lock_guard lock(mutex_);
  taps_.clear();
  tapFaults_.clear();
  eventFaults_ = 0;
  delivered_.clear();
  posted_.clear();
}

}  // namespace ondrel::platform
