#pragma once
// Text widths measured with the font files the screen page draws with (`kFontFaces`), shaped
// with HarfBuzz, instead of the fixed stand-in metrics of Font.h.
//
// `useFontFileMetrics` makes every `Font::width` measure this way for the rest of the process, and
// installs `fontFileTextMeasurer()` as the simulated desktop's text measurer (the Notes editor's
// layout); the program calls it once at startup, before any view is laid out and before the
// simulated applications launch. Tests that do not call it keep the deterministic fixed metrics.
// Each thread measures with its own faces and caches (the faces are read once per thread; a file
// that is missing is skipped, and a character no face covers is measured as the first face's
// missing-glyph box, as the page draws it).
#include <memory>
#include <string_view>

#include "platform/desktop/TextMeasurer.h"
#include "ui/Font.h"

namespace ondrel::ui {

// True when the first face of the text chain could be read (else nothing changes).
bool useFontFileMetrics();
// The width `font` gives `text` with the font files, whether or not they are in use for layout.
double fontFileWidth(const Font& font, std::string_view text, double tracking = 0);
// The desktop's text measurer on the same files and fallback order: caret positions from the
// glyph advances HarfBuzz shapes each run of one face with (a ligature's advance shared among the
// characters it joins). Null when the text chain's first face cannot be read.
std::shared_ptr<const platform::TextMeasurer> fontFileTextMeasurer();

}  // namespace ondrel::ui
