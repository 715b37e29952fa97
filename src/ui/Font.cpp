/*
 * Builds font descriptions by value: from explicit attributes, from a text style's fixed size and
 * weight, or as a changed copy of an existing font.
 */
#include "ui/Font.h"

namespace ondrel::ui {

Font Font::system(double size, FontWeight weight, FontDesign design) {
  Font font;
  font.size = size;
  font.weight = weight;
  font.design = design;
  return font;
}

Font Font::style(TextStyle style) {
  Font font;
  // The style takes part in equality, so `body()` differs from `system(13)`, and the three styles
  // of size 10 differ from one another.
  font.textStyle = style;
  switch (style) {
    case TextStyle::largeTitle:
      font.size = 26;
      break;
    case TextStyle::title:
      font.size = 22;
      break;
    case TextStyle::title2:
      font.size = 17;
      break;
    case TextStyle::title3:
      font.size = 15;
      break;
    case TextStyle::headline:
      font.size = 13;
      // Bold also widens the fixed metrics: 13 × 0.55 = 7.15 per code point instead of 6.5.
      font.weight = FontWeight::bold;
      break;
    case TextStyle::subheadline:
      font.size = 11;
      break;
    case TextStyle::body:
      font.size = 13;
      break;
    case TextStyle::callout:
      font.size = 12;
      break;
    case TextStyle::footnote:
      font.size = 10;
      break;
    case TextStyle::caption:
      font.size = 10;
      break;
    case TextStyle::caption2:
      font.size = 10;
      break;
  }
  return font;
}

Font Font::withWeight(FontWeight w) const {
  // The copy keeps its `textStyle`, even when the new weight is not that style's own.
  Font copy = *this;
  copy.weight = w;
  return copy;
}

Font Font::monospacedDigit() const {
  Font copy = *this;
  copy.monospacedDigits = true;
  return copy;
}

}  // namespace ondrel::ui
