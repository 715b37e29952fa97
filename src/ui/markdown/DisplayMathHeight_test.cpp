#include "ui/markdown/internal/DisplayMathHeight.h"

#include <gtest/gtest.h>

#include <string>

namespace ondrel::ui::markdown {
namespace {

// Taller structures get more room, in the order a typesetter stacks them; one line is one line.
TEST(DisplayMathHeightTest, StackedStructuresGetTheirRoomAndOneLineStaysOneLine) {
  struct Case {
    const char* tex;
    double atLeastLines;  // of a 10-point line (12 points)
    double atMostLines;
  };
  const Case cases[] = {
      {"x + y = z", 1, 1},
      {"x^2 + y^2", 1, 1.4},
      {"\\frac{a}{b}", 2, 2.5},
      {"\\sum_{i=1}^{n} i", 2.5, 3.2},
      {"\\frac{\\frac{x}{y}}{z}", 2.5, 3.2},
      {"\\begin{pmatrix} a \\\\ b \\\\ c \\end{pmatrix}", 3, 3.5},
      {"a \\\\ b", 2, 2},
      {"\\left( \\frac{a}{b} \\right)", 2.2, 2.8},
  };
  for (const auto& c : cases) {
    const double lines = displayMathHeight(c.tex, 10) / 12;
    EXPECT_GE(lines, c.atLeastLines - 1e-9) << c.tex;
    EXPECT_LE(lines, c.atMostLines + 1e-9) << c.tex;
  }
}

// Whatever the source (unbalanced, deeply nested, a stray closing), the estimate ends and is a
// finite height of at least one line.
TEST(DisplayMathHeightTest, HostileSourcesEndWithAFiniteHeight) {
  const std::string deep = std::string(100000, '{') + "x" + std::string(100000, '}');
  std::string fractions;
  for (int i = 0; i < 10000; ++i) fractions += "\\frac{";
  for (const std::string& tex : {deep, fractions, std::string("}}}\\end{x}\\right)\\\\"),
                                 std::string("\\"), std::string("^_^_"), std::string()}) {
    const double height = displayMathHeight(tex, 10);
    EXPECT_GE(height, 12) << tex.substr(0, 20);
    EXPECT_LT(height, 1e6) << tex.substr(0, 20);
  }
}

}  // namespace
}  // namespace ondrel::ui::markdown
