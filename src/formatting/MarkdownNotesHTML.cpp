// Markdown to the HTML Notes takes a paste in, and the inline layer the other renderings share.
#include <charconv>

#include "formatting/MarkdownRichTextPasteboardWriter.h"
#include "formatting/internal/MarkdownSyntax.h"
#include "notes/MarkdownFenceLine.h"
#include "platform/HTMLEscaping.h"

namespace ondrel {

namespace {

using Writer = MarkdownRichTextPasteboardWriter;

// --- Lists -------------------------------------------------------------------------------------

enum class ListKind { unordered, ordered };

// One open list. The stack of these runs from the outermost list to the innermost with strictly
// growing indents, because an item closes the deeper lists before it opens its own.
struct ListState {
  ListKind kind;
  long indent;
};

// A parsed item whose text is already inline HTML. The start is empty for unordered items and for
// numbers that do not fit 64 bits.
struct ListItem {
  ListKind kind;
  long indent;
  std::optional<std::int64_t> start;
  std::string html;
};

// Counts characters, not bytes: a tab is 4, any other character 1, and the inner loop skips UTF-8
// continuation bytes. A tab and a no-break space (two bytes) give 5.
long listIndentWidth(std::string_view indentation) {
  long width = 0;
  std::size_t i = 0;
  while (i < indentation.size()) {
    const unsigned char c = static_cast<unsigned char>(indentation[i]);
    width += c == '\t' ? 4 : 1;
    ++i;
    while (i < indentation.size() && (static_cast<unsigned char>(indentation[i]) & 0xC0) == 0x80)
      ++i;
  }
  return width;
}

// Accepts the text only when all of it is a number in range. Twenty nines overflow and give no
// value, and the list then opens without a start number.
std::optional<std::int64_t> parseDecimal(std::string_view digits) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<ListItem> parseListItem(std::string_view line) {
  if (auto match = markdown_syntax::unorderedItem(line)) {
    const std::string text = markdown_syntax::removingTaskBox((*match)[3]);
    return ListItem{ListKind::unordered, listIndentWidth((*match)[1]), std::nullopt,
                    Writer::renderInlineHTML(text)};
  }
  if (auto match = markdown_syntax::orderedItem(line)) {
    return ListItem{ListKind::ordered, listIndentWidth((*match)[1]), parseDecimal((*match)[2]),
                    Writer::renderInlineHTML((*match)[3])};
  }
  return std::nullopt;
}

// One leading space is not enough: such a line does not continue a list item.
bool beginsIndented(std::string_view line) {
  return line.starts_with("  ") || line.starts_with("\t");
}

// --- Tables ------------------------------------------------------------------------------------

long leadingIndentWidth(std::string_view line) {
  // A tab adds a flat 4 wherever it stands, so two spaces and a tab give 6. Counting stops at the
  // first other character.
  long width = 0;
  for (char c : line) {
    if (c == ' ') {
      width += 1;
    } else if (c == '\t') {
      width += 4;
    } else {
      break;
    }
  }
  return width;
}

// A backslash hides the character after it: "a \| b" has no column break, while in "a \\| b" the
// second backslash is the hidden one and the pipe counts.
bool hasUnescapedPipe(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '|') {
      return true;
    }
  }
  return false;
}

// Splits a row at its unescaped pipes and trims the cells. The outer pipes are optional: "| a | b
// |" and "a | b" both give "a" and "b". There is at least one cell, if only an empty one.
std::vector<std::string> tableRowCells(std::string_view line) {
  std::string_view row = MarkdownFenceLine::trimmedHorizontalWhitespace(line);
  if (row.starts_with('|')) row.remove_prefix(1);
  // The closing pipe is a border only when an even number of backslashes stands before it. After
  // one backslash it is escaped and belongs to the last cell; after two, the backslashes pair up
  // and it is removed.
  if (row.ends_with('|')) {
    std::size_t backslashes = 0;
    while (backslashes + 1 < row.size() && row[row.size() - 2 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) row.remove_suffix(1);
  }
  std::vector<std::string> cells;
  std::string cell;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const char c = row[i];
    if (c == '\\' && i + 1 < row.size()) {
      // Only the escape of a pipe is resolved here. Any other pair keeps its backslash, and both
      // characters are consumed together so that the second backslash of a pair cannot escape a
      // following pipe.
      if (row[i + 1] == '|') {
        cell.push_back('|');
      } else {
        cell.push_back('\\');
        cell.push_back(row[i + 1]);
      }
      ++i;
    } else if (c == '|') {
      cells.emplace_back(MarkdownFenceLine::trimmedHorizontalWhitespace(cell));
      cell.clear();
    } else {
      cell.push_back(c);
    }
  }
  cells.emplace_back(MarkdownFenceLine::trimmedHorizontalWhitespace(cell));
  return cells;
}

