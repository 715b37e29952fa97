/*
 * Works out where a floating panel attaches, on which screen, and under which keys and pixel sizes
 * its icons are kept. An anchor rectangle is checked first, then kept or reduced to the release
 * point; screenContainingAnchor picks a screen from the anchor's centre, and
 * slashCommandPanelOrigin clamps the list inside that screen. Nothing is stored between calls, and
 * only slashCommandPanelOrigin reads the window server.
 */
#include "panels/PanelGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/desktop/WindowServer.h"

namespace ondrel {

bool isUsableRect(const platform::Rect& rect) {
  if (rect.isNull() || rect.isInfinite()) return false;
  if (!std::isfinite(rect.size.width) || !std::isfinite(rect.size.height)) return false;
  // Zero sides pass, so a bare point can be an anchor.
  return rect.size.width >= 0 && rect.size.height >= 0;
}

bool isPoint(platform::Point point, const platform::Rect& rect) {
  platform::Rect grown{rect.minX() - 28, rect.minY() - 28, rect.width() + 56, rect.height() + 56};
  if (grown.contains(point)) return true;
  // std::clamp needs min <= max, which resolvedAnchorRect ensures by calling isUsableRect first.
  // With a rectangle from 100 to 200 on both axes, (240, 150) lies outside the grown box but 40
  // from the edge, so it counts as near.
  platform::Point nearest{std::clamp(point.x, rect.minX(), rect.maxX()),
                          std::clamp(point.y, rect.minY(), rect.maxY())};
  return platform::distance(point, nearest) <= 48;
}

std::optional<platform::Rect> resolvedAnchorRect(std::optional<platform::Rect> rect,
                                                 platform::Point point, bool forceRect,
                                                 bool preferPoint) {
  platform::Rect atPoint{point.x, point.y, 0, 0};
  if (rect && isUsableRect(*rect)) {
    if (forceRect) return rect;
    if (preferPoint || isPoint(point, *rect)) return atPoint;
    return rect;
  }
  // Without a usable rectangle, forceRect yields none even when preferPoint is set.
  if (!forceRect && preferPoint) return atPoint;
  return std::nullopt;
}

std::optional<platform::Screen> screenContainingAnchor(const std::vector<platform::Screen>& screens,
                                                       const platform::Rect& anchor) {
  platform::Point center = anchor.center();
  for (const auto& screen : screens) {
    if (screen.visibleFrame.contains(center)) return screen;
  }
  std::optional<platform::Screen> nearest;
  double best = 0;
  for (const auto& screen : screens) {
    const auto& f = screen.visibleFrame;
    platform::Point onFrame{std::clamp(center.x, f.minX(), f.maxX()),
                            std::clamp(center.y, f.minY(), f.maxY())};
    double d = platform::distance(center, onFrame);
    // The first screen is taken unconditionally, so the initial 0 in best is never compared; on a
    // tie the earlier screen stays.
    if (!nearest || d < best) {
      nearest = screen;
      best = d;
    }
  }
  return nearest;
}

platform::Point slashCommandPanelOrigin(const platform::Rect& caret, platform::Size size) {
  auto& server = platform::WindowServer::shared();
  auto screen = screenContainingAnchor(server.screens(), caret);
  if (!screen) screen = server.mainScreen();
  platform::Rect f = screen ? screen->visibleFrame : platform::Rect{};
  double w = size.width, h = size.height;
  double x = std::max(caret.minX(), f.minX() + 8);
  x = std::min(x, f.maxX() - w - 8);
  // The left margin wins when the panel is too wide: in a frame from 0 to 1000, a width of 990
  // gives x = 2 above, and 8 here.
  if (w > f.width() - 16) x = f.minX() + 8;
  double below = caret.minY() - f.minY();
  double above = f.maxY() - caret.maxY();
  double y;
  // Y grows upward. In a frame from 0 to 800 with the caret from 150 to 170 and h = 200, below is
  // 150 (210 needed) and above is 630, so y becomes 180.
  if (h + 10 <= below || above <= below) {
    y = std::max(caret.minY() - h - 10, f.minY() + 8);
  } else {
    y = std::min(caret.maxY() + 10, f.maxY() - h - 8);
  }
  return {x, y};
}

namespace {
// Truncation toward zero of a value known to fit; none for anything else.
std::optional<std::int64_t> truncated(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  double t = std::trunc(value);
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return std::nullopt;
  // Casting an out-of-range double is undefined behaviour, hence the checks first.
  return static_cast<std::int64_t>(t);
}
}  // namespace

std::optional<std::string> renderedIconCacheKey(std::string_view name, platform::Size size,
                                                double scale, bool isTemplate) {
  auto w = truncated(size.width), h = truncated(size.height), s = truncated(scale);
  if (!w || !h || !s) return std::nullopt;
  // Fractions are dropped, so 18.9 by 18 at scale 2.5 shares the key part "18x18@2" with 18 by 18
  // at scale 2.
  return std::string(name) + ":image:" + std::to_string(*w) + "x" + std::to_string(*h) + "@" +
         std::to_string(*s) + ":template=" + (isTemplate ? "true" : "false");
}

std::optional<std::string> templateIconCacheKey(std::string_view name, platform::Size size) {
  auto w = truncated(size.width), h = truncated(size.height);
  if (!w || !h) return std::nullopt;
  return std::string(name) + ":template:" + std::to_string(*w) + "x" + std::to_string(*h);
}

std::optional<platform::Size> renderedIconPixelSize(platform::Size size, double scale) {
  // Scaling comes before truncation: 18.5 at 1.5 gives 27, and 0.4 at 2 gives 0, raised to 1
  // below.
  auto w = truncated(size.width * scale), h = truncated(size.height * scale);
  if (!w || !h || !std::isfinite(scale)) return std::nullopt;
  return platform::Size{static_cast<double>(std::max<std::int64_t>(*w, 1)),
                        static_cast<double>(std::max<std::int64_t>(*h, 1))};
}

}  // namespace ondrel
