#pragma once
// Tracking areas: the regions of a view that want to hear about the pointer, with macOS numbering
// for the options (0x223 = entered/exited, moved, active in the key window, the visible rect).
//
// An area is active always, in the key window, in the active application or while its view is
// first responder; an inactive area hears nothing. `inVisibleRect` makes the area follow the
// view's bounds, whatever `rect` says.
#include <cstdint>

#include "platform/desktop/Geometry.h"

namespace ondrel::platform {

using TrackingAreaOptions = std::uint32_t;
namespace TrackingOption {
constexpr TrackingAreaOptions kMouseEnteredAndExited = 0x01, kMouseMoved = 0x02,
                              kCursorUpdate = 0x04, kActiveWhenFirstResponder = 0x10,
                              kActiveInKeyWindow = 0x20, kActiveInActiveApp = 0x40,
                              kActiveAlways = 0x80, kAssumeInside = 0x100, kInVisibleRect = 0x200,
                              kEnabledDuringMouseDrag = 0x400;
}

struct TrackingArea {
  Rect rect;  // in the view's own coordinates (origin at its top-left)
  TrackingAreaOptions options = 0;
  bool operator==(const TrackingArea&) const = default;
};

}  // namespace ondrel::platform
