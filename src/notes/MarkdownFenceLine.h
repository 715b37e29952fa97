#pragma once
// Code-fence lines and measurements shared by the note body renderer, the note content parser and
// Markdown editing.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

struct MarkdownFenceLine {
  char character = '`';    // '`' or '~'
  std::size_t length = 0;  // the run of `character` at the start of the trimmed line
  std::string suffix;      // the rest of the trimmed line after the run

  // A line that, trimmed of horizontal whitespace (spaces, tabs, Unicode space separators),
  // begins with at least three backticks or three tildes.
  static std::optional<MarkdownFenceLine> parseOpening(std::string_view line);
  // Whether `line` closes the fence `openFence` (the fence character repeated as often as its
  // opening run): same character, a run at least as long, nothing but horizontal whitespace after.
  static bool isClosingLine(std::string_view openFence, const MarkdownFenceLine& line);

  struct Runs {
    std::size_t backticks = 0;
    std::size_t tildes = 0;
    bool operator==(const Runs&) const = default;
  };
  // The longest run of consecutive backticks and of consecutive tildes anywhere in `text`.
  static Runs longestFenceRuns(std::string_view text);

  // Horizontal whitespace: space, tab and the Unicode space separators (no line breaks).
  static bool isHorizontalWhitespace(char32_t c);
  static std::string_view trimmedHorizontalWhitespace(std::string_view text);
};

}  // namespace ondrel
