#pragma once
// Placement helpers shared by the floating panels: whether a rectangle can anchor a panel, whether
// the pointer is near one, the anchor a panel uses (selection or release point), the screen an
// anchor belongs to, and where the slash-command list goes beside the caret. Rectangles are in
// screen coordinates (origin bottom-left). Main executor only where the window server is read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "platform/desktop/Screen.h"

namespace ondrel {

bool isUsableRect(const platform::Rect& rect);
// Within 28 points of the rectangle's edges, or at most 48 points from its nearest point.
bool isPoint(platform::Point point, const platform::Rect& near);
std::optional<platform::Rect> resolvedAnchorRect(std::optional<platform::Rect> rect,
                                                 platform::Point point, bool forceRect,
                                                 bool preferPoint);

// The screen an anchor belongs to: the first whose visible frame contains the anchor's centre,
// else the one whose visible frame is nearest to it, else (no screens) none. Screens stacked above
// each other are told apart by the vertical position as well as the horizontal one.
std::optional<platform::Screen> screenContainingAnchor(const std::vector<platform::Screen>& screens,
                                                       const platform::Rect& anchor);

// Origin of the slash-command list of size `size` beside the caret: below it with a 10-point gap
// unless there is more room above, kept 8 points inside the visible frame.
platform::Point slashCommandPanelOrigin(const platform::Rect& caret, platform::Size size);

// Cache keys of the bundle icons. Sizes and scales that are not finite, or whose truncation does
// not fit a 64-bit integer, have no key (the icon is not made).
std::optional<std::string> renderedIconCacheKey(std::string_view name, platform::Size size,
                                                double scale, bool isTemplate);
std::optional<std::string> templateIconCacheKey(std::string_view name, platform::Size size);
// Pixel size of a rendered icon: each side truncated after scaling, at least 1.
std::optional<platform::Size> renderedIconPixelSize(platform::Size size, double scale);

}  // namespace ondrel
