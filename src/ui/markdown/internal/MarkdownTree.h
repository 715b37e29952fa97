#pragma once
// One pass of cmark-gfm over a text, and what its tree becomes: the document's blocks, or their
// outlines.
#include <string_view>
#include <vector>

#include "ui/markdown/MarkdownDocument.h"

namespace ondrel::ui::markdown {

// The text in one pass of cmark. `definitions`, when given, receives the text's link reference
// definitions in the order they stand, duplicates included; `outlines`, the outlines of its
// top-level blocks (as `appendOutlinesAtOnce` makes them), appended, from the same pass.
Document parseAtOnce(std::string_view markdown, std::vector<LinkDefinition>* definitions = nullptr,
                     std::vector<BlockOutline>* outlines = nullptr);
// The outlines of the text's top-level blocks, from one pass of cmark, appended to `out`.
void appendOutlinesAtOnce(std::string_view markdown, std::vector<BlockOutline>& out);

}  // namespace ondrel::ui::markdown
