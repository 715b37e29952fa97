#pragma once
// Plain geometry records shared by the simulated desktop and the view layer.
//
// Screen and window frames use the desktop's convention: origin at the bottom-left of the primary
// screen, y growing upwards. The view layer lays out in flipped coordinates (origin top-left of its
// host, y growing downwards); `HostingView` converts between the two.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace ondrel::platform {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct EdgeInsets {
  double top = 0;
  double leading = 0;
  double bottom = 0;
  double trailing = 0;
  bool operator==(const EdgeInsets&) const = default;
};

struct Rect {
  Point origin;
  Size size;

  Rect() = default;
  Rect(Point o, Size s) : origin(o), size(s) {}
  Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}

  double minX() const { return origin.x; }
  double minY() const { return origin.y; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
  double midX() const { return origin.x + size.width / 2; }
  double midY() const { return origin.y + size.height / 2; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  Point center() const { return {midX(), midY()}; }
  bool isEmpty() const { return isNull() || size.width <= 0 || size.height <= 0; }

  // The null rectangle: what the intersection of two rectangles that do not meet is. Its origin is
  // at infinity, as the platform's is, so it is empty and intersects nothing.
  static Rect null() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return {inf, inf, 0, 0};
  }
  bool isNull() const { return std::isinf(origin.x) && origin.x > 0; }
  // A rectangle that is not null and has a non-finite coordinate or size.
  bool isInfinite() const {
    return !isNull() && !(std::isfinite(origin.x) && std::isfinite(origin.y) &&
                          std::isfinite(size.width) && std::isfinite(size.height));
  }
  // The common part; null when the rectangles do not overlap (touching edges give a rectangle of
  // zero width or height) or either is null.
  Rect intersection(const Rect& other) const {
    if (isNull() || other.isNull()) return null();
    double x0 = std::max(minX(), other.minX()), x1 = std::min(maxX(), other.maxX());
    double y0 = std::max(minY(), other.minY()), y1 = std::min(maxY(), other.maxY());
    if (x1 < x0 || y1 < y0) return null();
    return {x0, y0, x1 - x0, y1 - y0};
  }
  // The smallest rectangle holding both; a null rectangle adds nothing.
  Rect unionWith(const Rect& other) const {
    if (isNull()) return other;
    if (other.isNull()) return *this;
    double x0 = std::min(minX(), other.minX()), x1 = std::max(maxX(), other.maxX());
    double y0 = std::min(minY(), other.minY()), y1 = std::max(maxY(), other.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
  }

  // Half-open: a point on the minimum edges is inside, on the maximum edges outside.
  bool contains(Point p) const {
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
  }
  bool intersects(const Rect& other) const {
    if (isNull() || other.isNull()) return false;
    return minX() < other.maxX() && other.minX() < maxX() && minY() < other.maxY() &&
           other.minY() < maxY();
  }
  // Positive insets shrink the rectangle, negative ones grow it.
  Rect insetBy(double dx, double dy) const {
    return {origin.x + dx, origin.y + dy, std::max(0.0, size.width - 2 * dx),
            std::max(0.0, size.height - 2 * dy)};
  }
  Rect offsetBy(double dx, double dy) const {
    return {origin.x + dx, origin.y + dy, size.width, size.height};
  }
  bool operator==(const Rect&) const = default;
};

inline double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Whether `p` lies inside `rect` shaped with rounded corners of `radius` (non-zero fill rule).
// Continuous corners are approximated by a superellipse; the tip of a corner is outside either way.
bool roundedRectContains(const Rect& rect, double radius, Point p, bool continuousCorners = true);

// The platform's text form of a rectangle, "{{x, y}, {w, h}}", and its lenient reading: the first
// four numbers in order, missing ones 0 (so text that is no rectangle reads as the zero rectangle).
std::string stringFromRect(const Rect& rect);
Rect rectFromString(std::string_view text);

}  // namespace ondrel::platform
