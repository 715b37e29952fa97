#pragma once
// Text widths measured with the font files the screen page draws with (`kFontFaces`), shaped
// with HarfBuzz, instead of the fixed stand-in metrics of Font.h.
//
// `useFontFileMetrics` makes every `Font::width` measure this way for the rest of the process; the
// program calls it once at startup, before any view is laid out. Tests that do not call it keep
// the deterministic fixed metrics. Each thread measures with its own faces and caches (the faces
// are read once per thread; a file that is missing is skipped, and a character no face covers is
// measured as the first face's missing-glyph box, as the page draws it).
#include <string_view>

#include "ui/Font.h"

namespace ondrel::ui {

// True when the first face of the text chain could be read (else nothing changes).
bool useFontFileMetrics();
// The width `font` gives `text` with the font files, whether or not they are in use for layout.
double fontFileWidth(const Font& font, std::string_view text, double tracking = 0);

}  // namespace ondrel::ui
