/*
 * Delivers pointer moves by combining a tracking area with a lease on the window's mouse-moved
 * setting. The bridge creates the view and refreshes its callback; the view takes a lease when it
 * gets a window, trades it when the window changes and gives it back after its destruction. The
 * shared store counts leases per window, so several views can use one window without switching
 * events off for each other.
 */
#include "assistant/chrome/MouseMovementReader.h"

#include "platform/async/Runtime.h"
#include "platform/desktop/TrackingArea.h"

namespace ondrel {

WindowMouseMovementLeaseStore& WindowMouseMovementLeaseStore::shared() {
  static WindowMouseMovementLeaseStore store;
  return store;
}

void WindowMouseMovementLeaseStore::dropEntriesOfClosedWindows() {
  std::erase_if(states_, [](const auto& entry) { return entry.second.window.expired(); });
}

WindowMouseMovementLeaseStore::Lease WindowMouseMovementLeaseStore::acquire(
    platform::Window& window) {
  dropEntriesOfClosedWindows();
  auto found = states_.find(&window);
  if (found != states_.end()) {
    ++found->second.retainCount;
    return {&window, found->second.serial};
  }
  State state;
  state.window = window.weak_from_this();
  // The setting is read before it is turned on below, and only for the window's first lease. A
  // later lease would read the value the store itself has set.
  state.originalAcceptsMouseMovedEvents = window.acceptsMouseMovedEvents();
  state.retainCount = 1;
  state.serial = nextSerial_++;
  states_.emplace(&window, state);
  window.setAcceptsMouseMovedEvents(true);
  return {&window, state.serial};
}

void WindowMouseMovementLeaseStore::release(const Lease& lease) {
  auto found = states_.find(lease.windowID);
  // A lease whose entry is gone or carries another serial number is ignored, so a late release
  // cannot lower the count of a newer entry.
  if (found == states_.end() || found->second.serial != lease.serial) return;
  State& state = found->second;
  // With two leases the first release leaves a count of 1 and the setting on; the second reaches 0
  // and restores the original value.
  if (--state.retainCount < 1) {
    if (auto window = state.window.lock()) {
      window->setAcceptsMouseMovedEvents(state.originalAcceptsMouseMovedEvents);
    }
    states_.erase(found);
  }
}

int WindowMouseMovementLeaseStore::retainCount(const platform::Window& window) const {
  auto found = states_.find(&window);
  if (found == states_.end() || found->second.window.expired()) return 0;
  return found->second.retainCount;
}

MouseMovementView::~MouseMovementView() {
  if (!lease_) return;
  // Released on a later turn: the store is never changed from inside a destruction.
  platform::postToMain(
      [lease = *lease_] { WindowMouseMovementLeaseStore::shared().release(lease); });
}

// Runs on every bridge update as well, so an unchanged window with a lease has to be a no-op.
// Otherwise the old lease is returned before the new one is taken; a null window leaves the view
// without a lease.
void MouseMovementView::windowDidChange() {
  platform::Window* current = window();
  if (current == leasedWindow_ && lease_) return;
  if (lease_) {
    WindowMouseMovementLeaseStore::shared().release(*lease_);
    lease_.reset();
  }
  leasedWindow_ = current;
  if (current) lease_ = WindowMouseMovementLeaseStore::shared().acquire(*current);
}

void MouseMovementView::updateTrackingAreas() {
  removeAllTrackingAreas();
  // `kActiveAlways` asks for moves even while the window is not the key window.
  addTrackingArea({platform::Rect{0, 0, frame.width(), frame.height()},
                   platform::TrackingOption::kMouseMoved | platform::TrackingOption::kActiveAlways |
                       platform::TrackingOption::kInVisibleRect});
}

void MouseMovementView::mouseMoved(const platform::Event&, platform::Point) {
  if (onMove) onMove();
}

std::shared_ptr<ui::PlatformView> MouseMovementReader::makeView(ui::BridgeContext&) {
  auto view = std::make_shared<MouseMovementView>(onMove_);
  view->isAccessibilityElement = false;
  return view;
}

void MouseMovementReader::updateView(ui::PlatformView& view, ui::BridgeContext&) {
  auto& reader = static_cast<MouseMovementView&>(view);
  reader.onMove = onMove_;
  reader.windowDidChange();
}

void MouseMovementReader::dismantleView(ui::PlatformView& view, ui::BridgeContext&) {
  auto& reader = static_cast<MouseMovementView&>(view);
  // Clearing the callback silences moves that still arrive. The lease is not touched here; it ends
  // with a window change or the view's destruction.
  reader.onMove = nullptr;
}

ui::Node MouseMovementReader::node(std::function<void()> onMove) {
  return ui::PlatformViewNode(std::make_shared<MouseMovementReader>(std::move(onMove)));
}

}  // namespace ondrel
