#pragma once
// One pass of cmark-gfm over a text, and what its tree becomes: the document's blocks, or their
// outlines.
#include <string_view>
#include <vector>

#include "ui/markdown/MarkdownDocument.h"

namespace ondrel::ui::markdown {

// The text in one pass of cmark.
Document parseAtOnce(std::string_view markdown);
// The outlines of the text's top-level blocks, from one pass of cmark, appended to `out`.
void appendOutlinesAtOnce(std::string_view markdown, std::vector<BlockOutline>& out);

}  // namespace ondrel::ui::markdown
