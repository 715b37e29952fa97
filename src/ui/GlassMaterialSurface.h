#pragma once
// The glass surfaces behind the floating windows: a translucent, rounded card with a thin edge and
// a soft shadow, in light and dark variants, drawn with the platform's glass where it has it
// (`EnvironmentValues::isGlassAvailable`) and with blur materials or plain fills where it does not.
// Each surface reads the colour scheme and the glass test from its environment every time it is
// built. Gradient stops are written "colour[:opacity]@location". Main executor only.
#include <limits>
#include <memory>
#include <optional>

#include "ui/Node.h"
#include "ui/PlatformView.h"
#include "ui/View.h"

namespace ondrel {

// The surface of small controls: `shape` filled with glass (or a material, or white in light
// appearance), a tint and a 1-point edge.
ui::Node glassMaterialSurface(ui::Shape shape, ui::ColorScheme colorScheme, bool isGlassAvailable);
// The same, with the scheme and the glass test read from the environment where it is placed.
ui::Node glassMaterialSurface(ui::Shape shape);

// Compact floating panels: `content` clipped to a rounded rectangle on the shape glass surface,
// over a shadow plate that carries two drop shadows.
ui::Node floatingGlassSurface(ui::Node content, double cornerRadius);

// Large panels (the assistant, the palette, quick open, the chat history…); `shadowScale` scales
// the shadow's opacity, radius and offset alike.
ui::Node LargePanelGlassBackground(ui::Shape shape, double shadowScale);

// The launcher capsule's surface; `maxCornerRadius` bounds the glass view's corner radius.
ui::Node LauncherGlassSurface(ui::Shape shape,
                              double maxCornerRadius = std::numeric_limits<double>::max());

// The surface of the assistant's picker panels (web search, model, reasoning effort, their
// details): regular glass in a rounded rectangle where the platform has it, else `fallback`
// filling it; `content` is clipped to it either way.
ui::Node pickerGlassBackground(ui::Node content, ui::ShapeStyle fallback, double cornerRadius);

// Panels that open out of the launcher: the launcher's surface while `matchesLauncher`, else the
// large panel background, both in a rounded rectangle of `cornerRadius`.
ui::Node LauncherTransitionCardSurface(double cornerRadius, bool matchesLauncher);

// The platform glass view inside the launcher surface: a capsule or circle whose corner radius is
// half its shorter side, bounded by `maxCornerRadius`.
class RoundedGlassEffectView final : public ui::PlatformView {
 public:
  RoundedGlassEffectView() = default;

  double maxCornerRadius() const { return maxCornerRadius_; }
  // Marks the view for layout only when the value changes.
  void setMaxCornerRadius(double value);
  double cornerRadius() const { return cornerRadius_; }
  bool needsLayout() const { return needsLayout_; }
  // "clear" (raw value 1) for the launcher.
  int style = 0;

  void layout();
  void updateTrackingAreas() override { layout(); }
  PlatformView* hitTest(platform::Point) override { return nullptr; }
  // How often the corner radius was actually changed.
  int cornerRadiusWrites() const { return cornerRadiusWrites_; }

 private:
  double maxCornerRadius_ = std::numeric_limits<double>::max();
  double cornerRadius_ = 0;
  bool needsLayout_ = false;
  int cornerRadiusWrites_ = 0;
};

class LauncherGlassEffect final : public ui::PlatformViewBridge {
 public:
  explicit LauncherGlassEffect(double maxCornerRadius) : maxCornerRadius_(maxCornerRadius) {}
  std::shared_ptr<ui::PlatformView> makeView(ui::BridgeContext& context) override;
  void updateView(ui::PlatformView& view, ui::BridgeContext& context) override;

 private:
  double maxCornerRadius_;
};

}  // namespace ondrel
