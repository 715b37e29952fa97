#pragma once
// Line-level reading of Markdown that the parser's piece-wise and streamed parses share with the
// guard on what a piece may cost: blank lines, fences, list markers, and the inline budget.
#include <cstddef>
#include <string_view>

#include "ui/markdown/MarkdownDocument.h"

namespace ondrel::ui::markdown {

// Whether the line starting at `i` holds only blanks from there on.
bool isBlankFrom(std::string_view s, std::size_t i);
// The length of the fence run opening the line at `line` (at least 3 backticks or tildes after at
// most 3 spaces), its character in `fenceChar`; 0 when the line is no fence. A backtick run with
// a backtick after it on the line is no fence: the info string of a backtick fence may not hold
// one ("```a`b" is a paragraph with code).
std::size_t fenceRun(std::string_view s, std::size_t line, char* fenceChar);
// Whether the line at `line` closes a fence opened by `length` × `fenceChar`: a run at least as
// long of the same character with nothing but spaces after it (a closing fence has no info
// string, so "```python" inside a block is code).
bool closesFence(std::string_view s, std::size_t line, char fenceChar, std::size_t length);
// Whether `line` (at the margin) starts a list item.
bool isListMarkerLine(std::string_view line);
// Where the content of the list item `line` starts (`line` starts with the marker), in columns
// from the marker: never more than it is (a tab after the marker counts as one space).
std::size_t itemContentOffset(std::string_view line);
// Whether `text` has at most `most` lines that are not empty (each block has one at least, so it
// has at most as many blocks).
bool hasFewLines(std::string_view text, std::size_t most);
// Whether `s` holds only spaces, tabs and carriage returns.
bool isBlank(std::string_view s);
// What a line (after its indentation of at most three spaces) opens, as the parser reads it: a
// thematic break, a setext underline (also what a line of `-` alone is after a paragraph line), an
// ATX heading, a list item that may interrupt a paragraph (a bullet, or a number that is 1, with
// content), or the shape of a table's delimiter row.
bool isThematicBreak(std::string_view s);
bool isSetextUnderline(std::string_view s);
bool isATXHeading(std::string_view s);
bool isInterruptingItem(std::string_view s);
bool isDelimiterRowShape(std::string_view s);
// The cells of a table row as the parser splits it: at each `|` no backslash escapes, an outer
// one on either side not separating.
std::size_t cellCount(std::string_view row);

// cmark-gfm's inline parser costs far more than linear time in the emphasis and link delimiters
// of one run of inline text (a 256 KiB paragraph mixing the two takes over a minute). Each
// paragraph, heading and table row, as the parser reads the text's blocks, may hold this many of
// `*`, `_`, `[` and `]`; a text with one that holds more is too costly to parse. Lines are joined
// into paragraphs as the parser joins them: lines starting with `|` or `> |` stay one paragraph
// until a delimiter row makes a table of them, and a line starting `2.` after a paragraph line
// continues it. Where the reading of blocks is uncertain (tabs in indentation, code or HTML inside
// a quote or list item, empty list items) lines are counted together until a blank line and a line
// at the margin: the count may join blocks, never split one. Linear in the text.
constexpr std::size_t kInlineDelimiterBudget = 2048;
bool exceedsInlineBudget(std::string_view markdown);

// `markdown` as plain text: each run of non-blank lines one paragraph, its lines joined by soft
// breaks, nothing read as markup. Linear in the text.
Document plainTextDocument(std::string_view markdown);

}  // namespace ondrel::ui::markdown
