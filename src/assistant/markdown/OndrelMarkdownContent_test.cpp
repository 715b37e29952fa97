/*
 * Hosts answers in a real hosting view and checks what can be seen, tapped or copied. Each test
 * changes an answer through its observables, lets the tester settle where needed and then queries
 * the nodes. The parse count and the workspace outlive a single test, so the first is compared
 * with an earlier reading and the second is reset before use.
 */
#include "assistant/markdown/OndrelMarkdownContent.h"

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

// The hosted view reads all three values, so setting one evaluates it again. `unrelated` allows
// that without a change to the answer.
struct Answer {
  ui::Observable<std::string> text;
  ui::Observable<bool> isStreaming{false};
  ui::Observable<int> unrelated{0};
};

std::shared_ptr<ui::HostingView> host(const std::shared_ptr<Answer>& answer,
                                      std::vector<NoteSource> notes,
                                      Style style = Style::assistant) {
  return std::make_shared<ui::HostingView>(
      std::make_shared<ui::FunctionView>([answer, notes, style](ui::ViewContext&) {
        // Read only for its effect: reading makes the view depend on the value, though nothing
        // drawn uses it.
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

// Gathers the targets of text runs only. A citation chip is not such a run, so a cited note is
// absent from the result.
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
  // The workspace is shared, so addresses opened earlier would otherwise turn up in the list
  // compared at the end.
  platform::Workspace::shared().reset();
  auto answer = std::make_shared<Answer>();
  // One link for each outcome: note/1 is among the sources and note/9 is not, https and mailto
  // remain links, and the file and ondrel schemes must not. The image shows that its address does
  // not become a link either.
  answer->text.set(
      "See [Plan](applenotes:note/1), [Other](applenotes:note/9), [web](https://example.com), "
      "[mail](mailto:a@example.com), [file](file:///etc/passwd), [app](ondrel://settings) and "
      "![img](file:///etc/passwd).");
  auto view = host(answer, {planNote()});
  ui::ViewTester tester(*view, env);

  ASSERT_TRUE(tester.exists(NodeQuery::id("assistant.citation")));
  EXPECT_EQ(tester.require(NodeQuery::id("assistant.citation")).extras().helpText, "Plan\nWork");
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
  // Read after the first display, so the first parse is already included and the loop below must
  // add none.
  std::size_t parsed = OndrelMarkdownContent::parseCount();
  for (int i = 1; i <= 5; ++i) {
    answer->unrelated.set(i);
    tester.settle();
    // Measuring is exercised too, as another way to have the content evaluated.
    view->fittingSize();
  }
  EXPECT_EQ(OndrelMarkdownContent::parseCount(), parsed);
  EXPECT_TRUE(tester.exists(NodeQuery::id("assistant.table")));
  EXPECT_TRUE(tester.exists(NodeQuery::label("Code block, swift")));
  answer->text.set("Changed");
  tester.settle();
  view->fittingSize();
  // Exactly one more: settling and measuring after the change share a single parse.
  EXPECT_EQ(OndrelMarkdownContent::parseCount(), parsed + 1);
}

TEST(OndrelMarkdownContentTest, StreamingReplacesTheSourceTextOncePerChange) {
  platform::TestEnvironment env;
  auto answer = std::make_shared<Answer>();
  answer->isStreaming.set(true);
  // Cut off inside a link label, so the open bracket shows as plain text until the rest arrives.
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
  // Switches the same view to the finished path, where the chip must still be found.
  answer->isStreaming.set(false);
  tester.settle();
  EXPECT_TRUE(tester.exists(NodeQuery::id("assistant.citation")));
}

TEST(OndrelMarkdownContentTest, CodeBlockCopiesItsCodeAndShowsCopiedForAMoment) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto answer = std::make_shared<Answer>();
  answer->text.set("```\n  keep  spaces\n```\n");
  auto view = host(answer, {});
  ui::ViewTester tester(*view, env);
  // The button exists before the pointer arrives but is transparent, so its opacity is checked and
  // not its presence.
  EXPECT_EQ(tester.require(NodeQuery::id("code.copy")).opacity, 0);
  tester.hover(NodeQuery::label("Code block"));
  EXPECT_EQ(tester.require(NodeQuery::id("code.copy")).opacity, 1);
  tester.tap(NodeQuery::label("Copy"));
  // Leading and double spaces must survive, while the line break before the closing fence is not
  // copied.
  EXPECT_EQ(platform::Pasteboard::general().string(platform::Pasteboard::kString),
            "  keep  spaces");
  EXPECT_TRUE(tester.exists(NodeQuery::label("Copied")));
  // Brackets the end of the 1200 ms display: at 1199 ms the label is still there, and one
  // millisecond later it is gone.
  tester.advance(std::chrono::milliseconds(1199));
  EXPECT_TRUE(tester.exists(NodeQuery::label("Copied")));
  tester.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(tester.exists(NodeQuery::label("Copied")));
}

TEST(OndrelMarkdownContentTest, InlineLookKeepsNoteLinksAsLinks) {
  platform::TestEnvironment env;
  auto answer = std::make_shared<Answer>();
  answer->text.set("[Plan](applenotes:note/1)");
  // The note is passed as a source here too, but this look does not use sources, so the link keeps
  // its address and no chip appears.
  auto view = host(answer, {planNote()}, Style::inlineAIPreview);
  ui::ViewTester tester(*view, env);
  EXPECT_FALSE(tester.exists(NodeQuery::id("assistant.citation")));
  EXPECT_EQ(linkURLs(tester), (std::vector<std::string>{"applenotes:note/1"}));
}

}  // namespace
}  // namespace ondrel
