#include "ui/markdown/internal/MarkdownLines.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ui/markdown/internal/MarkdownTree.h"

namespace ondrel::ui::markdown {

bool isBlankFrom(std::string_view s, std::size_t i) {
  while (i < s.size() && s[i] != '\n') {
    if (s[i] != ' ' && s[i] != '\t' && s[i] != '\r') return false;
    ++i;
  }
  return true;
}

std::size_t fenceRun(std::string_view s, std::size_t line, char* fenceChar) {
  std::size_t i = line;
  int spaces = 0;
  while (i < s.size() && s[i] == ' ' && spaces < 4) {
    ++i;
    ++spaces;
  }
  if (spaces > 3 || i >= s.size() || (s[i] != '`' && s[i] != '~')) return 0;
  char c = s[i];
  std::size_t run = 0;
  while (i + run < s.size() && s[i + run] == c) ++run;
  if (run < 3) return 0;
  if (c == '`') {
    std::size_t end = s.find('\n', i + run);
    if (s.substr(i + run, end == std::string_view::npos ? end : end - i - run).find('`') !=
        std::string_view::npos)
      return 0;
  }
  *fenceChar = c;
  return run;
}

bool closesFence(std::string_view s, std::size_t line, char fenceChar, std::size_t length) {
  char c = 0;
  std::size_t run = fenceRun(s, line, &c);
  if (run < length || c != fenceChar) return false;
  std::size_t after = s.find(c, line);
  while (after < s.size() && s[after] == c) ++after;
  return isBlankFrom(s, after);
}

bool isListMarkerLine(std::string_view line) {
  if (line.empty()) return false;
  char c = line[0];
  if (c == '-' || c == '+' || c == '*')
    return line.size() == 1 || line[1] == ' ' || line[1] == '\t';
  std::size_t i = 0;
  while (i < line.size() && i < 9 && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == 0 || i >= line.size() || (line[i] != '.' && line[i] != ')')) return false;
  return i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t';
}

std::size_t itemContentOffset(std::string_view line) {
  std::size_t marker = 1;
  if (line[0] != '-' && line[0] != '+' && line[0] != '*') {
    marker = 0;
    while (marker < line.size() && line[marker] >= '0' && line[marker] <= '9') ++marker;
    ++marker;  // '.' or ')'
  }
  std::size_t spaces = 0;
  while (marker + spaces < line.size() && line[marker + spaces] == ' ') ++spaces;
  // A marker alone on its line, one followed by a tab, or by five spaces or more (code within the
  // item): the content starts one column after it.
  if (spaces == 0 || spaces >= 5 || marker + spaces == line.size()) return marker + 1;
  return marker + spaces;
}

namespace {

bool isInlineDelimiter(char c) { return c == '*' || c == '_' || c == '[' || c == ']'; }

// The delimiters of `text` that the parser may pair: one escaped by a backslash is a literal
// character and costs it nothing (a note's literal asterisks come escaped).
std::size_t unescapedDelimiters(std::string_view text) {
  std::size_t count = 0;
  bool escaped = false;
  for (char c : text) {
    if (!escaped && isInlineDelimiter(c)) ++count;
    escaped = !escaped && c == '\\';
  }
  return count;
}

}  // namespace

bool hasFewLines(std::string_view text, std::size_t most) {
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size() && lines <= most;) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) ++lines;
    at = end + 1;
  }
  return lines <= most;
}

bool isBlank(std::string_view s) { return s.find_first_not_of(" \t\r") == std::string_view::npos; }

namespace {

// Only `c`, at least `least` of it, and blanks.
bool isRunOf(std::string_view s, char c, std::size_t least) {
  std::size_t count = 0;
  for (char d : s) {
    if (d == c)
      ++count;
    else if (d != ' ' && d != '\t')
      return false;
  }
  return count >= least;
}

}  // namespace

bool isThematicBreak(std::string_view s) {
  return !s.empty() && (s[0] == '*' || s[0] == '-' || s[0] == '_') && isRunOf(s, s[0], 3);
}

bool isSetextUnderline(std::string_view s) {
  std::size_t end = s.find_last_not_of(" \t");
  if (s.empty() || (s[0] != '=' && s[0] != '-')) return false;
  return s.substr(0, end + 1).find_first_not_of(s[0]) == std::string_view::npos;
}

