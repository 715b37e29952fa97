#pragma once
// Styles that fill or tint (colours, gradients, materials, the glass surface) and the shapes they
// fill. Named, not drawn: tests read the names and opacities.
#include <string>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "ui/Alignment.h"

namespace ondrel::ui {

struct ShapeStyle {
  enum class Kind { color, linearGradient, radialGradient, material, glass };
  Kind kind = Kind::color;
  // A colour or style name: "primary", "secondary", "accentColor", "white", "#RRGGBB"…; the
  // material ("regularMaterial"…) or glass variant ("regular", "clear") name.
  std::string name;
  double opacity = 1;
  std::vector<std::string> stops;  // gradient colours
  UnitPoint startPoint = UnitPoint::top();
  UnitPoint endPoint = UnitPoint::bottom();
  bool operator==(const ShapeStyle&) const = default;

  ShapeStyle withOpacity(double value) const {
    ShapeStyle copy = *this;
    copy.opacity *= value;
    return copy;
  }
};

struct Color {
  static ShapeStyle named(std::string name) { return {ShapeStyle::Kind::color, std::move(name)}; }
  static ShapeStyle primary() { return named("primary"); }
  static ShapeStyle secondary() { return named("secondary"); }
  static ShapeStyle tertiary() { return named("tertiary"); }
  static ShapeStyle accentColor() { return named("accentColor"); }
  static ShapeStyle white() { return named("white"); }
  static ShapeStyle black() { return named("black"); }
  static ShapeStyle clear() { return named("clear"); }
  static ShapeStyle red() { return named("red"); }
  static ShapeStyle rgb(double r, double g, double b, double a = 1);
};

struct Gradient {
  static ShapeStyle linear(std::vector<std::string> stops, UnitPoint start, UnitPoint end);
  static ShapeStyle radial(std::vector<std::string> stops);
};

struct Material {
  static ShapeStyle ultraThin() { return {ShapeStyle::Kind::material, "ultraThinMaterial"}; }
  static ShapeStyle thin() { return {ShapeStyle::Kind::material, "thinMaterial"}; }
  static ShapeStyle regular() { return {ShapeStyle::Kind::material, "regularMaterial"}; }
  static ShapeStyle thick() { return {ShapeStyle::Kind::material, "thickMaterial"}; }
  static ShapeStyle bar() { return {ShapeStyle::Kind::material, "bar"}; }
};

// The glass surface of the newer platform look; views fall back to materials where it is missing
// (`EnvironmentValues::isGlassAvailable`).
struct Glass {
  static ShapeStyle regular() { return {ShapeStyle::Kind::glass, "regular"}; }
  static ShapeStyle clear() { return {ShapeStyle::Kind::glass, "clear"}; }
};

struct Shape {
  enum class Kind { rectangle, roundedRectangle, capsule, circle, ellipse };
  Kind kind = Kind::rectangle;
  double cornerRadius = 0;
  bool continuousCorners = false;
  bool operator==(const Shape&) const = default;

  static Shape rectangle() { return {}; }
  static Shape roundedRectangle(double radius, bool continuous = false) {
    return {Kind::roundedRectangle, radius, continuous};
  }
  static Shape capsule() { return {Kind::capsule, 0, true}; }
  static Shape circle() { return {Kind::circle}; }
  static Shape ellipse() { return {Kind::ellipse}; }

  // Hit test in the shape's own rectangle (any coordinate orientation).
  bool contains(const platform::Rect& rect, platform::Point p) const;
};

}  // namespace ondrel::ui
