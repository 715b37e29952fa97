/*
 * Keeps the application's windows in front-to-back order, tracks which is key and which is main,
 * and turns simulated mouse and key input into events for them. Mouse input is offered first to a
 * tracking menu, then to a dragging session, then to the window that holds the press or lies under
 * the pointer. Keys pass the menu and the event taps before they reach the key window or another
 * application. Both paths end in the same delivery step, where monitors and menu shortcuts can
 * take an event before the window sees it. The window lists hold raw pointers, so windows must
 * unregister before they are gone.
 */
#include "platform/desktop/WindowServer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <utility>

#include "platform/async/Runtime.h"
#include "platform/desktop/EventTap.h"
#include "platform/desktop/Menu.h"
#include "platform/desktop/MenuWindow.h"
#include "platform/desktop/SimulatedApplication.h"
#include "platform/desktop/SystemSound.h"
#include "platform/desktop/Workspace.h"

namespace ondrel::platform {
namespace {

// Starts as whichever thread asks first, and is overwritten when a server is created or installed.
std::atomic<std::thread::id>& mainThread() {
  static std::atomic<std::thread::id> thread{std::this_thread::get_id()};
  return thread;
}

std::shared_ptr<WindowServer>& currentServer() {
  static std::shared_ptr<WindowServer> server = [] {
    mainThread().store(std::this_thread::get_id());
    return std::make_shared<WindowServer>();
  }();
  return server;
}

// Gives null for a window that no shared pointer owns any more, such as one being destroyed. The
// cast is unchecked, so T must be the window's real type or a base of it.
template <typename T>
std::shared_ptr<T> lockWindow(Window* window) {
  return std::static_pointer_cast<T>(window->weak_from_this().lock());
}

EventType releaseOf(EventType down) {
  switch (down) {
    case EventType::rightMouseDown:
      return EventType::rightMouseUp;
    case EventType::otherMouseDown:
      return EventType::otherMouseUp;
    default:
      return EventType::leftMouseUp;
  }
}

}  // namespace

// One default screen is present from the start, so mainScreen has an answer until setScreens is
// given an empty list.
WindowServer::WindowServer() : application_(*this) { screens_.push_back(Screen{}); }

WindowServer::~WindowServer() = default;

WindowServer& WindowServer::shared() { return *currentServer(); }
std::shared_ptr<WindowServer> WindowServer::current() { return currentServer(); }

// The installing thread becomes the main thread. The previous server is returned so that a caller
// can put it back; if none existed, the default one is created here and returned.
std::shared_ptr<WindowServer> WindowServer::install(std::shared_ptr<WindowServer> server) {
  mainThread().store(std::this_thread::get_id());
  return std::exchange(currentServer(), std::move(server));
}

bool WindowServer::isMainThread() { return mainThread().load() == std::this_thread::get_id(); }

void WindowServer::setScreens(std::vector<Screen> screens) { screens_ = std::move(screens); }

// Picks the screen holding the centre of the key window's frame, and the first screen when there
// is no key window or its centre lies on none.
std::optional<Screen> WindowServer::mainScreen() const {
  if (screens_.empty()) return std::nullopt;
  if (auto key = keyWindow()) {
    Point center = key->frame().center();
    for (const auto& screen : screens_) {
      if (screen.frame.contains(center)) return screen;
    }
  }
  return screens_.front();
}

// Returns owning references in a separate vector, so callers can order windows in or out while
// they iterate.
std::vector<std::shared_ptr<Window>> WindowServer::orderedWindows() const {
  std::vector<std::shared_ptr<Window>> result;
  for (Window* window : ordered_) {
    if (auto locked = lockWindow<Window>(window)) result.push_back(std::move(locked));
  }
  return result;
}

std::vector<std::shared_ptr<Window>> WindowServer::allWindows() const {
  std::vector<std::shared_ptr<Window>> result;
  for (Window* window : windows_) {
    if (auto locked = lockWindow<Window>(window)) result.push_back(std::move(locked));
  }
  return result;
}

// With `below` 0 the search starts at the front; otherwise it starts just behind that window. For
// windows 7, 5, 3 from the front and `below` 5, only 3 is tested. A number that is not in the
// order gives 0. Unlike windowUnder, this also counts see-through windows and those that ignore
// the mouse.
int WindowServer::windowNumberAtPoint(Point point, int below) const {
  bool searching = below == 0;
  for (Window* window : ordered_) {
    if (!searching) {
      searching = window->windowNumber() == below;
      continue;
    }
    if (window->alphaValue() > 0 && window->frame().contains(point)) return window->windowNumber();
  }
  return 0;
}

std::shared_ptr<Window> WindowServer::windowWithNumber(int number) const {
  for (Window* window : windows_) {
    if (window->windowNumber() == number) return lockWindow<Window>(window);
  }
  return nullptr;
}

EventMonitorID WindowServer::addLocalMonitor(EventMask mask, LocalMonitor handler) {
  if (mask == 0 || !handler) return 0;
  monitors_.push_back({nextMonitor_, mask, true, std::move(handler), nullptr});
  return nextMonitor_++;
}

EventMonitorID WindowServer::addGlobalMonitor(EventMask mask, GlobalMonitor handler) {
  if (mask == 0 || !handler) return 0;
  monitors_.push_back({nextMonitor_, mask, false, nullptr, std::move(handler)});
  return nextMonitor_++;
}

void WindowServer::removeMonitor(EventMonitorID id) {
  std::erase_if(monitors_, [id](const Monitor& m) { return m.id == id; });
}

// Each handler receives what the previous one returned, and the mask is tested against that
// event's current type. A handler that returns nothing ends the chain and swallows the event.
std::optional<Event> WindowServer::runLocalMonitors(const Event& event) {
  std::optional<Event> current = event;
  // Handlers may add or remove monitors while they run.
  auto snapshot = monitors_;
  for (auto& monitor : snapshot) {
    if (!current) break;
    if (!monitor.local || (monitor.mask & eventMaskFor(current->type)) == 0) continue;
    // The snapshot may still hold a monitor that an earlier handler has removed, and it must not
    // be called. One added during the run waits for the next event.
    bool stillInstalled = std::any_of(monitors_.begin(), monitors_.end(),
                                      [&](const Monitor& m) { return m.id == monitor.id; });
    if (stillInstalled) current = monitor.localHandler(*current);
  }
  return current;
}

void WindowServer::runGlobalMonitors(const Event& event) {
  auto snapshot = monitors_;
  for (auto& monitor : snapshot) {
    if (monitor.local || (monitor.mask & eventMaskFor(event.type)) == 0) continue;
    bool stillInstalled = std::any_of(monitors_.begin(), monitors_.end(),
                                      [&](const Monitor& m) { return m.id == monitor.id; });
    if (stillInstalled) monitor.globalHandler(event);
  }
}

// Without a target the event belongs outside this application: global monitors see it with window
// number 0 and the screen position as its location. With one, local monitors come first, then menu
// shortcuts and the Close command, then the window. The local shared pointer keeps the window
// alive even if a handler closes it.
void WindowServer::deliver(Event event, Window* target) {
  auto window = target ? lockWindow<Window>(target) : nullptr;
  if (!window) {
    Event outside = event;
    outside.windowNumber = 0;
    outside.locationInWindow = mouse_;
    runGlobalMonitors(outside);
    return;
  }
  auto passed = runLocalMonitors(event);
  if (!passed) return;
  if (passed->type == EventType::keyDown) {
    if (auto menu = application_.mainMenu(); menu && menu->performKeyEquivalent(*passed)) return;
    // The standard Close command every application's menus carry: Command-W closes a key window
    // that has a close button, as its close button would.
    const auto modifiers =
        passed->modifierFlags & Modifier::kDeviceIndependentMask & ~Modifier::kCapsLock;
    // Caps Lock was masked out above, so Command-W works with it on, while Command-Shift-W does
    // not match.
    if (modifiers == Modifier::kCommand && passed->charactersIgnoringModifiers == "w" &&
        (window->styleMask() & StyleMask::kClosable) && window->isKeyWindow()) {
      window->performClose();
      return;
    }
  }
  window->sendEvent(*passed);
}

Window* WindowServer::windowUnder(Point point) const {
  // The topmost visible window there takes the event, unless it lets the mouse through; where a
  // window is see-through, the window below it is asked.
  for (Window* window : ordered_) {
    // A fully faded window is skipped. One that ignores the mouse ends the search with null, so
    // callers treat the point as outside the application's windows.
    if (window->alphaValue() > 0 && window->frame().contains(point) &&
        !window->isTransparentAt(point))
      return window->ignoresMouseEvents() ? nullptr : window;
  }
  return nullptr;
}

void WindowServer::beginMenuTracking(std::shared_ptr<MenuTracking> tracking) {
  menuTracking_ = std::move(tracking);
}

// Compares first, so a menu that ends late cannot cancel tracking begun by another one.
void WindowServer::endMenuTracking(const MenuTracking* tracking) {
  if (menuTracking_.get() == tracking) menuTracking_.reset();
}

// The order of the checks matters: each stage that takes the event returns, so a press used by a
// menu or a drag does not also click a window.
void WindowServer::postMouseEvent(EventType type, Point point, ModifierFlags flags) {
  mouse_ = point;
  bool endsPress = type == EventType::leftMouseUp || type == EventType::rightMouseUp ||
                   type == EventType::otherMouseUp;
  bool continuesPress = endsPress || type == EventType::leftMouseDragged ||
                        type == EventType::rightMouseDragged ||
                        type == EventType::otherMouseDragged;
  bool startsPress = type == EventType::leftMouseDown || type == EventType::rightMouseDown ||
                     type == EventType::otherMouseDown;
  if (auto tracking = menuTracking_) {
    if (tracking->trackMouse(type, point)) {
      // The menu may close on the press, before the button is released. Remembering the release
      // lets the branch below drop the remaining drags and the release, so that no window gets the
      // end of a press it never saw.
      if (startsPress) swallowedRelease_ = releaseOf(type);
      if (endsPress) swallowedRelease_.reset();
      return;
    }
  } else if (swallowedRelease_ && continuesPress) {
    if (endsPress) swallowedRelease_.reset();
    return;
  }
  if (draggingSession_ && continuesPress) {
    // A dragging session has the press: its drags and release are the drag's, no window's.
    // Our window there covers what is behind it, unless it is a normal one of ours while another
    // application is frontmost: that application's windows are in front of it.
    const Window* ours = windowUnder(point);
    const bool covered = ours && (application_.isActive() || ours->level() > WindowLevel::kNormal);
    if (endsPress) {
      // Session and pressed window are cleared before the drop, so code run by it finds no drag or
      // press in progress.
      auto session = std::move(draggingSession_);
      pressedWindow_.reset();
      session->drop(point, flags | modifiers_, covered);
    } else {
      draggingSession_->moveTo(point, flags | modifiers_, covered);
    }
    return;
  }
  Window* target = windowUnder(point);
  // Drags and the release go to the window that took the press, wherever the pointer is now.
  std::shared_ptr<Window> captured = continuesPress ? pressedWindow_.lock() : nullptr;
  // If the window that took the press has since been destroyed, the one under the pointer is used
  // instead.
  if (captured) target = captured.get();
  if (endsPress) pressedWindow_.reset();
  Event event = Event::mouse(type, point, 0, flags | modifiers_);
  // Counted before the sheet check, so a refused press still advances the click count.
  event.clickCount = countClick(type, point);
  // A window with a sheet takes no clicks until the sheet ends; the user hears the alert sound.
  if (target && target->attachedSheet() && event.isMouseDown()) {
    beep();
    return;
  }
  if (target) {
    event.windowNumber = target->windowNumber();
    event.locationInWindow = target->convertPointFromScreen(point);
    // A press on a non-activating panel leaves the other application active; the panel can still
    // become key below.
    if (event.isMouseDown() && !application_.isActive() &&
        !(target->styleMask() & StyleMask::kNonactivatingPanel)) {
      application_.activate();
    }
    if (event.isMouseDown()) pressedWindow_ = lockWindow<Window>(target);
    if (event.isMouseDown() && target->canBecomeKeyWindow() && !target->isKeyWindow() &&
        !target->becomesKeyOnlyIfNeeded()) {
      makeKey(target);
    }
  } else if (event.isMouseDown()) {
    // A click elsewhere goes to another application (or the desktop).
    pressedWindow_.reset();
    // The null target then makes deliver show this press to the global monitors.
    application_.deactivate();
  }
  deliver(event, target);
}

// A drag needs a press in progress, because it lives on that press's moves and ends with its
// release. Returns null without one, with no items, or while another drag is running.
std::shared_ptr<DraggingSession> WindowServer::beginDraggingSession(
    std::vector<DraggingItem> items, std::weak_ptr<DraggingSource> source) {
  if (items.empty() || draggingSession_ || !pressedWindow_.lock()) return nullptr;
  draggingSession_ = std::make_shared<DraggingSession>(std::move(items), std::move(source), mouse_,
                                                       ++draggingSequence_);
  return draggingSession_;
}

// A press extends the count when it uses the same button, soon enough and near enough to the
// previous press; otherwise the count restarts at 1. Three quick left presses in one spot give 1,
// 2, 3, and a right press after them gives 1. A release repeats the count of its own press, or
// gives 0 for a different button. Moves and drags give 0 and leave the count alone.
int WindowServer::countClick(EventType type, Point point) {
  bool isUp = type == EventType::leftMouseUp || type == EventType::rightMouseUp ||
              type == EventType::otherMouseUp;
  if (isUp) {
    return clickCount_ > 0 && type == releaseOf(clickButton_) ? clickCount_ : 0;
  }
  bool isDown = type == EventType::leftMouseDown || type == EventType::rightMouseDown ||
                type == EventType::otherMouseDown;
  if (!isDown) return 0;
  auto now = Runtime::clock().now();
  // Time and distance are measured from the latest press, not the first of the series.
  bool continues = clickCount_ > 0 && type == clickButton_ &&
                   now - clickTime_ <= kDoubleClickInterval &&
                   std::abs(point.x - clickAt_.x) <= kDoubleClickDistance &&
                   std::abs(point.y - clickAt_.y) <= kDoubleClickDistance;
  clickCount_ = continues ? clickCount_ + 1 : 1;
  clickButton_ = type;
  clickAt_ = point;
  clickTime_ = now;
  return clickCount_;
}

void WindowServer::click(Point point, EventType down, ModifierFlags flags) {
  postMouseEvent(down, point, flags);
  postMouseEvent(releaseOf(down), point, flags);
}

// Scrolling goes to the window under the pointer even while a press is held elsewhere, and changes
// neither activation nor key status.
void WindowServer::scrollWheel(Point point, double deltaY, EventPhase phase,
                               EventPhase momentumPhase, double deltaX) {
  mouse_ = point;
  Window* target = windowUnder(point);
  Event event = Event::mouse(EventType::scrollWheel, point, 0, modifiers_);
  event.scrollingDeltaY = deltaY;
  event.scrollingDeltaX = deltaX;
  event.phase = phase;
  event.momentumPhase = momentumPhase;
  if (target) {
    event.windowNumber = target->windowNumber();
    event.locationInWindow = target->convertPointFromScreen(point);
  }
  deliver(event, target);
}

void WindowServer::moveMouse(Point point) { postMouseEvent(EventType::mouseMoved, point); }
void WindowServer::dragMouse(Point point) { postMouseEvent(EventType::leftMouseDragged, point); }

// Such a panel can hold key status while its application is inactive, so it has to be told
// separately when another application comes forward.
void WindowServer::otherApplicationDidActivate() {
  if (auto key = keyWindow(); key && (key->styleMask() & StyleMask::kNonactivatingPanel))
    resignKeyIfNeeded(key.get());
}

// Keys stay in this application while it is active or a non-activating panel is key. Otherwise
// global monitors observe them and the frontmost simulated application handles them.
void WindowServer::postKeyEvent(const Event& event) {
  if (auto tracking = menuTracking_; tracking && tracking->trackKey(event)) return;
  auto key = keyWindow();
  if (application_.isActive() || (key && (key->styleMask() & StyleMask::kNonactivatingPanel))) {
    if (key) {
      Event routed = event;
      routed.windowNumber = key->windowNumber();
      deliver(routed, key.get());
      return;
    }
    // Active but without a key window: local monitors still see the key, and their result has no
    // window to go to.
    runLocalMonitors(event);
    return;
  }
  runGlobalMonitors(event);
  // Another application is frontmost: a simulated one gets the key.
  if (auto front = Workspace::shared().frontmostApplication()) {
    if (auto app = Workspace::shared().application(front->processIdentifier))
      app->handleKeyEvent(event);
  }
}

namespace {

// The key window's first responder while keys reach it (the application active, or a
// non-activating panel key).
std::shared_ptr<Responder> keyResponder(const std::shared_ptr<Window>& key, bool active) {
  if (!key || !(active || (key->styleMask() & StyleMask::kNonactivatingPanel))) return nullptr;
  return key->firstResponder();
}

}  // namespace

// While a menu is tracking, text is refused so that typing does not reach the field behind it.
bool WindowServer::insertText(const std::string& text) {
  if (menuTracking_) return false;
  auto responder = keyResponder(keyWindow(), application_.isActive());
  return responder && responder->insertTypedText(text);
}

// Compares identity, so a null responder, or one that is not the key window's first responder,
// gives false.
bool WindowServer::keysReach(const Responder* responder) const {
  auto target = keyResponder(keyWindow(), application_.isActive());
  return responder && target.get() == responder;
}

bool WindowServer::performEditingCommand(const std::string& selector) {
  auto responder = keyResponder(keyWindow(), application_.isActive());
  return responder && responder->performEditingCommand(selector);
}

bool WindowServer::canPerformEditingCommand(const std::string& selector) const {
  auto responder = keyResponder(keyWindow(), application_.isActive());
  return responder && responder->canPerformEditingCommand(selector);
}

void WindowServer::pressKey(std::uint16_t keyCode, ModifierFlags flags,
                            std::optional<std::string> characters) {
  // Modifiers held through setModifierFlags are added to the given flags, so a held Shift applies
  // even when the caller passes none.
  typeKey(Event::keyDown(keyCode, flags | modifiers_, std::move(characters)));
}

void WindowServer::releaseKey(std::uint16_t keyCode, ModifierFlags flags,
                              std::optional<std::string> characters) {
  typeKey(Event::keyUp(keyCode, flags | modifiers_, std::move(characters)));
}

void WindowServer::typeKey(const Event& event) {
  // A tracking menu takes the keys before any event tap, as a menu session does: the Escape or
  // Return that closes or chooses must not also reach a tap's shortcut.
  if (auto tracking = menuTracking_; tracking && tracking->trackKey(event)) return;
  auto& events = EventSystem::shared();
  if (events.tapCount() == 0) {
    postKeyEvent(event);
    return;
  }
  // The user's key goes through the event taps first.
  const QuartzEvent typed = QuartzEvent::fromEvent(event);
  auto passed = events.filter(typed);
  // A tap that returns nothing consumes the key.
  if (!passed) return;
  // When no tap altered type, flags, key code or text, the original event travels along with its
  // Quartz form; after a change, only the altered Quartz event is passed on.
  bool unchanged = passed->type() == typed.type() && passed->flags() == typed.flags() &&
                   passed->keyCode() == typed.keyCode() &&
                   passed->keyboardUnicodeString() == typed.keyboardUnicodeString();
  if (unchanged) {
    events.deliver(typed, event);
  } else {
    events.deliver(*passed);
  }
}

void WindowServer::setModifierFlags(ModifierFlags flags) {
  // Stored before the event is posted, so handlers that send more input already use the new
  // modifiers.
  modifiers_ = flags;
  Event event;
  event.type = EventType::flagsChanged;
  event.modifierFlags = flags;
  postKeyEvent(event);
}

// A new window is known by number but has no place in the screen order until orderIn. Numbers only
// count up, so one server does not reuse them.
int WindowServer::registerWindow(Window* window) {
  windows_.push_back(window);
  return nextWindowNumber_++;
}

void WindowServer::unregisterWindow(Window* window) {
  std::erase(windows_, window);
  std::erase(ordered_, window);
}

void WindowServer::orderIn(Window* window) {
  // Removing it first lets a window already on screen be moved without appearing twice.
  std::erase(ordered_, window);
  // In front of every window of its level or lower; child windows stay above their parent.
  auto it = std::find_if(ordered_.begin(), ordered_.end(),
                         [&](Window* w) { return w->level() <= window->level(); });
  // With levels 25, 3, 0 from the front, a window of level 3 goes in front of the existing 3,
  // giving 25, 3 (new), 3, 0.
  ordered_.insert(it, window);
  // Each visible child is placed directly in front of the parent, whatever its own level. Children
  // A then B end up as A, B, parent, so the one added last sits closest to the parent.
  for (auto& child : window->childWindows()) {
    if (!child->isVisible()) continue;
    std::erase(ordered_, child.get());
    auto parentAt = std::find(ordered_.begin(), ordered_.end(), window);
    ordered_.insert(parentAt, child.get());
  }
}

void WindowServer::orderOut(Window* window) {
  std::erase(ordered_, window);
  // Children leave through their own orderOut, so subclass overrides run for them too.
  for (auto& child : window->childWindows()) child->orderOut();
  // Key status goes before main status. main_ may still name this window here, which is why
  // resignKeyIfNeeded refuses to hand the key back to the window it came from.
  resignKeyIfNeeded(window);
  if (main_.lock().get() == window) {
    main_.reset();
    window->resignMainWindow();
  }
}

void WindowServer::resignKeyIfNeeded(Window* window) {
  if (key_.lock().get() != window) return;
  // Cleared before the notification, so the window no longer counts as key when its handler runs.
  key_.reset();
  window->resignKeyWindow();
  // The main window, when visible, takes key status back.
  if (auto main = main_.lock();
      main && main.get() != window && main->isVisible() && main->canBecomeKeyWindow()) {
    makeKey(main.get());
  }
}

void WindowServer::makeKey(Window* window) {
  auto previous = key_.lock();
  if (previous.get() == window) return;
  // The new key window is in place before either notification, so the old window's handler already
  // sees its successor. The check above spares a window that is already key a second notification.
  key_ = lockWindow<Window>(window);
  if (previous) previous->resignKeyWindow();
  window->becomeKeyWindow();
}

void WindowServer::makeMain(Window* window) {
  auto previous = main_.lock();
  if (previous.get() == window) return;
  main_ = lockWindow<Window>(window);
  if (previous) previous->resignMainWindow();
  window->becomeMainWindow();
}

void WindowServer::hideForDeactivation() {
  // Works on a copy, since orderOut changes the order during the loop.
  for (auto& window : orderedWindows()) {
    if (window->hidesOnDeactivate()) {
      // Marked invisible before it is ordered out, so handlers run by orderOut see it as hidden.
      // The second flag tells restoreAfterActivation which windows to bring back.
      window->visible_ = false;
      window->hiddenByDeactivation_ = true;
      orderOut(window.get());
    }
  }
}

void WindowServer::restoreAfterActivation() {
  // Hidden windows are absent from the screen order, so all registered ones are searched. They
  // return in registration order, which puts the later of two at the same level in front. Key
  // status is not given back here.
  for (auto& window : allWindows()) {
    if (window->hiddenByDeactivation_) {
      window->hiddenByDeactivation_ = false;
      window->visible_ = true;
      orderIn(window.get());
    }
  }
}

}  // namespace ondrel::platform
