#pragma once
// The assistant panel's own resize handles: a transparent view over the whole panel content that
// claims the mouse only in an 8-point band along each edge, shows the resize cursor there and
// resizes the window on a drag, within the window's size limits and an optional maximum width.
// Elsewhere clicks go through to the content. Main executor only.
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/desktop/Cursor.h"
#include "platform/desktop/Geometry.h"
#include "ui/Node.h"
#include "ui/PlatformView.h"

namespace ondrel {

class PanelResizeHandleView final : public ui::PlatformView {
 public:
  enum class Edge : std::uint8_t { left = 1, right = 2, top = 4, bottom = 8 };
  using Edges = std::uint8_t;
  static bool has(Edges edges, Edge edge) { return (edges & static_cast<Edges>(edge)) != 0; }

  static constexpr double kEdgeInset = 8;

  explicit PanelResizeHandleView(std::optional<double> maximumWidth)
      : maximumWidth_(maximumWidth) {}

  // The edges under a point in the view's own coordinates (top-left origin, y downwards).
  Edges edges(platform::Point local) const;
  static platform::Cursor cursor(Edges edges);

  std::optional<double> maximumWidth() const { return maximumWidth_; }
  Edges activeEdges() const { return activeEdges_; }

  void updateTrackingAreas() override;
  // The point is in the hosting view's coordinates; it is converted to the view's own before the
  // bands are tested, so a panel whose content is inset still resizes at its real edges.
  PlatformView* hitTest(platform::Point pointInSuperview) override;
  void mouseMoved(const platform::Event& event, platform::Point local) override;
  void mouseEntered(const platform::Event& event, platform::Point local) override;
  void mouseExited(const platform::Event& event, platform::Point local) override;
  void mouseDown(const platform::Event& event, platform::Point local) override;
  void mouseDragged(const platform::Event& event, platform::Point local) override;
  void mouseUp(const platform::Event& event, platform::Point local) override;

 private:
  platform::Size boundsSize() const { return {frame.width(), frame.height()}; }
  std::optional<double> maximumWidth_;
  Edges activeEdges_ = 0;
  std::optional<platform::Point> initialMouseLocation_;
  std::optional<platform::Rect> initialWindowFrame_;
  std::optional<platform::Rect> lastAppliedFrame_;
};

class PanelResizeOverlay final : public ui::PlatformViewBridge {
 public:
  explicit PanelResizeOverlay(std::optional<double> maximumWidth) : maximumWidth_(maximumWidth) {}
  std::shared_ptr<ui::PlatformView> makeView(ui::BridgeContext& context) override;
  // Later updates keep the view made first, with its maximum width.
  void updateView(ui::PlatformView&, ui::BridgeContext&) override {}

  static ui::Node node(std::optional<double> maximumWidth);

 private:
  std::optional<double> maximumWidth_;
};

}  // namespace ondrel
