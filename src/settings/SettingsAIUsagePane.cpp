/*
 * Loads the recorded token buckets from a store into an observable model and draws that model as a
 * settings form. Data runs one way: a reload copies the store's snapshot and load issue into the
 * model, and body works out the figures from them on each drawing. User actions go the other way:
 * the picker sets the selected provider, while the clear button leads through an alert to a store
 * reset and, if that succeeds, a reload. The model must be owned by a shared_ptr, since its
 * methods call shared_from_this or weak_from_this.
 */
#include "settings/SettingsAIUsagePane.h"

#include <algorithm>

#include "panels/SurfaceArbiter.h"
#include "platform/Localization.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/Application.h"
#include "settings/SettingsAIUsageHeatmap.h"
#include "settings/SettingsControls.h"

namespace ondrel {

using namespace ui;

// The switch has no default, so a compiler can warn when an enumerator is added without a text;
// such a value would fall through to the empty string at the end.
std::string usageLoadIssueMessage(AIUsageLoadIssue issue) {
  switch (issue) {
    case AIUsageLoadIssue::unreadableMovedAside:
      return platform::localized(
          "The usage file could not be read. It was kept aside as ai-usage-unreadable, and new "
          "usage starts a fresh record.");
    case AIUsageLoadIssue::unreadableKept:
      return platform::localized(
          "The usage file could not be read. It is kept as it is, so new usage is not saved "
          "until it is removed.");
    case AIUsageLoadIssue::newerSchemaKept:
      return platform::localized(
          "The usage file was written by a newer version of Ondrel. It is kept as it is, so new "
          "usage is not saved to it.");
    case AIUsageLoadIssue::saveFailed:
      return platform::localized(
          "The latest usage could not be saved (the disk may be full). It is kept while Ondrel "
          "runs and saved with the next request.");
  }
  return {};
}

// Without a selected provider the result is an aliasing shared_ptr: it shares ownership with the
// model but points at the list inside the snapshot, so holding it keeps the model alive.
std::shared_ptr<const std::vector<AIUsageBucket>> SettingsAIUsageModel::filteredBuckets() const {
  const auto provider = selectedProvider.get();
  const auto& loaded = snapshot.get();
  if (!provider) {
    // No copy: the list lives as long as the model, and a reload replaces it whole (the pane is
    // drawn again, with a new heat map, after every reload).
    return std::shared_ptr<const std::vector<AIUsageBucket>>(shared_from_this(), &loaded.buckets);
  }
  // A selected provider gets a new list on each call, owned by the returned pointer. body calls
  // this once per drawing and uses the same pointer for the totals and the heat map.
  return std::make_shared<const std::vector<AIUsageBucket>>(loaded.bucketsFor(provider));
}

// Both answers of the store are awaited before anything is set, so the snapshot and its issue
// change in one stretch with no suspension between them. The strong self keeps the model alive
// across the awaits, when the view that started the load may already be gone.
platform::Task<void> SettingsAIUsageModel::reload() {
  auto self = shared_from_this();
  auto loaded = co_await self->store_->snapshot();
  auto issue = co_await self->store_->loadIssue();
  self->snapshot.set(std::move(loaded));
  self->loadIssueMessage.set(issue ? std::optional(usageLoadIssueMessage(*issue)) : std::nullopt);
  // Set after the snapshot, because body shows the empty state when this is true and the list is
  // empty; the other order could show it for a record that has entries.
  self->hasLoaded.set(true);
  // The picker belongs to the summary, which body leaves out for an empty list, so a selection
  // whose provider is gone would show the empty state with no way to choose another. If A is
  // selected and the new snapshot offers only B, the selection becomes none and B's buckets are
  // shown.
  if (auto selected = self->selectedProvider.peek()) {
    auto providers = availableUsageProviders(self->snapshot.peek());
    if (std::find(providers.begin(), providers.end(), *selected) == providers.end()) {
      self->selectedProvider.set(std::nullopt);
    }
  }
}

// No provider is passed to reset, so the picker's selection has no bearing on what is cleared.
// After a failure the message stays through plain reloads, which do not touch it, until a later
// clear succeeds.
platform::Task<void> SettingsAIUsageModel::clearHistory(platform::WallTime now) {
  auto self = shared_from_this();
  auto result = co_await self->store_->reset(now);
  if (!result) {
    self->clearErrorMessage.set(platform::localized(
        "settings.usage.clear.error", "Usage history couldn\u2019t be cleared. Try again."));
    co_return;
  }
  self->clearErrorMessage.set(std::nullopt);
  co_await self->reload();
}

// Starts a reload for callers that cannot await one. The task takes its strong pointer when it
// runs, not when it is spawned, so if the model was released in between it ends without touching
// the store.
void SettingsAIUsageModel::startReload() {
  std::weak_ptr<SettingsAIUsageModel> weak = weak_from_this();
  platform::spawnOnMain([weak]() -> platform::Task<void> {
    if (auto self = weak.lock()) co_await self->reload();
  });
}

namespace {

// Kept in the view's local state so that the loaded snapshot and the selection outlast a single
// drawing. The pointer is null until body fills it.
struct UsagePaneState {
  std::shared_ptr<SettingsAIUsageModel> model;
};

// The label is a localization key looked up here, while the value is shown as given and has to
// arrive formatted.
Node statCell(const std::string& value, const std::string& label, const std::string& id) {
  return VStack(HorizontalAlignment::leading, 4,
                {Text(value).font(Font::headline()).monospacedDigit(),
                 Text(platform::localized(label))
                     .font(Font::caption())
                     .foregroundStyle(Color::secondary())
                     .lineLimit(2)})
      .frame(FrameSpec{.maxWidth = kSettingsFill, .alignment = Alignment::leading()})
      .accessibilityElement(AccessibilityChildBehavior::combine)
      .id(id);
}

// Offers the providers of the whole snapshot, not of the filtered list; otherwise choosing one
// provider would remove the others from the menu.
Node providerPicker(const std::shared_ptr<SettingsAIUsageModel>& model) {
  std::vector<PickerOption> options{{platform::localized("All Providers"), ""}};
  for (AIProvider provider : availableUsageProviders(model->snapshot.get())) {
    options.push_back({displayName(provider), std::string(rawValue(provider))});
  }
  // The picker works with string tags, the model with an optional provider. The tag returned for
  // no selection has to equal the one given to All Providers above, or the menu would have no
  // matching entry.
  Binding<std::string> selection(
      [model] {
        auto selected = model->selectedProvider.get();
        return selected ? std::string(rawValue(*selected)) : std::string();
      },
      [model](const std::string& tag) {
        model->selectedProvider.set(aiProviderFromRawValue(tag));
      });
  // Its label hidden: the summary's header says what it chooses.
  return Picker("", selection, std::move(options))
      .pickerStyle(PickerStyleKind::menu)
      .controlSize(ControlSize::small)
      .accessibilityLabel(platform::localized("Provider"))
      .id("usageProviderPicker")
      .fixedSize();
}

// The totals come from the filtered buckets, so with a provider chosen the streaks count that
// provider's active days alone. The current streak also needs the calendar, as it depends on which
// day is today.
Node summarySection(const std::shared_ptr<SettingsAIUsageModel>& model, const UsageTotals& totals,
                    const UsageCalendar& calendar) {
  const auto& activeDays = totals.activeDays;
  Node divider = Divider().frame(std::nullopt, 38);
  return Section(
             "",
             {HStack(VerticalAlignment::center, std::nullopt,
                     {Text(platform::localized("Overview")).fontWeight(FontWeight::semibold),
                      Spacer(), providerPicker(model)}),
              VStack(HorizontalAlignment::leading, 16,
                     {VStack(HorizontalAlignment::leading, 2,
                             {Text(formattedUsageTokenCount(totals.totalTokens, calendar.localeID))
                                  .font(Font::largeTitle())
                                  .fontWeight(FontWeight::semibold)
                                  .monospacedDigit()
                                  .id("usageTotalTokens"),
                              Text(platform::localized("Total tokens"))
                                  .font(Font::callout())
                                  .foregroundStyle(Color::secondary())}),
                      Divider(),
                      HStack(VerticalAlignment::top, 12,
                             {statCell(formattedUsageTokenCount(totals.busiestDayTokens,
                                                                calendar.localeID),
                                       "Busiest day", "usageBusiestDay"),
                              divider,
                              statCell(usageDayCountText(usageCurrentStreak(activeDays, calendar)),
                                       "Current streak", "usageCurrentStreak"),
                              Divider().frame(std::nullopt, 38),
                              statCell(usageDayCountText(usageLongestStreak(activeDays)),
                                       "Longest streak", "usageLongestStreak")})})
                  .padding(Edge::kTop, 6)})
      .id("usageSummary");
}

// Draws the rows in the order given and does no ranking of its own. A row's fraction is a part of
// the track's width and has to lie between 0 and 1; more would draw past the track.
Node topModelsSection(const std::vector<UsageModelRow>& rows) {
  std::vector<Node> items;
  for (const auto& row : rows) {
    const double fraction = row.fraction;
    // The width is known only at layout, so the closure sizes the bar. It captures its two values
    // by copy because it may run after the rows are gone. On a track 300 points wide, a fraction
    // of 0.4 gives a bar of 120 points.
    Node bar = GeometryReader([fraction, leader = row.isLeader](Size size) {
                 return ZStack(Alignment::leading(),
                               {Capsule().fill(Color::named("quaternary")),
                                Capsule()
                                    .fill(Color::accentColor().withOpacity(leader ? 1.0 : 0.55))
                                    .frame(size.width * fraction, 4)});
               }).frame(std::nullopt, 4);
    items.push_back(VStack(HorizontalAlignment::leading, 6,
                           {HStack(VerticalAlignment::center, 8,
                                   {Text(row.title)
                                        .font(Font::callout())
                                        .lineLimit(1)
                                        .frame(FrameSpec{.maxWidth = kSettingsFill,
                                                         .alignment = Alignment::leading()}),
                                    Text(row.shareText)
                                        .font(Font::callout())
                                        .foregroundStyle(Color::secondary())
                                        .monospacedDigit()
                                        .fixedSize()
                                        .padding(Edge::kLeading, 4)}),
                            bar})
                        .padding(Edge::kVertical, 2)
                        .accessibilityElement(AccessibilityChildBehavior::combine)
                        .id("usageModel-" + row.title));
  }
  return Section(platform::localized("Top models"), std::move(items)).id("usageTopModels");
}

// The provider row gets the whole snapshot and the selection, whereas the other three rows use the
// totals and so follow the filtered list.
Node insightsSection(const AIUsageSnapshot& snapshot, std::optional<AIProvider> provider,
                     const UsageTotals& totals, const UsageCalendar& calendar) {
  return Section(
             platform::localized("Activity insights"),
             {settingsValueRow("Most-used provider", usageMostUsedProviderText(snapshot, provider))
                  .id("usageMostUsedProvider"),
              settingsValueRow("Most-used reasoning", usageMostUsedReasoningText(totals))
                  .id("usageMostUsedReasoning"),
              settingsValueRow("Assistant / Inline AI", usageAssistantInlineShareText(totals))
                  .id("usageAssistantInline"),
              settingsValueRow("Longest response",
                               usageLongestResponseText(totals, calendar.localeID))
                  .id("usageLongestResponse")})
      .id("usageInsights");
}

void confirmClear(const std::weak_ptr<SettingsAIUsageModel>& weakModel) {
  auto window = platform::Application::shared().keyWindow();
  platform::Alert alert;
  alert.messageText = platform::localized("Clear Usage History?");
  alert.informativeText = platform::localized(
      "This permanently removes locally recorded AI usage. Your chats are not affected.");
  // The order of the two buttons matters: the answer below compares with the first button's
  // response, so adding Cancel first would make Cancel clear the history.
  alert.addButton(platform::localized("Clear History"));
  alert.addButton(platform::localized("Cancel"));
  // Copies the weak pointer, since the answer may come after this function has returned, and an
  // open alert then does not keep the model alive.
  auto answer = [weakModel](platform::ModalResponse response) {
    if (response != platform::kAlertFirstButtonReturn) return;
    // The answer is a plain callback and cannot await, so the clearing is spawned as a task. The
    // time is read when that task runs, not when the alert opened.
    platform::spawnOnMain([weakModel]() -> platform::Task<void> {
      if (auto model = weakModel.lock())
        co_await model->clearHistory(platform::Runtime::clock().wallNow());
    });
  };
  presentAlert(alert, window, std::move(answer));
}

Node clearSection(const std::shared_ptr<SettingsAIUsageModel>& model,
                  const AIUsageSnapshot& snapshot, const UsageCalendar& calendar) {
  std::weak_ptr<SettingsAIUsageModel> weakModel = model;
  std::vector<Node> rows{Button(platform::localized("Clear Usage History\u2026"),
                                [weakModel] { confirmClear(weakModel); })
                             .foregroundStyle(Color::red())
                             .id("clearUsageHistory")};
  if (const auto& error = model->clearErrorMessage.get()) {
    rows.push_back(
        Text(*error).font(Font::caption()).foregroundStyle(Color::red()).id("usageClearError"));
  }
  // The footer gets the snapshot instead of the filtered buckets, so choosing a provider does not
  // narrow its text.
  rows.push_back(
      VStack(HorizontalAlignment::leading, 4,
             {Text(usageTrackingSinceText(snapshot, calendar)),
              Text(platform::localized("Based on usage reported by providers and recorded locally "
                                       "on this Mac. Some requests may not include usage data."))})
          .font(Font::caption())
          .foregroundStyle(Color::secondary())
          .id("usageFooter"));
  return Section("", std::move(rows)).id("usageClear");
}

// Stands in for all the other sections, picker and clear button included. Without an issue no
// warning line is added.
Node emptyState(const std::optional<std::string>& issue) {
  std::vector<Node> lines{
      SystemImage("chart.bar").font(Font::title()).foregroundStyle(Color::secondary()),
      Text(platform::localized("No Usage Recorded")).font(Font::headline()),
      Text(platform::localized(
               "Usage will appear after Ondrel receives token counts from a provider."))
          .foregroundStyle(Color::secondary())
          .multilineTextAlignment(TextAlignment::center)};
  if (issue) {
    lines.push_back(Text(*issue)
                        .font(Font::caption())
                        .foregroundStyle(Color::named("orange"))
                        .multilineTextAlignment(TextAlignment::center)
                        .id("usageLoadIssue"));
  }
  return Section("", {VStack(HorizontalAlignment::center, 8, std::move(lines))
                          .frame(FrameSpec{.maxWidth = kSettingsFill})
                          .padding(Edge::kVertical, 24)
                          .id("usageEmptyState")});
}

}  // namespace

Node SettingsAIUsagePane::body(ViewContext& context) const {
  auto state = context.local<UsagePaneState>();
  // The first drawing makes the model and later ones find it in the local state, so a pane drawn
  // with another store over the same state goes on using the first store.
  if (!state->model) state->model = std::make_shared<SettingsAIUsageModel>(store_);
  auto model = state->model;
  auto calendarOf = calendar_ ? calendar_ : std::function<UsageCalendar()>([] {
    return UsageCalendar::current(platform::Runtime::clock().wallNow());
  });
  const UsageCalendar calendar = calendarOf();
  const auto& snapshot = model->snapshot.get();
  const auto provider = model->selectedProvider.get();
  const auto filtered = model->filteredBuckets();
  const auto& buckets = *filtered;
  std::vector<Node> sections;
  // Before the first load neither branch applies and the form stays blank, so the empty state does
  // not flash up while the store is being read. A later reload keeps the old figures on screen
  // until the new snapshot is set, as hasLoaded stays true.
  if (model->hasLoaded.get() && buckets.empty()) {
    sections.push_back(emptyState(model->loadIssueMessage.get()));
  } else if (!buckets.empty()) {
    const UsageTotals totals = usageTotals(buckets);
    sections.push_back(summarySection(model, totals, calendar));
    sections.push_back(Section(platform::localized("Token activity"),
                               {embed(std::make_shared<AIUsageHeatmap>(filtered, calendarOf))})
                           .id("usageTokenActivity"));
    // Without model rows the section is left out, so no heading stands over an empty list.
    auto rows = usageTopModelRows(snapshot, provider, calendar.localeID);
    if (!rows.empty()) sections.push_back(topModelsSection(rows));
    sections.push_back(insightsSection(snapshot, provider, totals, calendar));
    sections.push_back(clearSection(model, snapshot, calendar));
  }
  // Loading starts from the two callbacks below and not from the drawing itself, where each load
  // would change the model and so lead to another drawing and another load.
  std::weak_ptr<SettingsAIUsageModel> weakModel = model;
  return settingsForm(std::move(sections))
      .onAppear([weakModel] {
        if (auto m = weakModel.lock()) m->startReload();
      })
      .onReceive(std::string(kAIUsageDidChangeNotification),
                 [weakModel](const platform::Notification&) {
                   if (auto m = weakModel.lock()) m->startReload();
                 })
      .id("usagePane");
}

}  // namespace ondrel