bool isATXHeading(std::string_view s) {
  std::size_t hashes = 0;
  while (hashes < s.size() && s[hashes] == '#') ++hashes;
  return hashes >= 1 && hashes <= 6 &&
         (hashes == s.size() || s[hashes] == ' ' || s[hashes] == '\t');
}

bool isInterruptingItem(std::string_view s) {
  if (!isListMarkerLine(s) || isBlank(s.substr(itemContentOffset(s) - 1))) return false;
  if (s[0] == '-' || s[0] == '+' || s[0] == '*') return true;
  std::size_t digits = s.find_first_not_of("0123456789");
  std::string_view number = s.substr(0, digits);
  std::size_t first = number.find_first_not_of('0');
  return first != std::string_view::npos && number.substr(first) == "1";
}

bool isDelimiterRowShape(std::string_view s) {
  return s.find('-') != std::string_view::npos &&
         s.find_first_not_of("|-: \t\r") == std::string_view::npos;
}

std::size_t cellCount(std::string_view row) {
  std::size_t end = row.find_last_not_of(" \t\r");
  if (end == std::string_view::npos) return 0;
  row = row.substr(0, end + 1);
  std::size_t pipes = 0;
  bool trailing = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    trailing = false;
    if (row[i] == '\\') {
      ++i;
    } else if (row[i] == '|') {
      ++pipes;
      trailing = i > 0;
    }
  }
  std::size_t cells = pipes + 1 - (row.starts_with('|') ? 1 : 0) - (trailing ? 1 : 0);
  return row == "|" ? 0 : cells;
}

namespace {

// Whether the parser makes a table of a paragraph whose last line is `header` when `delimiters`
// follows it: asked of the parser itself on the two lines (after a line of their own, so the
// header is read as paragraph text), without their emphasis and link characters, which decide
// nothing of a row's cells and would cost what is being guarded against.
bool makesTable(std::string_view header, std::string_view delimiters) {
  // A row of another width never heads the table: most candidates end here.
  if (cellCount(header) != cellCount(delimiters)) return false;
  std::string text = "x\n";
  for (char c : header) text += isInlineDelimiter(c) ? 'x' : c;
  text += '\n';
  text += delimiters;
  const Document document = parseAtOnce(text);
  return document.blocks.size() == 2 && document.blocks[1].kind == BlockKind::table;
}

// An open block quote, or list item whose content stands `column` columns past where the
// container before it leaves the line.
struct Container {
  bool quote = false;
  std::size_t column = 0;
};

// How far a line goes into the open containers: `matched` of them, its text after them from
// `at`, indented `indent` spaces. `uncertain` when a tab makes its columns a guess.
struct ContainerMatch {
  std::size_t matched = 0;
  std::size_t at = 0;
  std::size_t indent = 0;
  bool uncertain = false;
};

std::size_t spacesAt(std::string_view line, std::size_t at) {
  std::size_t n = 0;
  while (at + n < line.size() && line[at + n] == ' ') ++n;
  return n;
}

ContainerMatch matchContainers(std::string_view line, const std::vector<Container>& open) {
  ContainerMatch m;
  for (const Container& container : open) {
    std::size_t spaces = spacesAt(line, m.at);
    if (m.at + spaces < line.size() && line[m.at + spaces] == '\t') {
      m.uncertain = true;
      return m;
    }
    if (container.quote) {
      if (spaces > 3 || m.at + spaces >= line.size() || line[m.at + spaces] != '>') break;
      m.at += spaces + 1;
      if (m.at < line.size() && line[m.at] == ' ') ++m.at;
    } else {
      // A blank line stays in an item (one with content; empty items are never trusted).
      if (spaces < container.column && m.at + spaces < line.size()) break;
      m.at = std::min(line.size(), m.at + container.column);
    }
    ++m.matched;
  }
  m.indent = spacesAt(line, m.at);
  if (m.at + m.indent < line.size() && line[m.at + m.indent] == '\t') m.uncertain = true;
  return m;
}

// Reads a text's lines as the parser reads its blocks, counting the delimiters of each paragraph
// (and heading and table row) as one. Never splits what the parser keeps together: where the
// reading is uncertain it stops splitting until a blank line and a line at the margin, where every
// container has ended.
class InlineBudget {
 public:
  explicit InlineBudget(std::string_view markdown) : text_(markdown) {}

