// The CSS values colours reach the page as: the table's names and #RRGGBB values, translucent
// forms of them with the style's opacity to three decimals, and nothing for another name.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "screen/internal/ScreenSceneInternal.h"
#include "ui/ShapeStyle.h"

namespace ondrel::platform::screen {
namespace {

ui::ShapeStyle named(const std::string& name, double opacity) {
  ui::ShapeStyle style = ui::Color::named(name);
  style.opacity = opacity;
  return style;
}

TEST(ScreenSceneColoursTest, ColoursAreWrittenAsTheTableAndTheOpacitySay) {
  struct Case {
    std::string name;
    double opacity;
    bool dark;
    std::optional<std::string> css;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"primary", 1, false, "#1d1d1f"},
      {"primary", 1, true, "#f5f5f7"},
      {"secondary", 1, false, "rgba(60,60,67,0.6)"},
      {"#A0b1C2", 1, false, "#A0b1C2"},
      // Translucent: a hex value's channels with the opacity, a named rgba value's alpha times it.
      {"#A0b1C2", 0.25, false, "rgba(160,177,194,0.250)"},
      {"primary", 0.5, false, "rgba(29,29,31,0.500)"},
      {"secondary", 0.5, false, "rgba(60,60,67,0.300)"},
      {"labelColor", 0.5, true, "rgba(255,255,255,0.425)"},
      {"quaternary", 0.3333, true, "rgba(235,235,245,0.053)"},
      {"regularMaterial", 0.9, true, "rgba(40,40,40,0.648)"},
      {"white", 0.0004, false, "rgba(255,255,255,0.000)"},
      {"red", -2, false, "rgba(255,59,48,0.000)"},
      {"clear", 0.5, false, "transparent"},
      {"primary", nan, false, "rgba(29,29,31,nan)"},
      // Names the table does not hold reach the page as nothing.
      {"#12345", 1, false, std::nullopt},
      {"#12345g", 0.5, false, std::nullopt},
      {"url(https://attacker.example/x)", 1, false, std::nullopt},
      {"rgba(1,2,3,0.5)", 0.5, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cssColor(named(c.name, c.opacity), c.dark), c.css)
        << c.name << " at " << c.opacity << (c.dark ? " dark" : " light");
  }
}

TEST(ScreenSceneColoursTest, FixedDecimalsAreWrittenAsPrintfWritesThem) {
  const double values[] = {0.0625,  0.4375, -0.0, 12.345,       2.5,       1e21,
                           -37.995, 8006,   1e-7, std::nan(""), -INFINITY, 0.1 + 0.2};
  for (const double value : values) {
    for (const int decimals : {0, 1, 2, 3}) {
      char printed[64];
      std::snprintf(printed, sizeof printed, "%.*f", decimals, value);
      std::string out = "[";
      appendFixed(out, value, decimals);
      EXPECT_EQ(out, std::string("[") + printed) << value << " to " << decimals;
    }
  }
}

}  // namespace
}  // namespace ondrel::platform::screen
