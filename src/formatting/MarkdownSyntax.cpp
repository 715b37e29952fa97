/*
 * Recognizes Markdown line prefixes with ICU regular expressions. Each free function fetches a
 * pattern that is compiled on first use and then shared, and either returns its capture groups or
 * strips the prefix it matches. Text goes from UTF-8 to ICU's UTF-16 and back on each call.
 * Failures raise no error: a match yields nullopt and a removal returns its input unchanged.
 */
#include "formatting/internal/MarkdownSyntax.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

namespace ondrel::markdown_syntax {
namespace {

// A pattern that failed to compile would be a programming error; it then matches nothing.
class Pattern {
 public:
  explicit Pattern(const char* source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    pattern_.reset(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, parseError, status));
    // Dropping the pattern on failure leaves a null pointer as the one sign of it, which both
    // methods test first.
    if (U_FAILURE(status)) pattern_.reset();
  }

  std::optional<Groups> match(std::string_view line) const {
    if (!pattern_) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string without copying it, so it has to outlive the matcher.
    const icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(line.data(), line.size()));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    Groups groups;
    // Groups holds four strings, so at most groups 0 to 3 are copied. The heading pattern has two
    // groups, and its entry 3 stays empty.
    const int count = std::min<int>(matcher->groupCount(), static_cast<int>(groups.size()) - 1);
    for (int group = 0; group <= count; ++group) {
      matcher->group(group, status).toUTF8String(groups[static_cast<std::size_t>(group)]);
      if (U_FAILURE(status)) return std::nullopt;
    }
    return groups;
  }

  std::string removingMatch(std::string_view text) const {
    if (!pattern_) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status)) return std::string(text);
    // The patterns used here start with "^" and are compiled without the multiline flag, so
    // replaceAll removes one prefix at most: "> > a" becomes "> a".
    const icu::UnicodeString replaced = matcher->replaceAll(icu::UnicodeString(), status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    replaced.toUTF8String(out);
    return out;
  }

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

// "## Plan" gives "##" and "Plan"; "#Plan" fails for want of a blank, and so does a line indented
// by four.
const Pattern& headingPattern() {
  static const Pattern pattern("^\\s{0,3}(#{1,6})\\s+(.+)$");
  return pattern;
}
// Indentation has no upper limit here, unlike in headings, and is captured for the caller.
const Pattern& unorderedItemPattern() {
  static const Pattern pattern("^(\\s{0,})([-*+])\\s+(.+)$");
  return pattern;
}
const Pattern& orderedItemPattern() {
  static const Pattern pattern("^(\\s{0,})(\\d+)[.)]\\s+(.+)$");
  return pattern;
}
// A blank is required after the bracket, so "[x]y" keeps its box.
const Pattern& taskBoxPattern() {
  static const Pattern pattern("^\\[(?: |x|X)\\]\\s+");
  return pattern;
}
const Pattern& quotePrefixPattern() {
  static const Pattern pattern("^\\s{0,3}>\\s?");
  return pattern;
}

}  // namespace

std::optional<Groups> heading(std::string_view line) { return headingPattern().match(line); }
std::optional<Groups> unorderedItem(std::string_view line) {
  return unorderedItemPattern().match(line);
}
std::optional<Groups> orderedItem(std::string_view line) {
  return orderedItemPattern().match(line);
}
std::string removingTaskBox(std::string_view text) { return taskBoxPattern().removingMatch(text); }
std::string removingQuotePrefix(std::string_view line) {
  return quotePrefixPattern().removingMatch(line);
}

}  // namespace ondrel::markdown_syntax
