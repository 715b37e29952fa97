#pragma once
// The declarative view of the quick-open panel: a rounded glass card with the search row, a divider
// and the content area (a state message, or the result list beside the optional preview column).
//
// It binds the search field to the state's query, reports query changes and preview-toggle presses
// through its callbacks and never changes `isPreviewEnabled` itself. Its view-local state (focus,
// hover bookkeeping, the delayed preview reveal and loading skeleton) starts afresh for every new
// hosting. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "navigation/QuickOpenPanelState.h"
#include "platform/async/Clock.h"
#include "ui/View.h"

namespace ondrel {

class QuickOpenPanelView final : public ui::View {
 public:
  QuickOpenPanelView(std::shared_ptr<QuickOpenPanelState> state,
                     std::function<void(const std::string&)> onQueryChange,
                     std::function<void(const QuickOpenSearchResult&)> onSelect,
                     std::function<void(bool)> onPreviewModeChange,
                     std::function<void()> onPreviewSelectionChange);

  ui::Node body(ui::ViewContext& context) const override;

  // The shortcut key of the row at `position`: "1"…"9", then "0", then none.
  static std::optional<std::string> shortcutKey(std::size_t position);
  // The header above the entry at `index`: "Folders", "Top Notes", "Notes" or "More Notes"
  // (localized) where the list changes between notes and folders; none elsewhere.
  static std::optional<std::string> sectionTitle(const std::vector<QuickOpenSearchResult>& results,
                                                 std::ptrdiff_t index);
  // "Today", "Yesterday", the weekday within this week, month and day within this year, else
  // month, day and two-digit year, in the current locale, calendar and time zone.
  static std::string dateLabel(platform::WallTime date, platform::WallTime now);
  // The text with the first occurrence of `query` (ignoring case and diacritics) in bold.
  static std::vector<ui::TextRun> highlightedText(const std::string& text,
                                                  const std::string& query);
  // Over the preview column a hover selection waits: a pointer moving right by more than 4
  // points over a row that is not selected is on its way there.
  static constexpr double kHoverDeferralDistance = 4;

  struct LocalState;

 private:
  ui::Node searchRow(const std::shared_ptr<LocalState>& local) const;
  ui::Node contentArea(const std::shared_ptr<LocalState>& local,
                       const ui::EnvironmentValues& env) const;
  ui::Node resultsRow(const std::shared_ptr<LocalState>& local,
                      const ui::EnvironmentValues& env) const;
  ui::Node resultList(const std::shared_ptr<LocalState>& local,
                      const ui::EnvironmentValues& env) const;
  ui::Node resultRow(const std::shared_ptr<LocalState>& local, const QuickOpenSearchResult& result,
                     std::optional<std::string> key, const ui::EnvironmentValues& env) const;
  ui::Node previewPane(const std::shared_ptr<LocalState>& local,
                       const ui::EnvironmentValues& env) const;

  std::shared_ptr<QuickOpenPanelState> state_;
  std::function<void(const std::string&)> onQueryChange_;
  std::function<void(const QuickOpenSearchResult&)> onSelect_;
  std::function<void(bool)> onPreviewModeChange_;
  std::function<void()> onPreviewSelectionChange_;
};

}  // namespace ondrel
