#pragma once
// A window or panel of the simulated window server.
//
// Windows are created with `std::make_shared` (subclasses override `canBecomeKeyWindow`,
// `sendEvent`, `resignKeyWindow`, `orderOut` as the floating panels do) and register with the
// current `WindowServer`, which keeps the screen order by level. Frames are in screen coordinates
// (origin bottom-left). Style masks, levels and collection behaviour use macOS numbering. The
// window does not own its owner: controllers keep their window. Main executor only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/Event.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/ModalResponse.h"
#include "platform/desktop/Responder.h"

namespace ondrel::platform {

class WindowServer;

using StyleMaskFlags = std::uint64_t;
namespace StyleMask {
constexpr StyleMaskFlags kBorderless = 0;
constexpr StyleMaskFlags kTitled = 1 << 0;
constexpr StyleMaskFlags kClosable = 1 << 1;
constexpr StyleMaskFlags kMiniaturizable = 1 << 2;
constexpr StyleMaskFlags kResizable = 1 << 3;
constexpr StyleMaskFlags kUtilityWindow = 1 << 4;
constexpr StyleMaskFlags kDocModalWindow = 1 << 6;
constexpr StyleMaskFlags kNonactivatingPanel = 1 << 7;
constexpr StyleMaskFlags kUnifiedTitleAndToolbar = 1 << 12;
constexpr StyleMaskFlags kHUDWindow = 1 << 13;
constexpr StyleMaskFlags kFullScreen = 1 << 14;
constexpr StyleMaskFlags kFullSizeContentView = 1 << 15;
}  // namespace StyleMask

using WindowLevelValue = int;
namespace WindowLevel {
constexpr WindowLevelValue kNormal = 0;
constexpr WindowLevelValue kFloating = 3;
constexpr WindowLevelValue kSubmenu = 3;
constexpr WindowLevelValue kTornOffMenu = 3;
constexpr WindowLevelValue kModalPanel = 8;
constexpr WindowLevelValue kMainMenu = 24;
constexpr WindowLevelValue kStatus = 25;
constexpr WindowLevelValue kPopUpMenu = 101;
constexpr WindowLevelValue kScreenSaver = 1000;
}  // namespace WindowLevel

using CollectionBehaviorFlags = std::uint64_t;
namespace CollectionBehavior {
constexpr CollectionBehaviorFlags kDefault = 0;
constexpr CollectionBehaviorFlags kCanJoinAllSpaces = 1 << 0;
constexpr CollectionBehaviorFlags kMoveToActiveSpace = 1 << 1;
constexpr CollectionBehaviorFlags kManaged = 1 << 2;
constexpr CollectionBehaviorFlags kTransient = 1 << 3;
constexpr CollectionBehaviorFlags kStationary = 1 << 4;
constexpr CollectionBehaviorFlags kParticipatesInCycle = 1 << 5;
constexpr CollectionBehaviorFlags kIgnoresCycle = 1 << 6;
constexpr CollectionBehaviorFlags kFullScreenPrimary = 1 << 7;
constexpr CollectionBehaviorFlags kFullScreenAuxiliary = 1 << 8;
constexpr CollectionBehaviorFlags kFullScreenNone = 1 << 9;
}  // namespace CollectionBehavior

enum class BackingStoreType { retained = 0, nonretained = 1, buffered = 2 };

// Occlusion state bit meaning "some part of the window is visible".
constexpr std::uint64_t kWindowOcclusionStateVisible = 1 << 1;

// What fills a window's content area; the view layer's hosting view implements it.
class ContentView {
 public:
  virtual ~ContentView() = default;
  virtual Size fittingSize() = 0;
  virtual void setFrameSize(Size size) = 0;
  virtual void layoutSubtreeIfNeeded() {}
  // A mouse event at `point` in flipped content coordinates (origin top-left).
  virtual void mouseEvent(const Event& event, Point point) {}
  // A key event not handled by the first responder; true when handled.
  virtual bool keyDown(const Event& event) { return false; }
  virtual bool keyUp(const Event& event) { return false; }
  virtual void viewDidMoveToWindow(Window* window) {}
  // Whether anything is drawn at `point` (flipped content coordinates). A window that is neither
  // opaque nor filled with a background colour shows what lies below where nothing is drawn.
  virtual bool drawsAt(Point point) { return true; }
};

class Window : public std::enable_shared_from_this<Window> {
 public:
  Window(Rect contentRect, StyleMaskFlags styleMask,
         BackingStoreType backing = BackingStoreType::buffered, bool defer = false);
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  int windowNumber() const { return windowNumber_; }
  virtual bool isPanel() const { return false; }

