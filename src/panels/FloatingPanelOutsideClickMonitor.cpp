/*
 * Calls back once when a mouse button goes down outside a panel's visible surface. Starting a
 * watch installs a local and a global event monitor, and both lead to handleMouseDown, the global
 * one by way of the main executor. A click outside ends the watch before the callback runs, so the
 * owner has to start it again for the next one.
 */
#include "panels/FloatingPanelOutsideClickMonitor.h"

#include "platform/async/Runtime.h"

namespace ondrel {

namespace {
constexpr platform::EventMask kMouseDowns = platform::EventMasks::kLeftMouseDown |
                                            platform::EventMasks::kRightMouseDown |
                                            platform::EventMasks::kOtherMouseDown;
}

std::shared_ptr<FloatingPanelOutsideClickMonitor> FloatingPanelOutsideClickMonitor::create() {
  return std::shared_ptr<FloatingPanelOutsideClickMonitor>(new FloatingPanelOutsideClickMonitor());
}

FloatingPanelOutsideClickMonitor::~FloatingPanelOutsideClickMonitor() {
  if (monitors_.empty()) return;
  auto monitors = std::move(monitors_);
  // The ids are captured by value because the posted removal can run after this object is gone,
  // when the window server may be gone too.
  auto remove = [monitors] {
    if (auto server = platform::WindowServer::current()) {
      for (auto id : monitors) server->removeMonitor(id);
    }
  };
  if (platform::WindowServer::isMainThread()) {
    remove();
  } else {
    platform::postToMain(remove);
  }
}

void FloatingPanelOutsideClickMonitor::start(const std::shared_ptr<platform::Window>& panel,
                                             double visibleSurfaceOutset,
                                             double visibleSurfaceCornerRadius,
                                             std::function<void()> onOutsideClick) {
  // Removes the monitors of an earlier watch, whose ids would otherwise mix with the new ones.
  stop();
  panel_ = panel;
  visibleSurfaceOutset_ = visibleSurfaceOutset;
  visibleSurfaceCornerRadius_ = visibleSurfaceCornerRadius;
  onOutsideClick_ = std::move(onOutsideClick);
  auto& server = platform::WindowServer::shared();
  std::weak_ptr<FloatingPanelOutsideClickMonitor> weak = weak_from_this();
  auto local = server.addLocalMonitor(
      kMouseDowns, [weak](const platform::Event& event) -> std::optional<platform::Event> {
        auto& server = platform::WindowServer::shared();
        platform::Point point = server.mouseLocation();
        if (auto window = server.windowWithNumber(event.windowNumber)) {
          point = window->convertPointToScreen(event.locationInWindow);
        }
        if (auto self = weak.lock()) self->handleMouseDown(point);
        return event;
      });
  if (local != 0) monitors_.push_back(local);
  auto global = server.addGlobalMonitor(kMouseDowns, [weak](const platform::Event&) {
    // Read before the hop, since the pointer may have moved by the time the main executor runs.
    platform::Point point = platform::WindowServer::shared().mouseLocation();
    platform::postToMain([weak, point] {
      if (auto self = weak.lock()) self->handleMouseDown(point);
    });
  });
  if (global != 0) monitors_.push_back(global);
}

void FloatingPanelOutsideClickMonitor::stop() {
  if (auto server = platform::WindowServer::current()) {
    for (auto id : monitors_) server->removeMonitor(id);
  }
  monitors_.clear();
  panel_.reset();
  visibleSurfaceOutset_ = 0;
  visibleSurfaceCornerRadius_ = 0;
  onOutsideClick_ = nullptr;
}

void FloatingPanelOutsideClickMonitor::handleMouseDown(platform::Point point) {
  auto panel = panel_.lock();
  if (!panel) return;
  auto& server = platform::WindowServer::shared();
  // Clicks during a modal window are ignored, and the watch goes on.
  if (server.application().modalWindow()) return;
  if (!panel->isVisible()) return;
  // An outset of 20 shrinks a 400 wide frame to 360, so a click in its outer 20 counts as outside.
  platform::Rect surface = panel->frame().insetBy(visibleSurfaceOutset_, visibleSurfaceOutset_);
  if (platform::roundedRectContains(surface, visibleSurfaceCornerRadius_, point, true)) return;
  // Copied first because stop clears the member. Stopping before the call lets the callback start
  // a new watch that stays in place.
  auto callback = onOutsideClick_;
  stop();
  if (callback) callback();
}

}  // namespace ondrel
