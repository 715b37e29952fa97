/*
 * Hosts the tiles and the text block in real views and checks the resulting layout instead of the
 * values passed in. Each test creates its own environment and desktop before hosting anything.
 */
#include "app/SetupIllustrationIcon.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using Case = SetupIllustrationIcon::Case;
using Emphasis = SetupIllustrationIcon::Emphasis;

TEST(SetupIllustrationIconTest, TilesTakeTheirEmphasisSizeAndStayOutOfAccessibility) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  // The table has a row for each of the seven kinds. The sides are written out instead of taken
  // from tileSide(), so an accidental change to the metrics fails here.
  const struct {
    SetupIllustrationIcon::Kind kind;
    Emphasis emphasis;
    double side;
  } tiles[] = {
      {SetupIllustrationIcon::Kind::of(Case::writing), Emphasis::prominent, 44},
      {SetupIllustrationIcon::Kind::of(Case::search), Emphasis::prominent, 44},
      {SetupIllustrationIcon::Kind::of(Case::shortcuts), Emphasis::prominent, 44},
      {SetupIllustrationIcon::Kind::of(Case::launchAtLogin), Emphasis::subdued, 40},
      {SetupIllustrationIcon::Kind::of(Case::accessibility), Emphasis::subdued, 40},
      {SetupIllustrationIcon::Kind::of(Case::notesLibrary), Emphasis::subdued, 40},
      {SetupIllustrationIcon::Kind::symbol("star"), Emphasis::subdued, 40},
  };
  for (const auto& tile : tiles) {
    // The tile is captured by value because the view keeps the builder. The id goes on the
    // outermost node, so the measured frame is that of the whole tile, not of its artwork.
    auto host = std::make_shared<ui::HostingView>(std::make_shared<ui::NodeView>([tile] {
      return SetupIllustrationIcon{tile.kind, tile.emphasis}.body().id("tile");
    }));
    ui::ViewTester tester(*host, env);
    const auto& node = tester.require(ui::NodeQuery::id("tile"));
    EXPECT_DOUBLE_EQ(node.frame.width(), tile.side);
    EXPECT_DOUBLE_EQ(node.frame.height(), tile.side);
    EXPECT_TRUE(node.axHidden);
  }
}

TEST(SetupIllustrationIconTest, TheTextBlockWrapsUpToItsLineLimit) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  // The width is held at 120 points and the height left open, so the height comes from the wrapped
  // text.
  auto host = std::make_shared<ui::HostingView>(std::make_shared<ui::NodeView>([] {
    return SetupTextBlock("Open at Login",
                          "Start Ondrel automatically so it is ready beside Apple Notes.", 3)
        .frame(120, std::nullopt);
  }));
  ui::ViewTester tester(*host, env);
  const auto& detail = tester.require(
      ui::NodeQuery::text("Start Ondrel automatically so it is ready beside Apple Notes."));
  EXPECT_EQ(detail.resolvedLineLimit, 3);
  // Two font sizes make 25 points, more than a single line of 12.5-point text takes.
  EXPECT_GT(detail.frame.height(), 2 * 12.5) << "wraps onto more lines in a narrow row";
}

}  // namespace
}  // namespace ondrel
