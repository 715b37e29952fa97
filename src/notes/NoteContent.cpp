#include "notes/NoteContent.h"

#include <algorithm>

#include "notes/MarkdownFenceLine.h"
#include "platform/Localization.h"
#include "platform/Unicode.h"

namespace ondrel {
namespace {

using Style = NoteParagraphStyle;

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

std::string imagePlaceholder(const NoteTextSpan& span) {
  if (!span.image || *span.image < 0) return "[Image]";
  return "[Image " + std::to_string(*span.image + 1) + "]";
}

// Escapes `text` into `out`. At a line's start its leading spaces and tabs are written as
// character references (a reader would strip them or take them as an indented code block), and
// the characters that would open a block there ("#", "-", "+", "=", "1.") are escaped. (Spaces at
// a line's end stay spaces: a reader drops them, and nobody sees them.)
//
// "[" stays as it is: a "]" escaped is enough to keep brackets from making a link, and "\[" would
// open display math for the Markdown view.
void appendEscaped(std::string& out, std::string_view text, bool atLineStart, bool inHeading) {
  std::size_t begin = 0;
  const std::size_t trailing = text.size();
  auto reference = [&](char c) { out += c == ' ' ? "&#32;" : "&#9;"; };
  if (atLineStart) {
    while (begin < trailing && isSpaceOrTab(text[begin])) reference(text[begin++]);
  }
  const std::size_t contentStart = begin;
  bool digitsSoFar = atLineStart;  // only digits since the line's first character
  for (std::size_t i = begin; i < trailing; ++i) {
    const char c = text[i];
    const bool first = atLineStart && i == contentStart;
    bool escape = false;
    switch (c) {
      case '\\':
      case '`':
      case '*':
      case '_':
      case ']':
      case '<':
      case '>':
      case '~':
      case '|':
      case '$':
      case '&':
        escape = true;
        break;
      case '#':
        escape = first || inHeading;
        break;
      case '-':
      case '+':
      case '=':
        escape = first;
        break;
      case '.':
      case ')':
        escape = digitsSoFar && i > contentStart && i - contentStart <= 9;
        break;
      case '\n':
        out += "&#10;";
        continue;
      case '\r':
        out += "&#13;";
        continue;
      default:
        break;
    }
    digitsSoFar = digitsSoFar && c >= '0' && c <= '9';
    if (escape) out += '\\';
    out += c;
  }
}

// A code span holding `text` exactly: a backtick fence longer than any run inside, padded with a
// space where the text would otherwise touch it.
void appendCodeSpan(std::string& out, std::string_view text) {
  std::size_t longest = 0;
  for (std::size_t i = 0, run = 0; i < text.size(); ++i) {
    run = text[i] == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const std::string fence(longest + 1, '`');
  const bool pad = text.front() == '`' || text.back() == '`' ||
                   (text.front() == ' ' && text.back() == ' ' &&
                    text.find_first_not_of(' ') != std::string_view::npos);
  out += fence;
  if (pad) out += ' ';
  out += text;
  if (pad) out += ' ';
  out += fence;
}

void appendLinkDestination(std::string& out, std::string_view url) {
  const bool plain = !url.empty() && std::none_of(url.begin(), url.end(), [](char c) {
    return c == ' ' || c == '(' || c == ')' || c == '<' || c == '>' || c == '\\' ||
           static_cast<unsigned char>(c) < 0x20;
  });
  if (plain) {
    out += url;
    return;
  }
  out += '<';
  for (char c : url) {
    if (c == '<' || c == '>' || c == '\\') out += '\\';
    if (c == '\n' || c == '\r') continue;
    out += c;
  }
  out += '>';
}

bool sameInlineStyle(const NoteTextSpan& a, const NoteTextSpan& b) {
  return !a.image && !b.image && a.bold == b.bold && a.italic == b.italic &&
         a.strikethrough == b.strikethrough && a.code == b.code && a.link == b.link;
}

bool isAlphanumericAt(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  std::size_t i = at;
  return unicode::isAlphanumeric(unicode::nextScalar(text, i));
}

// The spans of one line of text as Markdown inlines.
void appendInlines(std::string& out, const std::vector<NoteTextSpan>& spans, bool inHeading) {
  // Neighbouring spans of one style are one run, so emphasis is opened and closed once.
  std::vector<NoteTextSpan> runs;
  for (const auto& span : spans) {
    if (span.text.empty() && !span.image) continue;
    if (!runs.empty() && sameInlineStyle(runs.back(), span)) {
      runs.back().text += span.text;
    } else {
      runs.push_back(span);
    }
  }
  const std::size_t lineStart = out.size();
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const auto& run = runs[r];
    // A heading's text is inline text only: nothing at its start opens a block.
    const bool atStart = !inHeading && out.size() == lineStart;
    if (run.image) {
      appendEscaped(out, imagePlaceholder(run), atStart, inHeading);
      continue;
    }
    std::string_view text = run.text;
    const bool styled = run.bold || run.italic || run.strikethrough || run.code || run.link;
    if (!styled) {
      appendEscaped(out, text, atStart, inHeading);
      continue;
    }
    // Emphasis cannot open or close next to white space: it goes outside the markers.
    std::size_t lead = 0;
    while (lead < text.size() && isSpaceOrTab(text[lead])) ++lead;
    std::size_t tail = text.size();
    while (tail > lead && isSpaceOrTab(text[tail - 1])) --tail;
    if (lead == tail) {
      appendEscaped(out, text, atStart, inHeading);
      continue;
    }
    appendEscaped(out, text.substr(0, lead), atStart, inHeading);
    const std::string_view core = text.substr(lead, tail - lead);
    // After a marker just written, or before a word, the other emphasis character keeps the two
    // runs' markers apart.
    const bool afterMarker = !out.empty() && out.back() == '*';
    const bool wordFollows =
        tail == text.size() && r + 1 < runs.size() && isAlphanumericAt(runs[r + 1].text, 0);
    const char emphasis = afterMarker && !wordFollows ? '_' : '*';
    std::string open, close;
    if (run.link) open += '[';
    if (run.strikethrough) open += "~~";
    if (run.bold) open += std::string(2, emphasis);
    if (run.italic) open += emphasis;
    close.assign(open.rbegin(), open.rend());
    if (run.link) close.pop_back();
    out += open;
    if (run.code) {
      appendCodeSpan(out, core);
    } else {
      appendEscaped(out, core, false, inHeading);
    }
    out += close;
    if (run.link) {
      out += "](";
      appendLinkDestination(out, *run.link);
      out += ')';
    }
    appendEscaped(out, text.substr(tail), false, inHeading);
  }
}

// The Markdown of a whole content: blocks grouped into what one Markdown block holds (a run of
// body lines, a list, a fenced block), groups separated by blank lines.
class MarkdownWriter {
 public:
  explicit MarkdownWriter(const NoteContent& content) : content_(content) {}

