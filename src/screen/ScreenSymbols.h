#pragma once
// The drawing of every system symbol name our views use: one symbolic SVG of the system's icon
// theme (Debian's adwaita-icon-theme) per name. The page draws a symbol as a mask of that SVG
// filled with the text colour, so only the shape's outline matters, never the theme's colours.
//
// This is the one table from name to drawing; `ScreenSymbols_test.cpp` checks that every name
// written in src/ has an entry here and that each entry's file exists. Pure data: no I/O.
#include <optional>
#include <span>
#include <string_view>

namespace ondrel::platform::screen {

struct SymbolDrawing {
  std::string_view name;  // the symbol name, as `ui::SystemImage` takes it
  std::string_view file;  // the SVG, relative to `ScreenServerOptions::iconFolder`
};

std::span<const SymbolDrawing> symbolDrawings();
// The drawing's file for `name`, or nothing when the name has no drawing.
std::optional<std::string_view> symbolDrawingFile(std::string_view name);

}  // namespace ondrel::platform::screen
