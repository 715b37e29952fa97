#pragma once
// The window server of the simulated desktop: screens, the ordered window list, key and main
// window, the mouse, event monitors and input delivery.
//
// One server is current per process (`shared()`); tests install a fresh one with
// `DesktopEnvironment` (src/testing). Input enters through `click`, `moveMouse`, `pressKey`…: an
// event that lands on a window of this application goes through the local monitors (which may
// swallow it) to that window; an event elsewhere (another application, the desktop) reaches only
// the global monitors. Windows register themselves; the server holds them weakly. Main executor
// only.
//
// Mouse-down and mouse-up events carry a click count: a press of the same button within
// `kDoubleClickInterval` of the previous press (runtime clock) and within `kDoubleClickDistance`
// of it continues the run (2 for a double click); any other press starts a new one at 1.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/desktop/Application.h"
#include "platform/desktop/DraggingSession.h"
#include "platform/desktop/Event.h"
#include "platform/desktop/Screen.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/internal/DesktopServices.h"

namespace ondrel::platform {

using EventMonitorID = std::uint64_t;
class MenuTracking;
class Responder;

class WindowServer {
 public:
  WindowServer();
  ~WindowServer();
  WindowServer(const WindowServer&) = delete;
  WindowServer& operator=(const WindowServer&) = delete;

  static WindowServer& shared();
  static std::shared_ptr<WindowServer> current();
  // Makes `server` current and returns the previous one. The installing thread is the main thread.
  static std::shared_ptr<WindowServer> install(std::shared_ptr<WindowServer> server);
  // Whether the caller is on the main thread (the one that made or installed the current server),
  // inside a main-executor job or not. Any thread.
  static bool isMainThread();

  static constexpr std::chrono::milliseconds kDoubleClickInterval{500};
  static constexpr double kDoubleClickDistance = 4;  // points, along each axis

  Application& application() { return application_; }
  DesktopServices& services() { return services_; }

  // Screens, primary first. The default is one 1440 × 900 screen with a 25-point menu bar.
  void setScreens(std::vector<Screen> screens);
  const std::vector<Screen>& screens() const { return screens_; }
  // The screen of the key window, else the primary screen.
  std::optional<Screen> mainScreen() const;

  Point mouseLocation() const { return mouse_; }
  // Moves the pointer without sending events.
  void setMouseLocation(Point location) { mouse_ = location; }

  // Visible windows, front to back.
  std::vector<std::shared_ptr<Window>> orderedWindows() const;
  std::vector<std::shared_ptr<Window>> allWindows() const;
  // The number of the topmost visible window at `point` below the window numbered `below` (0: from
  // the top), or 0.
  int windowNumberAtPoint(Point point, int below = 0) const;
  std::shared_ptr<Window> windowWithNumber(int number) const;
  std::shared_ptr<Window> keyWindow() const { return key_.lock(); }
  std::shared_ptr<Window> mainWindow() const { return main_.lock(); }

  using LocalMonitor = std::function<std::optional<Event>(const Event&)>;
  using GlobalMonitor = std::function<void(const Event&)>;
  // Returns 0 when the mask is empty (installation refused).
  EventMonitorID addLocalMonitor(EventMask mask, LocalMonitor handler);
  EventMonitorID addGlobalMonitor(EventMask mask, GlobalMonitor handler);
  void removeMonitor(EventMonitorID id);
  std::size_t monitorCount() const { return monitors_.size(); }

  // A scroll gesture or wheel turn over the window under `point` (no activation, no key change).
  void scrollWheel(Point point, double deltaY, EventPhase phase = Phase::kNone,
                   EventPhase momentumPhase = Phase::kNone, double deltaX = 0);

