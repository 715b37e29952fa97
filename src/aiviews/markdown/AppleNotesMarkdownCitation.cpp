/*
 * Rewrites Apple Notes links in Markdown one line at a time. A step shared by both entry points
 * follows code fences, copies fenced lines and lines without the scheme, and sends the rest to a
 * scanner that steps over code spans and tries a link at each unescaped "<" or "[". A link whose
 * URL is cited is written out again, any other note link shrinks to its label. The whole-text call
 * starts afresh each time; the rewriter for growing text keeps the fence and the offsets of the
 * ended lines, so that only what follows them is done again.
 */
#include "aiviews/markdown/AppleNotesMarkdownCitation.h"

#include <algorithm>
#include <optional>

#include "aiviews/markdown/internal/MarkdownLines.h"
#include "notes/MarkdownFenceLine.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"

namespace ondrel {
namespace {

// `label` is a view into the scanned line and must not outlive it.
struct Link {
  std::string_view label;
  std::string url;
  std::size_t endIndex = 0;  // just past the closing ")" or ">"
};

// An odd count means that the character at `i` is escaped: in "\[" the bracket is plain text, in
// "\\[" the two backslashes pair up and the bracket counts.
std::size_t backslashesBefore(std::string_view line, std::size_t i) {
  std::size_t n = 0;
  while (i > n && line[i - n - 1] == '\\') ++n;
  return n;
}

// Only a run of equally many backticks closes the span: in "``a`b``" the single one is passed over
// and the result is 7. With no such run the result is the end of the opening run, so the text
// after it is still searched for links.
std::size_t codeSpanEnd(std::string_view line, std::size_t start) {
  std::size_t runEnd = start;
  while (runEnd < line.size() && line[runEnd] == '`') ++runEnd;
  std::size_t n = runEnd - start;
  if (runEnd == line.size()) return line.size();
  std::size_t i = runEnd;
  while (i < line.size()) {
    if (line[i] != '`') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < line.size() && line[j] == '`') ++j;
    if (j - i == n) return j;
    i = j;
  }
  return runEnd;
}

std::optional<Link> angleLink(std::string_view line, std::size_t at) {
  std::size_t close = line.find('>', at + 1);
  if (at + 1 >= line.size() || close == std::string_view::npos) return std::nullopt;
  std::string_view candidate = line.substr(at + 1, close - at - 1);
  std::string url = AppleNotesMarkdownCitation::appleNotesURL(candidate);
  if (url.empty()) return std::nullopt;
  // The URL serves as its own label, so an uncited "<applenotes:x>" leaves "applenotes:x" without
  // the angle brackets.
  return Link{candidate, std::move(url), close + 1};
}

// The "]" that closes the "[" at `at`, counting unescaped brackets; npos when none does.
std::size_t matchingBracket(std::string_view line, std::size_t at) {
  // The opening bracket itself is not counted: in "[a [b] c]" the inner pair takes the depth to 1
  // and back to 0, and the "]" at index 8 is the match.
  int depth = 0;
  for (std::size_t i = at + 1; i < line.size(); ++i) {
    char c = line[i];
    if ((c != '[' && c != ']') || backslashesBefore(line, i) % 2 == 1) continue;
    if (c == '[') {
      ++depth;
    } else if (depth == 0) {
      return i;
    } else {
      --depth;
    }
  }
  return std::string_view::npos;
}

std::optional<Link> inlineLink(std::string_view line, std::size_t at) {
  std::size_t close = matchingBracket(line, at);
  if (close == std::string_view::npos || close + 1 >= line.size() || line[close + 1] != '(')
    return std::nullopt;
  std::size_t open = close + 1;
  std::size_t end = line.find(')', open + 1);
  if (open + 1 >= line.size() || end == std::string_view::npos) return std::nullopt;
  std::string_view destination = line.substr(open + 1, end - open - 1);
  if (destination.size() >= 2 && destination.front() == '<' && destination.back() == '>')
    destination = destination.substr(1, destination.size() - 2);
  std::string url = AppleNotesMarkdownCitation::appleNotesURL(destination);
  if (url.empty()) return std::nullopt;
  std::string_view label = line.substr(at + 1, close - at - 1);
  if (platform::isBlank(label)) return std::nullopt;
  return Link{label, std::move(url), end + 1};
}

// Brackets inside a label are escaped so that they cannot form a link or end the new label early:
// "a [b]" becomes "a \[b\]". Those already escaped stay as they are.
std::string escapedLabel(std::string_view label) {
  std::string out;
  out.reserve(label.size() + 4);
  for (std::size_t i = 0; i < label.size(); ++i) {
    char c = label[i];
    if ((c == '[' || c == ']') && backslashesBefore(label, i) % 2 == 0) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string linkMarkdown(const Link& link, const std::set<std::string>& citedURLs,
                         bool keepsNoteURLs) {
  std::string label = escapedLabel(link.label);
  // The comparison is exact, letter case included, so the cited set must hold the URLs as the
  // answer spells them.
  if (!citedURLs.contains(link.url)) return label;
  std::string url = keepsNoteURLs ? link.url : AppleNotesMarkdownCitation::citationURL(link.url);
  if (url.empty()) return label;
  return "[" + label + "](" + url + ")";
}

void rewriteLine(std::string_view line, const std::set<std::string>& citedURLs, bool keeps,
                 std::string& out) {
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '`') {
      std::size_t end = codeSpanEnd(line, i);
      out.append(line.substr(i, end - i));
      i = end;
      continue;
    }
    if ((c == '<' || c == '[') && backslashesBefore(line, i) % 2 == 0) {
      auto link = c == '<' ? angleLink(line, i) : inlineLink(line, i);
      if (link) {
        out += linkMarkdown(*link, citedURLs, keeps);
        i = link->endIndex;
        continue;
      }
    }
    // A bracket that starts no note link is copied alone and the scan goes on right after it, so a
    // link further inside is still found. In "[ ] Review [Plan](applenotes:x)" the first "]" has
    // no "(" after it, and the second bracket gives the link.
    out.push_back(c);
    ++i;
  }
}

// Only a filter: it also says yes to "xapplenotes:" or to the scheme in plain text, which the
// scanner then copies unchanged.
bool containsAppleNotesScheme(std::string_view text) {
  static constexpr std::string_view kNeedle = "applenotes:";
  // Streamed answers are scanned whole on every delta: look at the colons only, and compare the
  // letters before one in ASCII lower case.
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  const std::size_t letters = kNeedle.size() - 1;
  // The search starts at index 10, the number of letters before the needle's colon, so `colon -
  // letters` cannot fall below 0.
  for (std::size_t colon = text.find(':', letters); colon != std::string_view::npos;
       colon = text.find(':', colon + 1)) {
    std::size_t k = 0;
    while (k < letters && lower(text[colon - letters + k]) == kNeedle[k]) ++k;
    if (k == letters) return true;
  }
  return false;
}

// The length of a URL scheme at the start of `text` (before its ":"), or 0.
std::size_t schemeLength(std::string_view text) {
  // A scheme is a letter followed by letters, digits, "+", "-" or "."; "applenotes:x" gives 10,
  // and a text without a colon gives 0.
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
  std::size_t i = 1;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == ':') return i;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
    ++i;
  }
  return 0;
}

}  // namespace

