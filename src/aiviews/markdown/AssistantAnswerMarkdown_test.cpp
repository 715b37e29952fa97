// A long answer shown as the transcript shows it, finished and while it streams: in pieces, a few
// of them parsed, built and laid out a turn, and in the end the whole answer's size, its texts
// where the whole answer has them.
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
#include "ui/Observable.h"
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
    shown.emplace_back(d.frame.minY() - scroll.frame.minY() + scroll.scrollExtras().scrollOffset,
                       d.frame.height(), text);
  });
  std::sort(shown.begin(), shown.end());
  return shown;
}

// The answer `tester` shows at the top of its scroll view is as tall as the whole answer
// `wholeTester` shows there, and shows the same texts in the same places; anywhere along it, and
// at its end, too.
void expectAsTheWholeAnswerAlongIt(ViewTester& tester, ViewTester& wholeTester) {
  const auto scroll = NodeQuery::id("scroll");
  EXPECT_EQ(tester.require(scroll).scrollExtras().contentSize,
            wholeTester.require(scroll).scrollExtras().contentSize);
  EXPECT_EQ(textsInView(tester), textsInView(wholeTester));
  for (const double dy : {300'000.0, 2'000'000.0}) {
    tester.scrollWheel(scroll, dy);
    wholeTester.scrollWheel(scroll, dy);
    EXPECT_EQ(tester.require(scroll).scrollExtras().scrollOffset,
              wholeTester.require(scroll).scrollExtras().scrollOffset);
    const auto shown = textsInView(tester);
    EXPECT_EQ(shown, textsInView(wholeTester)) << "scrolled by " << dy;
    ASSERT_FALSE(shown.empty());
  }
  EXPECT_TRUE(tester.exists(NodeQuery::text(kLastSentence)));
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
  expectAsTheWholeAnswerAlongIt(tester, wholeTester);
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
  EXPECT_EQ(scroll.scrollExtras().scrollOffset, scroll.scrollExtras().contentSize.height - 800);
}

// While it streams, in one delta or in deltas of 4 KiB, a long answer's settled blocks stand in
// pieces and only what is near the view is built: no update resolves a hundredth of the whole
// answer's nodes. Once all of it has come and its pieces are laid out, it is as tall as the whole
// answer and shows the same texts in the same places, at its top, along it and at its end; so
// does the finished answer made of its pieces. An answer that must be parsed whole (a link
// definition at its end, which earlier blocks cite) is left to the ordinary streaming form.
TEST(AssistantAnswerPiecesTest,
     ALongStreamingAnswerBuildsWhatIsNearTheViewAndEndsAsTheWholeAnswer) {
  platform::TestEnvironment env;
  const std::string text = longAnswer(1 << 20);
  auto whole = show(renderAssistantAnswer(*parseAssistantAnswer(text, {}), {}, false, {}));
  ViewTester wholeTester(*whole, env);
  wholeTester.settle();
  const std::size_t wholeResolved = whole->resolutionCount();
  const auto scroll = NodeQuery::id("scroll");

  for (const std::size_t delta : {text.size(), std::size_t{4096}}) {
    SCOPED_TRACE("deltas of " + std::to_string(delta));
    auto streamed = std::make_shared<Observable<std::string>>();
    auto finished = std::make_shared<Observable<bool>>(false);
    auto stream = makeAssistantAnswerStream();
    std::shared_ptr<AssistantAnswerPieces> finishedPieces;
    bool pieced = true;
    auto host = std::make_shared<HostingView>(std::make_shared<FunctionView>([&](ViewContext&) {
      if (finished->get()) {
        if (!finishedPieces) finishedPieces = finishAssistantAnswerStream(*stream, text, {});
        return ScrollView(
                   Axis::vertical,
                   VStack(HorizontalAlignment::leading, 10,
                          {finishedPieces ? renderAssistantAnswerPieces(finishedPieces, false, {})
                                          : Text("pieced anew")}))
            .id("scroll");
      }
      auto node = renderLongStreamingAnswer(*stream, streamed->get(), {}, false, {});
      pieced = pieced && (node || streamed->peek().size() < kPiecedAnswerLength);
      return ScrollView(Axis::vertical, node ? *node : Text("shown whole")).id("scroll");
    }));
    host->setFrameSize({360, 800});
    host->tree();
    std::size_t before = host->resolutionCount(), most = 0;
    const auto observer = env.mainExecutor().addJobObserver([&] {
      const std::size_t now = host->resolutionCount();
      most = std::max(most, now - before);
      before = now;
    });
    for (std::size_t end = delta; end - delta < text.size(); end += delta) {
      streamed->set(text.substr(0, std::min(end, text.size())));
      host->tree();
      env.runUntilIdle();
    }
    env.mainExecutor().removeJobObserver(observer);
    EXPECT_TRUE(pieced);
    EXPECT_LT(most, wholeResolved / 100);

    ViewTester tester(*host, env);
    wholeTester.scrollWheel(scroll, -4'000'000);
    expectAsTheWholeAnswerAlongIt(tester, wholeTester);

    finished->set(true);
    tester.scrollWheel(scroll, -4'000'000);
    wholeTester.scrollWheel(scroll, -4'000'000);
    ASSERT_NE(finishedPieces, nullptr);
    expectAsTheWholeAnswerAlongIt(tester, wholeTester);
  }

  auto stream = makeAssistantAnswerStream();
  EXPECT_TRUE(renderLongStreamingAnswer(*stream, text, {}, false, {}));
  EXPECT_FALSE(renderLongStreamingAnswer(
      *stream, text + "\nSee [the notes][n].\n\n[n]: https://example.com/n\n", {}, false, {}));
}

}  // namespace
}  // namespace ondrel