  // Reads the line that starts at `start` and ends at `end`; whether the budget is exceeded.
  bool read(std::size_t start, std::size_t end) {
    std::string_view line = text_.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (block_ == Block::fence) {
      if (closesFence(text_, start, fenceChar_, fenceLength_)) block_ = Block::none;
      return false;
    }
    if (isBlank(line)) {
      count_ = 0;
      block_ = Block::none;
      afterBlank_ = true;
      if (!tainted_) open_.resize(matchContainers(line, open_).matched);
      return false;
    }
    const bool afterBlank = std::exchange(afterBlank_, false);
    if (tainted_) {
      if (!settled_ || !afterBlank || !startsAtMargin(start, line)) {
        // A fence or HTML block at the margin could be opening or closing: which one is unknown.
        char c = 0;
        if (fenceRun(text_, start, &c) > 0 || line.substr(spacesAt(line, 0)).starts_with('<'))
          settled_ = false;
        return add(line);
      }
      tainted_ = false;
      open_.clear();
      block_ = Block::none;
    }
    const ContainerMatch m = matchContainers(line, open_);
    if (m.uncertain) return taint(line);
    const std::string_view content = line.substr(m.at + m.indent);
    if (isBlank(content)) {  // blank inside its quotes: ends what they hold as a blank line does
      count_ = 0;
      block_ = Block::none;
      afterBlank_ = true;
      open_.resize(m.matched);
      return false;
    }
    const bool all = m.matched == open_.size();
    if (block_ == Block::paragraph) {
      if (!all) {
        if (m.indent < 4 && content.starts_with('<')) return taint(line);
        if (!(m.indent < 4 && startsBlock(content))) {
          header_ = {};  // a lazy line: no header of a table
          return add(line);
        }
      } else if (m.indent >= 4) {
        header_ = content;
        return add(line);
      } else if (content.starts_with('<')) {
        return taint(line);
      } else if (isSetextUnderline(content)) {
        block_ = Block::none;
        count_ = 0;
        return false;
      } else if (isDelimiterRowShape(content) && !header_.empty() && makesTable(header_, content)) {
        block_ = Block::table;
        count_ = 0;
        return false;
      } else if (!interruptsParagraph(content)) {
        header_ = content;
        return add(line);
      }
    } else if (block_ == Block::table && all && m.indent < 4 && isTableRow(content)) {
      count_ = 0;  // each row's cells are parsed on their own
      return add(line);
    }
    open_.resize(m.matched);
    return openBlock(start, line, m.at);
  }

 private:
  enum class Block { none, paragraph, table, fence };

  bool add(std::string_view line) {
    count_ += unescapedDelimiters(line);
    return count_ > kInlineDelimiterBudget;
  }

  bool taint(std::string_view line) {
    tainted_ = true;
    block_ = Block::none;
    return add(line);
  }

  // A block start where the line is no longer in the paragraph's containers (any list item).
  static bool startsBlock(std::string_view s) {
    char c = 0;
    return s.starts_with('>') || isATXHeading(s) || isThematicBreak(s) || isListMarkerLine(s) ||
           fenceRun(s, 0, &c) > 0;
  }

  // A block start that ends a paragraph from inside its containers: only some list items.
  static bool interruptsParagraph(std::string_view s) {
    char c = 0;
    return s.starts_with('>') || isATXHeading(s) || isThematicBreak(s) || isInterruptingItem(s) ||
           fenceRun(s, 0, &c) > 0;
  }

  static bool isTableRow(std::string_view s) {
    char c = 0;
    return s.find_first_not_of("| \t") != std::string_view::npos && !s.starts_with('#') &&
           !s.starts_with('<') && !s.starts_with('>') && !isListMarkerLine(s) &&
           !isThematicBreak(s) && fenceRun(s, 0, &c) == 0;
  }

  // A line no container can hold and no block before it can take: what follows a blank line there
  // is read as from the text's start.
  bool startsAtMargin(std::size_t start, std::string_view line) const {
    char c = 0;
    return line[0] != ' ' && line[0] != '\t' && line[0] != '>' && line[0] != '<' &&
           !isListMarkerLine(line) && fenceRun(text_, start, &c) == 0;
  }

