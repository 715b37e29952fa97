// The prompt field and skill rows as the toolbar and the launcher show them.
#include "system/SelectionActionComponents.h"

#include <gtest/gtest.h>

#include "platform/async/TestEnvironment.h"
#include "testing/DesktopEnvironment.h"
#include "ui/Environment.h"
#include "ui/HostingView.h"
#include "ui/NodeData.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using ui::NodeQuery;
using Style = SelectionActionAIPromptField::Style;

// Needs a node with at least one background whose content has a fill: at(0) throws on a node
// without backgrounds, and the fill is read unchecked.
double fillOpacity(const ui::NodeData& node) {
  return node.backgrounds.at(0).content.data().fill->opacity;
}

class SelectionActionTest : public ::testing::Test {
 protected:
  // Puts the view made by `make` in a new host and tester. The result refers to the tester the
  // fixture holds, so the next call replaces what an earlier reference reached; finish with one
  // view before showing another.
  ui::ViewTester& show(std::function<ui::Node()> make,
                       ui::ColorScheme scheme = ui::ColorScheme::light) {
    // The old tester goes before its host is replaced, because it was built on that host and must
    // not outlive it.
    tester.reset();
    // `make` is kept in the view and runs whenever the body is built, so whatever it captures by
    // reference has to live as long as the host is in use.
    host = std::make_shared<ui::HostingView>(
        std::make_shared<ui::FunctionView>([make, scheme](ui::ViewContext&) {
          return ui::VStack(ui::HorizontalAlignment::leading, 0, {make()})
              .frame(300, 200)
              .environment(
                  [scheme](ui::EnvironmentValues& values) { values.colorScheme = scheme; });
        }));
    tester.emplace(*host, env);
    return *tester;
  }

  // A field of the given style, with a second text field to move the focus to.
  ui::ViewTester& showField(Style style, ui::ColorScheme scheme = ui::ColorScheme::light) {
    return show(
        [this, style] {
          // No focus request identifier is passed, so the field does not take the keyboard by
          // itself and a test decides when focus arrives. The callbacks write to the fixture,
          // where the tests read the focus changes and count the submits.
          return ui::VStack({ui::embed(std::make_shared<SelectionActionAIPromptField>(
                                 prompt.binding(), style, 9,
                                 [this](bool focused) { focusChanges.push_back(focused); },
                                 [this] { ++submits; })),
                             ui::TextField("Other", other.binding()).id("other")});
        },
        scheme);
  }

  // Looks the node up on each call, so the value is the one after the latest hover or focus
  // change.
  double border() {
    return tester->require(NodeQuery::id("selectionAction.promptBorder")).stroke->opacity;
  }
  // A node that has no disabled value set counts as enabled.
  bool sendEnabled() {
    return !tester->require(NodeQuery::id("selectionAction.send")).isDisabled.value_or(false);
  }

  // Declared first, so it is built before the host and tester, which is given it, and destroyed
  // after them.
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  std::shared_ptr<ui::HostingView> host;
  std::optional<ui::ViewTester> tester;
  ui::Observable<std::string> prompt{""};
  ui::Observable<std::string> other{""};
  std::vector<bool> focusChanges;
  int submits = 0;
};

TEST_F(SelectionActionTest, TheSendButtonWakesOnlyForVisibleTextWhileReturnAlwaysSubmits) {
  auto& t = showField(Style::notesToolbar);
  EXPECT_EQ(t.require(NodeQuery::id("selectionAction.promptText")).title, "Edit with AI");
  EXPECT_EQ(t.frame(NodeQuery::id("selectionAction.promptField")).height(), 30);
  EXPECT_EQ(t.require(NodeQuery::id("selectionAction.send")).accessibilityExtras().helpText,
            "Send inline AI prompt");

  // The text is changed from outside the field, through the observable behind its binding; settle
  // then lets the view catch up before anything is read.
  prompt.set(" \n  ");
  t.settle();
  EXPECT_FALSE(sendEnabled());
  // A tap on the disabled button reports false, and the count of 1 after Return below shows that
  // it did not submit either.
  EXPECT_FALSE(t.tap(NodeQuery::id("selectionAction.send")));
  EXPECT_EQ(t.require(NodeQuery::kind(ui::NodeKind::image)).resolvedForeground->name, "secondary");
  EXPECT_EQ(fillOpacity(t.require(NodeQuery::id("selectionAction.sendCircle"))), 0.12);

  // Return submits even with nothing but white space.
  t.type(NodeQuery::id("selectionAction.promptText"), "");
  // Typing an empty string gives the field the keyboard focus and leaves the prompt blank, so key
  // 36, Return, reaches the field while the send button is still disabled.
  ASSERT_TRUE(t.pressKey(36, 0, "\r"));
  EXPECT_EQ(submits, 1);

  // One visible character is enough, even after a space. The tap below then takes the count from 1
  // to 2.
  prompt.set(" x");
  t.settle();
  EXPECT_TRUE(sendEnabled());
  EXPECT_EQ(t.require(NodeQuery::kind(ui::NodeKind::image)).resolvedForeground->name, "white");
  EXPECT_EQ(t.require(NodeQuery::id("selectionAction.sendCircle"))
                .backgrounds.at(0)
                .content.data()
                .fill->name,
            "accentColor");
  ASSERT_TRUE(t.tap(NodeQuery::id("selectionAction.send")));
  EXPECT_EQ(submits, 2);
}

