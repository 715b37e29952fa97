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
#include "ui/View.h"

namespace ondrel {

class QuickOpenPanelView final : public ui::View {
 public:
  QuickOpenPanelView(std::shared_ptr<QuickOpenPanelState> state,
                     std::function<void(const std::string&)> onQueryChange,
                     std::function<void(const QuickOpenResultRow&)> onSelect,
                     std::function<void(bool)> onPreviewModeChange,
                     std::function<void()> onPreviewSelectionChange);

  ui::Node body(ui::ViewContext& context) const override;

  // The shortcut key of the row at `position`: "1"…"9", then "0", then none.
  static std::optional<std::string> shortcutKey(std::size_t position);

  struct LocalState;

 private:
  ui::Node searchRow(const std::shared_ptr<LocalState>& local) const;
  ui::Node contentArea(const std::shared_ptr<LocalState>& local,
                       const ui::EnvironmentValues& env) const;
  ui::Node resultsRow(const std::shared_ptr<LocalState>& local,
                      const ui::EnvironmentValues& env) const;
  ui::Node resultList(const std::shared_ptr<LocalState>& local,
                      const ui::EnvironmentValues& env) const;
  ui::Node resultRow(const QuickOpenResultRow& row, std::optional<std::string> key,
                     const ui::EnvironmentValues& env) const;
  ui::Node previewPane(const std::shared_ptr<LocalState>& local,
                       const ui::EnvironmentValues& env) const;

  std::shared_ptr<QuickOpenPanelState> state_;
  std::function<void(const std::string&)> onQueryChange_;
  std::function<void(const QuickOpenResultRow&)> onSelect_;
  std::function<void(bool)> onPreviewModeChange_;
  std::function<void()> onPreviewSelectionChange_;
};

}  // namespace ondrel
