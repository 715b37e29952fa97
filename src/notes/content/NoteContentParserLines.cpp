// The line passes: the lines normalised (the last pass of every parse) and the optional Markdown
// cleanup over them, both aware of fenced code.
#include "notes/content/NoteContentParser.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/MarkdownFenceLine.h"
#include "notes/content/internal/NoteContentParserInternal.h"
#include "platform/Unicode.h"

namespace ondrel {

using namespace note_content_parser;

namespace {

// Scans once from left to right and does not look again at text it has just written, so a match
// formed by a replacement stays. `from` must not be empty: find would then match at `pos` without
// moving on.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  std::size_t at;
  while ((at = s.find(from, pos)) != npos) {
    out.append(s.substr(pos, at - pos));
    out.append(to);
    pos = at + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

// The result has at least one element, and "a\n" gives "a" and an empty last line, so joinLines
// restores the same text. The views point into `text`, which must outlive them.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = text.find('\n', pos);
    if (at == npos) {
      lines.push_back(text.substr(pos));
      return lines;
    }
    lines.push_back(text.substr(pos, at - pos));
    pos = at + 1;
  }
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  std::size_t size = lines.size();
  for (const auto& line : lines) size += line.size();
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// The one line pass: no-break spaces become spaces, object replacement characters go; outside a
// fence runs of spaces and tabs collapse and the line is trimmed.
std::string normalizeLine(std::string_view raw, std::optional<std::string>& fence) {
  std::string line;
  line.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    // U+00A0 is the bytes C2 A0 in UTF-8 and U+FFFC is EF BF BC. The length checks let a sequence
    // cut off at the end of the line be copied as it is.
    if (c == 0xC2 && i + 1 < raw.size() && static_cast<unsigned char>(raw[i + 1]) == 0xA0) {
      line += ' ';
      ++i;
    } else if (c == 0xEF && i + 2 < raw.size() && static_cast<unsigned char>(raw[i + 1]) == 0xBF &&
               static_cast<unsigned char>(raw[i + 2]) == 0xBC) {
      i += 2;
    } else {
      line += raw[i];
    }
  }
  // Runs after the replacements above, so the fence test sees plain spaces. `fence` carries over
  // from line to line, so lines must come in order; it holds the opening run, such as "```", for
  // the later comparison. A fence line that does not close the open one counts as code and falls
  // through.
  if (auto fenceLine = MarkdownFenceLine::parseOpening(line)) {
    if (!fence) {
      fence = std::string(fenceLine->length, fenceLine->character);
      return std::string(MarkdownFenceLine::trimmedHorizontalWhitespace(line));
    }
    if (MarkdownFenceLine::isClosingLine(*fence, *fenceLine)) {
      fence.reset();
      return std::string(MarkdownFenceLine::trimmedHorizontalWhitespace(line));
    }
  }
  if (fence) return line;
  std::string collapsed;
  collapsed.reserve(line.size());
  bool inRun = false;
  for (char c : line) {
    if (c == ' ' || c == '\t') {
      if (!inRun) collapsed += ' ';
      inRun = true;
    } else {
      collapsed += c;
      inRun = false;
    }
  }
  return std::string(MarkdownFenceLine::trimmedHorizontalWhitespace(collapsed));
}

// Heading level and text of a line, or nothing.
struct HeadingInfo {
  int level;
  std::string text;
};
std::optional<HeadingInfo> headingInfo(std::string_view line) {
  const std::string_view trimmed = MarkdownFenceLine::trimmedHorizontalWhitespace(line);
  std::size_t hashes = 0;
  while (hashes < trimmed.size() && trimmed[hashes] == '#') ++hashes;
  // A line of hashes alone, like "###", is no heading, and this test also guarantees a character
  // at `hashes` for scalarAt. "## Plan" gives level 2 and "Plan"; "##Plan" fails on the space
  // test.
  if (hashes < 1 || hashes > 6 || hashes >= trimmed.size()) return std::nullopt;
  std::size_t next = hashes;
  if (!isPatternSpace(scalarAt(trimmed, hashes, &next))) return std::nullopt;
  const std::size_t rest = skipSpaces(trimmed, hashes);
  const std::string_view text =
      MarkdownFenceLine::trimmedHorizontalWhitespace(trimmed.substr(rest));
  if (text.empty()) return std::nullopt;
  return HeadingInfo{static_cast<int>(hashes), std::string(text)};
}

bool isBlankLine(std::string_view line) {
  return MarkdownFenceLine::trimmedHorizontalWhitespace(line).empty();
}

// Looks at the nearest non-blank line above, then at the nearest one below. In "# H", "****",
// "text" the marker is adjacent through the line above; with a paragraph on both sides the answer
// is false.
bool isAdjacentToHeading(const std::vector<std::string_view>& lines, std::size_t index) {
  for (std::size_t i = index; i-- > 0;) {
    if (!isBlankLine(lines[i])) {
      if (headingInfo(lines[i])) return true;
      break;
    }
  }
  for (std::size_t i = index + 1; i < lines.size(); ++i) {
    if (!isBlankLine(lines[i])) return headingInfo(lines[i]).has_value();
  }
  return false;
}

// Fence bookkeeping of the cleanup walks; true when the line is a fence line or inside a fence.
bool followFence(std::string_view line, std::optional<std::string>& fence) {
  if (auto fenceLine = MarkdownFenceLine::parseOpening(line)) {
    if (fence && MarkdownFenceLine::isClosingLine(*fence, *fenceLine)) {
      fence.reset();
      return true;
    }
    if (!fence) {
      fence = std::string(fenceLine->length, fenceLine->character);
      return true;
    }
  }
  // A fence line that neither closes nor opens a fence is code, so it reports true here. Callers
  // pass lines in order and may skip only lines that are no fence lines, or the state drifts.
  return fence.has_value();
}

// nullopt removes the line altogether, whereas an empty string would leave a blank line. `lines`
// is the whole uncleaned input, so the heading lookup also sees lines that the walk drops.
std::optional<std::string> cleanMarkdownLine(std::size_t index, std::string_view line,
                                             std::optional<std::string>& fence,
                                             const std::vector<std::string_view>& lines) {
  if (followFence(line, fence)) return std::string(line);
  const std::string_view trimmed = MarkdownFenceLine::trimmedHorizontalWhitespace(line);
  if (!trimmed.empty() && trimmed.size() <= 6 &&
      std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c == '#'; }))
    return std::nullopt;
  if (trimmed == "**") return std::nullopt;
  if (trimmed == "****" && isAdjacentToHeading(lines, index)) return std::nullopt;
  std::string out = NoteContentParser::stripUnbalancedBold(line);
  // "a ** ** b" becomes "a", three spaces, "b"; the surplus spaces are left for the normalizeLines
  // call in cleanMarkdown.
  out = replaceAll(out, "**** **", "** ");
  return replaceAll(out, "** **", " ");
}