// Takes one launcher field through rest, hover, focus and loss of focus; its border opacity goes
// 0.045, 0.075, 0.1 and back to 0.045.
TEST_F(SelectionActionTest, AClickOnTheBorderFocusesTheTextAndFocusChangesAreReportedOnce) {
  auto& t = showField(Style::externalLauncher);
  EXPECT_EQ(t.frame(NodeQuery::id("selectionAction.promptField")).height(), 31);
  EXPECT_TRUE(focusChanges.empty()) << "nothing at appearance";
  EXPECT_DOUBLE_EQ(border(), 0.045);
  EXPECT_DOUBLE_EQ(fillOpacity(t.require(NodeQuery::id("selectionAction.promptField"))), 0.9);

  t.hover(NodeQuery::id("selectionAction.promptField"), ui::Point{3, 15});
  EXPECT_DOUBLE_EQ(border(), 0.075);
  EXPECT_DOUBLE_EQ(fillOpacity(t.require(NodeQuery::id("selectionAction.promptField"))), 0.98);
  t.endHover();

  // In the leading inset, outside the text.
  const auto field = t.frame(NodeQuery::id("selectionAction.promptField"));
  // Three points from the edge is less than the 9 points of padding that showField passes, so the
  // click misses the text and the field has to hand the focus on to it.
  t.clickAt({field.minX() + 3, field.midY()});
  // The whole vector is compared, so reporting the same change twice fails just as a missing
  // report does.
  EXPECT_EQ(focusChanges, std::vector<bool>{true});
  EXPECT_TRUE(
      t.require(NodeQuery::id("selectionAction.promptText")).keyExtras().focusBinding.get());
  EXPECT_DOUBLE_EQ(border(), 0.1) << "light appearance";

  // Typing in the other field moves the focus there, which must add a single false and return the
  // border to its resting value.
  t.type(NodeQuery::id("other"), "a");
  EXPECT_EQ(focusChanges, (std::vector<bool>{true, false}));
  EXPECT_DOUBLE_EQ(border(), 0.045);
}

// Focused borders and the empty send circle by style and appearance.
TEST_F(SelectionActionTest, BorderAndEmptyCircleFollowTheStyleAndTheAppearance) {
  struct Case {
    Style style;
    ui::ColorScheme scheme;
    double focusedBorder;
    double emptyCircle;
  };
  // Only the launcher varies with the appearance: dark gives 0.18 and 0.14 where light gives 0.1
  // for both. The toolbar keeps 0.1 and 0.12 in either.
  for (const auto& c :
       std::vector<Case>{{Style::externalLauncher, ui::ColorScheme::dark, 0.18, 0.14},
                         {Style::externalLauncher, ui::ColorScheme::light, 0.1, 0.1},
                         {Style::notesToolbar, ui::ColorScheme::dark, 0.1, 0.12},
                         {Style::notesToolbar, ui::ColorScheme::light, 0.1, 0.12}}) {
    auto& t = showField(c.style, c.scheme);
    EXPECT_DOUBLE_EQ(fillOpacity(t.require(NodeQuery::id("selectionAction.sendCircle"))),
                     c.emptyCircle);
    EXPECT_EQ(t.frame(NodeQuery::id("selectionAction.sendCircle")).width(),
              c.style == Style::externalLauncher ? 22 : 20);
    // Typing nothing focuses the field and keeps the prompt empty. The circle was read before
    // this, the border must be read after it, since it is the focused value that is expected.
    t.type(NodeQuery::id("selectionAction.promptText"), "");
    EXPECT_DOUBLE_EQ(border(), c.focusedBorder);
  }
}

