/*
 * Drives the Markdown renderer through a hosted view and checks what ends up in the node tree:
 * links and chips, parse counts, copy button state, positions and fonts. A test fills an
 * observable `Answer`, hosts a view that reads it, then changes one observable and settles the
 * tester before looking again. Nodes are looked up afresh after a change, since an evaluation may
 * replace them. The parse counter and the shared workspace outlive a single test, so one is
 * compared with a baseline and the other reset first.
 */
#include "aiviews/markdown/OndrelMarkdownContent.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Workspace.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/Observable.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using ui::NodeQuery;
using Style = OndrelMarkdownContent::Style;

// The inputs a test changes while the view is up. An answer starts out finished; streaming tests
// set `isStreaming` before hosting, so that the first evaluation already takes the streaming path.
struct Answer {
  ui::Observable<std::string> text;
  ui::Observable<bool> isStreaming{false};
  ui::Observable<int> unrelated{0};
};

// The notes and the look are captured by value and stay fixed for the view's life, while text and
// streaming state are read again on each evaluation. The width is fixed at 360 and the height left
// open, so the content decides its own height.
std::shared_ptr<ui::HostingView> host(const std::shared_ptr<Answer>& answer,
                                      std::vector<NoteSource> notes,
                                      Style style = Style::assistant) {
  return std::make_shared<ui::HostingView>(
      std::make_shared<ui::FunctionView>([answer, notes, style](ui::ViewContext&) {
        // The value is dropped on purpose: reading it makes the body depend on it, so setting
        // `unrelated` re-evaluates the view with an unchanged text.
        answer->unrelated.get();
        return OndrelMarkdownContent::make(answer->text.get(), style, answer->isStreaming.get(),
                                           notes)
            .frame(360, std::nullopt);
      }));
}

NoteSource planNote() {
  return NoteSource{
      .id = "1", .title = "Plan", .folderPath = "Work", .openURL = "applenotes:note/1"};
}

// Collects link targets in the order the tester finds the texts. A run without a link adds
// nothing, so a link drawn as its label shows up as a missing entry.
std::vector<std::string> linkURLs(ui::ViewTester& tester) {
  std::vector<std::string> urls;
  for (auto* node :
       tester.findAll({[](const ui::NodeData& d) { return !d.runs.empty(); }, "texts"}))
    for (const auto& run : node->runs)
      if (run.link) urls.push_back(*run.link);
  return urls;
}

TEST(OndrelMarkdownContentTest, CitedNoteIsAChipThatOpensTheNoteAndOtherSchemesAreText) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  platform::Workspace::shared().reset();
  auto answer = std::make_shared<Answer>();
  // One link of each kind: a given note, a note that is not in the list (note/9), two ordinary
  // schemes, two schemes that must not open, and an image.
  answer->text.set(
      "See [Plan](applenotes:note/1), [Other](applenotes:note/9), [web](https://example.com), "
      "[mail](mailto:a@example.com), [file](file:///etc/passwd), [app](ondrel://settings) and "
      "![img](file:///etc/passwd).");
  auto view = host(answer, {planNote()});
  ui::ViewTester tester(*view, env);

  ASSERT_TRUE(tester.exists(NodeQuery::id("assistant.citation")));
  EXPECT_EQ(tester.require(NodeQuery::id("assistant.citation")).accessibilityExtras().helpText,
            "Plan\nWork");
  // Of the six links two remain: note/1 has become a chip, and note/9, file: and ondrel: are plain
  // labels. The image adds no link either.
  EXPECT_EQ(linkURLs(tester),
            (std::vector<std::string>{"https://example.com", "mailto:a@example.com"}));
  tester.tap(NodeQuery::id("assistant.citation"));
  EXPECT_EQ(platform::Workspace::shared().openedURLs(),
            (std::vector<std::string>{"applenotes:note/1"}));
}

TEST(OndrelMarkdownContentTest, AFinishedAnswerIsParsedOnceWhateverReEvaluatesIt) {
  platform::TestEnvironment env;
  auto answer = std::make_shared<Answer>();
  answer->text.set(
      "# Title\n\nBody with `code`.\n\n```swift\nlet x = 1\n```\n\n| a | b |\n|---|---|\n| 1 | 2 "
      "|\n");
  auto view = host(answer, {});
  ui::ViewTester tester(*view, env);
  // The counter covers the whole process, so only its growth counts. The baseline is read after
  // the tester is built, when the first parse has already happened.
  std::size_t parsed = OndrelMarkdownContent::parseCount();
  for (int i = 1; i <= 5; ++i) {
    answer->unrelated.set(i);
    tester.settle();
    // Asking for the size forces a measurement as well, so neither evaluating nor measuring may
    // parse again.
    view->fittingSize();
  }
  EXPECT_EQ(OndrelMarkdownContent::parseCount(), parsed);
  EXPECT_TRUE(tester.exists(NodeQuery::id("assistant.table")));
  EXPECT_TRUE(tester.exists(NodeQuery::label("Code block, swift")));
  answer->text.set("Changed");
  tester.settle();
  view->fittingSize();
  // Settling and measuring the new text together cost a single parse.
  EXPECT_EQ(OndrelMarkdownContent::parseCount(), parsed + 1);
}

