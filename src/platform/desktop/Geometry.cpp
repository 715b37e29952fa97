/*
 * Tests points against rounded rectangles and converts rectangles to text and back. Writer and
 * reader share one order, x, y, width, height, and the reader goes by position, whatever
 * punctuation lies between.
 */
#include "platform/desktop/Geometry.h"

#include <charconv>
#include <cstdlib>

namespace ondrel::platform {

bool roundedRectContains(const Rect& rect, double radius, Point p, bool continuousCorners) {
  if (!rect.contains(p)) return false;
  // Capped at half the shorter side so the next two clamps get ordered bounds: 10 by 4 with radius
  // 8 gives 2.
  double r = std::min({radius, rect.width() / 2, rect.height() / 2});
  if (r <= 0) return true;
  // Distance into the corner square, measured from the corner's centre of curvature.
  double cx = std::clamp(p.x, rect.minX() + r, rect.maxX() - r);
  double cy = std::clamp(p.y, rect.minY() + r, rect.maxY() - r);
  double dx = std::abs(p.x - cx) / r;
  double dy = std::abs(p.y - cy) / r;
  // Clamping left a coordinate unchanged, so the point is in no corner square.
  if (dx == 0 || dy == 0) return true;
  if (!continuousCorners) return dx * dx + dy * dy <= 1.0;
  // A continuous corner starts curving further from the corner than a circular one and meets the
  // edges tangentially; a superellipse over 1.28 radii models it.
  double rc = r * 1.28;
  cx = std::clamp(p.x, rect.minX() + rc, rect.maxX() - rc);
  cy = std::clamp(p.y, rect.minY() + rc, rect.maxY() - rc);
  dx = std::abs(p.x - cx) / rc;
  dy = std::abs(p.y - cy) / rc;
  // Offsets of 0.8 and 0.8 sum to about 0.66, inside; squares would give 1.28, outside.
  return std::pow(dx, 5) + std::pow(dy, 5) <= 1.0;
}

namespace {
std::string shortest(double value) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}
}  // namespace

std::string stringFromRect(const Rect& rect) {
  return "{{" + shortest(rect.minX()) + ", " + shortest(rect.minY()) + "}, {" +
         shortest(rect.width()) + ", " + shortest(rect.height()) + "}}";
}

Rect rectFromString(std::string_view text) {
  double values[4] = {0, 0, 0, 0};
  // strtod needs a terminating NUL, which a view may lack.
  std::string buffer(text);
  const char* cursor = buffer.c_str();
  for (double& value : values) {
    while (*cursor && !(*cursor == '-' || *cursor == '+' || *cursor == '.' ||
                        (*cursor >= '0' && *cursor <= '9'))) {
      ++cursor;
    }
    if (!*cursor) break;
    char* end = nullptr;
    value = std::strtod(cursor, &end);
    // A lone sign or dot uses up its slot as 0: "-, 5" gives 0, then 5.
    if (end == cursor) {
      ++cursor;
      value = 0;
      continue;
    }
    // An overflowing number such as 1e999 reads as infinity and becomes 0.
    if (!std::isfinite(value)) value = 0;
    cursor = end;
  }
  return {values[0], values[1], values[2], values[3]};
}

}  // namespace ondrel::platform
