#include "ui/markdown/internal/MarkdownScan.h"

#include <algorithm>
#include <cstddef>

#include "ui/markdown/internal/MarkdownLines.h"
#include "ui/markdown/internal/MarkdownPrepare.h"

namespace ondrel::ui::markdown {
namespace {

using Lines = std::vector<std::string_view>;

std::size_t leadingSpaces(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] == ' ') ++n;
  return n;
}

// A tab before a line's content makes its columns a question of tab stops: not followed here.
bool tabIndented(std::string_view s) {
  std::size_t n = leadingSpaces(s);
  return n < s.size() && s[n] == '\t';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool isPunctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

std::string_view trimmed(std::string_view s) {
  std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") + 1 - first);
}

std::size_t textLength(std::string_view s);

// Where the inline link or image whose text opens at `open` (a '[') ends, past its ')'; 0 when
// the brackets make none (no definitions stand in a text read here, so only inline links count).
std::size_t linkEnd(std::string_view s, std::size_t open, std::size_t* close) {
  int depth = 0;
  std::size_t i = open;
  for (; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '[') {
      ++depth;
    } else if (s[i] == ']' && --depth == 0) {
      break;
    }
  }
  if (i + 1 >= s.size() || s[i + 1] != '(') return 0;
  *close = i;
  int parens = 0;
  for (std::size_t j = i + 2; j < s.size(); ++j) {
    if (s[j] == '\\') {
      ++j;
    } else if (s[j] == '(') {
      ++parens;
    } else if (s[j] == ')' && parens-- == 0) {
      return j + 1;
    }
  }
  return 0;
}

// The length of an autolink's address opening at `open` (a '<'), 0 for none.
std::size_t autolinkLength(std::string_view s, std::size_t open) {
  std::size_t end = s.find('>', open);
  if (end == std::string_view::npos) return 0;
  std::string_view inner = s.substr(open + 1, end - open - 1);
  if (inner.empty() || inner.find_first_of(" \t\n<") != std::string_view::npos) return 0;
  std::size_t colon = inner.find(':');
  bool scheme =
      colon >= 2 && colon <= 32 && colon != std::string_view::npos &&
      std::all_of(inner.begin(), inner.begin() + static_cast<std::ptrdiff_t>(colon),
                  [](char c) { return isWordChar(c) || c == '+' || c == '.' || c == '-'; });
  return scheme || inner.find('@') != std::string_view::npos ? inner.size() : 0;
}

// The characters `s` (one line of inline text) shows: what the outline counts of its inlines.
std::size_t textLength(std::string_view s) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    std::size_t run = 1;
    while ((c == '`' || c == '*' || c == '_' || c == '~') && i + run < s.size() && s[i + run] == c)
      ++run;
    if (c == '\\' && i + 1 < s.size() && isPunctuation(s[i + 1])) {
      n += 1;
      i += 2;
    } else if (c == '`') {
      // A code span is its content, one space trimmed on each side when both have one.
      std::size_t close = i + run;
      for (;;) {
        close = s.find('`', close);
        if (close == std::string_view::npos) break;
        std::size_t closing = 1;
        while (close + closing < s.size() && s[close + closing] == '`') ++closing;
        if (closing == run) break;
        close += closing;
      }
      if (close == std::string_view::npos) {
        n += run;
        i += run;
        continue;
      }
      std::string_view content = s.substr(i + run, close - i - run);
      std::size_t length = content.size();
      if (length >= 2 && content.front() == ' ' && content.back() == ' ' &&
          content.find_first_not_of(' ') != std::string_view::npos)
        length -= 2;
      n += length;
      i = close + run;
    } else if (c == '*' || c == '_' || c == '~') {
      // Delimiters next to a word are taken for emphasis (or strike-through) and show nothing.
      const bool before = i > 0 && !isSpace(s[i - 1]);
      const bool after = i + run < s.size() && !isSpace(s[i + run]);
      bool markup = before || after;
      if (c == '_' && before && after && isWordChar(s[i - 1]) && isWordChar(s[i + run]))
        markup = false;
      if (c == '~' && run > 2) markup = false;
      if (!markup) n += run;
      i += run;
    } else if (c == '[' || (c == '!' && i + 1 < s.size() && s[i + 1] == '[')) {
      const std::size_t open = c == '!' ? i + 1 : i;
      std::size_t close = 0;
      if (std::size_t end = linkEnd(s, open, &close); end > 0) {
        n += textLength(s.substr(open + 1, close - open - 1));
        i = end;
      } else {
        n += 1;
        i += 1;
      }
    } else if (c == '<') {
      std::size_t address = autolinkLength(s, i);
      n += address > 0 ? address : 1;
      i += address > 0 ? address + 2 : 1;
    } else if (c == '&') {
      // An entity is the character it names (most of them one byte).
      std::size_t end = s.find(';', i);
      bool entity = end != std::string_view::npos && end > i + 1 && end - i <= 32 &&
                    std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                s.begin() + static_cast<std::ptrdiff_t>(end),
                                [](char d) { return isWordChar(d) || d == '#'; });
      n += 1;
      i = entity ? end + 1 : i + 1;
    } else {
      n += 1;
      i += 1;
    }
  }
  return n;
}