TEST(OndrelMarkdownContentTest, StreamingReplacesTheSourceTextOncePerChange) {
  platform::TestEnvironment env;
  auto answer = std::make_shared<Answer>();
  answer->isStreaming.set(true);
  // The text stops inside a link's label, so the unfinished markup is shown literally until the
  // rest arrives.
  answer->text.set("Partial [Pla");
  auto view = host(answer, {planNote()});
  ui::ViewTester tester(*view, env);
  EXPECT_TRUE(tester.exists(NodeQuery::text("Partial [Pla")));
  answer->text.set("Partial [Plan](applenotes:note/1) done");
  tester.settle();
  view->fittingSize();
  EXPECT_TRUE(tester.exists(NodeQuery::id("assistant.citation")));
  answer->unrelated.set(1);  // re-evaluated with the same text: nothing replaced
  tester.settle();
  view->fittingSize();
  EXPECT_TRUE(tester.exists(NodeQuery::id("assistant.citation")));
  answer->isStreaming.set(false);
  tester.settle();
  EXPECT_TRUE(tester.exists(NodeQuery::id("assistant.citation")));
}

TEST(OndrelMarkdownContentTest, CodeBlockCopiesItsCodeAndShowsCopiedForAMoment) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto answer = std::make_shared<Answer>();
  // The leading and the double inner spaces must reach the pasteboard unchanged, but the line
  // break before the closing fence is not part of the code.
  answer->text.set("```\n  keep  spaces\n```\n");
  auto view = host(answer, {});
  ui::ViewTester tester(*view, env);
  // The hidden button stays in the tree at opacity 0, so its visibility is checked by opacity and
  // not by existence.
  EXPECT_EQ(tester.require(NodeQuery::id("code.copy")).opacity, 0);
  tester.hover(NodeQuery::label("Code block"));
  EXPECT_EQ(tester.require(NodeQuery::id("code.copy")).opacity, 1);
  tester.tap(NodeQuery::label("Copy"));
  EXPECT_EQ(platform::Pasteboard::general().string(platform::Pasteboard::kString),
            "  keep  spaces");
  EXPECT_TRUE(tester.exists(NodeQuery::label("Copied")));
  // Pins the duration from both sides: "Copied" is still there after 1199 ms and gone at 1200 ms.
  tester.advance(std::chrono::milliseconds(1199));
  EXPECT_TRUE(tester.exists(NodeQuery::label("Copied")));
  tester.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(tester.exists(NodeQuery::label("Copied")));
}

TEST(OndrelMarkdownContentTest, InlineLookKeepsNoteLinksAsLinks) {
  platform::TestEnvironment env;
  auto answer = std::make_shared<Answer>();
  answer->text.set("[Plan](applenotes:note/1)");
  // The note is passed in as for an answer, which shows that the look, not a missing source, is
  // why no chip appears.
  auto view = host(answer, {planNote()}, Style::inlineAIPreview);
  ui::ViewTester tester(*view, env);
  EXPECT_FALSE(tester.exists(NodeQuery::id("assistant.citation")));
  EXPECT_EQ(linkURLs(tester), (std::vector<std::string>{"applenotes:note/1"}));
}

// Each text and where it was placed, as "text @ x,y wxh".
std::vector<std::string> placedTexts(ui::ViewTester& tester) {
  std::vector<std::string> placed;
  for (auto* node :
       tester.findAll({[](const ui::NodeData& d) { return !d.runs.empty(); }, "texts"})) {
    std::string text;
    for (const auto& run : node->runs) text += run.text;
    const auto& f = node->frame;
    // Keeps two decimals by scaling and truncating: 16.5 becomes "1650". Differences below a
    // hundredth of a point mostly vanish, and the results compare as plain strings.
    auto number = [](double v) { return std::to_string(static_cast<long long>(v * 100)); };
    placed.push_back(text + " @ " + number(f.minX()) + "," + number(f.minY()) + " " +
                     number(f.width()) + "x" + number(f.height()));
  }
  return placed;
}

