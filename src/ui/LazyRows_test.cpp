#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel::ui {
namespace {

// A thousand rows in a 100 pt viewport; row i is `height(i)` tall and estimated at 20 pt. Counts
// the rows built.
struct Column {
  std::function<double(std::size_t)> height = [](std::size_t) { return 20.0; };
  std::shared_ptr<std::size_t> built = std::make_shared<std::size_t>(0);
  std::shared_ptr<std::uint64_t> version = std::make_shared<std::uint64_t>(1);

  std::shared_ptr<HostingView> host(bool sized = true) const {
    auto view = std::make_shared<FunctionView>([*this](ViewContext&) {
      LazyRows rows;
      rows.count = 1000;
      rows.row = [*this](std::size_t i) {
        ++*built;
        return Text("Row " + std::to_string(i)).frame(200, height(i)).id("row" + std::to_string(i));
      };
      rows.estimatedHeight = [](std::size_t, double) { return 20.0; };
      rows.contentVersion = *version;
      return ScrollView(Axis::vertical, LazyVStack(HorizontalAlignment::leading, 0, rows))
          .frame(200, 100);
    });
    auto host = std::make_shared<HostingView>(view);
    if (sized) host->setFrameSize({200, 100});
    return host;
  }
};

std::size_t rowsShown(ViewTester& tester) {
  return tester
      .findAll(NodeQuery(
          [](const NodeData& d) { return d.explicitID && d.explicitID->starts_with("row"); },
          "a row"))
      .size();
}

TEST(LazyRowsTest, BuildsTheRowsNearTheViewportAndThoseAScrollBringsNear) {
  platform::TestEnvironment env;
  Column column;
  auto host = column.host();
  // The update that first lays the column out builds the rows it brings near, before anything
  // is shown.
  std::size_t built = 0;
  forEachNode(*host->tree(), [&built](NodeData& d) { built += d.explicitID == "row0"; });
  EXPECT_EQ(built, 1u);
  ViewTester tester(*host, env);
  auto scroll = NodeQuery::kind(NodeKind::scrollView);

  // The viewport and its height above and below (at least 200 pt): rows 0 to 14.
  EXPECT_TRUE(tester.exists(NodeQuery::id("row0")));
  EXPECT_TRUE(tester.exists(NodeQuery::id("row14")));
  EXPECT_FALSE(tester.exists(NodeQuery::id("row15")));
  EXPECT_EQ(rowsShown(tester), 15u);
  EXPECT_EQ(tester.require(scroll).scrollExtras().contentSize.height, 20'000);

  tester.scrollWheel(scroll, 10'000);
  env.runUntilIdle();
  EXPECT_FALSE(tester.exists(NodeQuery::id("row0")));
  EXPECT_EQ(tester.frame(NodeQuery::id("row500")).minY(), 0);
  EXPECT_EQ(tester.frame(NodeQuery::id("row504")).minY(), 80);
  EXPECT_EQ(rowsShown(tester), 25u);  // rows 490 to 514
  EXPECT_LT(*column.built, 100u);
}

TEST(LazyRowsTest, RowsTakeTheirMeasuredHeightOnceLaidOutAndEstimatesBefore) {
  platform::TestEnvironment env;
  Column column;
  column.height = [](std::size_t i) { return i < 20 ? 30.0 : 20.0; };
  auto host = column.host();
  ViewTester tester(*host, env);
  auto scroll = NodeQuery::kind(NodeKind::scrollView);

  // The estimates put rows 0 to 14 within 300 pt: they were laid out, at 30 pt, and then only
  // rows 0 to 9 started there. The 985 others are estimated.
  EXPECT_EQ(rowsShown(tester), 10u);
  EXPECT_EQ(tester.require(scroll).scrollExtras().contentSize.height, 15 * 30 + 985 * 20);
  EXPECT_EQ(tester.frame(NodeQuery::id("row9")).minY(), 270);

  // Scrolled away, the rows laid out keep their 30 pt; rows 15 to 19 were never laid out and
  // still count as estimated: row 500 starts at 15 × 30 + 485 × 20.
  tester.scrollWheel(scroll, 10'000);
  env.runUntilIdle();
  EXPECT_FALSE(tester.exists(NodeQuery::id("row9")));
  EXPECT_EQ(tester.frame(NodeQuery::id("row500")).minY(), 150);

  // Other content in the column's place forgets them: row 500 starts at 500 × 20.
  *column.version = 2;
  host->setNeedsUpdate();
  env.runUntilIdle();
  EXPECT_EQ(tester.frame(NodeQuery::id("row500")).minY(), 0);
}

TEST(LazyRowsTest, AHostWithoutASizeBuildsEveryRow) {
  platform::TestEnvironment env;
  Column column;
  auto host = column.host(false);
  ViewTester tester(*host, env);
  EXPECT_EQ(rowsShown(tester), 1000u);
  EXPECT_EQ(tester.frame(NodeQuery::id("row999")).minY(), 999 * 20);
}

}  // namespace
}  // namespace ondrel::ui
