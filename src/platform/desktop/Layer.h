#pragma once
// The layer records a window's content can carry: a shape-layer mask with a rounded-rectangle
// path and the path animations running on it. The simulated window server keeps them for the
// owner and for tests; it draws no layers, so a mask changes nothing on screen. Main executor
// only.
#include <array>
#include <map>
#include <memory>
#include <string>

#include "platform/desktop/Geometry.h"

namespace ondrel::platform {

struct RoundedRectPath {
  Rect rect;
  double cornerRadius = 0;
  bool operator==(const RoundedRectPath&) const = default;
};

// A cubic timing curve from (0, 0) to (1, 1) through two control points.
struct CubicTimingCurve {
  std::array<double, 4> controlPoints{0, 0, 1, 1};  // x1, y1, x2, y2
  bool operator==(const CubicTimingCurve&) const = default;
};

struct PathAnimation {
  std::string keyPath = "path";
  RoundedRectPath from;
  RoundedRectPath to;
  double duration = 0;  // seconds
  CubicTimingCurve timing;
  bool operator==(const PathAnimation&) const = default;
};

class ShapeLayer {
 public:
  Rect frame;
  std::string fillColor;
  RoundedRectPath path;

  void addAnimation(PathAnimation animation, const std::string& key) {
    animations_[key] = std::move(animation);
  }
  void removeAllAnimations() { animations_.clear(); }
  const std::map<std::string, PathAnimation>& animations() const { return animations_; }

 private:
  std::map<std::string, PathAnimation> animations_;
};

// The backing layer of a view: geometry flipped or not, and an optional mask.
class Layer {
 public:
  bool isGeometryFlipped = true;
  std::shared_ptr<ShapeLayer> mask;
};

// The system's "Reduce motion" accessibility display setting.
class AccessibilityDisplay {
 public:
  static bool shouldReduceMotion();
  static void setShouldReduceMotion(bool reduce);
};

}  // namespace ondrel::platform