  // The containers `line` opens from `at` on, and the block in the innermost one.
  bool openBlock(std::size_t start, std::string_view line, std::size_t at) {
    count_ = 0;
    std::size_t spaces = 0;
    for (;;) {
      spaces = spacesAt(line, at);
      if (at + spaces < line.size() && line[at + spaces] == '\t') return taint(line);
      if (spaces >= 4) return taint(line);  // indented code: not a paragraph that takes lazy lines
      std::string_view rest = line.substr(at + spaces);
      if (rest.starts_with('>')) {
        open_.push_back({true, 0});
        at += spaces + 1;
        if (at < line.size() && line[at] == ' ') ++at;
        continue;
      }
      if (!isListMarkerLine(rest) || isThematicBreak(rest)) break;
      const std::size_t offset = itemContentOffset(rest);
      // An empty item ends at a blank line, and one whose marker a tab follows has columns of its
      // own: neither is followed exactly.
      if (offset > rest.size() || isBlank(rest.substr(offset - 1)) || rest[offset - 1] == '\t')
        return taint(line);
      open_.push_back({false, spaces + offset});
      at += spaces + offset;
    }
    const std::string_view content = line.substr(at + spaces);
    char c = 0;
    if (std::size_t run = fenceRun(text_, start + at, &c); run > 0) {
      if (!open_.empty()) return taint(line);  // ends with its container, which is not followed
      block_ = Block::fence;
      fenceChar_ = c;
      fenceLength_ = run;
      return false;
    }
    if (content.starts_with('<')) return taint(line);
    if (isThematicBreak(content)) {
      block_ = Block::none;
      return false;
    }
    block_ = isATXHeading(content) ? Block::none : Block::paragraph;
    header_ = content;
    return add(line);
  }

  std::string_view text_;
  std::vector<Container> open_;
  Block block_ = Block::none;
  std::size_t count_ = 0;
  std::string_view header_;  // the paragraph's last line, when it could head a table
  char fenceChar_ = 0;
  std::size_t fenceLength_ = 0;
  bool afterBlank_ = false;
  bool tainted_ = false;
  bool settled_ = true;  // no fence or HTML block at the margin has come while tainted
};

}  // namespace

bool exceedsInlineBudget(std::string_view markdown) {
  // Cheap first: a text with fewer delimiters in all cannot hold a paragraph with too many. Those
  // escaped too, at first: a count that carries nothing from one character to the next runs many
  // characters at a time (counted a byte each, in stretches short enough for a byte's count).
  std::size_t delimiters = 0;
  for (std::size_t at = 0; at < markdown.size(); at += 255) {
    std::string_view stretch = markdown.substr(at, 255);
    std::uint8_t count = 0;
    for (char c : stretch) count += (c == '*') | (c == '_') | (c == '[') | (c == ']');
    delimiters += count;
  }
  if (delimiters <= kInlineDelimiterBudget) return false;
  if (unescapedDelimiters(markdown) <= kInlineDelimiterBudget) return false;
  InlineBudget budget(markdown);
  std::size_t line = 0;
  while (line < markdown.size()) {
    std::size_t end = markdown.find('\n', line);
    if (end == std::string_view::npos) end = markdown.size();
    if (budget.read(line, end)) return true;
    line = end + 1;
  }
  return false;
}

Document plainTextDocument(std::string_view markdown) {
  Document document;
  Block* paragraph = nullptr;
  std::size_t line = 0;
  while (line < markdown.size()) {
    std::size_t end = markdown.find('\n', line);
    if (end == std::string_view::npos) end = markdown.size();
    std::string_view text = markdown.substr(line, end - line);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (isBlankFrom(markdown, line)) {
      paragraph = nullptr;
    } else {
      if (!paragraph) {
        paragraph = &document.blocks.emplace_back();
        paragraph->kind = BlockKind::paragraph;
      } else {
        paragraph->inlines.push_back({InlineKind::softBreak});
      }
      paragraph->inlines.push_back({InlineKind::text, std::string(text)});
    }
    line = end + 1;
  }
  return document;
}

}  // namespace ondrel::ui::markdown
