#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Workspace.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel::ui {
namespace {

// Wraps a plain function as the root view, so that a test can state its body in place.
std::shared_ptr<HostingView> hostedBody(std::function<Node(ViewContext&)> body) {
  return std::make_shared<HostingView>(std::make_shared<FunctionView>(std::move(body)));
}

TEST(RichTextTest, RunsCarryTheirStylesAndAViewFlowsInTheLine) {
  platform::TestEnvironment env;
  int chipTaps = 0;
  auto view = hostedBody([&](ViewContext&) {
    TextRun code = TextRun::plain("code");
    code.design = FontDesign::monospaced;
    code.size = 10;
    code.background = Color::primary().withOpacity(0.1);
    TextRun struck = TextRun::plain(" old");
    struck.strikethrough = true;
    TextRun link = TextRun::linked(" docs", "https://example.com");
    link.underline = true;
    Node chip = Button("Chip", [&] { ++chipTaps; }).buttonStyle(ButtonStyleKind::plain).id("chip");
    return Text({TextRun::plain("Use "), code, struck, link, TextRun::plain(" "),
                 TextRun::view(chip)})
        .id("line");
  });
  ViewTester tester(*view, env);
  NodeData& line = tester.require(NodeQuery::id("line"));
  // The inline chip adds no character: the string ends with the space run before it.
  EXPECT_EQ(line.text(), "Use code old docs ");
  // "Use " is 4 × 6.5 at 13 pt; "code" in the monospaced 10 pt design follows it.
  NodeData& chip = tester.require(NodeQuery::id("chip"));
  // The chip is centred on the line's height, so half of the spare height lies above it.
  EXPECT_EQ(chip.frame.minY(), line.frame.minY() + (line.frame.height() - chip.frame.height()) / 2);
  EXPECT_GT(chip.frame.minX(), line.frame.minX());
  tester.tap(NodeQuery::id("chip"));
  EXPECT_EQ(chipTaps, 1);
  // The link run sits on one line and so yields one rectangle.
  ASSERT_EQ(line.linkRects.size(), 1u);
}

TEST(RichTextTest, AParagraphWrapsAroundItsInlineViews) {
  platform::TestEnvironment env;
  auto view = hostedBody([](ViewContext&) {
    return Text({TextRun::plain("one two three"),
                 TextRun::view(Rectangle().frame(30, 30).id("box")), TextRun::plain(" four")})
        .frame(FrameSpec{std::nullopt, std::nullopt, 100, std::nullopt, std::nullopt, std::nullopt,
                         Alignment::topLeading()})
        .id("para");
  });
  // Text and box need 84.5 + 30 = 114.5 pt, which would fit into 120; it is the 100 pt of the
  // frame that forces the break.
  view->setFrameSize({120, 200});
  ViewTester tester(*view, env);
  NodeData& text = tester.require(NodeQuery::kind(NodeKind::text));
  NodeData& box = tester.require(NodeQuery::id("box"));
  // "one two three" is 84.5 pt: the 30 pt box does not fit beside it and starts line two, which is
  // as tall as the box.
  EXPECT_EQ(box.frame.minX(), text.frame.minX());
  // " four" needs 5 × 6.5 = 32.5 pt and fits beside the box, 62.5 pt in all, so there is no third
  // line.
  EXPECT_EQ(text.frame.height(), 16 + 30);
}

TEST(RichTextTest, LinksOpenThroughTheEnvironmentsOpenURLAction) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  // Clears URLs that earlier tests may have opened, as the workspace is shared by the process.
  platform::Workspace::shared().reset();
  std::vector<std::string> handled;
  bool intercept = true;
  auto view = hostedBody([&](ViewContext&) {
    Node text = Text({TextRun::plain("Read "), TextRun::linked("this", "https://a.example"),
                      TextRun::plain(" or "), TextRun::linked("that", "notes://b")})
                    .id("text");
    return text.environment([&](EnvironmentValues& e) {
      // True ends the matter here; false passes the URL on to the system. The handler records the
      // URL before deciding, so declined ones are in the list too.
      e.openURL = OpenURLAction([&](const std::string& url) {
        handled.push_back(url);
        return intercept && url.starts_with("notes:");
      });
    });
  });
  ViewTester tester(*view, env);
  EXPECT_TRUE(tester.tapLink(NodeQuery::id("text"), "notes://b"));
  EXPECT_TRUE(tester.tapLink(NodeQuery::id("text"), "https://a.example"));
  EXPECT_EQ(handled, (std::vector<std::string>{"notes://b", "https://a.example"}));
  // Only the URL the handler declined reached the system.
  EXPECT_EQ(platform::Workspace::shared().openedURLs(),
            (std::vector<std::string>{"https://a.example"}));
  // A click on the plain words opens nothing.
  tester.clickAt(tester.frame(NodeQuery::id("text")).origin);
  EXPECT_EQ(handled.size(), 2u);
}

