/*
 * Runs a table of file names and optional content types through the SVG check.
 */
#include "aiviews/SVGFileCheck.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(SVGFileCheckTest, ExtensionGivenTypeAndDerivedTypeDecide) {
  // "LOGO.SVG" given as PNG shows that the extension beats a contrary type; the two "drawing" rows
  // show the type deciding alone, then no evidence giving false.
  struct Case {
    const char* name;
    std::optional<std::string> type;
    bool svg;
  } cases[] = {
      {"logo.svg", std::nullopt, true},
      {"/Users/a/Drawings/LOGO.SVG", std::string("public.png"), true},
      {"Mixed.SvG", std::nullopt, true},
      {"drawing", std::string("public.svg-image"), true},
      {"photo.png", std::string("public.png"), false},
      {"drawing", std::nullopt, false},
      {"icon.svgz", std::string("public.png"), true},  // the derived type still decides
      {"notes.txt", std::string("public.plain-text"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isSVGFile(c.name, c.type), c.svg);
  }
}

}  // namespace
}  // namespace ondrel
