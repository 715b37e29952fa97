/*
 * Turns a note's title and body into a file name and into Markdown or plain text documents. For
 * Markdown, the title is escaped, both parts are trimmed, leading headings that repeat the title
 * are dropped, and one title heading is put in front. Plain text comes either from characters that
 * are already plain, joined to the title, or from Markdown whose marks are removed line by line
 * with regular expressions. Those expressions are compiled at first use and are the only state the
 * functions here share.
 */
#include "notes/content/NoteExportService.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "notes/content/NoteContentParser.h"
#include "platform/Localization.h"
#include "platform/Unicode.h"

namespace ondrel {

// The description depends on kind_, which the initializer has set before the body runs.
NoteExportError::NoteExportError(Case kind) : kind_(kind) { setUserText(errorDescription()); }

std::string NoteExportError::errorDescription() const {
  switch (kind_) {
    case Case::noSelectedNote:
      return platform::localized("Select a note in Apple Notes, then try again.");
    case Case::couldNotCreatePDF:
      return platform::localized("Ondrel could not create a PDF for this note.");
  }
  return {};
}

namespace {

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// Returns a view into the argument, so it is valid only as long as those characters are. Other
// white space, such as a carriage return, stays.
std::string_view trimmedSpacesAndTabs(std::string_view s) {
  while (!s.empty() && isSpaceOrTab(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpaceOrTab(s.back())) s.remove_suffix(1);
  return s;
}

// Keeps empty lines, so joining the result with newlines gives the text back: "a\n\nb\n" becomes
// "a", "", "b" and "", and an empty text is one empty line. The lines are views into the text.
std::vector<std::string_view> exportLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (true) {
    const auto at = text.find('\n', pos);
    if (at == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      return lines;
    }
    lines.push_back(text.substr(pos, at - pos));
    pos = at + 1;
  }
}

// Lets two texts be compared by their visible characters. Kept characters are copied as their
// original bytes.
std::string withoutWhitespace(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t next = i;
    const char32_t c = unicode::nextScalar(text, next);
    if (!unicode::isWhitespaceOrNewline(c)) out.append(text.substr(i, next - i));
    i = next;
  }
  return out;
}

// One compiled pattern per rule, shared by every thread (ICU patterns are immutable; each use
// makes its own matcher).
const icu::RegexPattern* pattern(int index) {
  static const std::vector<std::unique_ptr<icu::RegexPattern>> patterns = [] {
    // The order matters: callers select a rule by its position here, from 0 to 5.
    const char* sources[] = {
        R"(\s+#+\s*$)",
        R"(\[([^\]]+)\]\([^)]+\))",
        R"(\*\*([^*]+)\*\*)",
        R"(\*([^*]+)\*)",
        R"((^|[^\p{L}\p{N}_])_([^_]+)_($|[^\p{L}\p{N}_]))",
        R"(`([^`]+)`)",
    };
    std::vector<std::unique_ptr<icu::RegexPattern>> compiled;
    for (const char* source : sources) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parseError;
      compiled.emplace_back(
          icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, parseError, status));
      // A pattern that does not compile is stored as null, and replaceAllMatches() then leaves the
      // text as it is.
      if (U_FAILURE(status)) compiled.back().reset();
    }
    return compiled;
  }();
  return patterns[static_cast<std::size_t>(index)].get();
}

icu::UnicodeString replaceAllMatches(const icu::UnicodeString& text, int index,
                                     const char* replacement) {
  const auto* compiled = pattern(index);
  if (!compiled) return text;
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to the text without copying it, so the text has to outlive it.
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(text, status));
  if (U_FAILURE(status)) return text;
  auto result = matcher->replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
  return U_FAILURE(status) ? text : result;
}

