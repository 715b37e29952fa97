#include "navigation/QuickOpenPreview.h"

#include <algorithm>
#include <vector>

#include <unicode/uchar.h>

#include "aiviews/markdown/OrderedListNormalizer.h"
#include "notes/MarkdownFenceLine.h"
#include "notes/NoteBodyContent.h"
#include "notes/NoteContent.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"
#include "ui/markdown/MarkdownDocument.h"

namespace ondrel {

namespace {

constexpr std::string_view kEllipsis = "...";

// `\s` of the preview's patterns: white space and line breaks.
bool isSpace(char32_t c) { return platform::isWhitespaceOrNewline(c); }

std::string_view trimmedHorizontal(std::string_view text) {
  return MarkdownFenceLine::trimmedHorizontalWhitespace(text);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Byte offset after the run of `\s` that starts at `i`.
std::size_t skipSpaces(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    std::size_t next = i;
    if (!isSpace(unicode::nextScalar(text, next))) break;
    i = next;
  }
  return i;
}

// `\d`: a decimal digit of any script.
bool isDecimalDigit(std::string_view text, std::size_t i, std::size_t& next) {
  next = i;
  char32_t c = unicode::nextScalar(text, next);
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

std::size_t hashRun(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] == '#') ++n;
  return n;
}

std::string stripLeadingHashes(std::string_view text) {
  auto t = platform::trimmedView(text);
  t.remove_prefix(hashRun(t));
  return std::string(platform::trimmedView(t));
}

std::string normalizedForTitleMatch(std::string_view text) {
  std::string stripped = stripLeadingHashes(text);
  std::string withoutEllipses;
  for (std::size_t i = 0; i < stripped.size();) {
    if (stripped.compare(i, kEllipsis.size(), kEllipsis) == 0) {
      i += kEllipsis.size();
    } else {
      withoutEllipses.push_back(stripped[i++]);
    }
  }
  return unicode::foldForSearch(platform::trimmedView(withoutEllipses)).folded;
}

bool titleMatchesFirstLine(std::string_view line, std::string_view title) {
  std::string l = normalizedForTitleMatch(line);
  std::string t = normalizedForTitleMatch(title);
  if (l.empty() || t.empty()) return false;
  return l == t || startsWith(l, t) || startsWith(t, l);
}

// "^#{1,6}\s+" on the trimmed line, then the rest trimmed and not empty.
void appendInlineText(const std::vector<ui::markdown::Inline>& inlines, std::string& out) {
  for (const auto& item : inlines) {
    switch (item.kind) {
      case ui::markdown::InlineKind::text:
      case ui::markdown::InlineKind::code:
      case ui::markdown::InlineKind::html:
        out += item.text;
        break;
      case ui::markdown::InlineKind::softBreak:
      case ui::markdown::InlineKind::lineBreak:
        out += ' ';
        break;
      case ui::markdown::InlineKind::math:
        out += item.text;
        break;
      default:
        appendInlineText(item.children, out);
        break;
    }
  }
}

// A heading's text as it reads, drawn as plain text: its escapes resolved and its markers gone.
std::string headingReadingText(std::string_view line) {
  const auto document = ui::markdown::parse(line);
  std::string text;
  if (document.blocks.size() == 1 &&
      document.blocks.front().kind == ui::markdown::BlockKind::heading)
    appendInlineText(document.blocks.front().inlines, text);
  return text;
}

std::optional<QuickOpenMarkdownHeading> parseMarkdownHeading(std::string_view line) {
  auto t = platform::trimmedView(line);
  std::size_t n = hashRun(t);
  if (n < 1 || n > 6) return std::nullopt;
  std::size_t after = skipSpaces(t, n);
  if (after == n) return std::nullopt;
  auto text = platform::trimmedView(t.substr(after));
  if (text.empty()) return std::nullopt;
  std::string reading = platform::trimmed(headingReadingText(t));
  return QuickOpenMarkdownHeading{static_cast<int>(n),
                                  reading.empty() ? std::string(text) : std::move(reading)};
}

// Whether a non-space character starts at `i`.
bool nonSpaceAt(std::string_view text, std::size_t i) {
  if (i >= text.size()) return false;
  return !isSpace(unicode::nextScalar(text, i));
}

// "^#{1,6}\s+\S+"
bool isHeadingLine(std::string_view line) {
  std::size_t n = hashRun(line);
  if (n < 1 || n > 6) return false;
  std::size_t after = skipSpaces(line, n);
  return after > n && nonSpaceAt(line, after);
}

// "^\s*(?:[-*+]\s+|\d+[.)]\s+)\S+"
bool isListItemLine(std::string_view line) {
  std::size_t i = skipSpaces(line, 0);
  if (i >= line.size()) return false;
  std::size_t markerEnd = i;
  if (line[i] == '-' || line[i] == '*' || line[i] == '+') {
    markerEnd = i + 1;
  } else {
    std::size_t next = i;
    std::size_t digits = 0;
    while (i < line.size() && isDecimalDigit(line, i, next)) {
      i = next;
      ++digits;
    }
    if (digits == 0 || i >= line.size() || (line[i] != '.' && line[i] != ')')) return false;
    markerEnd = i + 1;
  }
  std::size_t after = skipSpaces(line, markerEnd);
  return after > markerEnd && nonSpaceAt(line, after);
}

bool isPlainParagraphLine(std::string_view line) {
  auto trimmed = trimmedHorizontal(line);
  if (trimmed.empty()) return false;
  if (isHeadingLine(line) || isListItemLine(line)) return false;
  if (trimmed.front() == '|' || trimmed.front() == '>') return false;
  return !MarkdownFenceLine::parseOpening(line);
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// A block quote or list item line: Markdown carries a prose line right after it on inside the
// quote or item (a lazy continuation).
bool isContainerLine(std::string_view line) {
  auto trimmed = trimmedHorizontal(line);
  return !trimmed.empty() && (trimmed.front() == '>' || isListItemLine(line));
}

// Prose lines followed by prose get two trailing spaces so that Markdown keeps the line break; a
// quote or list line followed by prose gets an empty line after it, so that the prose stands on
// its own as in the note; fenced code is left as typed. `text` has no carriage returns.
std::string addHardLineBreaks(std::string_view text) {
  auto lines = splitLines(text);
  if (lines.size() <= 1) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::optional<std::string> openFence;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (i > 0) out.push_back('\n');
    out.append(line);
    if (auto fence = MarkdownFenceLine::parseOpening(line)) {
      if (!openFence) {
        openFence = std::string(fence->length, fence->character);
      } else if (openFence->front() == fence->character && fence->length >= openFence->size() &&
                 trimmedHorizontal(fence->suffix).empty()) {
        openFence.reset();
      }
      continue;
    }
    if (openFence || i + 1 == lines.size()) continue;
    if (!isPlainParagraphLine(lines[i + 1])) continue;
    if (isPlainParagraphLine(line) && !line.ends_with("  ")) {
      out.append("  ");
    } else if (isContainerLine(line)) {
      out.push_back('\n');
    }
  }
  return out;
}

// Removes trailing white space and line breaks, one single-scalar character at a time; a
// character made of several scalars stops it.
std::string_view trimTrailingCharacters(std::string_view text) {
  while (!text.empty()) {
    std::size_t start = text.size() > 32 ? text.size() - 32 : 0;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto bounds = unicode::graphemeBoundaries(text.substr(start));
    if (bounds.size() < 2) break;
    std::size_t last = start + bounds[bounds.size() - 2];
    std::size_t i = last;
    char32_t c = unicode::nextScalar(text, i);
    if (i != text.size() || !isSpace(c)) break;
    text = text.substr(0, last);
  }
  return text;
}

// Byte offset at which the first `count` user-perceived characters of `text` end; none when the
// text has no more than that. Only a prefix of the text is segmented.
std::optional<std::size_t> graphemePrefixEnd(std::string_view text, std::size_t count) {
  std::size_t window = std::max<std::size_t>(count * 4, 256);
  while (true) {
    const bool whole = window >= text.size();
    std::size_t cut = whole ? text.size() : window;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    auto bounds = unicode::graphemeBoundaries(text.substr(0, cut));
    // The last boundary of a cut prefix may still grow, so it is not trusted.
    std::size_t known = bounds.empty() ? 0 : bounds.size() - (whole ? 1 : 2);
    if (known > count) return bounds[count];
    if (whole) return std::nullopt;
    window *= 2;
  }
}

// How much of `line` decides `isPlainParagraphLine` and the fence test: its leading white space,
// a marker and the white space after it, and a little more.
std::size_t classifyingPrefixLength(std::string_view line) {
  std::size_t i = skipSpaces(line, 0);
  while (i < line.size() && (line[i] == '#' || (line[i] >= '0' && line[i] <= '9'))) ++i;
  i = skipSpaces(line, std::min(line.size(), i + 1));
  return std::min(line.size(), i + 16);
}

// The text with hard line breaks, capped at `kCharacterLimit` characters plus "...". A long text
// is cut to the lines that reach the cap before the per-line work, so a huge body costs no more
// than its first screenful: the lines before the cap keep the result they would have had.
std::string cappedWithHardLineBreaks(std::string_view text) {
  const std::size_t limit = QuickOpenPreview::kCharacterLimit;
  auto capEnd = graphemePrefixEnd(text, limit);
  std::string broken;
  if (!capEnd) {
    broken = addHardLineBreaks(text);
  } else {
    // The line holding the cap only decides its predecessor's break; its own break lies past it.
    std::size_t lineStart = text.rfind('\n', *capEnd == 0 ? 0 : *capEnd - 1);
    lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
    std::size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
    std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    std::size_t keep = std::max(*capEnd - lineStart, classifyingPrefixLength(line));
    broken = addHardLineBreaks(text.substr(0, lineStart + std::min(keep, line.size())));
  }
  auto end = graphemePrefixEnd(broken, limit);
  if (!end && !capEnd) return broken;
  if (!end) end = broken.size();
  std::string capped(trimTrailingCharacters(std::string_view(broken).substr(0, *end)));
  capped.append(kEllipsis);
  return capped;
}

}  // namespace