// Colons at either end are accepted and dropped, so ":---:" passes as three dashes; "--" is too
// short. The alignment they ask for does not reach the HTML.
bool isSeparatorCell(std::string_view cell) {
  std::string_view dashes = MarkdownFenceLine::trimmedHorizontalWhitespace(cell);
  while (dashes.starts_with(':')) dashes.remove_prefix(1);
  while (dashes.ends_with(':')) dashes.remove_suffix(1);
  return dashes.size() >= 3 && dashes.find_first_not_of('-') == std::string_view::npos;
}

// A list item, quote or fence ends the table even if it contains a pipe, so "> a | b" becomes a
// quote and not a row. A blank line ends it through the last test, having no pipe.
bool endsTable(std::string_view line, long minimumIndent) {
  if (leadingIndentWidth(line) < minimumIndent) return true;
  if (markdown_syntax::unorderedItem(line)) return true;
  if (MarkdownFenceLine::trimmedHorizontalWhitespace(line).starts_with('>')) return true;
  if (MarkdownFenceLine::parseOpening(line)) return true;
  return !hasUnescapedPipe(line);
}

struct ParsedTable {
  std::string html;
  std::size_t next;  // the index after the last row
};

// Reads a table whose header is at `index`, or returns nothing and leaves the line to the caller's
// other tests. The separator and the rows must be indented by at least `minimumIndent`, which
// keeps a table inside a list item from taking in the lines after the item.
std::optional<ParsedTable> parseTable(std::size_t index, const std::vector<std::string>& lines,
                                      long minimumIndent) {
  // A header needs a separator line under it, so the last line cannot start a table.
  if (index + 1 >= lines.size()) return std::nullopt;
  const std::string& headerLine = lines[index];
  const std::string& separatorLine = lines[index + 1];
  if (!hasUnescapedPipe(headerLine) || !hasUnescapedPipe(separatorLine)) return std::nullopt;
  const auto header = tableRowCells(headerLine);
  if (leadingIndentWidth(separatorLine) < minimumIndent) return std::nullopt;
  const auto separator = tableRowCells(separatorLine);
  // Equal column counts, together with the dash test below, keep ordinary text with a pipe in it
  // from turning into a table.
  if (separator.size() != header.size()) return std::nullopt;
  for (const auto& cell : separator) {
    if (!isSeparatorCell(cell)) return std::nullopt;
  }
  std::string html = "<table>\n<thead><tr>";
  for (const auto& cell : header) html += "<th>" + Writer::renderInlineHTML(cell) + "</th>";
  html += "</tr></thead>\n<tbody>\n";
  std::size_t next = index + 2;
  bool firstRow = true;
  while (next < lines.size() && !endsTable(lines[next], minimumIndent)) {
    auto cells = tableRowCells(lines[next]);
    // The header sets the number of columns: under three headings a row of two cells gets an empty
    // third, and a fourth cell is dropped.
    cells.resize(header.size());
    if (!firstRow) html += "\n";
    firstRow = false;
    html += "<tr>";
    for (const auto& cell : cells) html += "<td>" + Writer::renderInlineHTML(cell) + "</td>";
    html += "</tr>";
    ++next;
  }
  html += "\n</tbody>\n</table>";
  return ParsedTable{std::move(html), next};
}

// --- The block pass ----------------------------------------------------------------------------