  StyleMaskFlags styleMask() const { return styleMask_; }
  void setStyleMask(StyleMaskFlags mask) { styleMask_ = mask; }
  WindowLevelValue level() const { return level_; }
  void setLevel(WindowLevelValue level);
  CollectionBehaviorFlags collectionBehavior() const { return collectionBehavior_; }
  void setCollectionBehavior(CollectionBehaviorFlags flags) { collectionBehavior_ = flags; }
  bool isFloatingPanel() const { return floatingPanel_; }
  void setFloatingPanel(bool floating);
  bool hidesOnDeactivate() const { return hidesOnDeactivate_; }
  void setHidesOnDeactivate(bool hides) { hidesOnDeactivate_ = hides; }
  bool becomesKeyOnlyIfNeeded() const { return becomesKeyOnlyIfNeeded_; }
  void setBecomesKeyOnlyIfNeeded(bool value) { becomesKeyOnlyIfNeeded_ = value; }
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque) { opaque_ = opaque; }
  bool hasShadow() const { return hasShadow_; }
  void setHasShadow(bool shadow) { hasShadow_ = shadow; }
  // A named colour ("clear", "windowBackground"…); the simulation does not draw.
  const std::string& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::string name) { backgroundColor_ = std::move(name); }
  double alphaValue() const { return alpha_; }
  void setAlphaValue(double alpha) { alpha_ = alpha; }
  bool ignoresMouseEvents() const { return ignoresMouseEvents_; }
  void setIgnoresMouseEvents(bool ignores) { ignoresMouseEvents_ = ignores; }
  // Whether the window is see-through at a screen point: not opaque, its background "clear", and
  // its content drawing nothing there (a panel's shadow margin). The window server passes the
  // mouse there to what lies below, as a Mac does over a window's fully transparent pixels.
  bool isTransparentAt(Point screenPoint) const;
  // Mouse-moved events outside tracking areas reach the window's views only when it accepts them.
  bool acceptsMouseMovedEvents() const { return acceptsMouseMoved_; }
  void setAcceptsMouseMovedEvents(bool accepts) { acceptsMouseMoved_ = accepts; }
  bool isMovableByWindowBackground() const { return movableByBackground_; }
  void setMovableByWindowBackground(bool movable) { movableByBackground_ = movable; }
  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  bool isReleasedWhenClosed() const { return false; }

  // Whether the window may become key / main. A window with a title bar may; a borderless one and
  // panels (for main) may not. Subclasses override.
  virtual bool canBecomeKeyWindow() const;
  virtual bool canBecomeMainWindow() const;

  Rect frame() const { return frame_; }
  // Frames are kept within the size limits below (the content limits and the frame limits); a
  // maximum of 0 or infinity along an axis means none.
  // With `animate`, the window takes the frame at once and the move is recorded as a window
  // animation (`windowAnimations()`) lasting `animationResizeTime(frame)`.
  void setFrame(Rect frame, bool display = true, bool animate = false);
  double animationResizeTime(Rect newFrame) const;
  Size contentMinSize() const { return contentMinSize_; }
  void setContentMinSize(Size size);
  Size contentMaxSize() const { return contentMaxSize_; }
  void setContentMaxSize(Size size);
  Size minSize() const { return minSize_; }
  void setMinSize(Size size);
  Size maxSize() const { return maxSize_; }
  void setMaxSize(Size size);
  void setFrameOrigin(Point origin);
  void setContentSize(Size size);
  Rect contentRect() const;
  Rect frameRectForContentRect(Rect content) const;
  Point convertPointToScreen(Point windowPoint) const;
  Point convertPointFromScreen(Point screenPoint) const;

  // Ordering. `orderFront` and `makeKeyAndOrderFront` of a window of an inactive application only
  // order it in; `orderFrontRegardless` ignores activation.
  void orderFront();
  void orderFrontRegardless();
  void makeKeyAndOrderFront();
  void orderBack();
  virtual void orderOut();
  void close();
  // The close button and the Close command: closes the window unless a subclass decides otherwise.
  virtual void performClose();
  // Escape that no responder took: ends a sheet this window is attached as.
  virtual void cancelOperation();
  void makeKeyWindow();
  // Gives up key status (the main window, when visible, takes it; otherwise keys go to the
  // frontmost application). Does nothing when the window is not key.
  void resignKey();
  void makeMainWindow();
  bool isVisible() const { return visible_; }
  bool isKeyWindow() const;
  bool isMainWindow() const;
  std::uint64_t occlusionState() const;

  // Notifications from the window server; subclasses call the base implementation.
  virtual void becomeKeyWindow();
  virtual void resignKeyWindow();
  virtual void becomeMainWindow() {}
  virtual void resignMainWindow() {}

  // Routes an event: key events to the first responder and then the content, mouse events to the
  // content.
  virtual void sendEvent(const Event& event);

  void setContentView(std::shared_ptr<ContentView> view);
  const std::shared_ptr<ContentView>& contentView() const { return contentView_; }
  std::shared_ptr<Responder> firstResponder() const { return firstResponder_.lock(); }
  // nullptr makes the window itself first responder. False when the responder refuses.
  bool makeFirstResponder(std::shared_ptr<Responder> responder);

  void addChildWindow(const std::shared_ptr<Window>& child);
  void removeChildWindow(const std::shared_ptr<Window>& child);
  std::vector<std::shared_ptr<Window>> childWindows() const;
  std::shared_ptr<Window> parentWindow() const { return parent_.lock(); }

  // Document-modal sheets. The sheet is attached above this window (centred below its title bar),
  // made key, and takes the keys; clicks on this window are refused with the alert sound until the
  // sheet ends. Escape that nothing in the sheet handles ends it with kModalResponseCancel.
  // `completion` runs once, with the response `endSheet` gives.
  void beginSheet(const std::shared_ptr<Window>& sheet,
                  std::function<void(ModalResponse)> completion = nullptr);
  void endSheet(const std::shared_ptr<Window>& sheet, ModalResponse response = kModalResponseStop);
  std::shared_ptr<Window> attachedSheet() const { return sheet_; }
  // The window this one is attached to as a sheet, if it is one.
  std::shared_ptr<Window> sheetParent() const { return sheetParent_.lock(); }

  // Observers a controller may set.
  std::function<void()> onDidBecomeKey;
  std::function<void()> onDidResignKey;
  // Also posted on the default notification centre after `onDidResignKey`, for any number of
  // observers, with the window (a `const Window*`) as the object.
  static constexpr const char* kDidResignKeyNotification = "NSWindowDidResignKeyNotification";
  std::function<void()> onWillClose;
  std::function<void()> onDidMove;
  std::function<void()> onDidResize;

 private:
  friend class WindowServer;
  void orderIn(bool activateIfPossible);
  Rect constrained(Rect frame) const;

  std::weak_ptr<WindowServer> server_;
  int windowNumber_;
  StyleMaskFlags styleMask_;
  WindowLevelValue level_ = WindowLevel::kNormal;
  CollectionBehaviorFlags collectionBehavior_ = CollectionBehavior::kDefault;
  bool floatingPanel_ = false;
  bool hidesOnDeactivate_ = false;
  bool becomesKeyOnlyIfNeeded_ = false;
  bool opaque_ = true;
  bool hasShadow_ = true;
  std::string backgroundColor_ = "windowBackground";
  double alpha_ = 1;
  bool ignoresMouseEvents_ = false;
  bool movableByBackground_ = false;
  bool acceptsMouseMoved_ = false;
  Size contentMinSize_{};
  Size contentMaxSize_{};
  Size minSize_{};
  Size maxSize_{};
  std::shared_ptr<Window> sheet_;
  std::function<void(ModalResponse)> sheetCompletion_;
  std::weak_ptr<Window> sheetParent_;
  std::string title_;
  Rect frame_;
  bool visible_ = false;
  bool hiddenByDeactivation_ = false;
  std::shared_ptr<ContentView> contentView_;
  std::weak_ptr<Responder> firstResponder_;
  std::vector<std::weak_ptr<Window>> children_;
  std::weak_ptr<Window> parent_;
};

// A panel: never main; hides when the application deactivates unless told otherwise.
class Panel : public Window {
 public:
  Panel(Rect contentRect, StyleMaskFlags styleMask,
        BackingStoreType backing = BackingStoreType::buffered, bool defer = false);
  bool isPanel() const override { return true; }
  bool canBecomeMainWindow() const override { return false; }
};

}  // namespace ondrel::platform
