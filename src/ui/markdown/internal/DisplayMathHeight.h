#pragma once
// The height a display formula ($$…$$) takes once typeset, estimated from its TeX: the view layer
// has no typesetter of its own (the screen's page typesets with KaTeX), yet the layout must leave
// the formula its own room, or a fraction or a sum with limits is drawn over what follows it.
//
// The estimate follows TeX's styles: display, text, script and scriptscript, their sizes 1, 1,
// 0.7 and 0.5 of the font. A fraction stacks its numerator over its denominator one style down;
// a large operator (∑, ∏, ∫, lim…) in display style is taller and takes its limits above and
// below; scripts raise or lower theirs; an environment (matrix, cases, aligned…) and "\\" stack
// their rows; "\left…\right" and roots add their delimiters. It errs on the tall side. Linear in
// the source; nesting is read at most `kMaximumDepth` deep (deeper groups count as one line).
#include <string_view>

namespace ondrel::ui::markdown {

inline constexpr int kMaximumDisplayMathDepth = 64;

// The typeset height of `tex` in display style, in points, for a font of `fontSize` points.
double displayMathHeight(std::string_view tex, double fontSize);

}  // namespace ondrel::ui::markdown
