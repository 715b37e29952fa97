#pragma once
// The borderless copy button of messages, code blocks and error texts: the copy glyph, or a check
// mark while `isCopied`; tooltip "Copy" / "Copied"; hover and keyboard focus raise the glyph's
// opacity. It keeps its own hover and focus state. Main executor only.
#include <functional>
#include <string>

#include "ui/Node.h"

namespace ondrel {

struct CopyMessageButtonOptions {
  bool isCopied = false;
  bool isFocusable = false;
  std::function<void(bool)> onFocusChanged;  // optional
  std::function<void()> action;
  std::string identifier;  // the button's id, when given
};

ui::Node CopyMessageButton(CopyMessageButtonOptions options);

// The same look as plain nodes, `isRaised` given (hover or focus), for content that the
// transcript keeps whole between updates.
ui::Node copyButtonNode(bool isCopied, bool isRaised, std::function<void()> action,
                        const std::string& identifier);

// Puts `text` on the general pasteboard as plain text, replacing what it held; true when the
// write took.
bool copyPlainTextToGeneralPasteboard(const std::string& text);

}  // namespace ondrel
