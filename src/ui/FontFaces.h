#pragma once
// The font files text is drawn and measured with: the screen page loads exactly these as web
// fonts and falls back through them in this order, and `FontFileMetrics` measures with the same
// files and the same order, so that what layout measures is what the page draws.
//
// A character is drawn with the first face of the chain that has a glyph for it: the narrow
// Latin face (DejaVu Sans Condensed, as wide as the layout was designed for), then Noto Sans CJK,
// then Noto Color Emoji. Monospaced text starts its chain with DejaVu Sans Mono. The pictographs
// (U+1F300–U+1FAFF) skip the Latin faces, whose few are monochrome, and draw in colour. Pure data.
#include <array>
#include <cstdint>
#include <string_view>

namespace ondrel::ui {

enum class FontFaceFamily : std::uint8_t { text, mono, cjk, emoji };

struct FontFace {
  FontFaceFamily family;
  std::string_view cssFamily;  // the family name the page's style sheet uses
  std::string_view file;       // absolute path of the installed file
  bool bold = false;
  bool italic = false;
};

// The pictograph blocks the Latin faces leave to the emoji face, and the same as a CSS
// unicode-range of everything else.
inline constexpr char32_t kFirstPictograph = 0x1F300, kLastPictograph = 0x1FAFF;
inline constexpr std::string_view kLatinFaceRange = "U+0-1F2FF, U+1FB00-10FFFF";

inline constexpr std::array kFontFaces = std::to_array<FontFace>({
    {FontFaceFamily::text, "Ondrel Text",
     "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf", false, false},
    {FontFaceFamily::text, "Ondrel Text",
     "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf", true, false},
    {FontFaceFamily::text, "Ondrel Text",
     "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Oblique.ttf", false, true},
    {FontFaceFamily::text, "Ondrel Text",
     "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-BoldOblique.ttf", true, true},
    {FontFaceFamily::mono, "Ondrel Mono", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
     false, false},
    {FontFaceFamily::mono, "Ondrel Mono",
     "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", true, false},
    {FontFaceFamily::mono, "Ondrel Mono",
     "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Oblique.ttf", false, true},
    {FontFaceFamily::mono, "Ondrel Mono",
     "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-BoldOblique.ttf", true, true},
    // Collections: the page and the measurement both use the collection's first face.
    {FontFaceFamily::cjk, "Ondrel CJK", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
     false, false},
    {FontFaceFamily::cjk, "Ondrel CJK", "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc", true,
     false},
    {FontFaceFamily::emoji, "Ondrel Emoji", "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf",
     false, false},
});

}  // namespace ondrel::ui
