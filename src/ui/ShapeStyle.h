#pragma once
// Styles that fill or tint (colours, gradients, materials, the glass surface) and the shapes they
// fill. Named, not drawn: tests read the names and opacities.
#include <memory>
#include <optional>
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

// A style that may be unset, kept behind a shared pointer. Text runs and nodes hold several that
// are mostly unset, and a style in place is over a hundred bytes: a long page of runs and nodes
// touches far less memory this way. It reads like `std::optional<ShapeStyle>`; copies share the
// (immutable) style, and two compare equal when both are unset or their styles are equal.
class OptionalShapeStyle {
 public:
  OptionalShapeStyle() = default;
  OptionalShapeStyle(std::nullopt_t) {}
  OptionalShapeStyle(ShapeStyle style)
      : style_(std::make_shared<const ShapeStyle>(std::move(style))) {}
  OptionalShapeStyle(const std::optional<ShapeStyle>& style) {
    if (style) style_ = std::make_shared<const ShapeStyle>(*style);
  }

  explicit operator bool() const { return style_ != nullptr; }
  bool has_value() const { return style_ != nullptr; }
  const ShapeStyle& operator*() const { return *style_; }
  const ShapeStyle* operator->() const { return style_.get(); }
  const ShapeStyle& value() const {
    if (!style_) throw std::bad_optional_access();
    return *style_;
  }
  ShapeStyle value_or(ShapeStyle fallback) const { return style_ ? *style_ : std::move(fallback); }
  void reset() { style_.reset(); }
  operator std::optional<ShapeStyle>() const {
    return style_ ? std::optional<ShapeStyle>(*style_) : std::nullopt;
  }

  friend bool operator==(const OptionalShapeStyle& a, const OptionalShapeStyle& b) {
    if (a.style_ == b.style_) return true;
    return a.style_ && b.style_ && *a.style_ == *b.style_;
  }
  friend bool operator==(const OptionalShapeStyle& a, const ShapeStyle& b) {
    return a.style_ && *a.style_ == b;
  }
  friend bool operator==(const OptionalShapeStyle& a, std::nullopt_t) { return !a.style_; }

 private:
  std::shared_ptr<const ShapeStyle> style_;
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