// A streamed answer long enough that its blocks stand in several groups, grown a little at a time,
// is laid out as the same answer finished.
TEST(OndrelMarkdownContentTest, ALongStreamedAnswerPlacesItsBlocksWhereTheFinishedOneDoes) {
  platform::TestEnvironment env;
  std::string text;
  // Parts 4, 8 and 12 also get a code block, and parts 5 and 10 a table, so the blocks vary in
  // kind and height.
  for (int i = 1; i <= 12; ++i) {
    text += "## Part " + std::to_string(i) + "\n\nWhy *this* holds, with `code` and a longer " +
            "sentence that wraps onto a second line of the column.\n\n- one\n- two\n\n";
    if (i % 4 == 0) text += "```cpp\nint x = " + std::to_string(i) + ";\n```\n\n";
    if (i % 5 == 0) text += "| a | b |\n|---|---|\n| 1 | 2 |\n\n";
  }
  auto answer = std::make_shared<Answer>();
  answer->isStreaming.set(true);
  // In a scroll view, as in the transcript: the answer has its own height.
  auto view = std::make_shared<ui::HostingView>(
      std::make_shared<ui::FunctionView>([answer](ui::ViewContext&) {
        return ui::ScrollView(ui::Axis::vertical,
                              OndrelMarkdownContent::make(answer->text.get(), Style::assistant,
                                                          answer->isStreaming.get())
                                  .frame(360, std::nullopt));
      }));
  view->setFrameSize({400, 600});
  ui::ViewTester tester(*view, env);
  // Prefixes of 1, 98, 195 and so on bytes cut the text at arbitrary places, often inside markup.
  // The text is ASCII, so no cut splits a character. The last prefix may fall short of the end,
  // hence the full text is set afterwards.
  for (std::size_t end = 0; end < text.size(); end += 97) {
    answer->text.set(text.substr(0, end + 1));
    tester.settle();
  }
  answer->text.set(text);
  tester.settle();
  // Must be taken before `isStreaming` is cleared; later the tree holds the finished form and the
  // comparison would prove nothing.
  auto streamed = placedTexts(tester);
  EXPECT_TRUE(tester.exists(NodeQuery::label("Code block, cpp")));
  answer->isStreaming.set(false);
  tester.settle();
  auto finished = placedTexts(tester);
  // Guards against comparing two nearly empty lists: headings, paragraphs and list items alone
  // make 12 + 12 + 24 = 48 texts.
  ASSERT_GT(finished.size(), 40u);
  ASSERT_EQ(streamed.size(), finished.size());
  for (std::size_t i = 0; i < finished.size(); ++i) ASSERT_EQ(streamed[i], finished[i]) << i;
}

// The copy button shows while it has the keyboard focus, in an answer the transcript hands over
// unchanged on every evaluation.
TEST(OndrelMarkdownContentTest, ACodeBlockShowsItsCopyButtonWhileTheButtonIsFocused) {
  platform::TestEnvironment env;
  auto answer = std::make_shared<Answer>();
  answer->text.set("Before.\n\n```\nlet x = 1\n```\n");
  auto view = host(answer, {});
  ui::ViewTester tester(*view, env);
  ASSERT_EQ(tester.require(NodeQuery::id("code.copy")).opacity, 0);
  // Re-evaluates with the same answer before the focus moves, so the button is focused in a tree
  // that has already been through an unchanged evaluation.
  answer->unrelated.set(1);
  tester.settle();
  view->focus(&tester.require(NodeQuery::label("Copy")));
  tester.settle();
  EXPECT_EQ(tester.require(NodeQuery::id("code.copy")).opacity, 1);
  // A further evaluation while the button is focused must not lose the focus state.
  answer->unrelated.set(2);
  tester.settle();
  EXPECT_EQ(tester.require(NodeQuery::id("code.copy")).opacity, 1);
  view->focus(nullptr);
  tester.settle();
  EXPECT_EQ(tester.require(NodeQuery::id("code.copy")).opacity, 0);
}

// The preview's headings are drawn at its own sizes, as its first heading is (15, 14 and 13
// points): a Title line in a note is never smaller than the Heading line after it.
TEST(OndrelMarkdownContentTest, ThePreviewDrawsItsHeadingsAtItsOwnSizes) {
  platform::TestEnvironment env;
  auto answer = std::make_shared<Answer>();
  answer->text.set("# Title line\n\n## Heading line\n\n### Subheading line\n\nBody");
  auto view = host(answer, {}, Style::quickOpenPreview);
  view->setFrameSize({400, 600});
  ui::ViewTester tester(*view, env);
  // Subheading and body share the size 13, so the weight is what tells them apart; this is why
  // both properties are compared.
  const std::pair<const char*, ui::Font> expected[] = {
      {"Title line", ui::Font::system(15, ui::FontWeight::semibold)},
      {"Heading line", ui::Font::system(14, ui::FontWeight::semibold)},
      {"Subheading line", ui::Font::system(13, ui::FontWeight::medium)},
      {"Body", ui::Font::system(13)}};
  for (const auto& [text, font] : expected) {
    const auto& drawn = tester.require(NodeQuery::text(text)).resolvedFont;
    EXPECT_EQ(drawn.size, font.size) << text;
    EXPECT_EQ(drawn.weight, font.weight) << text;
  }
}

}  // namespace
}  // namespace ondrel