QuickOpenPreviewDocument QuickOpenPreviewDocument::make(std::string_view markdown) {
  auto lines = splitLines(markdown);
  std::size_t first = 0;
  while (first < lines.size() && trimmedHorizontal(lines[first]).empty()) ++first;
  QuickOpenPreviewDocument document;
  document.leadingBlankLineCount = static_cast<int>(first);
  if (first == lines.size()) return document;
  document.heading = parseMarkdownHeading(lines[first]);
  std::size_t from = document.heading ? first + 1 : first;
  std::string rest;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) rest.push_back('\n');
    rest.append(lines[i]);
  }
  document.remainingMarkdown = nestBulletsUnderOrderedItems(platform::trimmedView(rest));
  return document;
}

QuickOpenPreview QuickOpenPreview::make(std::optional<std::string_view> title,
                                        std::optional<std::string_view> body,
                                        std::string_view fallbackText, bool useFallback) {
  std::string_view source = platform::trimmedView(body.value_or(""));
  // The fallback is the note's plain characters: as Markdown they are escaped like the body's.
  std::string escapedFallback;
  if (source.empty() && useFallback) {
    escapedFallback = noteContentFromPlainText(platform::trimmedView(fallbackText)).markdown();
    source = platform::trimmedView(escapedFallback);
  }
  std::string unified;
  if (source.find('\r') != std::string_view::npos) {
    unified.assign(source);
    std::replace(unified.begin(), unified.end(), '\r', '\n');
    source = platform::trimmedView(unified);
  }
  QuickOpenPreview preview;
  if (source.empty()) return preview;
  std::size_t firstEnd = std::min(source.find('\n'), source.size());
  std::string_view candidate = platform::trimmedView(source.substr(0, firstEnd));
  std::string_view rest = source;
  auto t = platform::trimmedView(title.value_or(""));
  if (!t.empty()) {
    preview.title = stripLeadingHashes(t);
    // The line is Markdown, the title the note's characters: either form may match.
    if (titleMatchesFirstLine(candidate, *preview.title) ||
        titleMatchesFirstLine(candidate, NoteContent::escapeMarkdown(*preview.title, false, true)))
      rest = source.substr(firstEnd);
  } else if (auto heading = parseMarkdownHeading(candidate)) {
    preview.title = heading->text;
    rest = source.substr(firstEnd);
  }
  if (!rest.empty() && rest.data() != source.data()) rest.remove_prefix(1);  // the line feed
  preview.text = cappedWithHardLineBreaks(trimTrailingCharacters(rest));
  // An empty preview is the empty value, whatever title was given.
  if (preview.text.empty()) return QuickOpenPreview{};
  preview.document = QuickOpenPreviewDocument::make(preview.text);
  return preview;
}

}  // namespace ondrel
