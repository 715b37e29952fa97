#pragma once
// The three block views the Markdown view asks the system's looks for: fenced code blocks (in the
// assistant look with a header holding the language and a copy button), block quotes (a bar
// beside the quoted text) and tables (a rounded, sideways-scrolling grid with dividers between
// rows). Sizes follow the look; colours are the primary colour at an opacity chosen by the colour
// scheme. Main executor only.
#include "assistant/markdown/OndrelMarkdownStyle.h"
#include "ui/Node.h"
#include "ui/markdown/MarkdownView.h"

namespace ondrel {

ui::Node OndrelMarkdownCodeBlock(const ui::markdown::CodeBlockConfiguration& configuration,
                                 OndrelMarkdownContentStyle style);
ui::Node OndrelMarkdownBlockQuote(ui::Node content, OndrelMarkdownContentStyle style);
ui::Node OndrelMarkdownTable(const ui::markdown::TableConfiguration& configuration,
                             OndrelMarkdownContentStyle style);
ui::EdgeInsets markdownTableCellPadding(OndrelMarkdownContentStyle style);

}  // namespace ondrel