// A paragraph's (or heading's, or cell's) lines: each line's text and one for each break between
// them; a hard break's trailing backslash shows nothing.
std::size_t paragraphLength(const Lines& lines, std::size_t first, std::size_t end) {
  std::size_t n = end - first - 1;
  for (std::size_t i = first; i < end; ++i) {
    std::string_view line = trimmed(lines[i]);
    if (i + 1 < end && line.ends_with('\\')) line.remove_suffix(1);
    n += textLength(line);
  }
  return n;
}

std::size_t headingLength(std::string_view rest) {
  std::size_t hashes = rest.find_first_not_of('#');
  std::string_view content = trimmed(rest.substr(std::min(hashes, rest.size())));
  // A closing run of '#' alone or after a space is no part of the heading.
  std::size_t last = content.find_last_not_of('#');
  if (last == std::string_view::npos) {
    content = {};
  } else if (last + 1 < content.size() && (content[last] == ' ' || content[last] == '\t')) {
    content = trimmed(content.substr(0, last));
  }
  return textLength(content);
}

// A list item's marker: its kind ('-', '+', '*', or an ordered list's '.' or ')') and the column
// its content starts at.
struct Marker {
  char kind = 0;
  std::size_t column = 0;
};

// Nothing when the line opens no item this scan follows (no marker, a thematic break, an empty
// item, a tab after the marker, code inside the item's first line).
std::optional<Marker> markerOf(std::string_view line, bool* uncertain) {
  std::size_t indent = leadingSpaces(line);
  std::string_view rest = line.substr(indent);
  if (indent > 3 || !isListMarkerLine(rest) || isThematicBreak(rest)) return std::nullopt;
  Marker marker;
  std::size_t width = rest.find_first_not_of("0123456789");
  marker.kind = width == 0 ? rest[0] : rest[width];
  width = width == 0 ? 1 : width + 1;
  std::size_t spaces = leadingSpaces(rest.substr(width));
  if (width + spaces >= rest.size() || rest[width + spaces] == '\t' || spaces == 0 || spaces >= 5 ||
      isBlank(rest.substr(width))) {
    *uncertain = true;
    return std::nullopt;
  }
  marker.column = indent + width + spaces;
  return marker;
}

// A line that ends an item's lines when it comes less indented than the item's content, after a
// line of it that is not blank: it opens a block of its own there.
bool opensBlock(std::string_view rest) {
  char c = 0;
  return rest.starts_with('>') || isATXHeading(rest) || isThematicBreak(rest) ||
         isListMarkerLine(rest) || fenceRun(rest, 0, &c) > 0;
}

bool hasFence(const Lines& lines) {
  return std::any_of(lines.begin(), lines.end(), [](std::string_view line) {
    std::string_view content = line.substr(leadingSpaces(line));
    return content.starts_with("```") || content.starts_with("~~~");
  });
}

// Whether a fence is still open at the end of an item's lines (so that blank lines after them are
// its code, not the item's end): read from the fences at the item's own level; one further in (of
// a nested item) makes the answer unsure.
bool endsInOpenFence(const Lines& lines, bool* unsure) {
  char fence = 0;
  std::size_t open = 0;
  for (std::string_view line : lines) {
    if (open > 0) {
      if (closesFence(line, 0, fence, open)) open = 0;
      continue;
    }
    const std::size_t indent = leadingSpaces(line);
    const std::string_view content = line.substr(indent);
    if (indent > 3 && (content.starts_with("```") || content.starts_with("~~~"))) *unsure = true;
    if (std::size_t run = indent > 3 ? 0 : fenceRun(line, 0, &fence); run > 0) open = run;
  }
  return open > 0;
}

class Scanner {
 public:
  explicit Scanner(bool tasks) : tasks_(tasks) {}

