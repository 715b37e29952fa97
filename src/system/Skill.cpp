/*
 * Derives the short strings by which a skill is shown and counted: a display title, a one-line
 * summary, an analytics identifier and a folder path. Text is split into views of its non-empty
 * lines, and the title and summary are picked from those. Summary lines pass through a list of ICU
 * regular expressions that strip Markdown, compiled once per thread and matched by index to their
 * replacements. Comparisons use Unicode case folding, both to keep a summary from repeating the
 * title and to recognise built-in skills by a localized title.
 */
#include "system/Skill.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>

#include "platform/Localization.h"
#include "platform/LocalizationVariants.h"
#include "platform/TextTrimming.h"
#include "system/SkillDocument.h"

namespace ondrel {
namespace {

// Byte length of the line break starting at `i`, or 0.
std::size_t lineBreakLength(std::string_view text, std::size_t i) {
  // The caller must pass an `i` inside the text. The bytes tested here cannot occur in the middle
  // of a valid UTF-8 character, so scanning byte by byte is sound.
  const auto c = static_cast<unsigned char>(text[i]);
  // CR LF counts as one break of two bytes; a lone CR is a break of one.
  if (c == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
  if (c >= 0x0A && c <= 0x0C) return 1;
  // C2 85 is U+0085, the next-line control; E2 80 A8 and E2 80 A9 below are the line and paragraph
  // separators U+2028 and U+2029.
  if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
    const auto third = static_cast<unsigned char>(text[i + 2]);
    if (third == 0xA8 || third == 0xA9) return 3;
  }
  return 0;
}

std::string toUTF8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::UnicodeString fromUTF8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Counting code points rather than UTF-16 units keeps the cut from splitting a surrogate pair.
constexpr int32_t kSummaryLineLimit = 300;  // code points

// An empty replacement deletes the match, as with the leading "## " of a heading, while "$1" keeps
// what the markup enclosed: "[docs](a(b))" becomes "docs", since the link pattern allows one
// nested pair of parentheses.
struct Replacement {
  const char* pattern;
  const char* replacement;
};

// Markdown markup a summary line drops, in the order it is removed.
constexpr std::array<Replacement, 7> kSummaryMarkup{{
    {R"(^\s{0,3}(#{1,6}\s+|[-*+]\s+|>\s+|\d+\.\s+))", ""},
    {R"(\*\*(.*?)\*\*)", "$1"},
    // Double underscores only around text that is clearly prose (a space, punctuation or a
    // capital inside), so a dunder name such as __init__ survives.
    {R"((?<![A-Za-z0-9_])__((?=[^_]*(?:\s|[^A-Za-z0-9_]|[A-Z])[^_]*__).*?)__(?![A-Za-z0-9_]))",
     "$1"},
    {R"(\*(.*?)\*)", "$1"},
    {R"((?<![A-Za-z0-9_])_(?!_)(.*?)(?<!_)_(?![A-Za-z0-9_]))", "$1"},
    {R"(`([^`]+)`)", "$1"},
    {R"(\[([^\]]+)\]\((?:[^()]|\([^()]*\))+\))", "$1"},
}};

// Compiled once per thread: a RegexPattern is immutable, but matchers are per use.
const std::vector<std::unique_ptr<icu::RegexPattern>>& summaryPatterns() {
  thread_local const auto patterns = [] {
    std::vector<std::unique_ptr<icu::RegexPattern>> out;
    for (const auto& entry : kSummaryMarkup) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parseError;
      out.emplace_back(icu::RegexPattern::compile(fromUTF8(entry.pattern), parseError, status));
      // A pattern that does not compile leaves an empty slot and is not removed, because
      // cleanedSummaryLine uses the same index for kSummaryMarkup.
      if (U_FAILURE(status)) out.back().reset();
    }
    return out;
  }();
  return patterns;
}

}  // namespace

// Empty lines are dropped but lines of spaces are kept: "a\r\n\nb" gives "a" and "b". The views
// point into `text`, which must outlive them.
std::vector<std::string_view> skillTextLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (const auto length = lineBreakLength(text, i)) {
      if (i > start) lines.push_back(text.substr(start, i - start));
      i += length;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Folding is full and independent of locale, so "Straße" equals "STRASSE", which a byte-wise
// lowercase comparison would miss.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return fromUTF8(a).caseCompare(fromUTF8(b), U_FOLD_CASE_DEFAULT) == 0;
}