std::string joinHeadingFragments(const std::vector<std::string>& fragments) {
  std::string result;
  for (const auto& fragment : fragments) {
    if (result.empty()) {
      result = fragment;
      continue;
    }
    if (NoteContentParser::needsSpaceBetween(result, fragment)) result += ' ';
    result += fragment;
  }
  return result;
}

}  // namespace

// ---- lines ----

std::string NoteContentParser::normalizeLines(std::string_view text) {
  std::vector<std::string> lines;
  {
    // The first walk cleans each line, the second limits blank lines. Each needs its own fence
    // state, since both meet the same fence lines.
    std::optional<std::string> fence;
    for (const auto line : splitLines(text)) lines.push_back(normalizeLine(line, fence));
  }
  // Blank lines at both ends go without a look at the fence state, so those at the end of an
  // unclosed fence go as well. Input of blank lines alone leaves `first` equal to `last` and gives
  // an empty string.
  std::size_t first = 0;
  while (first < lines.size() && lines[first].empty()) ++first;
  std::size_t last = lines.size();
  while (last > first && lines[last - 1].empty()) --last;
  std::vector<std::string> out;
  out.reserve(last - first);
  std::optional<std::string> fence;
  // Counts empty lines outside a fence since the last non-empty one. Only the first survives, so
  // "a", three empty lines, "b" keeps one.
  int blankRun = 0;
  for (std::size_t i = first; i < last; ++i) {
    std::string& line = lines[i];
    const auto fenceLine = MarkdownFenceLine::parseOpening(line);
    if (!fence && fenceLine) {
      fence = std::string(fenceLine->length, fenceLine->character);
      out.push_back(std::move(line));
      blankRun = 0;
    } else if (fence && fenceLine && MarkdownFenceLine::isClosingLine(*fence, *fenceLine)) {
      fence.reset();
      out.push_back(std::move(line));
      blankRun = 0;
    } else if (fence) {
      out.push_back(std::move(line));
    } else if (!line.empty()) {
      out.push_back(std::move(line));
      blankRun = 0;
    } else if (++blankRun < 2) {
      out.push_back(std::move(line));
    }
  }
  return joinLines(out);
}

