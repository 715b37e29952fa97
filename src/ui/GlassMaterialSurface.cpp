/*
 * Builds the node trees for the glass surfaces, choosing fills, strokes and shadows by colour
 * scheme and by whether platform glass is available. Builders that don't take a scheme as an
 * argument hand a lambda to `surface`, which embeds a view that runs it against the environment,
 * so the choice is made when the body is built and not when the builder is called. The launcher
 * surface with glass also goes through a bridge: `LauncherGlassEffect` creates a
 * `RoundedGlassEffectView`, passes it the radius bound on each update, and the view derives its
 * real radius from its frame in `layout`.
 */
#include "ui/GlassMaterialSurface.h"

#include <algorithm>

namespace ondrel {

using namespace ui;

namespace {

bool isDark(ColorScheme scheme) { return scheme == ColorScheme::dark; }

// The dark value comes first: `pick(scheme, 0.68, 0.24)` is 0.24 in light appearance.
double pick(ColorScheme scheme, double dark, double light) { return isDark(scheme) ? dark : light; }

// A view that reads the environment where it is placed and builds the surface from it.
class SurfaceView final : public View {
 public:
  explicit SurfaceView(std::function<Node(const EnvironmentValues&)> build)
      : build_(std::move(build)) {}
  Node body(ViewContext& context) const override { return build_(context.environment()); }