std::string displayTitleOf(std::string_view title, std::string_view text,
                           std::string_view fallback) {
  if (auto trimmedTitle = platform::trimmedView(title); !trimmedTitle.empty()) {
    return std::string(trimmedTitle);
  }
  const auto lines = skillTextLines(text);
  // Only the first non-empty line is considered; if it holds nothing but whitespace, the fallback
  // is used and later lines are not tried.
  if (!lines.empty()) {
    if (auto first = platform::trimmedView(lines.front()); !first.empty())
      return std::string(first);
  }
  return std::string(fallback);
}

std::string Skill::displayTitle() const {
  return displayTitleOf(title, plainText, platform::localized("Untitled Skill"));
}

std::string Skill::cleanedSummaryLine(std::string_view line) {
  icu::UnicodeString text = fromUTF8(platform::trimmedView(line));
  // The underscore pattern backtracks quadratically on a long line with an unclosed "__"; a
  // summary is one short line, so only its start is cleaned.
  if (text.countChar32() > kSummaryLineLimit) text.truncate(text.moveIndex32(0, kSummaryLineLimit));
  // The patterns run one after another on the result so far: "- **Fix** `code`" loses its bullet,
  // then the asterisks, then the backticks, and ends as "Fix code".
  const auto& patterns = summaryPatterns();
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (!patterns[i]) continue;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(patterns[i]->matcher(text, status));
    if (U_FAILURE(status)) continue;
    // The matcher refers to `text` while it runs, so the result goes into a separate string; on an
    // error the text stays as the previous pattern left it.
    icu::UnicodeString replaced =
        matcher->replaceAll(fromUTF8(kSummaryMarkup[i].replacement), status);
    if (U_SUCCESS(status)) text = replaced;
  }
  return platform::trimmed(toUTF8(text));
}

// Prefers the description from the document's metadata, then the first body line that is not just
// the title. With the title "Review" and the body "# Review", "Check the diff", the first line
// cleans to the title and is skipped, so the second is returned. Empty when no line qualifies.
std::optional<std::string> Skill::summary() const {
  const auto document = SkillDocumentParser::parse(*this);
  if (document && document->metadata.description) {
    if (auto description = platform::trimmed(*document->metadata.description);
        !description.empty()) {
      return description;
    }
  }
  const std::string referenceTitle = platform::trimmed(displayTitle());
  const std::string_view body =
      document ? std::string_view(document->instructions) : std::string_view(plainText);
  for (const auto line : skillTextLines(body)) {
    std::string cleaned = cleanedSummaryLine(line);
    if (!cleaned.empty() && !equalsIgnoringCase(cleaned, referenceTitle)) return cleaned;
  }
  return std::nullopt;
}

const std::vector<BuiltInSkillName>& builtInSkillNames() {
  static const std::vector<BuiltInSkillName> names{{"Improve Writing", "improve-writing"},
                                                   {"Proofread", "proofread"},
                                                   {"Explain", "explain"},
                                                   {"Reformat", "reformat"}};
  return names;
}

const std::set<std::string, std::less<>>& builtInSkillIDs() {
  // Built from builtInSkillNames, so the two cannot drift apart when an entry is added.
  static const auto ids = [] {
    std::set<std::string, std::less<>> out;
    for (const auto& name : builtInSkillNames()) out.emplace(name.id);
    return out;
  }();
  return ids;
}

// Tests run from most to least specific. What comes back is one of two fixed words or a built-in
// identifier, so a user's own title or an unknown id does not reach analytics.
std::string Skill::analyticsIdentifier() const {
  if (id == kCustomPromptSkillID) return "customPrompt";
  if (builtInSkillIDs().contains(id)) return id;
  const auto trimmedTitle = platform::trimmedView(title);
  for (const auto& name : builtInSkillNames()) {
    // A skill with another id still counts as built-in when its title matches a built-in title in
    // one of the localized variants, not just in the current language.
    for (const auto& variant : platform::localizedVariants(name.title)) {
      if (equalsIgnoringCase(variant, trimmedTitle)) return std::string(name.id);
    }
  }
  return "syncedSkill";
}

// A blank name becomes the localized "Skills". Account "Work" with the name " Notes " gives
// "Work/Notes"; a blank account leaves out the slash too.
std::string SyncedSkillsFolder::displayPath() const {
  std::string folder = platform::trimmed(name);
  if (folder.empty()) folder = platform::localized("Skills");
  const auto account = platform::trimmedView(accountName);
  return account.empty() ? folder : std::string(account) + "/" + folder;
}

}  // namespace ondrel
