#pragma once
// The line patterns of the Markdown paste dialect, matched as ICU regular expressions (compiled
// once per process) against one whole line. Internal to the formatting library; any thread.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel::markdown_syntax {

// Group 0 is the whole line; unmatched groups are empty.
using Groups = std::array<std::string, 4>;

// "^\s{0,3}(#{1,6})\s+(.+)$": 1 the hashes, 2 the heading text.
std::optional<Groups> heading(std::string_view line);
// "^(\s{0,})([-*+])\s+(.+)$": 1 the indentation, 3 the item text.
std::optional<Groups> unorderedItem(std::string_view line);
// "^(\s{0,})(\d+)[.)]\s+(.+)$": 1 the indentation, 2 the number, 3 the item text.
std::optional<Groups> orderedItem(std::string_view line);
// Without a leading "[ ] ", "[x] " or "[X] ".
std::string removingTaskBox(std::string_view text);
// Without a leading "> " (up to three blanks before it, one blank after it).
std::string removingQuotePrefix(std::string_view line);

}  // namespace ondrel::markdown_syntax
