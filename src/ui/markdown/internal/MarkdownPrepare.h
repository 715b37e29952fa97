#pragma once
// The parser's pre-pass: math spans (and private-use characters already in the text) become
// placeholders that cmark passes through as text, and the original text goes back where they ended
// up in literals.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::ui::markdown {

// Math spans become private-use placeholders "\uE000<index>\uE001" that cmark passes through as
// text; private-use characters already in the text are kept the same way, so nothing is lost.
constexpr std::string_view kOpen = "\xEE\x80\x80";   // U+E000
constexpr std::string_view kClose = "\xEE\x80\x81";  // U+E001

struct Entry {
  std::string source;  // the original text the placeholder stands for
  std::string tex;
  bool display = false;
  bool isMath = false;
};

struct Prepared {
  std::string text;
  std::vector<Entry> entries;
};

// `s` with its math spans (outside code) and private-use characters replaced by placeholders.
Prepared prepare(std::string_view s);

// The entry a placeholder's digits name, or nullptr when they name none (text that only looks
// like a placeholder stays as it is).
const Entry* entryOf(std::string_view digits, const Prepared& prepared);

// Puts the original text back where placeholders ended up in literals (code, HTML, URLs). In a
// link's destination or title cmark resolved the backslash escapes of the text it saw, so there
// (`resolveEscapes`) the sources go back with theirs resolved too: "foo\(and\(bar\)" is
// "foo(and(bar)", though the pre-pass took its "\(and\(bar\)" for math.
std::string restore(std::string_view text, const Prepared& prepared, bool resolveEscapes = false);

}  // namespace ondrel::ui::markdown