std::string AppleNotesMarkdownCitation::appleNotesURL(std::string_view candidate) {
  if (candidate.empty()) return {};
  std::size_t i = 0;
  while (i < candidate.size()) {
    // `nextScalar` moves `i` forward, so the loop has no step of its own.
    char32_t scalar = unicode::nextScalar(candidate, i);
    if (platform::isWhitespaceOrNewline(scalar) || scalar < 0x20 || scalar == 0x7F ||
        scalar == 0xFFFD)
      return {};
  }
  std::size_t length = schemeLength(candidate);
  if (length == 0 || platform::lowercasedASCII(candidate.substr(0, length)) != "applenotes")
    return {};
  return std::string(candidate);
}

std::string AppleNotesMarkdownCitation::citationURL(std::string_view noteURL) {
  std::size_t length = schemeLength(noteURL);
  if (length == 0) return {};
  // The rest starts at the colon, which is thus kept: "applenotes:x" becomes
  // "ondrel-note-citation:x".
  return std::string(kNoteCitationScheme) + std::string(noteURL.substr(length));
}

AppleNotesMarkdownCitation::CitationSources AppleNotesMarkdownCitation::citationSources(
    const std::vector<NoteSource>& sources) {
  CitationSources map;
  for (const auto& source : sources) {
    std::string key = citationURL(source.openURL);
    if (!key.empty()) map.insert_or_assign(std::move(key), source);
  }
  return map;
}