TEST(RichTextTest, OnlySelectableTextIsSelectedAndCopied) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto& pasteboard = platform::Pasteboard::general();
  // The general pasteboard is shared, so text left by another test could otherwise satisfy the
  // check for the copied string.
  pasteboard.clearContents();
  auto view = hostedBody([](ViewContext&) {
    return VStack({Text("let x = 1").textSelection(true).id("code"), Text("Plain").id("plain")});
  });
  ViewTester tester(*view, env);
  tester.selectText(NodeQuery::id("plain"));
  // Plain text takes no selection, so there is nothing to copy and the key press is reported as
  // not handled.
  EXPECT_FALSE(tester.pressKey(platform::KeyCode::kC, platform::Modifier::kCommand, "c"));
  tester.selectText(NodeQuery::id("code"));
  EXPECT_EQ(view->selectedText(), "let x = 1");
  EXPECT_TRUE(tester.pressKey(platform::KeyCode::kC, platform::Modifier::kCommand, "c"));
  EXPECT_EQ(pasteboard.string(platform::Pasteboard::kString), "let x = 1");
  tester.clickAt({1, 30});  // a click elsewhere ends the selection
  EXPECT_EQ(view->selectedText(), "");
}

TEST(GridTest, ColumnsShareTheWidestCellAndOtherChildrenSpanTheGrid) {
  platform::TestEnvironment env;
  auto view = hostedBody([](ViewContext&) {
    return Grid({GridRow({Text("a").id("a"), Text("bbbb").id("b")}), Divider().id("line"),
                 GridRow({Text("cccccc").id("c"), Text("d").id("d")}),
                 GridRow({Text("span").gridCellColumns(2).id("e")})},
                4, 2, Alignment{HorizontalAlignment::leading, VerticalAlignment::center})
        .id("grid");
  });
  ViewTester tester(*view, env);
  // Column widths: 6 × 6.5 = 39 and 4 × 6.5 = 26, 4 pt apart.
  EXPECT_EQ(tester.frame(NodeQuery::id("b")).minX() - tester.frame(NodeQuery::id("a")).minX(), 43);
  EXPECT_EQ(tester.frame(NodeQuery::id("d")).minX(), tester.frame(NodeQuery::id("b")).minX());
  // The divider is not in a row, so it spans both columns and the gap: 39 + 4 + 26 = 69.
  EXPECT_EQ(tester.frame(NodeQuery::id("line")).width(), 69);
  EXPECT_EQ(tester.frame(NodeQuery::id("line")).height(), 1);
  // Rows: 16, divider 1, 16, 16 pt with 2 pt between.
  EXPECT_EQ(tester.frame(NodeQuery::kind(NodeKind::grid)).height(), 16 + 1 + 16 + 16 + 3 * 2);
}

TEST(ViewThatFitsTest, ShowsTheFirstChildThatFitsTheWidth) {
  platform::TestEnvironment env;
  auto view = hostedBody([](ViewContext&) {
    return ViewThatFits(
        {Text("A long label that needs room").id("long"), Text("Short").id("short")},
        FitAxis::kHorizontal);
  });
  // The long label has 28 characters, so it needs 28 × 6.5 = 182 pt: it fits into 300 but not into
  // 100, where "Short" with 32.5 pt takes over. The child that was not chosen is absent from the
  // tree, not merely invisible.
  view->setFrameSize({300, 50});
  ViewTester tester(*view, env);
  EXPECT_TRUE(tester.exists(NodeQuery::id("long")));
  EXPECT_FALSE(tester.exists(NodeQuery::id("short")));
  view->setFrameSize({100, 50});
  EXPECT_FALSE(tester.exists(NodeQuery::id("long")));
  EXPECT_TRUE(tester.exists(NodeQuery::id("short")));
}