class Converter {
 public:
  // Visits the lines in order, each visit saying where the next begins, then closes what the end
  // of the text left open and joins the parts with line breaks.
  std::string run(const std::vector<std::string>& lines) {
    std::size_t index = 0;
    while (index < lines.size()) index = visit(lines, index);
    closeAllLists();
    // An unclosed fence still yields its code block. Opening a fence closes the lists, so at the
    // end there is either an open list or an open code block, not both.
    if (codeMarker_) closeCodeBlock();
    std::string body;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      if (i > 0) body += '\n';
      body += parts_[i];
    }
    return "<!doctype html>\n<html>\n<head><meta charset=\"utf-8\"></head>\n<body>\n" + body +
           "\n</body>\n</html>";
  }

 private:
  // Handles the line at `index`; returns the index of the next line to visit.
  std::size_t visit(const std::vector<std::string>& lines, std::size_t index) {
    const std::string& line = lines[index];
    const auto fence = MarkdownFenceLine::parseOpening(line);
    // Must come before the other tests: inside a code block a line is literal, even if it is blank
    // or looks like a heading. A fence line that does not close this block is kept as code too.
    if (codeMarker_) {
      if (fence && MarkdownFenceLine::isClosingLine(*codeMarker_, *fence)) {
        closeCodeBlock();
      } else {
        codeLines_.push_back(line);
      }
      return index + 1;
    }
    if (fence) {
      closeAllLists();
      // Keeps the opening fence's character and length, which the closing test needs later; having
      // a value is also what marks the block as open.
      codeMarker_ = std::string(fence->length, fence->character);
      return index + 1;
    }
    // A blank line ends the lists and stays visible as an empty line. An item "2." after it
    // therefore opens a new ordered list that starts at 2.
    if (MarkdownFenceLine::trimmedHorizontalWhitespace(line).empty()) {
      closeAllLists();
      parts_.emplace_back("<div><br></div>");
      return index + 1;
    }
    if (!lists_.empty() && beginsIndented(line)) {
      // The header's own indentation becomes the minimum. With a header indented by 2, a row at 0
      // ends the table and is visited as a line of its own.
      if (auto table = parseTable(index, lines, leadingIndentWidth(line))) {
        appendToOpenListItem(table->html);
        return table->next;
      }
    }
    // Also reached by an indented header whose separator is not indented: it fails the test above
    // with a minimum of 2 but passes here with 0, and the table then stands outside the list.
    if (auto table = parseTable(index, lines, 0)) {
      closeAllLists();
      parts_.push_back(std::move(table->html));
      return table->next;
    }
    if (auto heading = markdown_syntax::heading(line)) {
      closeAllLists();
      parts_.push_back(headingHTML((*heading)[1].size(), Writer::renderInlineHTML((*heading)[2])));
      return index + 1;
    }
    // Comes before the continuation test below, so an indented "- b" becomes a nested item and not
    // more text of the open one.
    if (auto item = parseListItem(line)) {
      appendListItem(std::move(*item));
      return index + 1;
    }
    // An indented line that is nothing else continues the open item after a line break.
    if (!lists_.empty() && beginsIndented(line)) {
      appendToOpenListItem(
          "<br>" + Writer::renderInlineHTML(MarkdownFenceLine::trimmedHorizontalWhitespace(line)));
      return index + 1;
    }
    closeAllLists();
    // The line is a quote exactly when removing the prefix changes it. Consecutive quoted lines
    // give one blockquote each.
    const std::string unquoted = markdown_syntax::removingQuotePrefix(line);
    if (unquoted != line) {
      parts_.push_back("<blockquote>" + Writer::renderInlineHTML(unquoted) + "</blockquote>");
    } else {
      parts_.push_back("<div>" + Writer::renderInlineHTML(line) + "</div>");
    }
    return index + 1;
  }

  // Levels 1 to 3 carry the Notes style they stand for in an attribute; deeper levels are plain
  // heading tags.
  static std::string headingHTML(std::size_t level, const std::string& inlineHTML) {
    const std::string digit = std::to_string(level);
    std::string attribute;
    if (level == 1) attribute = " data-notes-style=\"title\"";
    if (level == 2) attribute = " data-notes-style=\"heading\"";
    if (level == 3) attribute = " data-notes-style=\"subheading\"";
    return "<h" + digit + attribute + ">" + inlineHTML + "</h" + digit + ">";
  }

  // The code is escaped but gets no inline rendering, so asterisks and backticks in it stay as
  // typed. Clearing both fields returns the converter to normal text.
  void closeCodeBlock() {
    std::string code;
    for (std::size_t i = 0; i < codeLines_.size(); ++i) {
      if (i > 0) code += '\n';
      code += codeLines_[i];
    }
    parts_.push_back("<pre><code>" + platform::htmlEscaped(code) + "</code></pre>");
    codeLines_.clear();
    codeMarker_.reset();
  }

  static const char* closingTag(ListKind kind) {
    return kind == ListKind::ordered ? "</ol>" : "</ul>";
  }

  // The start number is written only when it is known and not 1, the value HTML assumes.
  void openList(const ListItem& item) {
    if (item.kind == ListKind::ordered) {
      parts_.push_back(item.start && *item.start != 1
                           ? "<ol start=\"" + std::to_string(*item.start) + "\">"
                           : std::string("<ol>"));
    } else {
      parts_.emplace_back("<ul>");
    }
    lists_.push_back({item.kind, item.indent});
  }

  // Places an item by comparing its indent with the open lists: deeper opens a list inside the
  // open item, equal continues the list, shallower first closes lists. With lists open at 0 and 4,
  // an item at 2 closes the one at 4 and opens a new one inside the item at 0.
  void appendListItem(ListItem item) {
    // The item has to be closed before its list, and the list before the next round, which then
    // finds the closing tag of the nested list as the last part.
    while (!lists_.empty() && item.indent < lists_.back().indent) {
      closeOpenListItem();
      parts_.emplace_back(closingTag(lists_.back().kind));
      lists_.pop_back();
    }
    if (lists_.empty()) {
      openList(item);
    } else if (lists_.back().indent != item.indent) {
      openList(item);  // nested inside the open item
    } else {
      closeOpenListItem();
      // A change from bullets to numbers at the same indent closes the list and opens another in
      // its place, since one list element has a single kind.
      if (lists_.back().kind != item.kind) {
        parts_.emplace_back(closingTag(lists_.back().kind));
        lists_.pop_back();
        openList(item);
      }
    }
    parts_.push_back("<li>" + item.html);
  }

  // An item without a nested list is still the last part and gets its end tag appended. After a
  // nested list the last part is that list's end tag, so the item's end tag becomes a part of its
  // own.
  void closeOpenListItem() {
    if (!parts_.empty() && parts_.back().starts_with("<li")) {
      if (!parts_.back().ends_with("</li>")) parts_.back() += "</li>";
    } else if (parts_.empty() || parts_.back() != "</li>") {
      parts_.emplace_back("</li>");
    }
  }

  // Works from the innermost list outward. For "a" with "b" nested in it, the closing order is
  // item b, inner list, item a, outer list.
  void closeAllLists() {
    while (!lists_.empty()) {
      closeOpenListItem();
      parts_.emplace_back(closingTag(lists_.back().kind));
      lists_.pop_back();
    }
  }

  void appendToOpenListItem(const std::string& fragment) {
    if (parts_.empty() || !parts_.back().starts_with("<li")) return;
    auto& item = parts_.back();
    if (item.ends_with("</li>")) {
      item.insert(item.size() - 5, fragment);
    } else {
      item += fragment;
    }
  }

  // Output pieces in document order. An item's part is left without its end tag while it is open,
  // so that continuation lines can still be added to it.
  std::vector<std::string> parts_;
  std::vector<ListState> lists_;
  std::optional<std::string> codeMarker_;
  std::vector<std::string> codeLines_;
};