  // Input. Points are in screen coordinates. `click` sends a down and an up event; clicks at
  // the same moment on the manual clock make a double click.
  void click(Point point, EventType down = EventType::leftMouseDown, ModifierFlags flags = 0);
  void postMouseEvent(EventType type, Point point, ModifierFlags flags = 0);
  void moveMouse(Point point);
  void dragMouse(Point point);
  // A key press for the key window (when the application is active) or for other applications.
  void pressKey(std::uint16_t keyCode, ModifierFlags flags = 0,
                std::optional<std::string> characters = std::nullopt);
  // The user letting go of a key: a key-up on the same path as `pressKey` (the HID taps first).
  void releaseKey(std::uint16_t keyCode, ModifierFlags flags = 0,
                  std::optional<std::string> characters = std::nullopt);
  // Another application became active: there is one key window on the screen, so a panel of
  // ours that held the keys without activating us gives them up, and keys go to that application.
  void otherApplicationDidActivate();
  void postKeyEvent(const Event& event);
  // Text an input method commits (or the screen inserts), for the key window's first responder
  // as one insertion while the keys would reach it; false when nothing of ours took it (the
  // caller then types it key by key, for another application).
  bool insertText(const std::string& text);
  // Whether typed keys and text would reach `responder` now: it is the first responder of the key
  // window, and keys reach that window (we are active, or it is a panel that takes keys without
  // activating us). The one rule for what draws a caret or a selection as focused.
  bool keysReach(const Responder* responder) const;
  // An editing command ("copy:", "undo:"…) for the key window's first responder, as the Edit
  // menu sends it; false when no responder of ours can perform it now.
  bool performEditingCommand(const std::string& selector);
  bool canPerformEditingCommand(const std::string& selector) const;
  void setModifierFlags(ModifierFlags flags);
  ModifierFlags modifierFlags() const { return modifiers_; }

  // Begins a dragging session (DraggingSession.h) for the press in progress in one of this
  // application's windows, at the pointer; the press's later drags and its release go to the
  // session. Nothing (nullptr) without such a press, with no items, or while a session runs.
  std::shared_ptr<DraggingSession> beginDraggingSession(std::vector<DraggingItem> items,
                                                        std::weak_ptr<DraggingSource> source);
  // The session in progress, if any.
  const std::shared_ptr<DraggingSession>& draggingSession() const { return draggingSession_; }

  // The open pop-up menu (MenuWindow.h): it takes mouse events and key presses before any window.
  std::shared_ptr<MenuTracking> menuTracking() const { return menuTracking_; }
  void beginMenuTracking(std::shared_ptr<MenuTracking> tracking);
  void endMenuTracking(const MenuTracking* tracking);

 private:
  // A key of the user's (down or up): through the event taps, then delivered.
  void typeKey(const Event& event);
  friend class Window;
  friend class Application;
  int registerWindow(Window* window);
  void unregisterWindow(Window* window);
  void orderIn(Window* window);
  void orderOut(Window* window);
  void makeKey(Window* window);
  void makeMain(Window* window);
  void resignKeyIfNeeded(Window* window);
  void hideForDeactivation();
  void restoreAfterActivation();
  void deliver(Event event, Window* target);
  Window* windowUnder(Point point) const;
  std::optional<Event> runLocalMonitors(const Event& event);
  void runGlobalMonitors(const Event& event);
  int countClick(EventType type, Point point);

  struct Monitor {
    EventMonitorID id;
    EventMask mask;
    bool local;
    LocalMonitor localHandler;
    GlobalMonitor globalHandler;
  };

  Application application_;
  DesktopServices services_;
  std::vector<Screen> screens_;
  Point mouse_{720, 450};
  ModifierFlags modifiers_ = 0;
  // The current run of clicks.
  EventType clickButton_ = EventType::leftMouseDown;
  Point clickAt_;
  std::chrono::steady_clock::time_point clickTime_{};
  int clickCount_ = 0;
  std::vector<Window*> windows_;  // every live window, registration order
  std::vector<Window*> ordered_;  // visible windows, front to back
  std::weak_ptr<Window> key_;
  std::weak_ptr<Window> main_;
  std::weak_ptr<Window> pressedWindow_;  // took the mouse-down of the press in progress
  std::vector<Monitor> monitors_;
  std::shared_ptr<MenuTracking> menuTracking_;
  std::shared_ptr<DraggingSession> draggingSession_;
  int draggingSequence_ = 0;
  // A press the menu took (closing it): its drags and release go nowhere.
  std::optional<EventType> swallowedRelease_;
  EventMonitorID nextMonitor_ = 1;
  int nextWindowNumber_ = 1;
};

}  // namespace ondrel::platform
