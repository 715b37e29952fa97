// Long texts in a host: measured over several turns, a turn's budget at a time, and laid out in
// the end exactly as a text measured whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/async/TestEnvironment.h"
#include "ui/HostingView.h"
#include "ui/Layout.h"
#include "ui/NodeData.h"
#include "ui/ViewTester.h"

namespace ondrel::ui {
namespace {

std::string words(std::size_t length, const std::string& unit = "lorem ipsum dolor sit amet ") {
  std::string text;
  while (text.size() < length) text += unit;
  text.resize(length);
  return text;
}

struct Case {
  const char* name;
  std::string text;
  std::optional<int> lineLimit;
  bool fixedWidth = true;  // proposed the column's width, else its ideal size
  bool boundedTurns = true;
  bool manyTurns = true;  // else a start of it tells (one line: it is wider than the width)
};

TEST(LongTextLayoutTest, ALongTextMeasuredOverTurnsEndsAsLargeAsOneMeasuredWhole) {
  const std::size_t budget = layout::TextMeasureBudget::kBytesPerTurn;
  const Case cases[] = {
      {"one paragraph of words", words(3 * budget)},
      {"paragraphs long and short, blank lines and a last line feed",
       words(budget) + "\n\nshort\n" + words(budget / 2, "a bb ccc ") + "\n" + words(budget) +
           "\n"},
      {"a word longer than a turn's budget",
       std::string(2 * budget, 'w') + " tail",
       {},
       true,
       false},
      {"one line", words(2 * budget), 1, true, true, false},
      {"three lines at most", words(budget) + "\n" + words(budget), 3},
      {"its ideal width", words(budget / 4) + "\n" + words(2 * budget), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::TestEnvironment env;
    Node text = Text(c.text).font(Font::system(10)).lineLimit(c.lineLimit).id("long");
    Node content = c.fixedWidth ? text.frame(240, std::nullopt) : text.fixedSize();
    auto view = std::make_shared<HostingView>(std::make_shared<FunctionView>(
        [content](ViewContext&) { return ScrollView(Axis::vertical, content); }));
    view->setFrameSize({400, 300});
    const auto [root, turns, most] = layOutCountingTextPerTurn(*view, env);

    NodeData* measured = nullptr;
    forEachNode(*root, [&](NodeData& d) {
      if (d.explicitID == "long") measured = &d;
    });
    ASSERT_NE(measured, nullptr);
    EXPECT_EQ(turns > 1, c.manyTurns);
    if (c.boundedTurns) EXPECT_LE(most, budget);
    const Size shown = measured->frame.size;
    // The same node measured again whole (no budget is open here).
    layout::clearCache(*measured);
    const Size whole = layout::sizeThatFits(
        *measured, {c.fixedWidth ? std::optional<double>(240) : std::nullopt, std::nullopt});
    EXPECT_EQ(shown.width, whole.width);
    EXPECT_EQ(shown.height, whole.height);
    EXPECT_GT(whole.height, 0);
  }
}

// Scrolled while a long text above is still estimated: as its measured size replaces the
// estimate, the node at the viewport's top stays there, and a scroll view at its end stays at its
// end.
TEST(LongTextLayoutTest, AScrollViewKeepsWhatItShowsWhileAnEstimateAboveGivesWayToTheMeasure) {
  const std::size_t budget = layout::TextMeasureBudget::kBytesPerTurn;
  for (bool toEnd : {false, true}) {
    SCOPED_TRACE(toEnd ? "at its end" : "in the middle");
    platform::TestEnvironment env;
    Node column = VStack(HorizontalAlignment::leading, 8,
                         {Text(words(3 * budget, "a bb ccc dddd eeeee ")).font(Font::system(10)),
                          Text("marker").id("marker"), Text(words(20000)).font(Font::system(10)),
                          Text("end").id("end")})
                      .frame(240, std::nullopt);
    auto view = std::make_shared<HostingView>(std::make_shared<FunctionView>(
        [column](ViewContext&) { return ScrollView(Axis::vertical, column).id("scroll"); }));
    view->setFrameSize({400, 300});
    NodeData* root = view->tree();
    view->scrollTo(toEnd ? "end" : "marker", toEnd ? UnitPoint::bottom() : UnitPoint::top());
    NodeData* scroll = nullptr;
    NodeData* marker = nullptr;
    forEachNode(*root, [&](NodeData& d) {
      if (d.explicitID == "scroll") scroll = &d;
      if (d.explicitID == "marker") marker = &d;
    });
    ASSERT_TRUE(scroll && marker);
    const double estimatedHeight = scroll->scrollExtras().contentSize.height;
    const double markerOnScreen = marker->frame.minY();
    env.runUntilIdle();
    ASSERT_NE(scroll->scrollExtras().contentSize.height, estimatedHeight);  // the estimate gave way
    if (toEnd) {
      EXPECT_EQ(scroll->scrollExtras().scrollOffset,
                scroll->scrollExtras().contentSize.height - scroll->frame.height());
    } else {
      EXPECT_EQ(marker->frame.minY(), markerOnScreen);
    }
  }
}

}  // namespace
}  // namespace ondrel::ui
