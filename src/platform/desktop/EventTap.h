#pragma once
// Quartz events of the simulated desktop: keyboard events with their fields, event taps at the HID
// and session levels, and synthetic posting. macOS numbering throughout (event types, fields, tap
// locations, the two tap-disabled pseudo-events, masks `1 << type`, flag bits of Event.h).
//
// A key travels: user key (`WindowServer::pressKey`) or synthetic post (`QuartzEvent::post`) →
// HID taps (head first) → session taps → this application (when active, or its non-activating key
// panel: local monitors → key window) or else the global monitors and the frontmost simulated
// application. A tap's callback runs on the thread whose run loop holds the tap's source and
// decides pass (the event, maybe changed) or swallow (nothing) synchronously; a listen-only tap
// only watches. A tap whose source is on no loop, or that is disabled, is skipped.
//
// User keys pressed on the main thread are delivered before `pressKey` returns. Synthetic posts
// may come from any thread: they go through the taps on the serial HID queue (a background job,
// so `TestEnvironment::runUntilIdle` waits for it) and are delivered as main-executor jobs, in
// posting order.
//
// If a tap's thread does not answer within `kTapTimeout` (real time: a hung tap, not a test's
// clock), the event passes, the tap is disabled and its callback later gets
// `tapDisabledByTimeout`, as macOS does.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Event.h"
#include "platform/desktop/RunLoop.h"

namespace ondrel::platform {

enum class QuartzEventType : std::uint32_t {
  null = 0,
  leftMouseDown = 1,
  leftMouseUp = 2,
  keyDown = 10,
  keyUp = 11,
  flagsChanged = 12,
  tapDisabledByTimeout = 0xFFFFFFFE,
  tapDisabledByUserInput = 0xFFFFFFFF,
};

namespace EventField {
constexpr int kKeyboardEventAutorepeat = 8;
constexpr int kKeyboardEventKeycode = 9;
constexpr int kKeyboardEventKeyboardType = 10;
constexpr int kEventTargetUnixProcessID = 40;
constexpr int kEventSourceUnixProcessID = 41;
constexpr int kEventSourceStateID = 45;
}  // namespace EventField

// CGEventSourceStateID.
enum class EventSourceStateID : int {
  privateState = -1,
  combinedSessionState = 0,
  hidSystemState = 1
};

enum class EventTapLocation : int { hid = 0, session = 1, annotatedSession = 2 };
enum class EventTapPlacement : int { headInsert = 0, tailAppend = 1 };
enum class EventTapOptions : int { defaultTap = 0, listenOnly = 1 };

// CGEventMaskBit.
constexpr EventMask quartzEventMaskBit(QuartzEventType type) {
  return EventMask{1} << static_cast<std::uint32_t>(type);
}

class EventSource {
 public:
  // CGEventSourceCreate; nullptr when event creation is failing (see `EventSystem`).
  static std::shared_ptr<EventSource> create(EventSourceStateID state);
  EventSourceStateID stateID() const { return state_; }
  explicit EventSource(EventSourceStateID state) : state_(state) {}

 private:
  EventSourceStateID state_;
};

class QuartzEvent {
 public:
  // CGEventCreateKeyboardEvent: the key's characters come from the ANSI layout (shifted when the
  // flags set later hold Shift). nullopt when event creation is failing.
  static std::optional<QuartzEvent> createKeyboardEvent(const EventSource* source,
                                                        std::uint16_t keyCode, bool keyDown);
  // A pseudo-event sent to a tap's callback.
  static QuartzEvent tapDisabled(QuartzEventType type);

  QuartzEventType type() const { return type_; }
  void setType(QuartzEventType type) { type_ = type; }
  ModifierFlags flags() const { return flags_; }
  void setFlags(ModifierFlags flags) { flags_ = flags; }
  std::int64_t integerValueField(int field) const;
  void setIntegerValueField(int field, std::int64_t value);
  std::uint16_t keyCode() const {
    return static_cast<std::uint16_t>(integerValueField(EventField::kKeyboardEventKeycode));
  }

  // CGEventKeyboardGetUnicodeString: at most `maxLength` UTF-16 units. Without an explicit string
  // the key's characters on the ANSI layout (with Shift when the flags hold it).
  std::u16string keyboardUnicodeString(std::size_t maxLength = 8) const;
  void setKeyboardUnicodeString(std::u16string text) { unicode_ = std::move(text); }

