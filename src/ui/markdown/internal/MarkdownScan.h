#pragma once
// The outlines of a text's top-level blocks read from its lines alone, without a pass of cmark:
// what the height estimates of a long text need of every piece, most of which are never shown and
// so never parsed.
//
// Only a text whose blocks a line scan reads for certain is read: paragraphs, ATX headings, fenced
// code, thematic breaks, tables, and lists and quotes holding those. Anything else gives nothing
// and the caller asks cmark: a setext underline, indented code, a tab in an indentation, HTML, a
// lazy line in a quote or one after anything but a paragraph line in an item, an empty list item,
// a table under a paragraph line, nesting deeper than `kMaxScanDepth`. Where it gives outlines,
// their blocks, kinds, levels, tightness and children are those `outline` gives. A text's length
// is read by a simpler rule than cmark's inline parse (runs of `*`, `_` and `~` next to a word,
// code span fences, inline links' destinations, escapes and autolinks' brackets are left out), so
// it may differ a little where the markup is unusual.
#include <optional>
#include <string_view>
#include <vector>

#include "ui/markdown/MarkdownDocument.h"

namespace ondrel::ui::markdown {

inline constexpr int kMaxScanDepth = 8;

// The outlines of `markdown` (a text that parses alone), as `outline` makes them: its stretches
// over the inline budget as the plain text they are shown as, the others scanned. Nothing when a
// stretch cannot be scanned for certain.
std::optional<std::vector<BlockOutline>> scanOutlines(std::string_view markdown);

// The scan of one stretch within the inline budget, appended to `out`; false (and nothing
// appended) when it cannot be sure of the stretch's blocks.
bool appendScannedOutlines(std::string_view markdown, std::vector<BlockOutline>& out);
// The outlines of `plainTextDocument(markdown)`, made without it.
void appendPlainOutlines(std::string_view markdown, std::vector<BlockOutline>& out);

}  // namespace ondrel::ui::markdown
