#include "assistant/AIAssistantPanelFrame.h"

#include <algorithm>

#include "platform/desktop/WindowServer.h"

namespace ondrel::assistant_frame {

namespace {
struct Margins {
  double top, bottom, side;
};

Margins marginsOfVersion(int version) {
  switch (version) {
    case 1:
      return {0, 40, 40};
    case 3:
      return {16, 30, 20};
    case 5:
      return {32, 32, 32};
    case 6:
      return {28, 28, 28};
    default:
      return {40, 40, 40};
  }
}

// Limits to [low, high]; where the range is empty the low end is used.
double limited(double value, double low, double high) {
  if (low > high) return low;
  return std::clamp(value, low, high);
}

// Closed on every side, as a point on an edge of a visible frame still belongs to its screen.
bool containsPoint(const platform::Rect& rect, platform::Point point) {
  return point.x >= rect.minX() && point.x <= rect.maxX() && point.y >= rect.minY() &&
         point.y <= rect.maxY();
}

platform::Rect mainVisibleFrame(const ScreenLayout& layout) {
  return layout.mainScreen ? layout.mainScreen->visibleFrame : platform::Rect{};
}
}  // namespace

ScreenLayout ScreenLayout::current() {
  auto& server = platform::WindowServer::shared();
  return {server.screens(), server.mainScreen(), server.mouseLocation()};
}

platform::Rect migratedPanelFrame(platform::Rect frame, int fromVersion) {
  const auto m = marginsOfVersion(fromVersion);
  return {frame.minX() + m.side - 32, frame.minY() + m.bottom - 32, frame.width() - 2 * m.side + 64,
          frame.height() - m.top - m.bottom + 64};
}

platform::Rect visibleFrame(const platform::Rect& rect, const ScreenLayout& layout) {
  const auto center = rect.center();
  for (const auto& screen : layout.screens) {
    if (containsPoint(screen.visibleFrame, center)) return screen.visibleFrame;
  }
  for (const auto& screen : layout.screens) {
    if (screen.visibleFrame.intersects(rect)) return screen.visibleFrame;
  }
  return mainVisibleFrame(layout);
}

platform::Rect clampedPanelFrame(const platform::Rect& frame, const ScreenLayout& layout) {
  const auto v = visibleFrame(frame, layout);
  const double maxWidth =
      std::max(kMinimumPanelSize.width, std::min(v.width() - 24, kMaximumPanelWidth));
  const double width = std::min(maxWidth, std::max(frame.width(), kMinimumPanelSize.width));
  const double maxHeight = std::max(v.height() - 24, kMinimumPanelSize.height);
  const double height = std::min(maxHeight, std::max(frame.height(), kMinimumPanelSize.height));
  const double x = limited(frame.minX(), v.minX() + 12, v.maxX() - width - 12);
  const double y = limited(frame.minY(), v.minY() + 12, v.maxY() - height - 12);
  return {x, y, width, height};
}

platform::Point defaultPanelOrigin(const platform::Rect& anchorRect, platform::Size size,
                                   const ScreenLayout& layout, bool anchorStaysBeside) {
  const bool zeroAnchor = anchorRect == platform::Rect{};
  const platform::Rect anchor = zeroAnchor ? platform::Rect{layout.mouseLocation, {}} : anchorRect;
  const platform::Point reference = zeroAnchor ? layout.mouseLocation : anchorRect.center();
  std::optional<platform::Rect> screen;
  for (const auto& s : layout.screens) {
    if (containsPoint(s.visibleFrame, reference)) {
      screen = s.visibleFrame;
      break;
    }
  }
  if (!screen) {
    for (const auto& s : layout.screens) {
      if (s.visibleFrame.minX() <= reference.x && reference.x <= s.visibleFrame.maxX()) {
        screen = s.visibleFrame;
        break;
      }
    }
  }
  const platform::Rect v = screen ? *screen : mainVisibleFrame(layout);
  double x = anchor.midX() - size.width / 2;
  double y;
  if (zeroAnchor) {
    y = layout.mouseLocation.y - size.height / 2;
  } else {
    const double above = v.maxY() - anchor.maxY();
    const double below = anchor.minY() - v.minY();
    y = (size.height + 14 <= above || below <= above) ? anchor.maxY() + 14
                                                      : anchor.minY() - size.height - 14;
  }
  x = limited(x, v.minX() + 12, v.maxX() - size.width - 12);
  y = limited(y, v.minY() + 12, v.maxY() - size.height - 12);
  // A screen too short for the panel above or below the anchor has the clamp push the panel onto
  // it. An anchor that stays beside the panel (the launcher, kept for its other buttons) is not
  // to be covered: the panel then goes beside it to the left or right, the side with more room
  // where it fits, at the same height. Where it fits on neither side it stays where the clamp put
  // it.
  if (anchorStaysBeside && !zeroAnchor && platform::Rect{{x, y}, size}.intersects(anchor)) {
    const double left = anchor.minX() - size.width - 14;
    const double right = anchor.maxX() + 14;
    const bool fitsLeft = left >= v.minX() + 12;
    const bool fitsRight = right + size.width <= v.maxX() - 12;
    const bool moreRoomRight = v.maxX() - anchor.maxX() >= anchor.minX() - v.minX();
    if (fitsRight && (moreRoomRight || !fitsLeft)) {
      x = right;
    } else if (fitsLeft) {
      x = left;
    }
  }
  return {x, y};
}

std::optional<platform::Rect> savedPanelFrame(platform::UserDefaults& defaults,
                                              const ScreenLayout& layout) {
  const auto text = defaults.stringValue(kSavedPanelFrameKey);
  if (!text) return std::nullopt;
  const auto parsed = platform::rectFromString(*text);
  if (parsed.width() <= 0 || parsed.height() <= 0) return std::nullopt;
  const int version = static_cast<int>(defaults.intValue(kSavedPanelFrameVersionKey).value_or(0));
  if (version < kCurrentFrameVersion) {
    const auto frame = clampedPanelFrame(migratedPanelFrame(parsed, version), layout);
    savePanelFrame(defaults, frame);
    return frame;
  }
  return clampedPanelFrame(parsed, layout);
}

void savePanelFrame(platform::UserDefaults& defaults, const platform::Rect& frame) {
  defaults.set(kSavedPanelFrameKey, platform::stringFromRect(frame));
  defaults.set(kSavedPanelFrameVersionKey, static_cast<std::int64_t>(kCurrentFrameVersion));
}

}  // namespace ondrel::assistant_frame