// Matches text between two copies of the delimiter. For "**b** c" at 0 the content starts at 2,
// the closing pair is found at 3, and the end index is 5, just past it. Without a closing copy
// there is no element and the delimiter stays as text.
std::optional<InlineMarkdownElement> delimited(std::string_view text, std::size_t position,
                                               std::string_view delimiter,
                                               InlineMarkdownElement::Kind kind) {
  if (text.substr(position, delimiter.size()) != delimiter) return std::nullopt;
  const std::size_t open = position + delimiter.size();
  if (open >= text.size()) return std::nullopt;
  const auto close = text.find(delimiter, open);
  if (close == std::string_view::npos) return std::nullopt;
  return InlineMarkdownElement{
      kind, std::string(text.substr(open, close - open)), {}, close + delimiter.size()};
}

}  // namespace

// Splits at line feeds and drops one carriage return before each, so Windows line ends work too.
// Empty text gives one empty line, and a final line break gives an empty last line.
std::vector<std::string> MarkdownRichTextPasteboardWriter::splitMarkdownLines(
    std::string_view markdown) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = markdown.find('\n', start);
    std::string_view line = markdown.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

std::string MarkdownRichTextPasteboardWriter::markdownToNotesHTML(
    const std::vector<std::string>& lines) {
  // A new converter for each call, so no open list or code block carries over from one text to the
  // next.
  return Converter().run(lines);
}

