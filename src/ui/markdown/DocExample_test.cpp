// The Markdown example of docs/ui.md, compiled and run; the page quotes it between the "doc:"
// markers.
#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"
#include "ui/markdown/MarkdownStream.h"
#include "ui/markdown/MarkdownView.h"

namespace ondrel {
namespace {

// doc: markdown
// An answer that streams in: one source for the view's lifetime, its text replaced on each change,
// styled with a compact body font, a code block of our own and citation chips.
struct AnswerState {
  ui::Observable<std::string> markdown;
  std::weak_ptr<ui::markdown::StreamSource> source;  // the view's, for the test to read
};

struct AnswerLocal {
  std::shared_ptr<ui::markdown::StreamSource> source;
};

ui::Node answerView(ui::ViewContext& context, const std::shared_ptr<AnswerState>& state) {
  using namespace ui;
  auto local = context.local<AnswerLocal>();
  if (!local->source)
    local->source = std::make_shared<markdown::StreamSource>(state->markdown.get());
  auto source = local->source;
  state->source = source;
  Node reader = markdown::StreamReader(source, [](std::shared_ptr<const markdown::Document> doc) {
    return markdown::MarkdownText(std::move(doc));
  });
  reader = markdown::font(std::move(reader), markdown::TextRole::body, Font::system(12));
  reader =
      markdown::codeBlockStyle(std::move(reader), [](const markdown::CodeBlockConfiguration& c) {
        return Text(c.code)
            .font(Font::system(11, FontWeight::regular, FontDesign::monospaced))
            .accessibilityLabel(c.language ? "Code block, " + *c.language : "Code block");
      });
  reader = markdown::linkRenderer(
      std::move(reader), "ondrel-note-citation", [](const std::string& url, Node label) {
        return Button(label, [] {}).buttonStyle(ButtonStyleKind::plain).id(url);
      });
  // Replace the source's whole text when the answer changes; never at the first appearance.
  return reader.onChange(state->markdown.get(),
                         std::function<void(const std::string&)>(
                             [source](const std::string& text) { source->setText(text); }));
}

TEST(MarkdownExampleTest, AStreamedAnswerReplacesItsSourceOncePerChange) {
  platform::TestEnvironment env;
  auto state = std::make_shared<AnswerState>();
  state->markdown.set("The *fix*");
  auto host = std::make_shared<ui::HostingView>(std::make_shared<ui::FunctionView>(
      [state](ui::ViewContext& context) { return answerView(context, state); }));
  ui::ViewTester tester(*host, env);
  EXPECT_TRUE(tester.exists(ui::NodeQuery::text("The fix")));

  state->markdown.set("The *fix* is in [Plan](ondrel-note-citation:note/1):\n\n```sh\nmake\n```");
  tester.settle();
  EXPECT_TRUE(tester.exists(ui::NodeQuery::id("ondrel-note-citation:note/1")));
  EXPECT_TRUE(tester.exists(ui::NodeQuery::label("Code block, sh")));
  EXPECT_EQ(tester.require(ui::NodeQuery::id("markdown.paragraph")).resolvedFont.size, 12);
  host->setNeedsUpdate();  // a rebuild with the same text replaces nothing
  tester.settle();
  EXPECT_EQ(state->source.lock()->replacementCount(), 1u);
}
// doc: end

}  // namespace
}  // namespace ondrel
