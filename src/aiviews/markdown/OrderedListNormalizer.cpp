#include "aiviews/markdown/OrderedListNormalizer.h"

#include <unicode/uchar.h>

#include <optional>
#include <vector>

#include "aiviews/markdown/internal/MarkdownLines.h"
#include "notes/MarkdownFenceLine.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"

namespace ondrel {
namespace {

bool isNumberCharacter(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// The content column of an ordered item line (CommonMark: the marker, then one to four spaces;
// five or more spaces mean the content starts after one), or nothing for another line.
std::optional<std::size_t> orderedItemContentColumn(std::string_view line) {
  // Of ASCII, only the digits are number characters: most lines are told at their first byte.
  if (line.empty() ||
      (static_cast<unsigned char>(line[0]) < 0x80 && (line[0] < '0' || line[0] > '9')))
    return std::nullopt;
  std::size_t i = 0;
  std::size_t column = 0;
  std::size_t digits = 0;
  while (i < line.size()) {
    std::size_t at = i;
    char32_t c = unicode::nextScalar(line, i);
    if (!isNumberCharacter(c)) {
      i = at;
      break;
    }
    ++digits;
    ++column;
  }
  if (digits == 0 || i >= line.size()) return std::nullopt;
  if (line[i] != '.' && line[i] != ')') return std::nullopt;
  ++i;
  ++column;
  if (i >= line.size()) return std::nullopt;
  std::size_t afterMarker = column;
  std::size_t probe = i;
  char32_t next = unicode::nextScalar(line, probe);
  if (!platform::isWhitespaceOrNewline(next)) return std::nullopt;
  // Measure the white space after the marker (tabs stop at multiples of four).
  std::size_t spaceColumn = column;
  std::size_t j = i;
  while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) {
    spaceColumn = line[j] == '\t' ? (spaceColumn / 4 + 1) * 4 : spaceColumn + 1;
    ++j;
  }
  if (j == i || spaceColumn - afterMarker > 4 || j == line.size()) return afterMarker + 1;
  return spaceColumn;
}

bool isBulletLine(std::string_view line) {
  return line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ';
}

// A task item ("- [ ] ", "- [x] "): a checklist of its own, never a step's detail. Left where it
// is, it is the same top-level list in the finished answer as in the streamed one.
bool isTaskLine(std::string_view line) {
  if (!isBulletLine(line)) return false;
  std::string_view box = line.substr(2, 3);
  return (box == "[ ]" || box == "[x]" || box == "[X]") &&
         (line.size() == 5 || line[5] == ' ' || line[5] == '\t');
}

bool isHorizontalBlank(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (!MarkdownFenceLine::isHorizontalWhitespace(unicode::nextScalar(line, i))) return false;
  }
  return true;
}

}  // namespace

bool isOrderedListMarkerLine(std::string_view line) {
  return orderedItemContentColumn(line).has_value();
}

std::string nestBulletsUnderOrderedItems(std::string_view markdown) {
  std::vector<std::string_view> lines;
  forEachMarkdownLine(markdown, [&](std::string_view line) { lines.push_back(line); });
  bool anyOrdered = false;
  bool anyBullet = false;
  for (auto line : lines) {
    anyOrdered = anyOrdered || isOrderedListMarkerLine(line);
    anyBullet = anyBullet || isBulletLine(line);
  }
  if (!anyOrdered || !anyBullet) return std::string(markdown);

  std::string out;
  out.reserve(markdown.size() + 64);
  std::string openFence;
  std::optional<std::size_t> nestColumn;  // set while bullet lines are to be nested
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = lines[n];
    if (n > 0) out.push_back('\n');
    if (auto fence = MarkdownFenceLine::parseOpening(line)) {
      if (openFence.empty()) {
        openFence.assign(fence->length, fence->character);
      } else if (MarkdownFenceLine::isClosingLine(openFence, *fence)) {
        openFence.clear();
      }
    } else if (openFence.empty()) {
      if (auto column = orderedItemContentColumn(line)) {
        nestColumn = column;
      } else if (isBulletLine(line) && !isTaskLine(line) && nestColumn) {
        out.append(*nestColumn, ' ');
      } else if (isHorizontalBlank(line) || line.front() == ' ' || line.front() == '\t') {
        // Blank and indented lines keep the list open.
      } else {
        nestColumn.reset();
      }
    }
    out.append(line);
  }
  return out;
}

}  // namespace ondrel