  std::string write() {
    const auto& blocks = content_.blocks;
    for (std::size_t i = 0; i < blocks.size();) i = writeFrom(i);
    return std::move(out_);
  }

 private:
  enum class Group { none, heading, lines, list, table };

  static bool isEmptyParagraph(const NoteBlock& block) {
    if (block.kind != NoteBlock::Kind::paragraph || block.isListItem()) return false;
    return std::all_of(block.spans.begin(), block.spans.end(),
                       [](const NoteTextSpan& s) { return !s.image && s.text.empty(); });
  }
  static bool isImageParagraph(const NoteBlock& block) {
    return block.style == Style::body && !block.spans.empty() &&
           std::all_of(block.spans.begin(), block.spans.end(),
                       [](const NoteTextSpan& s) { return s.image.has_value(); });
  }
  static std::string_view quotePrefix(bool quote) { return quote ? "> " : ""; }

  void newLine(std::string_view prefix) {
    if (!out_.empty()) out_ += '\n';
    out_ += prefix;
  }
  // Starts a group of kind `group`: a blank line after what came before (inside the quote when
  // both sides are quoted).
  void startGroup(Group group, bool quote) {
    if (!out_.empty()) newLine(quote && lastQuote_ ? ">" : "");
    group_ = group;
    lastQuote_ = quote;
  }

