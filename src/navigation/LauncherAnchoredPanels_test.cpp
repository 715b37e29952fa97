// The rules of the backlinks and table-of-contents panels that hold whatever the desktop: where
// the card goes, how big it is, and the outline's collapsing.
#include <gtest/gtest.h>

#include "navigation/BacklinksPanelState.h"
#include "navigation/BacklinksPanelView.h"
#include "navigation/TableOfContentsPanelState.h"
#include "navigation/TableOfContentsPanelView.h"
#include "panels/LauncherAnchoredCard.h"
#include "panels/LauncherAnchoredPanel.h"
#include "platform/desktop/WindowServer.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel {
namespace {

using platform::Point;
using platform::Rect;
using platform::Size;
using Panel = LauncherAnchoredPanelController;

// Screen y grows upward here, so a card's origin is its bottom-left corner and `minY` is the lower
// edge of a frame.
TEST(LauncherAnchoredPanelTest, TheCardMeetsTheCapsuleOrSitsInsideTheEditorsCorner) {
  testing::DesktopEnvironment desktop;
  const Rect visible = desktop.server().screens()[0].visibleFrame;
  // Worked examples on the desktop's screen, relative to its visible frame.
  const Rect editor{visible.minX() + 100, visible.minY() + 100, 800, 600};
  // With no launcher the card sits 16 points inside the editor's bottom-right corner. Relative to
  // the visible frame the editor ends at x 900 and starts at y 100, so the origin is (900 - 16 -
  // 360, 100 + 16) = (524, 116).
  EXPECT_EQ(Panel::cardOrigin(std::nullopt, editor, {360, 110}),
            (Point{editor.maxX() - 16 - 360, editor.minY() + 16}));
  const Rect launcher{visible.minX() + 1000, visible.minY() + 300, 64, 250};
  // A launcher takes precedence over the editor, and the inset is 12 instead of 16: its right edge
  // is at 1064, which gives x = 1064 - 12 - 360 = 692 and y = 300 + 12 = 312.
  EXPECT_EQ(Panel::cardOrigin(launcher, editor, {360, 162}),
            (Point{launcher.maxX() - 12 - 360, launcher.minY() + 12}));
  EXPECT_EQ(Panel::cardOrigin(std::nullopt, {}, {360, 110}),
            (Point{visible.maxX() - 16 - 360, visible.minY() + 16}));
  // An editor wholly off screen: inside the visible frame's corner.
  EXPECT_EQ(Panel::cardOrigin(std::nullopt, {visible.maxX() + 500, 0, 100, 100}, {360, 110}),
            (Point{visible.maxX() - 16 - 360, visible.minY() + 16}));
  // Taller than the screen: the top edge stays on it.
  EXPECT_DOUBLE_EQ(Panel::cardOrigin(std::nullopt, editor, {360, visible.height() + 50}).y,
                   visible.maxY() - visible.height() - 50);
  EXPECT_EQ(Panel::collapsedSize(std::nullopt), (Size{40, 40}));
  // The same 12 points come off both sides of the launcher's frame: 64 - 24 = 40 and 250 - 24 =
  // 226.
  EXPECT_EQ(Panel::collapsedSize(launcher), (Size{40, 226}));
  // The collapsed card is held between 32 points a side and the size of the open panel, so 10 × 10
  // grows to 32 × 32 and 500 × 300 is cut to 360 × 110.
  EXPECT_EQ(launcherAnchoredCollapsedCardSize({10, 10}, {360, 110}), (Size{32, 32}));
  EXPECT_EQ(launcherAnchoredCollapsedCardSize({500, 300}, {360, 110}), (Size{360, 110}));
}

BacklinkSourceReference source(std::int64_t id) {
  return {id, std::nullopt, {"Note " + std::to_string(id), "", "ID"}, 1, false};
}

TEST(BacklinksPanelStateTest, SizeFollowsTheLoadedListAndTheSelectionStaysInIt) {
  BacklinksPanelState state;
  EXPECT_EQ(BacklinksPanelView::panelSize(state), (Size{360, 110}));
  // One row gives 58 + 52 = 110, the same height as the message shown for an empty list; from five
  // rows on the height stays at 58 + 5 × 52 = 318.
  for (const auto& [count, height] :
       std::vector<std::pair<int, double>>{{0, 110}, {1, 110}, {2, 162}, {5, 318}, {8, 318}}) {
    std::vector<BacklinkSourceReference> sources;
    for (int i = 1; i <= count; ++i) sources.push_back(source(i));
    state.sources.set(sources);
    state.status.set(BacklinksPanelStatus::loaded(BacklinksCoverage::complete()));
    EXPECT_EQ(BacklinksPanelView::panelSize(state).height, height) << count;
  }
  state.sources.set({source(1), source(2), source(3)});
  state.selectedSourceRowID.set(std::nullopt);
  // With nothing selected, a step up lands on the last row. Once a row is selected, steps stop at
  // the ends: +1 stays on 3 and -5 stops at 1.
  state.moveSelection(-1);
  EXPECT_EQ(state.selectedSourceRowID.peek(), 3);
  state.moveSelection(1);
  EXPECT_EQ(state.selectedSourceRowID.peek(), 3);
  state.moveSelection(-5);
  EXPECT_EQ(state.selectedSourceRowID.peek(), 1);
  EXPECT_EQ(BacklinksPanelView::formattedCount(1234), "1,234");
  // The number inside a partial coverage takes part in equality, so two statuses that differ in
  // nothing else are unequal.
  EXPECT_NE(BacklinksPanelStatus::loaded(BacklinksCoverage::partial(3)),
            BacklinksPanelStatus::loaded(BacklinksCoverage::partial(4)));
}

std::vector<NotesTableOfContentsEntry> outline(
    std::initializer_list<std::pair<std::int64_t, int>> entries) {
  std::vector<NotesTableOfContentsEntry> result;
  for (const auto& [id, level] : entries)
    result.push_back({"H" + std::to_string(id), level, {id, 2}});
  return result;
}

std::vector<std::int64_t> visibleIDs(const TableOfContentsPanelState& state) {
  std::vector<std::int64_t> ids;
  for (const auto& entry : state.visibleEntries()) ids.push_back(entry.id());
  return ids;
}

TEST(TableOfContentsPanelStateTest, CollapsedSectionsHideDeeperHeadingsAndKeepTheSelectionVisible) {
  struct Row {
    std::vector<NotesTableOfContentsEntry> entries;
    std::set<std::int64_t> collapsed;
    std::vector<std::int64_t> visible;
  };
  const auto first = outline({{0, 1}, {10, 2}, {20, 3}, {30, 2}, {40, 1}});
  // A collapsed heading hides the deeper ones after it up to the next of its own level or higher.
  // Collapsing 10 (level 2) hides 20 and stops at 30; in the last row 20 is shallower than 10 but
  // still deeper than 0, so both go.
  const Row rows[] = {
      {first, {10}, {0, 10, 30, 40}},
      {first, {0}, {0, 40}},
      {first, {10, 40}, {0, 10, 30, 40}},
      {outline({{0, 3}, {10, 1}}), {0}, {0, 10}},
      {outline({{0, 1}, {10, 3}, {20, 2}}), {0}, {0}},
  };
  TableOfContentsPanelState state;
  for (const auto& row : rows) {
    state.entries.set(row.entries);
    state.collapsedEntryIDs.set(row.collapsed);
    EXPECT_EQ(visibleIDs(state), row.visible);
  }
  state.entries.set(first);
  state.collapsedEntryIDs.set({});
  // Collapsing 10 would hide the selected 20, so the selection moves up to 10. Expanding again
  // does not bring it back, and a selection outside the section, such as 30, is left alone.
  state.selectedEntryID.set(20);
  state.toggleCollapsed(10);
  EXPECT_EQ(state.selectedEntryID.peek(), 10);
  state.toggleCollapsed(10);
  EXPECT_EQ(state.selectedEntryID.peek(), 10);
  state.selectedEntryID.set(30);
  state.toggleCollapsed(10);
  EXPECT_EQ(state.selectedEntryID.peek(), 30);
  // Entry 10 is still collapsed from the step above, so four of the five headings count.
  EXPECT_EQ(TableOfContentsPanelView::panelSize(state), (Size{360, 52 + 4 * 30}));
  state.entries.set({});
  EXPECT_EQ(TableOfContentsPanelView::panelSize(state), (Size{360, 82}));
}

}  // namespace
}  // namespace ondrel
