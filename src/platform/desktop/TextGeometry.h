#pragma once
// Fixed text metrics of the other simulated applications' text elements, for "AXBoundsForRange"
// and element frames: every UTF-16 unit is one advance wide and every line one line height high,
// so tests can compute the rectangles they expect. (Notes lays its editor out itself with the
// installed text measurer: notes/NoteLayout.h.)
//
// Line breaks are U+000A, U+000B, U+000C, U+000D, U+0085, U+2028 and U+2029; CR LF counts as one.
#include <string_view>

#include "platform/desktop/AXValue.h"
#include "platform/desktop/Geometry.h"

namespace ondrel::platform {

struct TextMetrics {
  double advance = 7;
  double lineHeight = 17;
};

bool isLineBreak(char16_t unit);

// The line and column (both from 0) of UTF-16 offset `offset`.
struct TextPosition {
  std::int64_t line = 0;
  std::int64_t column = 0;
};
TextPosition textPosition(std::u16string_view text, std::int64_t offset);

// The bounds of `range` in text laid out from the top-left of `frame` (AX coordinates): on one
// line the run of its units (a collapsed range is a caret of width 0), over several lines the
// full width of the frame for those lines.
Rect boundsForRange(std::u16string_view text, AXRange range, const Rect& frame,
                    TextMetrics metrics = {});

}  // namespace ondrel::platform
