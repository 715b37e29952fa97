#pragma once
// The three block views the Markdown view asks the system's looks for: fenced code blocks (in the
// assistant look with a header holding the language and a copy button), block quotes (a bar
// beside the quoted text) and tables (a rounded, sideways-scrolling grid with dividers between
// rows). Sizes follow the look; colours are the primary colour at an opacity chosen by the colour
// scheme. Main executor only.
#include <functional>
#include <string>

#include "aiviews/markdown/internal/OndrelMarkdownStyle.h"
#include "ui/Node.h"
#include "ui/markdown/MarkdownView.h"

namespace ondrel {

// A code block as a view of its own (it keeps its hover, focus and copied state).
ui::Node OndrelMarkdownCodeBlock(const ui::markdown::CodeBlockConfiguration& configuration,
                                 OndrelMarkdownContentStyle style);

// The same block as plain nodes, its state given.
struct CodeBlockLook {
  bool dark = false;
  bool voiceOver = false;
  bool isCopied = false;
  bool isHovered = false;
  bool isCopyButtonFocused = false;
  std::function<void(bool)> onHover;
  std::function<void(bool)> onFocusChanged;  // none: the copy button takes no focus
  std::function<void()> onCopy;
  std::string copyIdentifier;
};
ui::Node OndrelMarkdownCodeBlockNode(const ui::markdown::CodeBlockConfiguration& configuration,
                                     OndrelMarkdownContentStyle style, const CodeBlockLook& look);
// Quotes and tables keep no state: they are plain nodes for the colour scheme given.
ui::Node OndrelMarkdownBlockQuote(ui::Node content, OndrelMarkdownContentStyle style, bool dark);
ui::Node OndrelMarkdownTable(const ui::markdown::TableConfiguration& configuration,
                             OndrelMarkdownContentStyle style, bool dark);
ui::EdgeInsets markdownTableCellPadding(OndrelMarkdownContentStyle style);

}  // namespace ondrel