  // CGEventPost (any thread).
  void post(EventTapLocation location = EventTapLocation::hid) const;
  // CGEventPostToPid: straight to that process, with kEventTargetUnixProcessID set.
  void postToPid(int pid) const;

  // The desktop event the application side receives.
  Event toEvent() const;
  static QuartzEvent fromEvent(const Event& event);

 private:
  QuartzEventType type_ = QuartzEventType::null;
  ModifierFlags flags_ = 0;
  std::map<int, std::int64_t> fields_;
  std::optional<std::u16string> unicode_;
};

class EventTap;
// Returns the event to pass it on (possibly changed), nothing to swallow it.
using EventTapCallback =
    std::function<std::optional<QuartzEvent>(QuartzEventType type, const QuartzEvent& event)>;

class EventTap : public std::enable_shared_from_this<EventTap> {
 public:
  // CGEventTapCreate; nullptr when refused (the process is not trusted for Accessibility, or a
  // test made creation at this location fail). A new tap is enabled.
  static std::shared_ptr<EventTap> create(EventTapLocation location, EventTapPlacement placement,
                                          EventTapOptions options, EventMask mask,
                                          EventTapCallback callback);
  ~EventTap();

  // CFMachPortCreateRunLoopSource: the same source every time.
  const std::shared_ptr<RunLoopSource>& runLoopSource() const { return source_; }
  void enable(bool enabled);
  bool isEnabled() const;
  // CFMachPortInvalidate: the tap is gone from the chain for good.
  void invalidate();
  EventTapLocation location() const { return location_; }
  EventTapOptions options() const { return options_; }
  EventMask mask() const { return mask_; }

 private:
  friend class EventSystem;
  EventTap(EventTapLocation location, EventTapOptions options, EventMask mask,
           EventTapCallback callback);
  const EventTapLocation location_;
  const EventTapOptions options_;
  const EventMask mask_;
  const EventTapCallback callback_;
  const std::shared_ptr<RunLoopSource> source_;
  mutable std::mutex mutex_;
  bool enabled_ = true;
};

// The HID system: the chain of taps, the HID queue, routing to applications, fault injection.
class EventSystem {
 public:
  static EventSystem& shared();
  static constexpr std::chrono::seconds kTapTimeout{5};

  // The next `count` tap creations at `location` fail.
  void failTapCreation(EventTapLocation location, int count = 1);
  // The next `count` event (and event source) creations fail.
  void failEventCreation(int count = 1);
  // The system disables `tap` and tells its callback (`tapDisabledByTimeout` or
  // `tapDisabledByUserInput`), asynchronously on the tap's run loop.
  void disableTap(const std::shared_ptr<EventTap>& tap, QuartzEventType reason);

  std::size_t tapCount() const;
  // Taps that would see a key now: enabled, on a running loop.
  std::size_t activeTapCount() const;
  // Every event that reached the end of the chain (delivered to an application), for assertions.
  std::vector<QuartzEvent> deliveredEvents() const;
  std::vector<QuartzEvent> postedEvents() const;

  // Runs the taps for `event` on the calling thread; the event that survives, if any.
  std::optional<QuartzEvent> filter(const QuartzEvent& event);
  // Delivers an event that passed the taps (main executor).
  void deliver(const QuartzEvent& event, int targetPid = 0);
  // The same for a desktop event that came through the taps unchanged (`record` is its form there).
  void deliver(const QuartzEvent& record, const Event& event, int targetPid = 0);
  // Queues a synthetic event (any thread).
  void enqueue(QuartzEvent event, int targetPid);

  void reset();

 private:
  friend class EventTap;
  friend class QuartzEvent;
  friend class EventSource;
  void add(const std::shared_ptr<EventTap>& tap, EventTapPlacement placement);
  void remove(const EventTap* tap);
  bool takeCreationFault(std::optional<EventTapLocation> location);
  void drain();

  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<EventTap>> taps_;  // chain order: HID taps, then session taps
  std::map<EventTapLocation, int> tapFaults_;
  int eventFaults_ = 0;
  std::vector<QuartzEvent> delivered_;
  std::vector<QuartzEvent> posted_;
  std::mutex filterMutex_;  // one event at a time through the chain
  std::vector<std::pair<QuartzEvent, int>> queue_;
  bool draining_ = false;
};

}  // namespace ondrel::platform
