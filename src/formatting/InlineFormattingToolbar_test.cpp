// The toolbar's vocabulary, its grid and where its panel goes.
#include "formatting/InlineFormattingToolbar.h"

#include <gtest/gtest.h>

#include "formatting/InlineToolbarSelection.h"
#include "platform/async/TestEnvironment.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using A = InlineFormattingAction;
using C = NotesFormatCommand;

// The second argument tells whether the selection already has the style. An active title or
// monostyled maps to body, so pressing the marked button again removes the style; quote keeps its
// own command even when active, as bold does.
TEST(InlineFormattingActionTest, ActiveParagraphStylesGoBackToBody) {
  EXPECT_EQ(label(A::monostyled), "Code Block");
  EXPECT_EQ(formatCommandForApply(A::title, true), C::body);
  EXPECT_EQ(formatCommandForApply(A::monostyled, true), C::body);
  EXPECT_EQ(formatCommandForApply(A::title, false), C::title);
  EXPECT_EQ(formatCommandForApply(A::bold, true), C::bold);  // Notes toggles inline styles itself
  EXPECT_EQ(formatCommandForApply(A::quote, true), C::quote);
}

// Each step changes one field of the same context, so a failing line points to one condition. The
// identity test covers focus, role and text, while the qualifying test also needs a rectangle with
// an area.
TEST(InlineToolbarSelectionTest, AttachmentsAndBlanksAloneAreNoSelection) {
  NotesAccessibilityContext context;
  context.isNotesEditorFocused = true;
  context.focusedRole = "AXTextArea";
  context.selectedTextFrame = platform::Rect{10, 10, 40, 16};
  // Two attachment characters with a space and a line break between them: once the attachments are
  // removed only white space is left, so there is no identity.
  context.selectedText = "\xEF\xBF\xBC \n\xEF\xBF\xBC";
  EXPECT_FALSE(inlineToolbarSelectionIdentity(context));
  context.selectedText = "\xEF\xBF\xBCx";
  EXPECT_TRUE(qualifiesForInlineToolbar(context));
  // The text still has its "x" here, so the zero width alone makes the selection fail.
  context.selectedTextFrame = platform::Rect{10, 10, 0, 16};
  EXPECT_FALSE(qualifiesForInlineToolbar(context));
  // The full rectangle is put back so that the role is the only thing left to fail the test.
  context.selectedTextFrame = platform::Rect{10, 10, 40, 16};
  context.focusedRole = "AXTextField";
  EXPECT_FALSE(inlineToolbarSelectionIdentity(context));
}

TEST(InlineFormattingToolbarTest, GoesUnderTheAnchorElseAboveItInsideTheVisibleFrame) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  const auto visible = desktop.server().mainScreen()->visibleFrame;
  // Under an anchor the toolbar needs 88 points, 80 of its own height and the gap of 8. For the
  // first anchor the centre is x 450, less half the width gives 380, and 400 - 8 - 80 gives 312; y
  // grows upward and the origin is the lower left corner.
  const platform::Size size{140, 80};
  // Room below: centred, 8 points under the anchor.
  EXPECT_EQ(InlineFormattingToolbarController::toolbarOrigin({400, 400, 100, 20}, size),
            (platform::Point{380, 312}));
  // At the bottom of the screen: above the anchor instead.
  const platform::Rect low{400, visible.minY() + 10, 100, 20};
  // Only 10 of the 88 points needed are free below this anchor, so the toolbar's lower edge goes 8
  // above the anchor's top. The horizontal place is still the centred 380.
  EXPECT_EQ(InlineFormattingToolbarController::toolbarOrigin(low, size),
            (platform::Point{380, low.maxY() + 8}));
  // At the left edge: clamped 8 points inside.
  EXPECT_EQ(InlineFormattingToolbarController::toolbarOrigin({visible.minX(), 400, 10, 20}, size).x,
            visible.minX() + 8);
}