  std::size_t writeFrom(std::size_t i) {
    const NoteBlock& block = content_.blocks[i];
    if (block.kind != NoteBlock::Kind::paragraph) {
      startGroup(Group::table, false);
      writeTable(block);
      group_ = Group::none;
      return i + 1;
    }
    if (block.style == Style::monostyled) return writeCode(i);
    if (isEmptyParagraph(block)) {
      // An empty line ends the group; an unquoted one ends the quote too.
      group_ = Group::none;
      lastQuote_ = lastQuote_ && block.quote;
      return i + 1;
    }
    const std::string_view prefix = quotePrefix(block.quote);
    if (block.style == Style::title || block.style == Style::heading ||
        block.style == Style::subheading) {
      startGroup(Group::heading, block.quote);
      newLine(prefix);
      out_ += block.style == Style::title ? "# " : block.style == Style::heading ? "## " : "### ";
      appendInlines(out_, block.spans, true);
      group_ = Group::none;  // a heading is a group of its own
      return i + 1;
    }
    if (isImageParagraph(block)) {
      // A picture on a line of its own stands as a block of its own.
      startGroup(Group::heading, block.quote);
      newLine(prefix);
      for (const auto& span : block.spans) out_ += imagePlaceholder(span);
      group_ = Group::none;
      return i + 1;
    }
    if (block.isListItem()) {
      if (group_ != Group::list || lastQuote_ != block.quote) {
        startGroup(Group::list, block.quote);
        levels_.clear();
      }
      writeListItem(block, prefix);
      return i + 1;
    }
    if (group_ == Group::lines && lastQuote_ == block.quote) {
      out_ += "  ";  // a hard line break: the note's lines stay lines
    } else {
      startGroup(Group::lines, block.quote);
    }
    newLine(prefix);
    appendInlines(out_, block.spans, false);
    return i + 1;
  }

  // One item: its marker indented under the items of the levels above it.
  void writeListItem(const NoteBlock& block, std::string_view prefix) {
    const auto level = static_cast<std::size_t>(std::max(block.level, 0));
    if (levels_.size() > level + 1) levels_.resize(level + 1);
    while (levels_.size() < level + 1) levels_.push_back({std::nullopt, 0, 2});
    auto& here = levels_[level];
    if (here.style != block.style) here.number = 0;
    here.style = block.style;
    std::string marker;
    switch (block.style) {
      case Style::numberedList:
        marker = std::to_string(++here.number) + ". ";
        break;
      case Style::checklist:
        marker = block.checked ? "- [x] " : "- [ ] ";
        break;
      default:
        marker = "- ";
        break;
    }
    std::size_t indent = 0;
    for (std::size_t l = 0; l < level; ++l) indent += levels_[l].width;
    here.width = block.style == Style::numberedList ? marker.size() : 2;
    newLine(prefix);
    out_.append(indent, ' ');
    out_ += marker;
    appendInlines(out_, block.spans, false);
  }

  // A run of monostyled paragraphs as one fenced block, its lines exactly as the note has them.
  std::size_t writeCode(std::size_t i) {
    const auto& blocks = content_.blocks;
    const bool quote = blocks[i].quote;
    std::size_t end = i;
    std::vector<std::string> lines;
    std::string all;
    while (end < blocks.size() && blocks[end].kind == NoteBlock::Kind::paragraph &&
           blocks[end].style == Style::monostyled && blocks[end].quote == quote) {
      std::string line;
      for (const auto& span : blocks[end].spans)
        line += span.image ? imagePlaceholder(span) : span.text;
      all += line;
      all += '\n';
      lines.push_back(std::move(line));
      ++end;
    }
    const auto runs = MarkdownFenceLine::longestFenceRuns(all);
    const bool tilde = runs.tildes < runs.backticks;
    const std::string fence(std::max<std::size_t>((tilde ? runs.tildes : runs.backticks) + 1, 3),
                            tilde ? '~' : '`');
    const std::string_view prefix = quotePrefix(quote);
    startGroup(Group::none, quote);
    newLine(prefix);
    out_ += fence;
    for (const auto& line : lines) {
      newLine(prefix);
      out_ += line;
    }
    newLine(prefix);
    out_ += fence;
    group_ = Group::none;
    return end;
  }

