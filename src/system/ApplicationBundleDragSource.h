#pragma once
// The permission guide's drag strip as a platform view laid over the strip's icon and name: the
// user drags the application from it into System Settings' Accessibility list. A press followed
// by a move of at least 3 points (in window coordinates) begins one desktop dragging session per
// press, whose one item is the application bundle's file URL, shown as the application's icon in
// a 56 × 56 frame centred on the pointer; the session offers only a copy, in every context,
// whatever modifier keys are held. The pointer over the strip is the open hand. Main executor
// only; it never touches the permission itself (the drop target grants it).
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/desktop/DraggingSession.h"
#include "platform/desktop/Event.h"
#include "ui/Node.h"
#include "ui/PlatformView.h"

namespace ondrel {

class ApplicationBundleDragSourceView final : public ui::PlatformView,
                                              public platform::DraggingSource {
 public:
  static constexpr double kDragThreshold = 3;
  static constexpr double kDragImageSize = 56;

  explicit ApplicationBundleDragSourceView(std::filesystem::path applicationURL)
      : applicationURL_(std::move(applicationURL)) {}

  const std::filesystem::path& applicationURL() const { return applicationURL_; }
  bool hasStartedDragging() const { return hasStartedDragging_; }

  void updateTrackingAreas() override;
  void mouseEntered(const platform::Event& event, platform::Point local) override;
  void mouseExited(const platform::Event& event, platform::Point local) override;
  void mouseDown(const platform::Event& event, platform::Point local) override;
  void mouseDragged(const platform::Event& event, platform::Point local) override;
  void mouseUp(const platform::Event& event, platform::Point local) override;

  platform::DragOperationMask sourceOperationMask(platform::DraggingContext) const override {
    return platform::kDragOperationCopy;
  }
  bool ignoreModifierKeysForDraggingSession() const override { return true; }
  void draggingSessionEnded(platform::Point, platform::DragOperationMask) override;

 private:
  const std::filesystem::path applicationURL_;
  std::optional<platform::Event> mouseDownEvent_;
  bool hasStartedDragging_ = false;
};

// The bridge: one view for the URL, left as it is on updates.
class ApplicationBundleDragSource final : public ui::PlatformViewBridge {
 public:
  explicit ApplicationBundleDragSource(std::filesystem::path applicationURL)
      : applicationURL_(std::move(applicationURL)) {}
  std::shared_ptr<ui::PlatformView> makeView(ui::BridgeContext& context) override;
  void updateView(ui::PlatformView&, ui::BridgeContext&) override {}
  static ui::Node node(const std::filesystem::path& applicationURL);

 private:
  std::filesystem::path applicationURL_;
};

}  // namespace ondrel
