#pragma once
// A multi-line text editor bound to a string: a `TextView` in a scroll view bridged into the tree,
// `minHeight` points high (its text scrolls inside, the caret kept in view), writes every edit
// through the binding and
// shows the binding's value when it differs from what it holds (a binding that shortens the text
// puts the shortened text in the editor; an equal text is left alone so the caret stays).
// Return inserts a line break. Main executor only.
#include <optional>
#include <string>

#include "platform/desktop/Geometry.h"
#include "ui/Font.h"
#include "ui/Node.h"

namespace ondrel::ui {

struct TextEditorStyle {
  Font font = Font::body();
  double lineSpacing = 0;  // added to the font's line height
  platform::EdgeInsets inset{};
  double minHeight = 60;
  std::string placeholder;
};

Node TextEditor(Binding<std::string> text, TextEditorStyle style = {});

}  // namespace ondrel::ui
