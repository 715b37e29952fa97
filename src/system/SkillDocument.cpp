/*
 * Splits a skill note into front matter settings and instruction text. The parse function
 * normalises line endings, cuts the text into lines, finds an opening "---" and then the next
 * "---", and reads the lines between them as "key: value" settings if they pass as such. At nearly
 * every doubt it falls back to treating the whole trimmed text as instructions. The lines are
 * views into a string local to parse, so whatever ends up in the result is copied into strings of
 * its own.
 */
#include "system/SkillDocument.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"

namespace ondrel {
namespace {

bool isLineBreakScalar(UChar32 c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Horizontal white space only: spaces, tabs and the other space separators, never line breaks.
bool isSpaceScalar(UChar32 c) { return u_isUWhiteSpace(c) && !isLineBreakScalar(c); }

// Trims from both ends by whole code points and returns a view into the same storage. Malformed
// UTF-8 decodes to a negative value and stops the trim, so broken bytes are kept. The backward
// scan is bounded by start, so text made only of spaces ends as an empty view.
std::string_view trimmedSpaces(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !isSpaceScalar(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !isSpaceScalar(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool containsWhiteSpace(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && (u_isUWhiteSpace(c) || isLineBreakScalar(c))) return true;
  }
  return false;
}

bool startsWithWhiteSpace(std::string_view text) {
  if (text.empty()) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(bytes, i, static_cast<int32_t>(text.size()), c);
  return c >= 0 && (u_isUWhiteSpace(c) || isLineBreakScalar(c));
}

constexpr std::array<std::string_view, 4> kMetadataKeys{"name", "description", "version",
                                                        "presentation"};

bool isRecognisedKey(std::string_view loweredKey) {
  for (auto key : kMetadataKeys) {
    if (key == loweredKey) return true;
  }
  return false;
}

struct KeyLine {
  std::string key;  // lower-cased
  std::string value;
};

// "key: value" with a non-empty key free of white space; comment lines ("#…") are none.
std::optional<KeyLine> keyLine(std::string_view line) {
  const auto content = trimmedSpaces(line);
  if (content.empty() || content.front() == '#') return std::nullopt;
  // The first colon separates, so "NAME: a: b" gives the key "name" and the value "a: b".
  const auto colon = content.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto key = platform::trimmedView(content.substr(0, colon));
  // Rejecting keys with inner white space keeps sentences such as "Please note: this" from passing
  // as settings.
  if (key.empty() || containsWhiteSpace(key)) return std::nullopt;
  return KeyLine{unicode::lowercased(key), platform::trimmed(content.substr(colon + 1))};
}

// The value plays no part here: a bare "name:" already counts as a recognised line.
bool isRecognisedKeyLine(std::string_view line) {
  const auto parsed = keyLine(line);
  return parsed && isRecognisedKey(parsed->key);
}

// Gives at least one line, even for empty text, and a final line feed yields a last empty line:
// "a\n" becomes "a" and "". That makes joined() from index 0 its exact inverse.
std::vector<std::string_view> splitAtLineFeeds(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string withLineFeeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before a LF is dropped. A lone CR stays in the text and does not end a
    // line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::optional<std::size_t> nextNonBlankLine(const std::vector<std::string_view>& lines,
                                            std::size_t from) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (!trimmedSpaces(lines[i]).empty()) return i;
  }
  return std::nullopt;
}

struct Opening {
  std::size_t line;
  bool afterTitleLine;
};

// The "---" line that opens front matter: the first non-blank line, or the one after a first
// line that repeats the note title (Notes keeps the title as the body's first line).
std::optional<Opening> openingDelimiter(const std::vector<std::string_view>& lines,
                                        std::string_view title) {
  const auto first = nextNonBlankLine(lines, 0);
  if (!first) return std::nullopt;
  const auto firstLine = trimmedSpaces(lines[*first]);
  if (firstLine == "---") return Opening{*first, false};
  std::string_view heading = firstLine;
  if (heading.starts_with('#')) {
    // One "#" at most is removed, so "# Title" and "#Title" can match the title, while "## Title"
    // keeps a "#" and does not.
    heading.remove_prefix(1);
    while (startsWithWhiteSpace(heading)) {
      // Drops one scalar of white space at a time, whatever its width.
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(heading.data());
      int32_t i = 0;
      UChar32 c;
      U8_NEXT(bytes, i, static_cast<int32_t>(heading.size()), c);
      heading.remove_prefix(static_cast<std::size_t>(i));
    }
  }
  if (!equalsIgnoringCase(heading, platform::trimmedView(title))) return std::nullopt;
  const auto next = nextNonBlankLine(lines, *first + 1);
  if (!next || trimmedSpaces(lines[*next]) != "---") return std::nullopt;
  return Opening{*next, true};
}

// Whether a closed block after the title line holds settings rather than prose.
bool isPlausibleBlock(const std::vector<std::string_view>& block) {
  // A set, so a key repeated on several lines counts once towards the two that are needed below.
  std::set<std::string> found;
  bool otherContent = false;
  for (const auto line : block) {
    const auto content = trimmedSpaces(line);
    if (content.empty()) continue;
    if (content.front() == '#') {
      otherContent = true;
      continue;
    }
    if (const auto parsed = keyLine(line)) {
      if (isRecognisedKey(parsed->key)) {
        found.insert(parsed->key);
      } else {
        otherContent = true;
      }
      continue;
    }
    // An unindented line that is no key line is taken as prose and rejects the whole block; an
    // indented one is tolerated as other content.
    if (!startsWithWhiteSpace(line)) return false;
    otherContent = true;
  }
  if (found.empty()) return false;
  // With comments, unknown keys or indented text present, one known key is too weak a sign unless
  // it is "presentation". "description: d" plus "# note" finds one key and fails; adding "version:
  // 2" makes two and passes.
  if (otherContent && !found.contains("presentation")) return found.size() >= 2;
  return true;
}

std::string unquoted(std::string value) {
  // The size check matters for a value that is a single quote mark, which is its own front and
  // back. Mismatched quotes such as "1' stay as they are.
  if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                            (value.front() == '\'' && value.back() == '\''))) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

SkillMetadata metadataOf(const std::vector<std::string_view>& block) {
  std::map<std::string, std::string> values;
  for (const auto line : block) {
    auto parsed = keyLine(line);
    // Emptiness is tested before the quotes come off: "name:" is skipped and leaves an earlier
    // name standing, while "name: \"\"" stores an empty name.
    if (!parsed || !isRecognisedKey(parsed->key) || parsed->value.empty()) continue;
    // Assignment rather than insertion lets a later line replace an earlier one with the same key.
    values[parsed->key] = unquoted(std::move(parsed->value));
  }
  SkillMetadata metadata;
  auto take = [&](const char* key) -> std::optional<std::string> {
    auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
  metadata.name = take("name");
  metadata.description = take("description");
  metadata.version = take("version");
  if (const auto presentation = take("presentation")) {
    const auto lowered = unicode::lowercased(*presentation);
    // An unknown word ends up as automatic, the same as no presentation line at all.
    metadata.presentation = lowered == "edit"         ? InlineAIPresentationPolicy::edit
                            : lowered == "standalone" ? InlineAIPresentationPolicy::standalone
                                                      : InlineAIPresentationPolicy::automatic;
  }
  return metadata;
}

// A start index equal to the number of lines is valid and gives an empty string, as when the
// closing "---" is the last line.
std::string joined(const std::vector<std::string_view>& lines, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string message(SkillDocumentParserError) {
  return platform::localized("Skill metadata is incomplete.");
}

std::expected<SkillDocument, SkillDocumentParserError> SkillDocumentParser::parse(
    const Skill& skill) {
  const std::string text = withLineFeeds(skill.plainText);
  const auto plain = [&] { return SkillDocument{{}, platform::trimmed(text)}; };
  const auto lines = splitAtLineFeeds(text);
  const auto opening = openingDelimiter(lines, skill.title);
  if (!opening) return plain();

  std::optional<std::size_t> closing;
  // The first "---" after the opening closes the block, so later ones remain part of the
  // instructions.
  for (std::size_t i = opening->line + 1; i < lines.size(); ++i) {
    if (trimmedSpaces(lines[i]) == "---") {
      closing = i;
      break;
    }
  }
  if (!closing) {
    // Without a closing line, one known key anywhere in the rest of the note makes the parse fail;
    // otherwise the opening "---" was just text.
    for (std::size_t i = opening->line + 1; i < lines.size(); ++i) {
      if (isRecognisedKeyLine(lines[i]))
        return std::unexpected(SkillDocumentParserError::unterminatedFrontMatter);
    }
    return plain();
  }
  const std::vector<std::string_view> block(
      lines.begin() + static_cast<std::ptrdiff_t>(opening->line) + 1,
      lines.begin() + static_cast<std::ptrdiff_t>(*closing));
  bool hasKey = false;
  for (const auto line : block) hasKey = hasKey || isRecognisedKeyLine(line);
  // At the top of the note one known key line is enough, even among prose. After a title line the
  // stricter plausibility check applies too, since "---" there may be a mere divider. An empty
  // block has no key and stays text.
  if (!hasKey || (opening->afterTitleLine && !isPlausibleBlock(block))) return plain();
  // Joining starts behind the closing line, so a title line above the front matter is left out of
  // the instructions as well.
  return SkillDocument{metadataOf(block), platform::trimmed(joined(lines, *closing + 1))};
}

}  // namespace ondrel