namespace {

// The ")" that closes a link destination starting at `start`: the one that balances its "(", so
// an address such as "javascript:alert(1)" ends at its own ")" rather than leaving one behind as
// text. Without a balancing ")" the first one closes it.
std::size_t linkDestinationEnd(std::string_view text, std::size_t start) {
  // For "f(x))" the inner pair raises the depth to 1 and lowers it again, and the second ")" is
  // returned. For "f(x)" the loop finds no ")" at depth 0, and the search after it returns the
  // only one.
  int depth = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')') {
      if (depth == 0) return i;
      --depth;
    }
  }
  return text.find(')', start);
}

}  // namespace

// Recognises an element only if it starts exactly at `position`. The text of the element is
// returned raw and its end index points past the closing mark, where the caller goes on.
std::optional<InlineMarkdownElement> MarkdownRichTextPasteboardWriter::parseInlineElement(
    std::string_view text, std::size_t position) {
  if (position >= text.size()) return std::nullopt;
  if (text[position] == '[') {
    // A bracket without "](" or without a closing ")" falls through to the tests below, which it
    // cannot match, and so ends up as plain text.
    const auto close = text.find(']', position + 1);
    if (close != std::string_view::npos && close + 1 < text.size() && text[close + 1] == '(') {
      const auto end = linkDestinationEnd(text, close + 2);
      if (end != std::string_view::npos) {
        return InlineMarkdownElement{InlineMarkdownElement::Kind::link,
                                     std::string(text.substr(position + 1, close - position - 1)),
                                     std::string(text.substr(close + 2, end - close - 2)), end + 1};
      }
    }
  }
  // Only doubled marks make strong text; a single asterisk or underscore is left as it is.
  if (auto strong = delimited(text, position, "**", InlineMarkdownElement::Kind::strong))
    return strong;
  if (auto strong = delimited(text, position, "__", InlineMarkdownElement::Kind::strong))
    return strong;
  return delimited(text, position, "`", InlineMarkdownElement::Kind::code);
}

// Goes through the text once, turning elements into tags and escaping everything else. Elements do
// not nest: in "**a `b`**" the backticks come out as characters inside the strong text.
std::string MarkdownRichTextPasteboardWriter::renderInlineHTML(std::string_view text) {
  std::string out;
  std::size_t position = 0;
  while (position < text.size()) {
    const auto element = parseInlineElement(text, position);
    if (!element) {
      // Moves on by one byte. The marks are ASCII, so in UTF-8 text no element can begin in the
      // middle of a character.
      platform::appendHTMLEscaped(out, text.substr(position, 1));
      ++position;
      continue;
    }
    switch (element->kind) {
      case InlineMarkdownElement::Kind::link:
        if (isSafeLinkTarget(element->target)) {
          out += "<a href=\"";
          platform::appendHTMLEscaped(out, element->target, true);
          out += "\">";
          platform::appendHTMLEscaped(out, element->text);
          out += "</a>";
        } else {
          // A refused address is dropped and the link's text stays as plain text.
          platform::appendHTMLEscaped(out, element->text);
        }
        break;
      case InlineMarkdownElement::Kind::strong:
        out += "<strong>" + platform::htmlEscaped(element->text) + "</strong>";
        break;
      case InlineMarkdownElement::Kind::code:
        out += "<code>" + platform::htmlEscaped(element->text) + "</code>";
        break;
    }
    position = element->endIndex;
  }
  return out;
}

// Accepts addresses without a scheme and those with a listed one. "java", a tab and "script:x" is
// read as "javascript:x" and refused.
bool MarkdownRichTextPasteboardWriter::isSafeLinkTarget(std::string_view target) {
  // As a browser reads an address: leading controls and spaces skipped, tabs and line breaks
  // dropped anywhere, the scheme in any case.
  std::string address;
  for (char c : target) {
    if (address.empty() && static_cast<unsigned char>(c) <= 0x20) continue;
    if (c == '\t' || c == '\n' || c == '\r') continue;
    address.push_back(c);
  }
  const auto end = address.find_first_of(":/?#");
  // A colon names a scheme only when it comes before any slash, question mark or hash: in "a/b:c"
  // the slash is first, so the address is relative.
  if (end == std::string::npos || address[end] != ':' || end == 0) return true;
  std::string scheme;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = address[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // A scheme starts with a letter; digits, plus, minus and dot count only after it. "1a:b"
    // therefore has none.
    if (!letter && !(i > 0 && other)) return true;  // no scheme: a relative address
    scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  // A list of what is accepted, so a scheme not named here, such as "file", is refused. The scheme
  // was lowercased above, so "HTTPS" matches.
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel" ||
         scheme == "applenotes";
}

}  // namespace ondrel
