#pragma once
// Plain geometry records shared by the simulated desktop and the view layer.
//
// Screen and window frames use the desktop's convention: origin at the bottom-left of the primary
// screen, y growing upwards. The view layer lays out in flipped coordinates (origin top-left of its
// host, y growing downwards); `HostingView` converts between the two.
#include <algorithm>
#include <cmath>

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
  bool isEmpty() const { return size.width <= 0 || size.height <= 0; }

  // Half-open: a point on the minimum edges is inside, on the maximum edges outside.
  bool contains(Point p) const {
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
  }
  bool intersects(const Rect& other) const {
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

}  // namespace ondrel::platform