  // The blocks of `lines` (a container's content) appended to `out`; false where the scan cannot
  // be sure of them. `blankBetween`: whether a blank line stands between two of them.
  bool blocks(const Lines& lines, std::vector<BlockOutline>& out, bool* blankBetween, int depth) {
    if (depth > kMaxScanDepth) return false;
    std::size_t i = 0;
    bool blank = false;
    const std::size_t before = out.size();
    while (i < lines.size()) {
      const std::string_view line = lines[i];
      if (isBlank(line)) {
        blank = true;
        ++i;
        continue;
      }
      if (blank && out.size() > before) *blankBetween = true;
      blank = false;
      const std::size_t indent = leadingSpaces(line);
      if (tabIndented(line) || indent > 3) return false;  // indented code
      const std::string_view rest = line.substr(indent);
      if (rest.starts_with('<')) return false;
      char fence = 0;
      if (isATXHeading(rest)) {
        const std::size_t level = std::min(rest.find_first_not_of('#'), rest.size());
        out.push_back({BlockKind::heading, static_cast<int>(level), true, headingLength(rest)});
        ++i;
      } else if (std::size_t run = fenceRun(rest, 0, &fence); run > 0) {
        std::size_t end = i + 1;
        while (end < lines.size() && !closesFence(lines[end], 0, fence, run)) ++end;
        out.push_back({BlockKind::codeBlock, 0, true, std::max<std::size_t>(end - i - 1, 1)});
        i = std::min(end + 1, lines.size());
      } else if (isThematicBreak(rest)) {
        out.push_back({BlockKind::thematicBreak});
        ++i;
      } else if (rest.starts_with('>')) {
        if (!quote(lines, i, out, depth)) return false;
      } else if (isListMarkerLine(rest)) {
        bool endsBlank = false;
        if (!list(lines, i, out, depth, &endsBlank)) return false;
        blank = endsBlank;
      } else if (!paragraphOrTable(lines, i, out)) {
        return false;
      }
    }
    return true;
  }

 private:
  bool paragraphOrTable(const Lines& lines, std::size_t& i, std::vector<BlockOutline>& out) {
    const std::string_view rest = lines[i].substr(leadingSpaces(lines[i]));
    std::size_t end = i + 1;
    if (end < lines.size() && !tabIndented(lines[end]) && leadingSpaces(lines[end]) < 4) {
      const std::string_view next = lines[end].substr(leadingSpaces(lines[end]));
      if (isDelimiterRowShape(next) && !isSetextUnderline(next) && !isListMarkerLine(next) &&
          !isThematicBreak(next)) {
        // A table: its header, the delimiter row, and each line after them up to a blank line or
        // a line that opens another block.
        if (rest.find('|') == std::string_view::npos || next.find('|') == std::string_view::npos ||
            cellCount(rest) != cellCount(next))
          return false;
        std::size_t rows = 1;
        for (end = i + 2; end < lines.size() && !isBlank(lines[end]); ++end) {
          const std::size_t indent = leadingSpaces(lines[end]);
          const std::string_view row = lines[end].substr(indent);
          if (tabIndented(lines[end]) || indent > 3 || row.starts_with('<') ||
              isSetextUnderline(row) || cellCount(row) == 0)
            return false;
          if (opensBlock(row)) break;
          ++rows;
        }
        out.push_back({BlockKind::table, 0, true, rows});
        i = end;
        return true;
      }
    }
    for (; end < lines.size() && !isBlank(lines[end]); ++end) {
      if (tabIndented(lines[end])) return false;
      const std::size_t indent = leadingSpaces(lines[end]);
      if (indent > 3) continue;  // indented code cannot interrupt a paragraph
      const std::string_view next = lines[end].substr(indent);
      char fence = 0;
      if (next.starts_with('<') || isSetextUnderline(next) || isDelimiterRowShape(next))
        return false;
      if (next.starts_with('>') || isATXHeading(next) || isThematicBreak(next) ||
          isInterruptingItem(next) || fenceRun(next, 0, &fence) > 0)
        break;
    }
    out.push_back({BlockKind::paragraph, 0, true, paragraphLength(lines, i, end)});
    i = end;
    return true;
  }

  // A block quote from `lines[i]` on, up to a blank line or a line that opens another block.
  bool quote(const Lines& lines, std::size_t& i, std::vector<BlockOutline>& out, int depth) {
    Lines inner;
    for (; i < lines.size() && !isBlank(lines[i]); ++i) {
      const std::size_t indent = leadingSpaces(lines[i]);
      std::string_view rest = lines[i].substr(indent);
      if (indent > 3 || !rest.starts_with('>')) {
        if (indent > 3 || !opensBlock(rest)) return false;  // a lazy line
        break;
      }
      rest.remove_prefix(1);
      if (rest.starts_with('\t')) return false;
      if (rest.starts_with(' ')) rest.remove_prefix(1);
      inner.push_back(rest);
    }
    BlockOutline block{BlockKind::blockQuote};
    bool blankBetween = false;
    if (!blocks(inner, block.children, &blankBetween, depth + 1)) return false;
    out.push_back(std::move(block));
    return true;
  }

