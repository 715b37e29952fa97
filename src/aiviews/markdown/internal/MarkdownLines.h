#pragma once
// Line walking shared by the Markdown pre-passes: lines are the pieces between line feeds, and a
// carriage return right before a line feed forms one character with it, so it does not end a line.
#include <string_view>

namespace ondrel {

template <typename Visit>
void forEachMarkdownLine(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' || (i > 0 && text[i - 1] == '\r')) continue;
    visit(text.substr(start, i - start));
    start = i + 1;
  }
  visit(text.substr(start));
}

}  // namespace ondrel
