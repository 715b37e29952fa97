#include "platform/desktop/Geometry.h"

namespace ondrel::platform {

bool roundedRectContains(const Rect& rect, double radius, Point p, bool continuousCorners) {
  if (!rect.contains(p)) return false;
  double r = std::min({radius, rect.width() / 2, rect.height() / 2});
  if (r <= 0) return true;
  // Distance into the corner square, measured from the corner's centre of curvature.
  double cx = std::clamp(p.x, rect.minX() + r, rect.maxX() - r);
  double cy = std::clamp(p.y, rect.minY() + r, rect.maxY() - r);
  double dx = std::abs(p.x - cx) / r;
  double dy = std::abs(p.y - cy) / r;
  if (dx == 0 || dy == 0) return true;
  if (!continuousCorners) return dx * dx + dy * dy <= 1.0;
  // A continuous corner starts curving further from the corner than a circular one and meets the
  // edges tangentially; a superellipse over 1.28 radii models it.
  double rc = r * 1.28;
  cx = std::clamp(p.x, rect.minX() + rc, rect.maxX() - rc);
  cy = std::clamp(p.y, rect.minY() + rc, rect.maxY() - rc);
  dx = std::abs(p.x - cx) / rc;
  dy = std::abs(p.y - cy) / rc;
  return std::pow(dx, 5) + std::pow(dy, 5) <= 1.0;
}

}  // namespace ondrel::platform
