/*
 * Implements the counted release of a shared style, the factories for colours and gradients, and
 * the hit test that decides whether a point lies in a shape.
 */
#include "ui/ShapeStyle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ondrel::ui {

// `fetch_sub` returns the count before the subtraction, so 1 marks the last holder. `held_` must
// be set, and is left as it was: callers overwrite it or are being destroyed.
void OptionalShapeStyle::drop() {
  if (held_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete held_;
}

ShapeStyle Color::rgb(double r, double g, double b, double a) {
  // Room for "#", six hex digits and the terminating null.
  char buffer[8];
  auto channel = [](double v) {
    // Clamped first, so each channel stays two digits: 0.5 gives 128, "80".
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", channel(r), channel(g), channel(b));
  ShapeStyle style = named(buffer);
  style.opacity = a;
  return style;
}

ShapeStyle Gradient::linear(std::vector<std::string> stops, UnitPoint start, UnitPoint end) {
  ShapeStyle style{ShapeStyle::Kind::linearGradient, "linearGradient"};
  style.stops = std::move(stops);
  style.startPoint = start;
  style.endPoint = end;
  return style;
}

ShapeStyle Gradient::radial(std::vector<std::string> stops) {
  ShapeStyle style{ShapeStyle::Kind::radialGradient, "radialGradient"};
  style.stops = std::move(stops);
  return style;
}

bool Shape::contains(const platform::Rect& rect, platform::Point p) const {
  switch (kind) {
    case Kind::rectangle:
      return rect.contains(p);
    case Kind::roundedRectangle:
      return platform::roundedRectContains(rect, cornerRadius, p, continuousCorners);
    case Kind::capsule:
      return platform::roundedRectContains(rect, std::min(rect.width(), rect.height()) / 2, p,
                                           false);
    case Kind::circle: {
      // The shorter side sets the radius: 10 in a 40 by 20 rectangle.
      double r = std::min(rect.width(), rect.height()) / 2;
      return platform::distance(p, rect.center()) <= r;
    }
    case Kind::ellipse: {
      double dx = (p.x - rect.midX()) / (rect.width() / 2);
      double dy = (p.y - rect.midY()) / (rect.height() / 2);
      return dx * dx + dy * dy <= 1;
    }
  }
  return false;
}

}  // namespace ondrel::ui