  // A list from `lines[i]` on: its items while they have the first one's kind of marker.
  // `endsBlank`: whether blank lines came after its last item.
  bool list(const Lines& lines, std::size_t& i, std::vector<BlockOutline>& out, int depth,
            bool* endsBlank) {
    BlockOutline block{BlockKind::list};
    bool uncertain = false;
    std::optional<Marker> marker = markerOf(lines[i], &uncertain);
    if (!marker) return false;
    const char kind = marker->kind;
    for (;;) {
      Lines item{lines[i].substr(marker->column)};
      for (++i; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (isBlank(line)) {
          item.emplace_back();
          continue;
        }
        if (tabIndented(line)) return false;
        const std::size_t indent = leadingSpaces(line);
        if (indent >= marker->column) {
          item.push_back(line.substr(marker->column));
          continue;
        }
        if (item.back().empty()) break;
        const std::string_view rest = line.substr(indent);
        if (indent < 4 && (opensBlock(rest) || rest.starts_with('<'))) break;
        // A lazy line continues the paragraph the item's last line is in: followed only where
        // that line surely is a paragraph's.
        const std::string_view last = trimmed(item.back());
        if (isSetextUnderline(rest) || hasFence(item) || last.find('|') != std::string_view::npos ||
            opensBlock(last) || isSetextUnderline(last) || last.starts_with('<') ||
            leadingSpaces(item.back()) > 3)
          return false;
        item.push_back(rest);
      }
      bool blankAfter = false;
      while (!item.empty() && isBlank(item.back())) {
        item.pop_back();
        blankAfter = true;
      }
      bool unsure = false;
      if (blankAfter && (endsInOpenFence(item, &unsure) || unsure)) return false;
      std::string_view& first = item.front();
      if (tasks_ && first.size() >= 3 && first[0] == '[' && first[2] == ']' &&
          std::string_view(" xX").find(first[1]) != std::string_view::npos &&
          (first.size() == 3 || first[3] == ' ' || first[3] == '\t')) {
        // A task list item: its box is no text of its paragraph.
        first.remove_prefix(3);
        if (isBlank(first)) return false;
      }
      BlockOutline entry{BlockKind::item};
      bool blankBetween = false;
      if (!blocks(item, entry.children, &blankBetween, depth + 1)) return false;
      if (blankBetween) block.tight = false;
      block.children.push_back(std::move(entry));
      *endsBlank = blankAfter;
      if (i >= lines.size()) break;
      uncertain = false;
      marker = markerOf(lines[i], &uncertain);
      if (uncertain) return false;
      if (!marker || marker->kind != kind) break;
      if (blankAfter) block.tight = false;
    }
    out.push_back(std::move(block));
    return true;
  }

  bool tasks_;
};

}  // namespace

bool appendScannedOutlines(std::string_view markdown, std::vector<BlockOutline>& out) {
  if (markdown.find('\r') != std::string_view::npos) return false;
  const Prepared prepared = prepare(markdown);
  const std::string_view text = prepared.text;
  Lines lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // The task-list extension reads a text that holds a box somewhere (see `parseAtOnce`).
  bool tasks = false;
  for (std::size_t at = text.find('['); at != std::string_view::npos && !tasks;
       at = text.find('[', at + 1))
    tasks = at + 2 < text.size() && text[at + 2] == ']';
  const std::size_t before = out.size();
  bool blankBetween = false;
  if (Scanner(tasks).blocks(lines, out, &blankBetween, 0)) return true;
  out.resize(before);
  return false;
}

void appendPlainOutlines(std::string_view markdown, std::vector<BlockOutline>& out) {
  BlockOutline* paragraph = nullptr;
  for (std::size_t start = 0; start < markdown.size();) {
    std::size_t end = markdown.find('\n', start);
    if (end == std::string_view::npos) end = markdown.size();
    std::string_view line = markdown.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (isBlankFrom(markdown, start)) {
      paragraph = nullptr;
    } else if (!paragraph) {
      paragraph = &out.emplace_back();
      paragraph->length = line.size();
    } else {
      paragraph->length += 1 + line.size();
    }
    start = end + 1;
  }
}

}  // namespace ondrel::ui::markdown