 private:
  // Runs at every `body` call, after the function that made it has returned, so it must own its
  // captures and leave them intact for the next run.
  std::function<Node(const EnvironmentValues&)> build_;
};

Node surface(std::function<Node(const EnvironmentValues&)> build) {
  return embed(std::make_shared<SurfaceView>(std::move(build)));
}

// A second shadow on what already casts one: the wrapper casts the shadow of everything inside.
Node withShadow(Node node, Shadow shadow) { return ZStack({std::move(node)}).shadow(shadow); }

// `k` multiplies the shadow's radius, offset and opacity together: with glass in dark appearance,
// 0.5 gives 9.5, 4.5 and 0.16.
Node largePanel(Shape s, double k, ColorScheme scheme, bool glass) {
  if (glass) {
    // A sibling listed before the pane, so the window colour lies behind the glass; the material
    // variant below lays it over the fill instead.
    Node backing =
        ShapeNode(s)
            .fill(Color::named("windowBackgroundColor").withOpacity(pick(scheme, 0.68, 0.24)))
            .id("glassBacking");
    Node pane =
        ShapeNode(s)
            .fill(Glass::regular())
            .overlay(ShapeNode(s).fill(isDark(scheme) ? Color::black().withOpacity(0.12)
                                                      : Color::white().withOpacity(0.08)))
            .overlay(ShapeNode(s).stroke(Color::white().withOpacity(pick(scheme, 0.22, 0.55)), 1))
            .shadow(Shadow{k * pick(scheme, 19, 15), 0, k * pick(scheme, 9, 6),
                           Color::black().withOpacity(k * pick(scheme, 0.32, 0.16))})
            .id("glassPane");
    return ZStack({backing, pane});
  }
  return ShapeNode(s)
      .fill(Material::thin())
      .overlay(ShapeNode(s).fill(
          Color::named("windowBackgroundColor").withOpacity(pick(scheme, 0.58, 0.72))))
      .overlay(ShapeNode(s).stroke(Color::white().withOpacity(pick(scheme, 0.16, 0.42)), 1))
      .overlay(
          ShapeNode(s).stroke(Color::named("separator").withOpacity(pick(scheme, 0.5, 0.36)), 1))
      .shadow(Shadow{k * pick(scheme, 16, 12), 0, k * pick(scheme, 7, 4),
                     Color::black().withOpacity(k * pick(scheme, 0.30, 0.14))})
      .id("glassPane");
}

Node launcherSurface(Shape s, double maxCornerRadius, ColorScheme scheme, bool glass) {
  // The radius bound matters only to the platform glass view; here the shape alone sets the
  // outline.
  if (!glass) return glassMaterialSurface(s, scheme, false);
  // An inner border of width w: the outline drawn on the shape inset by w / 2.
  return PlatformViewNode(std::make_shared<LauncherGlassEffect>(maxCornerRadius))
      .id("launcherGlassEffect")
      .overlay(ShapeNode(s).fill(Gradient::linear(
          {"white:0@0", std::string("white:") + (isDark(scheme) ? "0.06" : "0.8") + "@1"},
          UnitPoint::top(), UnitPoint::bottom())))
      .overlay(ShapeNode(s)
                   .stroke(isDark(scheme) ? Color::white().withOpacity(0.12)
                                          : Color::black().withOpacity(0.07),
                           0.5)
                   .padding(0.25)
                   .id("launcherInnerBorder"));
}

}  // namespace

Node glassMaterialSurface(Shape s, ColorScheme scheme, bool isGlassAvailable) {
  ShapeStyle tint = isDark(scheme) ? Color::white().withOpacity(0.06) : Color::clear();
  ShapeStyle edge =
      isDark(scheme) ? Color::white().withOpacity(0.10) : Color::black().withOpacity(0.025);
  if (isGlassAvailable) {
    return ShapeNode(s)
        .fill(Glass::regular())
        .overlay(ShapeNode(s).fill(tint))
        .overlay(ShapeNode(s).stroke(edge, 1))
        .id("shapeGlass");
  }
  // Only dark appearance uses a material here. Light gets opaque white and skips the tint, which
  // would be clear anyway.
  if (isDark(scheme)) {
    return ShapeNode(s)
        .fill(Material::regular())
        .overlay(ShapeNode(s).fill(tint))
        .overlay(ShapeNode(s).stroke(edge, 1))
        .id("shapeGlass");
  }
  return ShapeNode(s).fill(Color::white()).overlay(ShapeNode(s).stroke(edge, 1)).id("shapeGlass");
}

Node glassMaterialSurface(Shape s) {
  return surface([s](const EnvironmentValues& env) {
    return glassMaterialSurface(s, env.colorScheme, env.isGlassAvailable);
  });
}

// The background is attached after the clip, so the clip cuts the content but not the outer half
// of the edge stroke, which is centred on the outline.
Node floatingGlassSurface(Node content, double cornerRadius) {
  Shape r = Shape::roundedRectangle(cornerRadius, true);
  Node plate = surface([r](const EnvironmentValues& env) {
    ColorScheme scheme = env.colorScheme;
    Node first =
        ShapeNode(r)
            .fill(Color::black().withOpacity(pick(scheme, 0.045, 0.022)))
            .shadow(Shadow{2.5, 0, 1, Color::black().withOpacity(pick(scheme, 0.13, 0.055))});
    return withShadow(first, Shadow{6, 0, 2, Color::black().withOpacity(pick(scheme, 0.08, 0.03))})
        .id("shadowPlate");
  });
  return ZStack({plate, std::move(content).clipShape(r).background(glassMaterialSurface(r))});
}

Node LargePanelGlassBackground(Shape shape, double shadowScale) {
  return surface([shape, shadowScale](const EnvironmentValues& env) {
    return largePanel(shape, shadowScale, env.colorScheme, env.isGlassAvailable);
  });
}

Node LauncherGlassSurface(Shape shape, double maxCornerRadius) {
  return surface([shape, maxCornerRadius](const EnvironmentValues& env) {
    return launcherSurface(shape, maxCornerRadius, env.colorScheme, env.isGlassAvailable);
  });
}

Node pickerGlassBackground(Node content, ShapeStyle fallback, double cornerRadius) {
  Shape r = Shape::roundedRectangle(cornerRadius, true);
  // `r` is copied because the clip below still needs it. Here the clip comes last and cuts the
  // fill as well as the content.
  Node fill = surface([fallback = std::move(fallback), r](const EnvironmentValues& env) {
    return ShapeNode(r)
        .fill(env.isGlassAvailable ? Glass::regular() : fallback)
        .id("pickerSurface");
  });
  return std::move(content).background(std::move(fill)).clipShape(r);
}

// The radius also bounds the launcher's glass view: a 400 by 300 card with radius 24 gets min(24,
// 150) = 24, not a capsule's 150.
Node LauncherTransitionCardSurface(double cornerRadius, bool matchesLauncher) {
  Shape r = Shape::roundedRectangle(cornerRadius, true);
  return matchesLauncher ? LauncherGlassSurface(r, cornerRadius) : LargePanelGlassBackground(r, 1);
}

// Leaves `cornerRadius_` as it was until `layout` runs.
void RoundedGlassEffectView::setMaxCornerRadius(double value) {
  if (value == maxCornerRadius_) return;
  maxCornerRadius_ = value;
  needsLayout_ = true;
}

// A 300 by 48 frame gives 24, or 16 under a bound of 16. A negative side counts as zero, and an
// unchanged radius isn't counted as a write.
void RoundedGlassEffectView::layout() {
  needsLayout_ = false;
  double side = std::max(0.0, std::min(frame.width(), frame.height()));
  double radius = std::min(maxCornerRadius_, side * 0.5);
  if (radius != cornerRadius_) {
    cornerRadius_ = radius;
    ++cornerRadiusWrites_;
  }
}

std::shared_ptr<PlatformView> LauncherGlassEffect::makeView(BridgeContext&) {
  auto view = std::make_shared<RoundedGlassEffectView>();
  view->isAccessibilityElement = false;
  view->style = 1;
  view->setMaxCornerRadius(maxCornerRadius_);
  return view;
}

// The cast is unchecked, so `view` must be one that `makeView` created. Only a changed bound
// triggers layout here; a new frame size alone takes effect through `updateTrackingAreas`.
void LauncherGlassEffect::updateView(PlatformView& view, BridgeContext&) {
  auto& glass = static_cast<RoundedGlassEffectView&>(view);
  glass.setMaxCornerRadius(maxCornerRadius_);
  if (glass.needsLayout()) glass.layout();
}

}  // namespace ondrel
