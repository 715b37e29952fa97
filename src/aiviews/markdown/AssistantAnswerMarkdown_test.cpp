// A long finished answer shown as the transcript shows it: in pieces, a few of them parsed, built
// and laid out a turn, and in the end the whole answer's size, its texts where the whole answer
// has them.
#include "aiviews/markdown/AssistantAnswerMarkdown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Event.h"
#include "ui/HostingView.h"
#include "ui/NodeData.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace ui;

// Sections of a heading, a paragraph with emphasis, code, a link and math, a list, a table every
// third one and a code block every fourth: thousands of short texts. It ends in a sentence of its
// own.
constexpr const char* kLastSentence = "That is the whole answer.";
std::string longAnswer(std::size_t length) {
  std::string text;
  for (int section = 1; text.size() < length; ++section) {
    const std::string n = std::to_string(section);
    text += "## Section " + n + "\n\nThis part explains *why* the **result** holds, with `code " +
            n + "`, a [link](https://example.com/" + n + ") and $x^" + n + "$.\n\n";
    text += "- first point of section " + n + "\n- second point, a little longer\n\n";
    if (section % 3 == 0) text += "| Name | Value |\n|:-----|------:|\n| alpha | " + n + " |\n\n";
    if (section % 4 == 0) text += "```cpp\nint main() {\n  return " + n + ";\n}\n```\n\n";
  }
  return text + kLastSentence + "\n";
}

std::shared_ptr<HostingView> show(Node answer) {
  auto host = std::make_shared<HostingView>(std::make_shared<NodeView>(
      [answer] { return ScrollView(Axis::vertical, answer).id("scroll"); }));
  host->setFrameSize({360, 800});
  return host;
}

// The texts the scroll view shows, top to bottom: where each starts in the content, its height
// and its text.
std::vector<std::tuple<double, double, std::string>> textsInView(ViewTester& tester) {
  const NodeData& scroll = tester.require(NodeQuery::id("scroll"));
  std::vector<std::tuple<double, double, std::string>> shown;
  forEachNode(*tester.host().tree(), [&](NodeData& d) {
    if (d.kind != NodeKind::text || d.runs.empty()) return;
    if (d.frame.maxY() <= scroll.frame.minY() || d.frame.minY() >= scroll.frame.maxY()) return;
    std::string text;
    for (const auto& run : d.runs) text += run.text;
    shown.emplace_back(d.frame.minY() - scroll.frame.minY() + scroll.scrollOffset, d.frame.height(),
                       text);
  });
  std::sort(shown.begin(), shown.end());
  return shown;
}

TEST(AssistantAnswerPiecesTest, ALongAnswerIsLaidOutAFewPiecesATurnAndEndsAsTheWholeAnswer) {
  platform::TestEnvironment env;
  const std::string text = longAnswer(1 << 20);
  auto whole = show(renderAssistantAnswer(*parseAssistantAnswer(text, {}), {}, false, {}));
  ViewTester wholeTester(*whole, env);
  wholeTester.settle();
  const std::size_t wholeResolved = whole->resolutionCount();

  auto pieces = pieceAssistantAnswer(text, {});
  ASSERT_NE(pieces, nullptr);
  auto host = show(renderAssistantAnswerPieces(pieces, false, {}));
  // Nodes resolved by the first update, and by each later turn.
  std::size_t before = 0, turns = 0, most = 0;
  const auto observer = env.mainExecutor().addJobObserver([&] {
    const std::size_t now = host->resolutionCount();
    if (now != before) ++turns;
    most = std::max(most, now - before);
    before = now;
  });
  host->tree();
  const std::size_t first = host->resolutionCount();
  before = first;
  env.runUntilIdle();
  env.mainExecutor().removeJobObserver(observer);

  // The first turn builds what is near the view, every later one a few pieces more: no turn
  // comes near the whole answer's nodes, and it takes many turns to lay all of it out.
  EXPECT_LT(first, wholeResolved / 100);
  EXPECT_LT(most, wholeResolved / 100);
  EXPECT_GT(turns, 100u);

  ViewTester tester(*host, env);
  const auto scroll = NodeQuery::id("scroll");
  EXPECT_EQ(tester.require(scroll).contentSize, wholeTester.require(scroll).contentSize);
  EXPECT_EQ(textsInView(tester), textsInView(wholeTester));
  // Anywhere along it, and at its end, the same texts in the same places.
  for (const double dy : {300'000.0, 2'000'000.0}) {
    tester.scrollWheel(scroll, dy);
    wholeTester.scrollWheel(scroll, dy);
    EXPECT_EQ(tester.require(scroll).scrollOffset, wholeTester.require(scroll).scrollOffset);
    const auto shown = textsInView(tester);
    EXPECT_EQ(shown, textsInView(wholeTester)) << "scrolled by " << dy;
    ASSERT_FALSE(shown.empty());
  }
  EXPECT_TRUE(tester.exists(NodeQuery::text(kLastSentence)));
}

TEST(AssistantAnswerPiecesTest, TheEndKeyBeforeThePiecesAreLaidOutShowsTheEndAndStaysThere) {
  platform::TestEnvironment env;
  auto host =
      show(renderAssistantAnswerPieces(pieceAssistantAnswer(longAnswer(256 << 10), {}), false, {}));
  host->tree();
  // While the pieces above are laid out, one turn after another, the last sentence stays at the
  // foot of the view.
  std::vector<double> feet;
  const auto observer = env.mainExecutor().addJobObserver([&] {
    forEachNode(*host->tree(), [&](NodeData& d) {
      if (d.kind == NodeKind::text && !d.runs.empty() && d.runs.front().text == kLastSentence)
        feet.push_back(d.frame.maxY());
    });
  });
  ASSERT_TRUE(host->handleKey(platform::Event::keyDown(platform::KeyCode::kEnd, 0)));
  env.runUntilIdle();
  env.mainExecutor().removeJobObserver(observer);
  ViewTester tester(*host, env);
  ASSERT_GT(feet.size(), 20u);
  const double foot = tester.frame(NodeQuery::text(kLastSentence)).maxY();
  EXPECT_GT(foot, 760);
  EXPECT_LE(foot, 800);
  EXPECT_EQ(std::count(feet.begin(), feet.end(), foot), static_cast<std::ptrdiff_t>(feet.size()));
  const NodeData& scroll = tester.require(NodeQuery::id("scroll"));
  EXPECT_EQ(scroll.scrollOffset, scroll.contentSize.height - 800);
}

}  // namespace
}  // namespace ondrel
