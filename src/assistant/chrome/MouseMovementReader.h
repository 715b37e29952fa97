#pragma once
// Mouse-moved events for views in panels that leave them off: `MouseMovementReader` is a
// transparent view that calls back on every pointer move over it. It turns its window's
// `acceptsMouseMovedEvents` on through a lease; the store counts the leases of each window and
// puts the window's own setting back when the last one goes. Main executor only.
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "platform/desktop/Window.h"
#include "ui/Node.h"
#include "ui/PlatformView.h"

namespace ondrel {

class WindowMouseMovementLeaseStore {
 public:
  struct Lease {
    // The window's address together with the store's serial number for it: an entry is never
    // matched by a later window that happens to reuse the address.
    const platform::Window* windowID = nullptr;
    std::uint64_t serial = 0;
    bool operator==(const Lease&) const = default;
  };

  static WindowMouseMovementLeaseStore& shared();

  Lease acquire(platform::Window& window);
  void release(const Lease& lease);

  // Leases held for the window (0 when it has no entry).
  int retainCount(const platform::Window& window) const;
  std::size_t entryCount() const { return states_.size(); }

 private:
  struct State {
    std::weak_ptr<platform::Window> window;
    bool originalAcceptsMouseMovedEvents = false;
    int retainCount = 0;
    std::uint64_t serial = 0;
  };
  // Entries whose window is gone are dropped, so that a new window at the same address starts
  // from its own setting.
  void dropEntriesOfClosedWindows();

  std::unordered_map<const platform::Window*, State> states_;
  std::uint64_t nextSerial_ = 1;
};

class MouseMovementView final : public ui::PlatformView {
 public:
  explicit MouseMovementView(std::function<void()> onMove) : onMove(std::move(onMove)) {}
  ~MouseMovementView() override;

  std::function<void()> onMove;

  // The window changed (or the view left every window): moves the lease with it.
  void windowDidChange();
  const std::optional<WindowMouseMovementLeaseStore::Lease>& lease() const { return lease_; }

  void updateTrackingAreas() override;
  // Never takes clicks, scrolls or drags from the views beneath.
  PlatformView* hitTest(platform::Point) override { return nullptr; }
  void mouseMoved(const platform::Event& event, platform::Point local) override;

 private:
  const platform::Window* leasedWindow_ = nullptr;
  std::optional<WindowMouseMovementLeaseStore::Lease> lease_;
};

class MouseMovementReader final : public ui::PlatformViewBridge {
 public:
  explicit MouseMovementReader(std::function<void()> onMove) : onMove_(std::move(onMove)) {}
  std::shared_ptr<ui::PlatformView> makeView(ui::BridgeContext& context) override;
  void updateView(ui::PlatformView& view, ui::BridgeContext& context) override;
  void dismantleView(ui::PlatformView& view, ui::BridgeContext& context) override;

  static ui::Node node(std::function<void()> onMove);

 private:
  std::function<void()> onMove_;
};

}  // namespace ondrel
