// A hostile answer shown whole: long paragraphs that mix emphasis and links (shown as plain text,
// past what the parser takes in bounded time), 4 MiB of them. No turn of the main thread measures
// more text than a turn's budget, and once the turns are done every paragraph has the size it has
// measured whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/async/TestEnvironment.h"
#include "ui/HostingView.h"
#include "ui/Layout.h"
#include "ui/NodeData.h"
#include "ui/ViewTester.h"
#include "ui/markdown/MarkdownView.h"

namespace ondrel::ui::markdown {
namespace {

// Half of it in paragraphs of 32 KiB, half in one paragraph.
std::string hostileAnswer(std::size_t length) {
  const std::string unit = "*a [b](c) _d_ ";
  std::string text;
  while (text.size() < length / 2) {
    for (std::size_t n = 0; n < 32 * 1024; n += unit.size()) text += unit;
    text += "\n\n";
  }
  while (text.size() < length) text += unit;
  return text;
}

TEST(HostileMarkdownTest, ALongAnswerIsMeasuredABudgetAPerTurnAndEndsMeasuredWhole) {
  platform::TestEnvironment env;
  const std::string text = hostileAnswer(4 << 20);
  // Rendered whole, as the transcript shows a finished answer (every block built and measured).
  const Node answer = render(parse(text), Configuration{});
  auto view = std::make_shared<HostingView>(std::make_shared<FunctionView>(
      [answer](ViewContext&) { return ScrollView(Axis::vertical, answer.padding(12)); }));
  view->setFrameSize({360, 800});
  const auto [root, turns, most] = layOutCountingTextPerTurn(*view, env);

  EXPECT_LE(most, layout::TextMeasureBudget::kBytesPerTurn);
  // Every byte measured once, a budget at a time, and little more.
  const std::size_t least = text.size() / layout::TextMeasureBudget::kBytesPerTurn;
  EXPECT_GE(turns, least);
  EXPECT_LE(turns, least + 4);

  std::vector<NodeData*> paragraphs;
  forEachNode(*root, [&](NodeData& d) {
    if (d.accessibilityIdentifier == "markdown.paragraph") paragraphs.push_back(&d);
  });
  ASSERT_EQ(paragraphs.size(), 65u);
  double bottom = 0;
  for (NodeData* paragraph : paragraphs) {
    const Size shown = paragraph->frame.size;
    bottom = std::max(bottom, paragraph->frame.maxY());
    layout::clearCache(*paragraph);  // measured again whole: no budget is open here
    const Size whole = layout::sizeThatFits(*paragraph, {shown.width, std::nullopt});
    EXPECT_EQ(shown.height, whole.height);
  }
  // The last paragraph's end is where the scroll view's content ends (less its padding).
  NodeData* scroll = nullptr;
  forEachNode(*root, [&](NodeData& d) {
    if (d.kind == NodeKind::scrollView && !scroll) scroll = &d;
  });
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->contentSize.height, bottom - paragraphs.front()->frame.minY() + 24);
}

}  // namespace
}  // namespace ondrel::ui::markdown