namespace {

// One line of the rewrite, `openFence` carried from line to line. A line without "applenotes:"
// is its own rewrite.
void rewriteLineOf(std::string_view line, std::string& openFence,
                   const std::set<std::string>& citedURLs, bool keepsNoteURLs, std::string& out) {
  // Fences come before the scheme filter, because a fence line seldom names the scheme and
  // skipping it would lose track of the block. Inside a block, a fence line that does not close it
  // is copied and the block stays open.
  if (auto fence = MarkdownFenceLine::parseOpening(line)) {
    if (openFence.empty()) {
      // Stores the marker itself, such as three backticks, for the closing test to compare with.
      openFence.assign(fence->length, fence->character);
    } else if (MarkdownFenceLine::isClosingLine(openFence, *fence)) {
      openFence.clear();
    }
    out.append(line);
    return;
  }
  if (!openFence.empty() || !containsAppleNotesScheme(line)) {
    out.append(line);
    return;
  }
  rewriteLine(line, citedURLs, keepsNoteURLs, out);
}

}  // namespace

std::string AppleNotesMarkdownCitation::rewriteLinks(std::string_view markdown,
                                                     const std::set<std::string>& citedURLs,
                                                     bool keepsNoteURLs) {
  if (!containsAppleNotesScheme(markdown)) return std::string(markdown);
  std::string out;
  out.reserve(markdown.size() + 64);
  std::string openFence;
  bool first = true;
  forEachMarkdownLine(markdown, [&](std::string_view line) {
    // The line feed goes before each line but the first, so the output does not gain one at its
    // end.
    if (!first) out.push_back('\n');
    first = false;
    rewriteLineOf(line, openFence, citedURLs, keepsNoteURLs, out);
  });
  return out;
}

AppleNotesLinkRewriter::Update AppleNotesLinkRewriter::update(std::string_view markdown) {
  // A text that does not continue the last one drops all progress, and the steps below then treat
  // it as new, with `kept` at 0.
  if (markdown.size() < input_.size() || markdown.compare(0, input_.size(), input_) != 0) {
    input_.clear();
    out_.clear();
    settledIn_ = settledOut_ = 0;
    openFence_.clear();
  } else if (markdown.size() == input_.size()) {
    return {false, out_.size()};
  }
  const std::size_t kept = settledOut_;
  // Earlier input has already been searched for line feeds, so the search starts at the new part.
  // After "a\nb", the text "a\nbc\n" is searched from 3, keeps the 2 characters "a\n" and rewrites
  // "bc".
  const std::size_t from = std::max(input_.size(), settledIn_);
  input_.append(markdown.substr(input_.size()));
  // Cuts off the rewrite of the line that was still open; it is made again from that line's start.
  out_.resize(settledOut_);
  // A line feed ends a line unless a carriage return stands right before it (forEachMarkdownLine).
  const std::string_view text = input_;
  for (std::size_t i = text.find('\n', from); i != std::string_view::npos;
       i = text.find('\n', i + 1)) {
    // The test reads the joined input, so a carriage return at the end of one update and a line
    // feed at the start of the next are still seen as a pair.
    if (i > 0 && text[i - 1] == '\r') continue;
    rewriteLineOf(text.substr(settledIn_, i - settledIn_), openFence_, cited_, keeps_, out_);
    out_.push_back('\n');
    // Both offsets move together past the ended line; `openFence_` now holds the state after it,
    // from which the next line starts.
    settledIn_ = i + 1;
    settledOut_ = out_.size();
  }
  std::string fence = openFence_;  // the open line may still become another line
  rewriteLineOf(text.substr(settledIn_), fence, cited_, keeps_, out_);
  return {true, kept};
}

}  // namespace ondrel