// ---- Markdown cleanup ----

std::string NoteContentParser::stripUnbalancedBold(std::string_view line) {
  std::size_t count = 0;
  // Steps by two, so matches do not overlap and "****" counts as two.
  for (std::size_t at = 0; (at = line.find("**", at)) != npos; at += 2) ++count;
  if (count % 2 == 0) return std::string(line);
  const std::string_view trimmed = MarkdownFenceLine::trimmedHorizontalWhitespace(line);
  // With an odd count the end is tried first: "**bold** end**" has three markers and loses the
  // last. "**lone start" loses its first. If neither edge has a marker, the line stays as it is.
  if (trimmed.ends_with("**")) return std::string(line.substr(0, line.size() - 2));
  if (trimmed.starts_with("**")) return std::string(line.substr(2));
  return std::string(line);
}

// Decides from the two characters at the joint. Punctuation or a symbol on either side means no
// space; otherwise one ASCII letter is enough, so "Plan" and "2024" get a space while "20" and
// "24" do not.
bool NoteContentParser::needsSpaceBetween(std::string_view left, std::string_view right) {
  if (left.empty() || right.empty()) return false;
  const char32_t x = scalarBefore(left, left.size());
  const char32_t y = scalarAt(right, 0);
  if (unicode::isPunctuation(x) || unicode::isPunctuation(y) || unicode::isSymbol(x) ||
      unicode::isSymbol(y))
    return false;
  // The range test comes before the cast, because a wider scalar cut to a char could look like a
  // letter: U+0141 would become 0x41, "A".
  auto latin = [](char32_t c) { return c < 0x80 && isASCIILetter(static_cast<char>(c)); };
  return latin(x) || latin(y);
}

std::string NoteContentParser::mergeSplitHeadings(std::string_view text) {
  const auto lines = splitLines(text);
  std::vector<std::string> out;
  out.reserve(lines.size());
  std::optional<std::string> fence;
  // No increment here, since a merged run takes several lines at once: `i` moves by one for a line
  // copied as it is and jumps to `j` after a merge.
  for (std::size_t i = 0; i < lines.size();) {
    if (followFence(lines[i], fence)) {
      out.emplace_back(lines[i]);
      ++i;
      continue;
    }
    auto heading = headingInfo(lines[i]);
    if (!heading) {
      out.emplace_back(lines[i]);
      ++i;
      continue;
    }
    std::vector<std::string> fragments{heading->text};
    std::size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      if (lines[j].empty()) break;
      // Only headings of the same level directly below join the run. A fence line is no heading,
      // so it ends the run and reaches followFence in the outer loop.
      auto next = headingInfo(lines[j]);
      if (!next || next->level != heading->level) break;
      fragments.push_back(next->text);
    }
    if (fragments.size() == 1) {
      out.emplace_back(lines[i]);
      ++i;
      continue;
    }
    out.push_back(std::string(static_cast<std::size_t>(heading->level), '#') + " " +
                  joinHeadingFragments(fragments));
    i = j;
  }
  return normalizeLines(joinLines(out));
}

std::string NoteContentParser::cleanMarkdown(std::string_view text) {
  const auto lines = splitLines(text);
  std::vector<std::string> kept;
  kept.reserve(lines.size());
  std::optional<std::string> fence;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto line = cleanMarkdownLine(i, lines[i], fence, lines)) kept.push_back(std::move(*line));
  }
  // Markers are dropped before the merge, so "# Part", "###", "# Two" become neighbours and end as
  // "# Part Two". A blank line between two headings survives the normalising and keeps them apart.
  return mergeSplitHeadings(normalizeLines(joinLines(kept)));
}

}  // namespace ondrel
