#include "ui/markdown/internal/MarkdownLines.h"

namespace ondrel::ui::markdown {

bool isBlankFrom(std::string_view s, std::size_t i) {
  while (i < s.size() && s[i] != '\n') {
    if (s[i] != ' ' && s[i] != '\t' && s[i] != '\r') return false;
    ++i;
  }
  return true;
}

std::size_t fenceRun(std::string_view s, std::size_t line, char* fenceChar) {
  std::size_t i = line;
  int spaces = 0;
  while (i < s.size() && s[i] == ' ' && spaces < 4) {
    ++i;
    ++spaces;
  }
  if (spaces > 3 || i >= s.size() || (s[i] != '`' && s[i] != '~')) return 0;
  char c = s[i];
  std::size_t run = 0;
  while (i + run < s.size() && s[i + run] == c) ++run;
  if (run < 3) return 0;
  if (c == '`') {
    std::size_t end = s.find('\n', i + run);
    if (s.substr(i + run, end == std::string_view::npos ? end : end - i - run).find('`') !=
        std::string_view::npos)
      return 0;
  }
  *fenceChar = c;
  return run;
}

bool closesFence(std::string_view s, std::size_t line, char fenceChar, std::size_t length) {
  char c = 0;
  std::size_t run = fenceRun(s, line, &c);
  if (run < length || c != fenceChar) return false;
  std::size_t after = s.find(c, line);
  while (after < s.size() && s[after] == c) ++after;
  return isBlankFrom(s, after);
}

bool isListMarkerLine(std::string_view line) {
  if (line.empty()) return false;
  char c = line[0];
  if (c == '-' || c == '+' || c == '*')
    return line.size() == 1 || line[1] == ' ' || line[1] == '\t';
  std::size_t i = 0;
  while (i < line.size() && i < 9 && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == 0 || i >= line.size() || (line[i] != '.' && line[i] != ')')) return false;
  return i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t';
}

namespace {

// The line without its indentation and quote markers: where a list item or table row would start.
std::string_view contentOf(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '>')) ++i;
  return line.substr(i);
}

}  // namespace

bool exceedsInlineBudget(std::string_view markdown) {
  // Cheap first: a text with fewer delimiters in all cannot hold a paragraph with too many.
  std::size_t total = 0;
  for (char c : markdown) total += c == '*' || c == '_' || c == '[' || c == ']';
  if (total <= kInlineDelimiterBudget) return false;
  bool inFence = false;
  char fenceChar = 0;
  std::size_t fenceLength = 0;
  std::size_t delimiters = 0;
  std::size_t line = 0;
  while (line < markdown.size()) {
    std::size_t end = markdown.find('\n', line);
    if (end == std::string_view::npos) end = markdown.size();
    std::string_view text = markdown.substr(line, end - line);
    char c = 0;
    std::size_t run = fenceRun(markdown, line, &c);
    if (inFence) {
      if (closesFence(markdown, line, fenceChar, fenceLength)) inFence = false;
    } else if (run > 0) {
      inFence = true;
      fenceChar = c;
      fenceLength = run;
      delimiters = 0;
    } else {
      std::string_view content = contentOf(text);
      // Each list item and table row is parsed on its own; a blank line ends a paragraph.
      if (isBlankFrom(markdown, line) || isListMarkerLine(content) || content.starts_with('|'))
        delimiters = 0;
      for (char d : text) delimiters += d == '*' || d == '_' || d == '[' || d == ']';
      if (delimiters > kInlineDelimiterBudget) return true;
    }
    line = end + 1;
  }
  return false;
}

Document plainTextDocument(std::string_view markdown) {
  Document document;
  Block* paragraph = nullptr;
  std::size_t line = 0;
  while (line < markdown.size()) {
    std::size_t end = markdown.find('\n', line);
    if (end == std::string_view::npos) end = markdown.size();
    std::string_view text = markdown.substr(line, end - line);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (isBlankFrom(markdown, line)) {
      paragraph = nullptr;
    } else {
      if (!paragraph) {
        paragraph = &document.blocks.emplace_back();
        paragraph->kind = BlockKind::paragraph;
      } else {
        paragraph->inlines.push_back({InlineKind::softBreak});
      }
      paragraph->inlines.push_back({InlineKind::text, std::string(text)});
    }
    line = end + 1;
  }
  return document;
}

}  // namespace ondrel::ui::markdown
