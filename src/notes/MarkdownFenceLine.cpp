/*
 * Recognizes fence lines and measures fence characters by scanning UTF-8 text. Trimming decodes
 * whole scalars from both ends, and both parsing an opening and testing a closing line rely on it.
 * The closing test takes a line already parsed, so a run shorter than three never gets that far by
 * way of the parser.
 */
#include "notes/MarkdownFenceLine.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "platform/Unicode.h"

namespace ondrel {

bool MarkdownFenceLine::isHorizontalWhitespace(char32_t c) {
  if (c == ' ' || c == '\t') return true;
  if (c < 0x80) return false;
  // No-break space U+00A0 and ideographic space U+3000 count here; line separator U+2028 has
  // another category and does not.
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string_view MarkdownFenceLine::trimmedHorizontalWhitespace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!isHorizontalWhitespace(unicode::nextScalar(text, next))) break;
    start = next;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Steps back over continuation bytes to the lead byte, so that U+3000, three bytes long, is
    // decoded whole.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    std::size_t probe = begin;
    if (!isHorizontalWhitespace(unicode::nextScalar(text, probe))) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::optional<MarkdownFenceLine> MarkdownFenceLine::parseOpening(std::string_view line) {
  const std::string_view trimmed = trimmedHorizontalWhitespace(line);
  if (trimmed.empty() || (trimmed.front() != '`' && trimmed.front() != '~')) return std::nullopt;
  const char fence = trimmed.front();
  std::size_t run = 0;
  while (run < trimmed.size() && trimmed[run] == fence) ++run;
  if (run < 3) return std::nullopt;
  // "~~~~ cpp" gives '~', 4 and " cpp": the space after the run stays in the suffix.
  return MarkdownFenceLine{fence, run, std::string(trimmed.substr(run))};
}

bool MarkdownFenceLine::isClosingLine(std::string_view openFence, const MarkdownFenceLine& line) {
  if (openFence.empty() || line.character != openFence.front()) return false;
  if (line.length < openFence.size()) return false;
  return trimmedHorizontalWhitespace(line.suffix).empty();
}

MarkdownFenceLine::Runs MarkdownFenceLine::longestFenceRuns(std::string_view text) {
  Runs runs;
  std::size_t backticks = 0;
  std::size_t tildes = 0;
  for (char c : text) {
    // Any other character, including the other fence character, ends the run.
    backticks = c == '`' ? backticks + 1 : 0;
    tildes = c == '~' ? tildes + 1 : 0;
    runs.backticks = std::max(runs.backticks, backticks);
    runs.tildes = std::max(runs.tildes, tildes);
  }
  return runs;
}

}  // namespace ondrel
