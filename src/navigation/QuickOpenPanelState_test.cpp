/*
 * Checks which stored values open the preview and that setting an equal value announces nothing.
 * `announcementCount` is compared after runs of `set` calls, so the expected numbers add up within
 * a test.
 */
#include "navigation/QuickOpenPanelState.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(QuickOpenPanelStateTest, PreviewStartsOpenOnlyForAStoredTrueBoolean) {
  struct Case {
    const char* name;
    std::optional<platform::DefaultsValue> stored;
    bool expected;
  };
  // The text `true` is not a boolean and must leave the preview closed.
  const Case cases[] = {{"nothing stored", std::nullopt, false},
                        {"true", platform::DefaultsValue(true), true},
                        {"string true", platform::DefaultsValue("true"), false}};
  for (const auto& c : cases) {
    auto defaults = platform::UserDefaults::inMemory();
    if (c.stored) defaults->set(QuickOpenPanelState::kPreviewEnabledKey, *c.stored);
    QuickOpenPanelState state(defaults);
    EXPECT_EQ(state.isPreviewEnabled.peek(), c.expected) << c.name;
  }
}

TEST(QuickOpenPanelStateTest, EqualValuesAnnounceNothing) {
  QuickOpenPanelState state(platform::UserDefaults::inMemory());
  EXPECT_EQ(state.searchPlaceholder.peek(), "Search notes or folders...");
  auto loading = QuickOpenPreviewState::loading("n1", "Title", "Notes");
  state.preview.set(loading);
  state.preview.set(loading);
  // The second `set` brought an equal state, so the count stays at 1.
  EXPECT_EQ(state.preview.announcementCount(), 1u);
  state.preview.set(QuickOpenPreviewState::loading("n1", "Title", "Elsewhere"));
  EXPECT_EQ(state.preview.announcementCount(), 2u);
  // The note, title and location are unchanged here; the different kind alone makes it a change.
  state.preview.set(QuickOpenPreviewState::loaded("n1", "Title", "Elsewhere", {}));
  EXPECT_EQ(state.preview.announcementCount(), 3u);

  state.selectedResultID.set(std::nullopt);
  // The field already starts without a value, so setting none is no change.
  EXPECT_EQ(state.selectedResultID.announcementCount(), 0u);
  state.selectedResultID.set("a");
  state.selectedResultID.set("b");
  EXPECT_EQ(state.selectedResultID.announcementCount(), 2u);

  std::vector<QuickOpenSearchResult> rows{
      {QuickOpenSearchResult::Item::note(QuickOpenNote{.id = "n1", .title = "A"}), "snippet"}};
  state.results.set(rows);
  state.results.set(rows);
  rows[0].snippet = "another snippet";
  state.results.set(rows);
  // Three calls, two announcements: the first list, then the changed snippet, which shows that a
  // row's snippet takes part in the comparison.
  EXPECT_EQ(state.results.announcementCount(), 2u);

  QuickOpenPanelState other(platform::UserDefaults::inMemory());
  EXPECT_NE(other.sessionID.peek(), state.sessionID.peek());
}

}  // namespace
}  // namespace ondrel
