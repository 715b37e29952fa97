/*
 * Turns HTML into Markdown text by rewriting the string in passes instead of building a tree, and
 * collects embedded images on the way. parse runs the passes in a fixed order: images,
 * preformatted blocks, tables, known tags, leftover tags, entities, line clean-up. Each pass
 * relies on what the earlier ones left, above all on literal angle brackets staying entities until
 * the tags are gone. Finder and ElementMatcher do much of the searching and remember their last
 * hits, so that a pass does not scan the same text again and again.
 */
#include "notes/content/NoteContentParser.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "notes/MarkdownFenceLine.h"
#include "notes/MarkdownTableRenderer.h"
#include "notes/content/NoteExportService.h"
#include "notes/content/internal/NoteContentParserInternal.h"
#include "platform/HTMLEscaping.h"
#include "platform/Logger.h"
#include "platform/Unicode.h"

namespace ondrel {

using namespace note_content_parser;
using platform::Logger;

namespace {

const Logger& parserLog() {
  static const Logger instance("NoteContentParser");
  return instance;
}

bool isASCIIHexDigit(char c) {
  return isASCIIDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// `literal` is lower case.
bool matchesAt(std::string_view s, std::size_t pos, std::string_view literal) {
  // The first test keeps the unsigned subtraction in the second from wrapping around.
  if (pos > s.size() || s.size() - pos < literal.size()) return false;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (platform::lowercasedASCII(s[pos + i]) != literal[i]) return false;
  }
  return true;
}

// The word characters of the regular-expression word boundary.
bool isWordScalar(char32_t c) {
  if (c < 0x80)
    return isASCIILetter(static_cast<char>(c)) || isASCIIDigit(static_cast<char>(c)) || c == '_';
  if (c == 0x200C || c == 0x200D) return true;
  const auto uc = static_cast<UChar32>(c);
  return u_hasBinaryProperty(uc, UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(uc) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}
bool wordAt(std::string_view s, std::size_t pos) {
  return pos < s.size() && isWordScalar(scalarAt(s, pos));
}
bool wordBefore(std::string_view s, std::size_t pos) {
  return pos > 0 && isWordScalar(scalarBefore(s, pos));
}

// The next occurrence of a lower-case literal (case-insensitive) at or after a position. Remembers
// its last answer, so the lazy searches of one pass stay linear.
class Finder {
 public:
  // Keeps a view of the text, which must outlive the finder. The literal must not be empty, since
  // find reads its first character.
  Finder(std::string_view s, std::string literal) : s_(s), literal_(std::move(literal)) {}
  std::size_t find(std::size_t pos) {
    // The remembered hit answers any position between the start of that search and the hit. After
    // a search from 10 that found 40, asking from 25 returns 40 at once, while 41 or 5 scans
    // again. A miss covers all later positions.
    if (valid_ && pos >= from_ && (at_ == npos || pos <= at_)) return at_;
    std::size_t result = npos;
    const char first = literal_.front();
    const bool letter = isASCIILetter(first);
    for (std::size_t i = pos; i + literal_.size() <= s_.size(); ++i) {
      // A letter may occur in either case and is compared byte by byte; any other first character
      // has one form, so memchr can jump to it.
      if (letter) {
        if (platform::lowercasedASCII(s_[i]) != first) continue;
      } else {
        const void* hit = std::memchr(s_.data() + i, first, s_.size() - i);
        if (!hit) break;
        i = static_cast<std::size_t>(static_cast<const char*>(hit) - s_.data());
        if (i + literal_.size() > s_.size()) break;
      }
      if (matchesAt(s_, i, literal_)) {
        result = i;
        break;
      }
    }
    valid_ = true;
    from_ = pos;
    at_ = result;
    return result;
  }

 private:
  std::string_view s_;
  std::string literal_;
  bool valid_ = false;
  std::size_t from_ = 0;
  std::size_t at_ = npos;
};

// Byte offsets with exclusive ends. For <td>a</td> they are start 0, innerStart 4, innerEnd 5 and
// end 10.
struct ElementMatch {
  std::size_t start;
  std::size_t innerStart;
  std::size_t innerEnd;
  std::size_t end;
};

// `<name\b[^>]*>(.*?)</close>` with any of the names and the first of the closing tags, case-
// insensitive, dot matching line breaks. Names and closers are lower case without the "<".
class ElementMatcher {
 public:
  ElementMatcher(std::string_view s, std::vector<std::string_view> names,
                 std::vector<std::string_view> closers)
      : s_(s), names_(std::move(names)), gt_(s, ">"), lt_(s, "<") {
    for (auto c : closers) closers_.emplace_back(s, c);
  }
  // Finds the first element starting at or after the position. Nesting is not tracked: the nearest
  // closing tag ends the element, even if it belongs to an inner one of the same name.
  std::optional<ElementMatch> next(std::size_t from) {
    std::size_t p = from;
    while ((p = lt_.find(p)) != npos) {
      for (auto name : names_) {
        const std::size_t afterName = p + 1 + name.size();
        // The character after the name must not be a word character, so "pre" does not match
        // <prefix>.
        if (!matchesAt(s_, p + 1, name) || wordAt(s_, afterName)) continue;
        const std::size_t gt = gt_.find(afterName);
        // Without a ">" or a closing tag after this start, no later start matches either.
        if (gt == npos) return std::nullopt;
        std::size_t close = npos;
        std::size_t closeLength = 0;
        for (auto& closer : closers_) {
          const std::size_t at = closer.finder.find(gt + 1);
          // npos is the largest value, so a closer that was not found loses to one that was, and
          // the earliest closing tag wins.
          if (at < close) {
            close = at;
            closeLength = closer.literal.size();
          }
        }
        if (close == npos) return std::nullopt;
        return ElementMatch{p, gt + 1, close, close + closeLength};
      }
      ++p;
    }
    return std::nullopt;
  }

 private:
  struct Closer {
    Closer(std::string_view s, std::string_view l) : literal(l), finder(s, std::string(l)) {}
    std::string literal;
    Finder finder;
  };
  std::string_view s_;
  std::vector<std::string_view> names_;
  std::vector<Closer> closers_;
  Finder gt_;
  Finder lt_;
};

// `<\s*br\s*/?\s*>`, case-insensitive: each match replaced by `replacement`.
std::string replaceLineBreakTags(std::string_view s, std::string_view replacement) {
  std::string out;
  out.reserve(s.size());
  // pos marks the start of the text not yet copied, cursor the place to search from. A "<" that is
  // no match moves cursor alone, so its text goes out with the next copy. The passes further down
  // use the same pair.
  std::size_t pos = 0;
  std::size_t cursor = 0;
  while ((cursor = s.find('<', cursor)) != npos) {
    std::size_t i = skipSpaces(s, cursor + 1);
    if (matchesAt(s, i, "br")) {
      i = skipSpaces(s, i + 2);
      if (i < s.size() && s[i] == '/') ++i;
      i = skipSpaces(s, i);
      // A tag with attributes, such as <br class="x">, does not match and stays in the text.
      if (i < s.size() && s[i] == '>') {
        out.append(s.substr(pos, cursor - pos));
        out.append(replacement);
        pos = cursor = i + 1;
        continue;
      }
    }
    ++cursor;
  }
  out.append(s.substr(pos));
  return out;
}

bool isNewlineScalar(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Trims line breaks alone and leaves spaces and tabs, because the indentation of a code block's
// first line has to survive.
std::string_view trimmedNewlines(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t next = start;
    if (!isNewlineScalar(scalarAt(s, start, &next))) break;
    start = next;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Steps back over UTF-8 continuation bytes to the start of the last character; U+2028, for
    // example, takes three bytes.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
    if (!isNewlineScalar(scalarAt(s, begin))) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

bool hasCheckboxType(std::string_view tag) {
  // The lambda finds the next "type" at or after i. An occurrence that fails one of the tests
  // below does not end the search, it moves on by one byte.
  for (std::size_t i = 0; (i =
                               [&] {
                                 for (std::size_t j = i; j + 4 <= tag.size(); ++j)
                                   if (matchesAt(tag, j, "type")) return j;
                                 return npos;
                               }()) != npos;
       ++i) {
    // Rejects "type" as the tail of a longer word such as "subtype".
    if (wordBefore(tag, i)) continue;
    std::size_t j = skipSpaces(tag, i + 4);
    if (j >= tag.size() || tag[j] != '=') continue;
    j = skipSpaces(tag, j + 1);
    if (matchesAt(tag, j, "\"checkbox\"") || matchesAt(tag, j, "'checkbox'") ||
        matchesAt(tag, j, "checkbox"))
      return true;
  }
  return false;
}

bool hasCheckedAttribute(std::string_view tag) {
  for (std::size_t j = 0; j + 7 <= tag.size(); ++j) {
    // "unchecked" does not count, because the "n" before the match is a word character.
    if (matchesAt(tag, j, "checked") && !wordBefore(tag, j)) return true;
  }
  return false;
}

// convertTags asks for this list last, after its list handling and markdownToken, so names those
// already take, such as li or h1, do not reach it there.
const std::vector<std::string_view>& blockTagNames() {
  static const std::vector<std::string_view> names = {"br", "p",     "div",        "li", "ul", "ol",
                                                      "tr", "table", "h1",         "h2", "h3", "h4",
                                                      "h5", "h6",    "blockquote", "pre"};
  return names;
}

// nullopt means that the tag has no Markdown form and the caller decides. The views point to
// string literals, so they stay valid after the call.
std::optional<std::string_view> markdownToken(std::string_view tag, std::string_view name,
                                              bool closing) {
  static constexpr std::string_view headings[] = {"\n# ",    "\n## ",    "\n### ",
                                                  "\n#### ", "\n##### ", "\n###### "};
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6')
    return closing ? std::string_view("\n") : headings[name[1] - '1'];
  if (name == "blockquote") return closing ? std::string_view("\n") : std::string_view("\n> ");
  if (name == "pre") return std::string_view("\n```\n");
  if (name == "strong" || name == "b") return std::string_view("**");
  if (name == "em" || name == "i") return std::string_view("*");
  if (name == "code") return std::string_view("`");
  if (name == "input" && !closing && hasCheckboxType(tag))
    return hasCheckedAttribute(tag) ? std::string_view("[x] ") : std::string_view("[ ] ");
  return std::nullopt;
}

}  // namespace

// ---- images ----

std::size_t NoteContentParser::estimatedBase64DecodedLength(std::string_view base64) {
  std::size_t count = 0;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < base64.size();) {
    const auto c = static_cast<unsigned char>(base64[i]);
    if (c < 0x80) {
      ++i;
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') continue;
      ++count;
      // Counts the "=" at the very end, since any other character that is not white space sets it
      // back to zero.
      padding = c == '=' ? padding + 1 : 0;
    } else {
      std::size_t next = i;
      const char32_t scalar = unicode::nextScalar(base64, next);
      i = next;
      if (unicode::isWhitespaceOrNewline(scalar)) continue;
      ++count;
      padding = 0;
    }
  }
  if (count == 0) return 0;
  // Four characters stand for three bytes, rounded up to full groups, less at most two for
  // padding. "QUJD RA==" has 8 characters without the space: 2 groups, 6 bytes, minus 2 gives 4.
  const std::size_t estimate = ((count + 3) / 4) * 3;
  const std::size_t cut = std::min<std::size_t>(padding, 2);
  return estimate > cut ? estimate - cut : 0;
}

namespace {

std::vector<std::uint8_t> decodeBase64SkippingOthers(std::string_view text) {
  // Maps a byte to its six-bit value, or -1 for anything outside the alphabet. White space and "="
  // are skipped that way.
  static const auto table = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
      t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
  }();
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (char ch : text) {
    const std::int8_t v = table[static_cast<unsigned char>(ch)];
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    // Each character adds six bits and a byte goes out once eight are there. "QUI=" yields a byte
    // after "U" and one after "I"; the two bits left over are dropped. Older bits shifted out at
    // the top of the unsigned value are no longer needed.
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  return out;
}

}  // namespace

// Returns nullopt for anything but a base64 image data URL within the budget. The budget is
// charged at the very end, so a refused image costs nothing.
std::optional<NoteImage> NoteContentParser::decodeDataURLImage(std::string_view source,
                                                               ImageBudget& budget) {
  if (!matchesAt(source, 0, "data:image/")) return std::nullopt;
  if (budget.count >= kMaximumImageCount) {
    parserLog().info("Skipping Notes image because image count budget is exhausted");
    return std::nullopt;
  }
  const std::size_t comma = source.find(',');
  if (comma == npos) return std::nullopt;
  // Drops the five characters of "data:". For "data:image/png;base64,QUJD" the header is
  // "image/png;base64", its pieces are "image/png" and "base64", and the subtype is "png".
  const std::string_view header = source.substr(5, comma - 5);
  const std::string_view payload = source.substr(comma + 1);
  std::vector<std::string_view> pieces;
  for (std::size_t pos = 0; pos <= header.size();) {
    const std::size_t at = std::min(header.find(';', pos), header.size());
    if (at > pos) pieces.push_back(header.substr(pos, at - pos));
    pos = at + 1;
  }
  if (pieces.empty() || !pieces.front().starts_with("image/")) return std::nullopt;
  const std::string subtype(pieces.front().substr(6));
  const bool base64 = std::any_of(pieces.begin() + 1, pieces.end(), [](std::string_view piece) {
    return piece.size() == 6 && matchesAt(piece, 0, "base64");
  });
  if (!base64) return std::nullopt;
  // The estimate allows an oversized payload to be refused before memory for its bytes is
  // reserved; the check after decoding uses the real size.
  const std::size_t estimated = estimatedBase64DecodedLength(payload);
  if (estimated > kMaximumImageBytes) {
    parserLog().info("Skipping Notes image because estimated bytes= exceeds single-image budget",
                     {Logger::pub(estimated)});
    return std::nullopt;
  }
  if (budget.bytes + estimated > kMaximumTotalImageBytes) {
    parserLog().info("Skipping Notes image because estimated bytes= exceeds remaining image budget",
                     {Logger::pub(estimated)});
    return std::nullopt;
  }
  auto data = decodeBase64SkippingOthers(payload);
  if (data.empty()) return std::nullopt;
  if (data.size() > kMaximumImageBytes || budget.bytes + data.size() > kMaximumTotalImageBytes) {
    parserLog().info("Skipping Notes image because decoded bytes= exceeds image budget",
                     {Logger::pub(data.size())});
    return std::nullopt;
  }
  budget.count += 1;
  budget.bytes += data.size();
  return NoteImage{subtype, std::move(data)};
}

std::string NoteContentParser::extractImages(std::string_view s, std::vector<NoteImage>& images) {
  ImageBudget budget;
  // Images already in the vector count against the limits, and the numbering of the placeholders
  // goes on after them.
  for (const auto& image : images) {
    budget.count += 1;
    budget.bytes += image.data.size();
  }
  std::string out;
  Finder imgFinder(s, "<img");
  Finder gt(s, ">");
  Finder doubleQuote(s, "\"");
  Finder singleQuote(s, "'");
  std::size_t pos = 0;
  std::size_t p = 0;
  bool any = false;
  while ((p = imgFinder.find(p)) != npos) {
    if (wordAt(s, p + 4)) {
      ++p;
      continue;
    }
    const std::size_t regionEnd = gt.find(p + 4);
    if (regionEnd == npos) break;  // no ">" after: nothing later can match
    std::optional<std::pair<std::size_t, std::string_view>> match;  // end, value
    // The attribute has to begin before the first ">" after the tag name, but its quoted value may
    // contain one: the end of the tag is searched for again behind the closing quote.
    for (std::size_t q = p + 4; q + 3 <= regionEnd && !match; ++q) {
      if (!matchesAt(s, q, "src") || wordBefore(s, q)) continue;
      std::size_t i = skipSpaces(s, q + 3);
      if (i >= s.size() || s[i] != '=') continue;
      i = skipSpaces(s, i + 1);
      if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) continue;
      const std::size_t close = (s[i] == '"' ? doubleQuote : singleQuote).find(i + 1);
      // An empty value does not count as a source, and the search goes on to a later src.
      if (close == npos || close == i + 1) continue;
      const std::size_t end = gt.find(close + 1);
      if (end == npos) continue;
      match.emplace(end + 1, s.substr(i + 1, close - i - 1));
    }
    if (!match) {
      // A tag without a usable source stays in the text here; parse loses it in stripTags.
      ++p;
      continue;
    }
    if (!any) {
      out.reserve(s.size());
      any = true;
    }
    out.append(s.substr(pos, p - pos));
    if (auto image = decodeDataURLImage(match->second, budget)) {
      images.push_back(std::move(*image));
      // The number is the image's position in the vector counted from one. An image that cannot be
      // decoded gets "[Image]" and uses up no number, so the numbers keep matching the vector.
      out += "[Image " + std::to_string(images.size()) + "]";
    } else {
      out += "[Image]";
    }
    pos = p = match->first;
  }
  if (!any) return std::string(s);
  out.append(s.substr(pos));
  return out;
}

// ---- preformatted blocks and tables ----

std::string NoteContentParser::fencedCodeBlock(std::string_view inner) {
  std::string_view code = inner;
  {
    const std::size_t start = skipSpaces(inner, 0);
    if (matchesAt(inner, start, "<code") && !wordAt(inner, start + 5)) {
      const std::size_t gt = inner.find('>', start + 5);
      std::size_t last = npos;
      // Looks for the last </code> from the end. The wrapper is taken off if nothing but white
      // space follows it, that is, if one code element spans the whole block.
      for (std::size_t i = inner.size(); gt != npos && i-- > gt + 1;) {
        if (inner[i] == '<' && matchesAt(inner, i, "</code>")) {
          last = i;
          break;
        }
      }
      if (last != npos && skipSpaces(inner, last + 7) == inner.size())
        code = inner.substr(gt + 1, last - gt - 1);
    }
  }
  std::string text = replaceLineBreakTags(code, "\n");
  // Entities stay encoded here: &lt;b&gt; in the code passes this strip and the later tag passes,
  // and becomes <b> in decodeEntities.
  text = stripTags(text);
  std::replace(text.begin(), text.end(), '\r', '\n');
  const std::string_view trimmed = trimmedNewlines(text);
  const auto runs = MarkdownFenceLine::longestFenceRuns(trimmed);
  // The fence must be longer than any run of its own character in the code, or the block would end
  // early. It uses the character with the shorter run, backticks on a tie. With three backticks
  // and no tilde in the code it is "~~~"; with runs of three backticks and four tildes it is four
  // backticks.
  const std::string fence = runs.tildes < runs.backticks
                                ? std::string(std::max<std::size_t>(runs.tildes + 1, 3), '~')
                                : std::string(std::max<std::size_t>(runs.backticks + 1, 3), '`');
  std::string out;
  out.reserve(trimmed.size() + 2 * fence.size() + 4);
  out += '\n';
  out += fence;
  out += '\n';
  out += trimmed;
  out += '\n';
  out += fence;
  out += '\n';
  return out;
}

std::string NoteContentParser::convertPreformattedBlocks(std::string_view s) {
  // Saves building the matcher and the copy loop for the text without any <pre.
  if (Finder(s, "<pre").find(0) == npos) return std::string(s);
  ElementMatcher matcher(s, {"pre"}, {"</pre>"});
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (auto m = matcher.next(pos)) {
    out.append(s.substr(pos, m->start - pos));
    out += fencedCodeBlock(s.substr(m->innerStart, m->innerEnd - m->innerStart));
    pos = m->end;
  }
  out.append(s.substr(pos));
  return out;
}

std::vector<std::vector<std::string>> NoteContentParser::tableRows(std::string_view table) {
  std::vector<std::vector<std::string>> rows;
  ElementMatcher rowMatcher(table, {"tr"}, {"</tr>"});
  std::size_t pos = 0;
  while (auto row = rowMatcher.next(pos)) {
    pos = row->end;
    const std::string_view inner = table.substr(row->innerStart, row->innerEnd - row->innerStart);
    // Either closing tag ends either kind of cell, so <td>a</th> is still read as one cell.
    ElementMatcher cellMatcher(inner, {"td", "th"}, {"</td>", "</th>"});
    std::vector<std::string> cells;
    std::size_t cellPos = 0;
    while (auto cell = cellMatcher.next(cellPos)) {
      cellPos = cell->end;
      std::string text = replaceLineBreakTags(
          inner.substr(cell->innerStart, cell->innerEnd - cell->innerStart), "<br>");
      text = convertTags(text);
      // Must come before the entities are decoded, or a decoded "<" could be taken for the start
      // of a tag and its text lost.
      text = stripTags(text);
      text = decodeEntities(text);
      text = normalizeLines(text);
      // The decoded text keeps its angle brackets and ampersands visible through the tag strip
      // and the entity pass that follow the table pass.
      cells.push_back(platform::htmlEscaped(text));
    }
    // A row without a single cell is left out; empty cells in other rows are kept.
    if (!cells.empty()) rows.push_back(std::move(cells));
  }
  return rows;
}

std::string NoteContentParser::convertTables(std::string_view s) {
  ElementMatcher matcher(s, {"table"}, {"</table>"});
  auto m = matcher.next(0);
  if (!m) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (; m; m = matcher.next(pos)) {
    out.append(s.substr(pos, m->start - pos));
    const std::string_view element = s.substr(m->start, m->end - m->start);
    // The break text is escaped for the same reason as the cells: it gets past the tag passes and
    // decodeEntities then turns it into <br>. If nothing is rendered, the element is copied as it
    // is and the later passes reduce it to lines of text.
    if (auto rendered = MarkdownTableRenderer::render(tableRows(element), "&lt;br&gt;", true))
      out += *rendered;
    else
      out.append(element);
    pos = m->end;
  }
  out.append(s.substr(pos));
  return out;
}

// ---- tags and entities ----

std::string NoteContentParser::convertTags(std::string_view s) {
  enum class Kind { ordered, unordered };
  struct ListState {
    Kind kind;
    int itemCount;
  };
  // One entry per open list, each with its own count, so an outer numbered list goes on where it
  // was after an inner one closes. An ol with the items a and b gives "1. a" and "2. b" on lines
  // of their own.
  std::vector<ListState> lists;
  std::string out;
  out.reserve(s.size());
  Finder gt(s, ">");
  std::size_t pos = 0;
  std::size_t cursor = 0;
  while ((cursor = s.find('<', cursor)) != npos) {
    std::size_t i = skipSpaces(s, cursor + 1);
    if (i < s.size() && s[i] == '/') ++i;
    i = skipSpaces(s, i);
    // A "<" that no letter follows, as in "a < 3", is text and is left where it is.
    if (i >= s.size() || !isASCIILetter(s[i])) {
      ++cursor;
      continue;
    }
    const std::size_t nameStart = i;
    while (i < s.size() && (isASCIILetter(s[i]) || isASCIIDigit(s[i]))) ++i;
    if (wordAt(s, i)) {
      ++cursor;
      continue;
    }
    // Without a ">" from here on, no later "<" can be a complete tag either, so the rest is copied
    // unchanged.
    const std::size_t end = gt.find(i);
    if (end == npos) break;
    std::string name(s.substr(nameStart, i - nameStart));
    for (auto& c : name) c = platform::lowercasedASCII(c);
    const std::string_view tag = s.substr(cursor, end + 1 - cursor);
    const bool closing = tag.size() > 1 && tag[1] == '/';
    const std::string_view before = s.substr(pos, cursor - pos);
    // While a list is open, white space alone between two tags is dropped, so that the markup's
    // indentation does not end up in front of the item markers.
    if (lists.empty() || !unicode::trimmedView(before).empty()) out.append(before);
    if (name == "ol" || name == "ul") {
      if (!closing)
        lists.push_back({name == "ol" ? Kind::ordered : Kind::unordered, 0});
      else if (!lists.empty())
        lists.pop_back();
      out += '\n';
    } else if (name == "li") {
      if (closing) {
        out += '\n';
      } else if (!lists.empty() && lists.back().kind == Kind::ordered) {
        lists.back().itemCount += 1;
        out += std::to_string(lists.back().itemCount);
        out += ". ";
      } else {
        // Also used for an item outside any list.
        out += "- ";
      }
    } else if (auto token = markdownToken(tag, name, closing)) {
      out += *token;
    } else if (std::find(blockTagNames().begin(), blockTagNames().end(), name) !=
               blockTagNames().end()) {
      out += '\n';
    } else {
      // Tags with no meaning here, such as span, stay in the text; in parse and tableRows the
      // stripTags that follows removes them.
      out.append(tag);
    }
    pos = cursor = end + 1;
  }
  out.append(s.substr(pos));
  return out;
}

std::string NoteContentParser::stripTags(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  std::size_t cursor = 0;
  while ((cursor = s.find('<', cursor)) != npos) {
    // Any "<" with at least one character before the next ">" counts as a tag, so literal angle
    // brackets must still be entities when this runs. "<>" is kept, and so is a "<" with no ">"
    // after it.
    if (cursor + 1 < s.size() && s[cursor + 1] != '>') {
      const std::size_t end = s.find('>', cursor + 1);
      if (end == npos) break;
      out.append(s.substr(pos, cursor - pos));
      pos = cursor = end + 1;
    } else {
      ++cursor;
    }
  }
  out.append(s.substr(pos));
  return out;
}

// Goes over the text once and does not look at its own output again, so &amp;lt; becomes &lt; and
// not "<". An entity that is unknown or malformed stays as written.
std::string NoteContentParser::decodeEntities(std::string_view s) {
  static const std::pair<std::string_view, std::string_view> named[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  std::size_t cursor = 0;
  while ((cursor = s.find('&', cursor)) != npos) {
    std::size_t i = cursor + 1;
    std::string_view body;
    if (i < s.size() && s[i] == '#') {
      const std::size_t j = i + 1;
      auto hexRunEnd = [&](std::size_t k) {
        while (k < s.size() && isASCIIHexDigit(s[k])) ++k;
        return k;
      };
      std::size_t k = npos;
      if (j < s.size() && s[j] == 'x') {
        const std::size_t e = hexRunEnd(j + 1);
        if (e > j + 1 && e < s.size() && s[e] == ';') k = e;
      }
      if (k == npos) {
        // Accepts hexadecimal digits without the "x" too, but the number is then read as decimal:
        // &#1F; stops at the "F", does not convert completely and is left alone.
        const std::size_t e = hexRunEnd(j);
        if (e > j && e < s.size() && s[e] == ';') k = e;
      }
      if (k != npos) {
        body = s.substr(i, k - i);
        i = k;
      }
    } else {
      std::size_t k = i;
      while (k < s.size() && isASCIILetter(s[k])) ++k;
      // Names consist of letters alone and need the semicolon; "&amp" at the end of the text is
      // not decoded.
      if (k > i && k < s.size() && s[k] == ';') {
        body = s.substr(i, k - i);
        i = k;
      }
    }
    if (body.empty()) {
      ++cursor;
      continue;
    }
    // s[i] is the ";".
    std::optional<std::string> replacement;
    if (body.front() != '#') {
      std::string lower(body);
      for (auto& c : lower) c = platform::lowercasedASCII(c);
      for (const auto& [name, text] : named)
        if (name == lower) replacement = std::string(text);
    } else {
      std::string_view rest = body.substr(1);
      int base = 10;
      if (!rest.empty() && (rest.front() == 'x' || rest.front() == 'X')) {
        rest.remove_prefix(1);
        base = 16;
      }
      std::uint32_t value = 0;
      if (!rest.empty()) {
        const auto [end, error] =
            std::from_chars(rest.data(), rest.data() + rest.size(), value, base);
        // The whole run must be one number in range. Overflow shows up in error, and values above
        // 0x10FFFF as well as surrogates are refused because UTF-8 cannot encode them. &#65; and
        // &#x41; both give "A".
        if (error == std::errc() && end == rest.data() + rest.size() && value <= 0x10FFFF &&
            !(value >= 0xD800 && value <= 0xDFFF)) {
          std::string encoded;
          unicode::appendUtf8(encoded, static_cast<char32_t>(value));
          replacement = std::move(encoded);
        }
      }
    }
    if (replacement) {
      out.append(s.substr(pos, cursor - pos));
      out += *replacement;
      pos = i + 1;
    }
    // Moves past the semicolon in either case. Without a replacement pos stays behind, so the
    // entity is copied together with the text that follows.
    cursor = i + 1;
  }
  out.append(s.substr(pos));
  return out;
}

// ---- entry points ----

NoteContentParseResult NoteContentParser::parse(std::string_view html, bool markdownCleanup) {
  NoteContentParseResult result;
  // Has to run first, because the later passes would remove the img tags together with the data in
  // them.
  std::string text = extractImages(html, result.images);
  text = convertPreformattedBlocks(text);
  // Needs the row and cell tags, so it runs before convertTags turns each tr into a line break.
  text = convertTables(text);
  text = convertTags(text);
  text = stripTags(text);
  // Runs after the last tag pass, so a "<" that the note contains as text is not mistaken for
  // markup. This is also where the escaped table cells get their characters back.
  text = decodeEntities(text);
  text = normalizeLines(text);
  if (markdownCleanup) text = cleanMarkdown(text);
  std::size_t imageBytes = 0;
  for (const auto& image : result.images) imageBytes += image.data.size();
  parserLog().info("Parsed Notes body",
                   {Logger::pub("images=" + std::to_string(result.images.size())),
                    Logger::pub("imageBytes=" + std::to_string(imageBytes)),
                    Logger::pub("textCharacters=" + std::to_string(unicode::graphemeCount(text)))});
  result.text = std::move(text);
  return result;
}

// Puts the title in front of the body unless the body already starts with it. A leading heading
// that repeats the title is taken off first, so the title does not appear twice.
std::string NoteContentParser::plainTextDocument(std::string_view title,
                                                 std::string_view markdown) {
  const std::string trimmedTitle = unicode::trimmed(title);
  const std::string body = unicode::trimmed(NoteExportService::plainText(
      NoteExportService::removingLeadingTitleHeading(markdown, trimmedTitle)));
  if (trimmedTitle.empty()) return body;
  if (body.empty()) return trimmedTitle;
  // Compares with a line break added, so the title must fill the whole first line: for the title
  // "Plan", a body starting with "Planning" still gets the title in front.
  if (body == trimmedTitle || body.starts_with(trimmedTitle + "\n")) return body;
  return trimmedTitle + "\n\n" + body;
}

}  // namespace ondrel