TEST(InlineFormattingToolbarTest, UpToFourSkillsShowWholeAndMoreScrollWithTheFifthCutOff) {
  // Four rows of 28 with three gaps of 1 make 115. From five on the height stays at 4.6 rows and
  // four gaps, 132.8, where five whole rows would need 144.
  const std::pair<std::size_t, double> cases[] = {
      {0, 0}, {1, 28}, {4, 4 * 28 + 3}, {5, 4.6 * 28 + 4}, {12, 4.6 * 28 + 4}};
  for (const auto& [skills, height] : cases) {
    EXPECT_DOUBLE_EQ(InlineFormattingToolbarView::skillListHeight(skills), height) << skills;
  }
  // The loading row stands in for the list only while there is nothing to show.
  EXPECT_EQ(InlineFormattingToolbarView::size(16, 0, true).height,
            InlineFormattingToolbarView::size(16, 1).height);
  // Guards the comparison above: without it, two sizes that both ignored the row would also be
  // equal.
  EXPECT_GT(InlineFormattingToolbarView::size(16, 0, true).height,
            InlineFormattingToolbarView::size(16, 0).height);
}

TEST(InlineFormattingToolbarTest, TheGridHasFiveColumnsOf24PointsWithinAContentWidthOf160) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  // Both counts leave the last row partly filled: 16 is three full rows and one button, 7 is one
  // full row and two.
  for (std::size_t count : {std::size_t{16}, std::size_t{7}}) {
    SCOPED_TRACE(count);
    std::vector<A> actions(kAllInlineFormattingActions.begin(),
                           kAllInlineFormattingActions.begin() + count);
    // The callbacks can be null because the test only lays the view out and presses nothing.
    auto host = std::make_shared<ui::HostingView>(std::make_shared<InlineFormattingToolbarView>(
        actions, NotesFormatCommandSet{}, std::vector<Skill>{}, false, nullptr, nullptr,
        std::make_shared<ui::Observable<std::string>>(), nullptr,
        ui::Binding<bool>::constant(false), nullptr));
    const auto size = InlineFormattingToolbarView::size(count, 0);
    // The content width of 160 and the padding of 4 on both sides.
    EXPECT_EQ(size.width, 168);
    auto window = std::make_shared<platform::Panel>(
        platform::Rect{100, 100, size.width, size.height}, platform::StyleMask::kBorderless);
    window->setContentView(host);
    window->orderFrontRegardless();
    ui::ViewTester tester(*host, env);
    tester.settle();
    // Finds a button by the identifier built from its action's raw value, so a change to either
    // the prefix or the raw values breaks this lookup.
    auto frame = [&](A action) {
      return tester.frame(ui::NodeQuery::id("inline-toolbar-" + std::string(rawValue(action))));
    };
    const auto first = frame(actions[0]);
    EXPECT_EQ(first.width(), 24);
    EXPECT_EQ(first.height(), 24);
    // Four gaps of 5 and the grid's side margins of 10 make the content width.
    EXPECT_EQ(first.minX() - 10, 4);
    EXPECT_EQ(tester.frame(ui::NodeQuery::id("inline-toolbar-grid")).width(), 160);
    EXPECT_EQ(tester.frame(ui::NodeQuery::id("inline-toolbar-prompt")).minX(), 4 + 6);
    for (std::size_t i = 1; i < count; ++i) {
      const auto at = frame(actions[i]);
      // A column step is 24 + 5 = 29 and a row step 24 + 7 = 31. Button 7, for example, is in
      // column 2 of row 1, so 58 right of the first and 31 below it.
      EXPECT_EQ(at.minX(), first.minX() + static_cast<double>(i % 5) * 29) << i;
      EXPECT_EQ(at.minY(), first.minY() + static_cast<double>(i / 5) * 31) << i;
    }
    // The view's own estimate is the height it takes.
    EXPECT_EQ(tester.frame(ui::NodeQuery::id("inline-toolbar")).height(), size.height);
  }
}

}  // namespace
}  // namespace ondrel
