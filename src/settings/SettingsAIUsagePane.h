#pragma once
// The Usage pane: the AI token usage recorded on this Mac (totals and streaks, the six-month heat
// map, the most used models, activity insights) narrowed to one provider or all, and the clearing
// of the record after a confirmation.
//
// `SettingsAIUsageModel` keeps the store's content as last loaded; it reloads when the pane
// appears and on every "AIUsageDidChange", and writes nothing but through the store's reset. A
// failed reset keeps the figures and shows its error; a usage file the store could not take is
// reported in the empty state and left where it is. Main executor only; tasks hold the model
// weakly.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ai/core/AIUsageStore.h"
#include "platform/async/Task.h"
#include "settings/SettingsAIUsageFigures.h"
#include "ui/Observable.h"
#include "ui/View.h"

namespace ondrel {

class SettingsAIUsageModel : public std::enable_shared_from_this<SettingsAIUsageModel> {
 public:
  explicit SettingsAIUsageModel(std::shared_ptr<AIUsageStore> store) : store_(std::move(store)) {}

  ui::Observable<AIUsageSnapshot> snapshot;
  ui::Observable<std::optional<AIProvider>> selectedProvider;
  ui::Observable<std::optional<std::string>> clearErrorMessage;
  ui::Observable<std::optional<std::string>> loadIssueMessage;
  ui::Observable<bool> hasLoaded;

  // The buckets every figure uses: the snapshot's own for all providers, else that provider's.
  std::shared_ptr<const std::vector<AIUsageBucket>> filteredBuckets() const;
  platform::Task<void> reload();
  platform::Task<void> clearHistory(platform::WallTime now);
  void startReload();

 private:
  std::shared_ptr<AIUsageStore> store_;
};

// The text the empty state shows for a usage file the store could not take.
std::string usageLoadIssueMessage(AIUsageLoadIssue issue);

class SettingsAIUsagePane final : public ui::View {
 public:
  // `calendar` answers the calendar of each drawing; the current one when not given.
  explicit SettingsAIUsagePane(std::shared_ptr<AIUsageStore> store,
                               std::function<UsageCalendar()> calendar = {})
      : store_(std::move(store)), calendar_(std::move(calendar)) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  std::shared_ptr<AIUsageStore> store_;
  std::function<UsageCalendar()> calendar_;
};

}  // namespace ondrel