// An empty `focus` means that no control has it. The body and the test share one instance, so the
// test can both watch and set the values.
struct FocusState {
  Observable<std::optional<std::string>> focus;
  Observable<std::string> name, mail;
  int pressed = 0;
};

TEST(FocusTest, FocusByValueFollowsTapsTabAndTheBinding) {
  platform::TestEnvironment env;
  auto state = std::make_shared<FocusState>();
  auto view = hostedBody([state](ViewContext&) {
    auto focus = state->focus.binding();
    return VStack({TextField("Name", state->name.binding()).focused(focus, std::string("name")),
                   TextField("Mail", state->mail.binding()).focused(focus, std::string("mail")),
                   Button("Send", [state] { ++state->pressed; })
                       .focusable()
                       .focused(focus, std::string("send"))});
  });
  ViewTester tester(*view, env);
  // The query finds the first text field, the one for the name.
  tester.tap(NodeQuery::kind(NodeKind::textField));
  EXPECT_EQ(state->focus.peek(), "name");
  tester.pressKey(platform::KeyCode::kTab, 0, "\t");
  EXPECT_EQ(state->focus.peek(), "mail");
  tester.pressKey(platform::KeyCode::kA, 0, "a");
  EXPECT_EQ(state->mail.peek(), "a");
  state->focus.set(std::string("name"));  // the program moves focus by value
  // Lets the view take up the new value before the key is sent; the b must land in the name field
  // and not in the mail field that had focus before.
  tester.settle();
  tester.pressKey(platform::KeyCode::kB, 0, "b");
  EXPECT_EQ(state->name.peek(), "b");
  // The name field is first in the order, so going back from it wraps round to the last control.
  // The button takes part because it was made focusable.
  tester.pressKey(platform::KeyCode::kTab, platform::Modifier::kShift, "\t");  // back round to Send
  EXPECT_EQ(state->focus.peek(), "send");
  // Space presses whichever button has focus, which also shows that the focus really moved and not
  // just the bound value.
  tester.pressKey(platform::KeyCode::kSpace, 0, " ");
  EXPECT_EQ(state->pressed, 1);
}

// The key type names the value's type and gives the default that is read where no ancestor has set
// one.
struct AccentKey {
  using Value = std::string;
  static Value defaultValue() { return "blue"; }
};

TEST(EnvironmentTest, DeclaredKeysAndTheVoiceOverFlagReachTheSubtree) {
  platform::TestEnvironment env;
  auto view = hostedBody([](ViewContext& context) {
    // The child reads the key in its own body, with its own context, so it sees the "green" set
    // around it. The outer text reads from the parent's context and keeps "blue".
    auto child = embed(std::make_shared<FunctionView>(
        [](ViewContext& c) { return Text(c.environment().get<AccentKey>()).id("accent"); }));
    std::vector<Node> nodes{Text(context.environment().get<AccentKey>()).id("outer"),
                            child.environment<AccentKey>("green")};
    if (context.environment().accessibilityVoiceOverEnabled) nodes.push_back(Button("Copy", [] {}));
    return VStack(std::move(nodes));
  });
  ViewTester tester(*view, env);
  EXPECT_EQ(tester.require(NodeQuery::id("outer")).text(), "blue");
  EXPECT_EQ(tester.require(NodeQuery::id("accent")).text(), "green");
  EXPECT_FALSE(tester.exists(NodeQuery::label("Copy")));
  // Works on a copy, so the host sees the change only when the whole set is handed back; settling
  // then evaluates the body again and the extra button appears.
  EnvironmentValues values = view->environment();
  values.accessibilityVoiceOverEnabled = true;
  view->setEnvironment(values);
  tester.settle();
  EXPECT_TRUE(tester.exists(NodeQuery::label("Copy")));
}

}  // namespace
}  // namespace ondrel::ui