  void writeTable(const NoteBlock& block) {
    std::size_t columns = 0;
    for (const auto& row : block.rows) columns = std::max(columns, row.size());
    if (block.kind == NoteBlock::Kind::damagedTable || columns == 0) {
      newLine("");
      appendEscaped(out_, NoteContent::damagedTablePlaceholder(), true, false);
      return;
    }
    auto writeRow = [&](const std::vector<std::string>& row, bool delimiter) {
      newLine("|");
      for (std::size_t c = 0; c < columns; ++c) {
        out_ += ' ';
        if (delimiter) {
          out_ += "---";
        } else if (c < row.size()) {
          std::string cell = row[c];
          std::replace(cell.begin(), cell.end(), '\r', '\n');
          // A line break in a cell has no Markdown of its own: "<br>", as pipe tables write it.
          for (std::size_t from = 0;;) {
            const auto at = cell.find('\n', from);
            appendEscaped(out_, std::string_view(cell).substr(from, at - from), true, false);
            if (at == std::string::npos) break;
            out_ += "<br>";
            from = at + 1;
          }
        }
        out_ += " |";
      }
    };
    writeRow(block.rows.front(), false);
    writeRow({}, true);
    for (std::size_t r = 1; r < block.rows.size(); ++r) writeRow(block.rows[r], false);
  }

  struct Level {
    std::optional<Style> style;
    int number = 0;
    std::size_t width = 2;  // where an item's text starts after its marker
  };

  const NoteContent& content_;
  std::string out_;
  Group group_ = Group::none;
  bool lastQuote_ = false;
  std::vector<Level> levels_;
};

}  // namespace

bool NoteBlock::isListItem() const {
  return kind == Kind::paragraph && (style == Style::bulletedList || style == Style::dashedList ||
                                     style == Style::numberedList || style == Style::checklist);
}

std::string NoteBlock::text() const {
  std::string out;
  for (const auto& span : spans) out += span.text;
  return out;
}

std::string NoteContent::damagedTablePlaceholder() {
  return platform::localized("[Table could not be read]");
}

std::string NoteContent::markdown() const { return MarkdownWriter(*this).write(); }

std::string NoteContent::plainText() const {
  std::string out;
  for (const auto& block : blocks) {
    if (!out.empty()) out += '\n';
    if (block.kind == NoteBlock::Kind::damagedTable ||
        (block.kind == NoteBlock::Kind::table && block.rows.empty())) {
      out += damagedTablePlaceholder();
    } else if (block.kind == NoteBlock::Kind::table) {
      for (std::size_t r = 0; r < block.rows.size(); ++r) {
        if (r > 0) out += '\n';
        for (std::size_t c = 0; c < block.rows[r].size(); ++c) {
          if (c > 0) out += '\t';
          out += block.rows[r][c];
        }
      }
    } else {
      for (const auto& span : block.spans) out += span.image ? imagePlaceholder(span) : span.text;
    }
  }
  // Empty lines at either end are the note's spacing; the characters of its lines all stay.
  const auto first = out.find_first_not_of("\n\r");
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of("\n\r") + 1 - first);
}

std::string NoteContent::escapeMarkdown(std::string_view text, bool atLineStart, bool inHeading) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  appendEscaped(out, text, atLineStart, inHeading);
  return out;
}

}  // namespace ondrel