// Removes a heading's hashes, then the marks of links, bold, italics and code. A line that is no
// heading keeps its indentation.
std::string plainTextLine(std::string_view line) {
  std::string converted(line);
  const std::string_view trimmed = trimmedSpacesAndTabs(line);
  std::size_t hashes = 0;
  while (hashes < trimmed.size() && trimmed[hashes] == '#') ++hashes;
  // A heading has one to six hashes followed by white space, so "#tag" is left alone. "## Plan ##"
  // becomes "Plan ##" and then, with rule 0, "Plan".
  if (hashes >= 1 && hashes <= 6 && hashes < trimmed.size()) {
    std::size_t next = hashes;
    if (unicode::isWhitespaceOrNewline(unicode::nextScalar(trimmed, next))) {
      const std::string rest(trimmedSpacesAndTabs(trimmed.substr(hashes)));
      std::string out;
      replaceAllMatches(icu::UnicodeString::fromUTF8(rest), 0, "").toUTF8String(out);
      converted = out;
    }
  }
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(converted);
  text = replaceAllMatches(text, 1, "$1");
  // Bold goes before italics, so "***a***" becomes "*a*" and then "a". Italics first would take
  // one asterisk from each side of "**a**" and leave the rest standing.
  text = replaceAllMatches(text, 2, "$1");
  text = replaceAllMatches(text, 3, "$1");
  // Underscores count only beside something other than a letter, digit or underscore, so
  // snake_case_name survives. The neighbours are part of the match and are put back by $1 and $3.
  text = replaceAllMatches(text, 4, "$1$2$3");
  text = replaceAllMatches(text, 5, "$1");
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string NoteExportService::fileBaseName(std::string_view title) {
  std::string cut;
  bool pendingSpace = false;
  for (std::size_t i = 0; i < title.size();) {
    std::size_t next = i;
    const char32_t c = unicode::nextScalar(title, next);
    const bool unsafe = c == '/' || c == '\\' || c == '?' || c == '%' || c == '*' || c == '|' ||
                        c == '"' || c == '<' || c == '>' || c == ':' || unicode::isLineBreak(c) ||
                        unicode::isControl(c);
    if (unsafe) {
      pendingSpace = true;
    } else {
      // A run of replaced characters gives one space, and none at the start. Spaces already in the
      // title can still double it: "a/b: c" is "a b  c" here and "a b c" after the next pass.
      if (pendingSpace && !cut.empty()) cut += ' ';
      pendingSpace = false;
      cut.append(title.substr(i, next - i));
    }
    i = next;
  }
  // Runs of white space become one space.
  std::string collapsed;
  for (std::size_t i = 0; i < cut.size();) {
    std::size_t next = i;
    const char32_t c = unicode::nextScalar(cut, next);
    if (unicode::isWhitespaceOrNewline(c)) {
      if (!collapsed.empty() && collapsed.back() != ' ') collapsed += ' ';
    } else {
      collapsed.append(cut.substr(i, next - i));
    }
    i = next;
  }
  auto trimDotsAndSpaces = [](std::string_view s) {
    while (!s.empty() && (s.front() == '.' || s.front() == ' ')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
    return std::string(s);
  };
  std::string base = trimDotsAndSpaces(collapsed);
  if (base.empty()) return platform::localized("Untitled Note");
  // Cutting at a grapheme boundary keeps an accented letter or a joined emoji whole.
  const auto boundaries = unicode::graphemeBoundaries(base);
  if (boundaries.size() > 121) {
    // The cut can leave a space or a dot at the end, which file names must not end with.
    base = trimDotsAndSpaces(std::string_view(base).substr(0, boundaries[120]));
  }
  return base;
}

// Drops the first-level headings that open the body if together they spell the title, white space
// aside: "# Trip" followed by "# Plan" matches "Trip Plan". Otherwise the body comes back
// unchanged.
std::string NoteExportService::removingLeadingTitleHeading(std::string_view body,
                                                           std::string_view title) {
  if (title.empty()) return std::string(body);
  auto lines = exportLines(body);
  std::size_t start = 0;
  while (start < lines.size() && lines[start].empty()) ++start;
  std::string headingText;
  bool anyHeading = false;
  // Stays at the end when nothing but headings is found, so a body that only repeats the title
  // becomes empty.
  std::size_t position = lines.size();
  for (std::size_t i = start; i < lines.size(); ++i) {
    const std::string_view trimmed = trimmedSpacesAndTabs(lines[i]);
    if (trimmed.empty()) continue;
    if (trimmed.starts_with("# ")) {
      headingText += trimmedSpacesAndTabs(trimmed.substr(2));
      anyHeading = true;
      continue;
    }
    position = i;
    break;
  }
  if (!anyHeading) return std::string(body);
  if (withoutWhitespace(headingText) != withoutWhitespace(title)) return std::string(body);
  std::size_t from = position;
  while (from < lines.size() && lines[from].empty()) ++from;
  std::string rest;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) rest += '\n';
    rest += lines[i];
  }
  return unicode::trimmed(rest);
}

std::string NoteExportService::markdownDocument(std::string_view title, std::string_view body) {
  const std::string t = unicode::trimmed(title);
  const std::string b = unicode::trimmed(body);
  const std::string s = removingLeadingTitleHeading(b, t);
  if (t.empty()) return s;
  if (s.empty()) return "# " + t;
  const std::string heading = "# " + t;
  // A body can still open with the title's heading when another heading follows it: for "Plan",
  // the lines "# Plan" and "# Day" spell "PlanDay" and are kept, so no second heading is added.
  if (s == heading || s.starts_with(heading + "\n")) return s;
  return heading + "\n\n" + s;
}

std::string NoteExportService::markdownDocument(std::string_view title,
                                                const NoteContent& content) {
  // The content's text is Markdown, so the title is escaped too before the two are compared and
  // joined.
  return markdownDocument(NoteContent::escapeMarkdown(unicode::trimmed(title), false, true),
                          content.markdown());
}

std::string NoteExportService::plainTextDocument(std::string_view title,
                                                 std::string_view plainText) {
  const std::string t = unicode::trimmed(title);
  // The body's characters stay as they are; only empty lines around it go.
  const auto first = plainText.find_first_not_of("\n\r");
  const std::string body(
      first == std::string_view::npos
          ? std::string_view()
          : plainText.substr(first, plainText.find_last_not_of("\n\r") + 1 - first));
  if (t.empty()) return body;
  if (body.empty()) return t;
  // A body whose first line is the title already shows it, so it is not added again.
  if (body == t || body.starts_with(t + "\n")) return body;
  return t + "\n\n" + body;
}

// Works line by line, so marks that open on one line and close on another are kept, and the number
// of lines does not change.
std::string NoteExportService::plainText(std::string_view markdown) {
  std::string out;
  const auto lines = exportLines(markdown);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += plainTextLine(lines[i]);
  }
  return out;
}

}  // namespace ondrel
