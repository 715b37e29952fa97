/*
 * Turns UTF-16 offsets into line and column by scanning the text from its start, then scales those
 * by the fixed metrics into rectangles. Lines are counted downwards from the frame's minimum y.
 */
#include "platform/desktop/TextGeometry.h"

#include <algorithm>

namespace ondrel::platform {

bool isLineBreak(char16_t unit) {
  return (unit >= 0x0A && unit <= 0x0D) || unit == 0x85 || unit == 0x2028 || unit == 0x2029;
}

TextPosition textPosition(std::u16string_view text, std::int64_t offset) {
  TextPosition position;
  const auto end = std::min<std::int64_t>(offset, static_cast<std::int64_t>(text.size()));
  for (std::int64_t i = 0; i < end; ++i) {
    if (!isLineBreak(text[i])) {
      ++position.column;
      continue;
    }
    // CR LF is one break: the LF starts no further line.
    if (text[i] == u'\r' && i + 1 < static_cast<std::int64_t>(text.size()) &&
        text[i + 1] == u'\n') {
      // For an offset between CR and LF the loop ends here, already on the next line at column 0.
      if (i + 1 < end) ++i;
    }
    ++position.line;
    position.column = 0;
  }
  return position;
}

Rect boundsForRange(std::u16string_view text, AXRange range, const Rect& frame,
                    TextMetrics metrics) {
  TextPosition start = textPosition(text, range.location);
  TextPosition end = textPosition(text, range.location + std::max<std::int64_t>(range.length, 0));
  double top = frame.minY() + static_cast<double>(start.line) * metrics.lineHeight;
  if (start.line == end.line) {
    return {frame.minX() + static_cast<double>(start.column) * metrics.advance, top,
            static_cast<double>(end.column - start.column) * metrics.advance, metrics.lineHeight};
  }
  return {frame.minX(), top, frame.width(),
          static_cast<double>(end.line - start.line + 1) * metrics.lineHeight};
}

}  // namespace ondrel::platform