TEST_F(SelectionActionTest, SkillRowsShowTitlesInOrderAndHandTheSkillBack) {
  // Each skill tries one source of the title: s1 has its own, trimmed of spaces; s2 has an empty
  // one, so the first line of its longer text is used without "more"; s3 has neither and gets the
  // fallback.
  const std::vector<Skill> skills{
      {"s1", "  Summarize  ", "", std::nullopt},
      // Empty lines before the text are skipped (a line of spaces would not be: only the first
      // line is tried).
      {"s2", "", "\n\n  Fix the grammar of the whole selection, keeping the tone \nmore",
       std::nullopt},
      {"s3", " ", "", std::nullopt}};
  std::vector<std::string> chosen;
  auto& t = show([&] {
    return ui::VStack(
        ui::HorizontalAlignment::leading, 1,
        {SelectionActionSkillRows(skills, SelectionActionSkillRowStyle::externalLauncher(),
                                  [&](const Skill& skill) { chosen.push_back(skill.id); })});
  });
  EXPECT_EQ(t.texts(), (std::vector<std::string>{
                           "Summarize", "Fix the grammar of the whole selection, keeping the tone",
                           "Untitled Skill"}));
  auto& longTitle =
      t.require(NodeQuery::text("Fix the grammar of the whole selection, keeping the tone"));
  // With a limit of one line and the 300 point frame from show, a long title must be cut short
  // instead of wrapping or widening the row.
  EXPECT_EQ(longTitle.resolvedLineLimit, 1);
  EXPECT_LE(longTitle.frame.width(), 300);
  // The row's button, found by its tooltip: the full title.
  const auto row = [](std::string title) {
    // Kind and tooltip must both match, so a text node with the same title is not taken for the
    // button.
    return NodeQuery{[title](const ui::NodeData& node) {
                       return node.kind == ui::NodeKind::button &&
                              node.accessibilityExtras().helpText == title;
                     },
                     "row " + title};
  };
  EXPECT_TRUE(t.exists(row("Fix the grammar of the whole selection, keeping the tone")));
  EXPECT_EQ(t.frame(NodeQuery::id("s1")).height(), 29);

  // The Return hint shows on the hovered row only, without moving its title.
  const auto titleBefore = t.frame(NodeQuery::text("Summarize"));
  // All three rows hold a hint from the start, at opacity 0. Hovering changes only the opacity,
  // which is why the title's frame can be compared for equality afterwards.
  auto hints = t.findAll(NodeQuery::id("selectionAction.returnHint"));
  ASSERT_EQ(hints.size(), 3u);
  for (auto* hint : hints) EXPECT_EQ(hint->opacity, 0);
  t.hover(NodeQuery::id("s1"));
  hints = t.findAll(NodeQuery::id("selectionAction.returnHint"));
  EXPECT_EQ(hints[0]->opacity, 1);
  EXPECT_EQ(hints[1]->opacity, 0);
  EXPECT_EQ(t.frame(NodeQuery::text("Summarize")), titleBefore);

  // The last row is tapped before the first, so the expected order s3, s1 shows that each row
  // hands back its own skill.
  ASSERT_TRUE(t.tap(row("Untitled Skill")));
  ASSERT_TRUE(t.tap(row("Summarize")));
  EXPECT_EQ(chosen, (std::vector<std::string>{"s3", "s1"}));

  // The toolbar's rows have no hint; an empty list shows nothing.
  auto& toolbar = show([&] {
    // The callback may be null here because these rows are only measured and searched, not tapped.
    return SelectionActionSkillRows(skills, SelectionActionSkillRowStyle::notesToolbar(), nullptr);
  });
  EXPECT_FALSE(toolbar.exists(NodeQuery::id("selectionAction.returnHint")));
  EXPECT_EQ(toolbar.frame(NodeQuery::id("s1")).height(), 28);
  auto& none = show([] {
    return SelectionActionSkillRows({}, SelectionActionSkillRowStyle::notesToolbar(), nullptr);
  });
  EXPECT_TRUE(none.texts().empty());
  EXPECT_TRUE(none.findAll(NodeQuery::kind(ui::NodeKind::button)).empty());

  auto& loading = show([] { return SelectionActionSkillLoadingRow(9); });
  EXPECT_EQ(loading.texts(), std::vector<std::string>{"Finding skills..."});
  EXPECT_EQ(loading.require(NodeQuery::text("Finding skills...")).resolvedForeground->name,
            "secondary");
}

}  // namespace
}  // namespace ondrel
