#pragma once
// Styles that fill or tint (colours, gradients, materials, the glass surface) and the shapes they
// fill. Named, not drawn: tests read the names and opacities.
#include <atomic>
#include <cstdint>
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

// A style that may be unset, kept behind one counted pointer. Text runs and nodes hold several
// that are mostly unset, and a style in place is over a hundred bytes: a long page of runs and
// nodes touches far less memory this way. It reads like `std::optional<ShapeStyle>`; copies share
// the (immutable) style, and two compare equal when both are unset or their styles are equal. The
// count lives in the style's own block, so a style takes one pointer in each holder (a
// `std::shared_ptr` took two) and one allocation, as before.
class OptionalShapeStyle {
 public:
  OptionalShapeStyle() = default;
  OptionalShapeStyle(std::nullopt_t) {}
  OptionalShapeStyle(ShapeStyle style) : held_(new Held{{1}, std::move(style)}) {}
  OptionalShapeStyle(const std::optional<ShapeStyle>& style) {
    if (style) held_ = new Held{{1}, *style};
  }
  OptionalShapeStyle(const OptionalShapeStyle& other) : held_(other.held_) { share(); }
  OptionalShapeStyle(OptionalShapeStyle&& other) noexcept : held_(other.held_) {
    other.held_ = nullptr;
  }
  OptionalShapeStyle& operator=(const OptionalShapeStyle& other) {
    if (held_ != other.held_) {
      other.share();
      if (held_) drop();
      held_ = other.held_;
    }
    return *this;
  }
  OptionalShapeStyle& operator=(OptionalShapeStyle&& other) noexcept {
    if (this != &other) {
      if (held_) drop();
      held_ = other.held_;
      other.held_ = nullptr;
    }
    return *this;
  }
  // Inlined into its holders' destructors (a node's, out of line and long, would call it for each
  // of its five, mostly unset).
  [[gnu::always_inline]] ~OptionalShapeStyle() {
    if (held_) drop();
  }

  explicit operator bool() const { return held_ != nullptr; }
  bool has_value() const { return held_ != nullptr; }
  const ShapeStyle& operator*() const { return held_->style; }
  const ShapeStyle* operator->() const { return &held_->style; }
  const ShapeStyle& value() const {
    if (!held_) throw std::bad_optional_access();
    return held_->style;
  }
  ShapeStyle value_or(ShapeStyle fallback) const {
    return held_ ? held_->style : std::move(fallback);
  }
  void reset() {
    if (held_) drop();
    held_ = nullptr;
  }
  operator std::optional<ShapeStyle>() const {
    return held_ ? std::optional<ShapeStyle>(held_->style) : std::nullopt;
  }

  friend bool operator==(const OptionalShapeStyle& a, const OptionalShapeStyle& b) {
    if (a.held_ == b.held_) return true;
    return a.held_ && b.held_ && a.held_->style == b.held_->style;
  }
  friend bool operator==(const OptionalShapeStyle& a, const ShapeStyle& b) {
    return a.held_ && a.held_->style == b;
  }
  friend bool operator==(const OptionalShapeStyle& a, std::nullopt_t) { return !a.held_; }

 private:
  // Shared across threads as a `std::shared_ptr` would be: the count is atomic.
  struct Held {
    std::atomic<std::uint32_t> holders;
    const ShapeStyle style;
  };
  void share() const {
    if (held_) held_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  // Only with a style, and out of line: most are unset, and their holders (a node has five)
  // go with a test of the pointer.
  void drop();

  Held* held_ = nullptr;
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
  enum class Kind : std::uint8_t { rectangle, roundedRectangle, capsule, circle, ellipse };
  // The kind and the corners' flag side by side, before the radius: 16 bytes (24 in the order the
  // constructor takes them), in every view node.
  constexpr Shape(Kind kind = Kind::rectangle, double cornerRadius = 0,
                  bool continuousCorners = false)
      : kind(kind), continuousCorners(continuousCorners), cornerRadius(cornerRadius) {}
  Kind kind;
  bool continuousCorners;
  double cornerRadius;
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
