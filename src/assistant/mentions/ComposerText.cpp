/*
 * Shortens text by whole graphemes, so a cut does not split a character made of several code
 * points.
 */
#include "assistant/mentions/ComposerText.h"

#include "platform/Unicode.h"

namespace ondrel {

std::string truncateWithEllipsis(std::string_view text, std::size_t limit) {
  auto bounds = unicode::graphemeBoundaries(text);
  // n characters have n + 1 boundaries; `bounds[limit]` is the byte offset after the first `limit`
  // characters.
  std::size_t count = bounds.empty() ? 0 : bounds.size() - 1;
  if (count <= limit) return std::string(text);
  return unicode::trimmed(text.substr(0, bounds[limit])) + "...";
}

std::string firstLineSummary(std::string_view text, std::string_view fallback) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t at = i;
    char32_t c = i < text.size() ? unicode::nextScalar(text, i) : U'\n';
    // The end counts as a line break; this step ends the loop.
    if (at == text.size()) ++i;
    if (unicode::isLineBreak(c)) {
      auto line = unicode::trimmed(text.substr(start, at - start));
      if (!line.empty()) return truncateWithEllipsis(line, 12);
      start = i;
    }
  }
  return truncateWithEllipsis(fallback, 12);
}

}  // namespace ondrel
