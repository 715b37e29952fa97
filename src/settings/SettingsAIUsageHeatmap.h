#pragma once
// The usage heat map: one column per week of the last 26 (the current week last), one row per
// weekday in the calendar's week order, each square coloured by that day's reported tokens, month
// names under the grid and a "Less" to "More" legend. Pressing a square shows a tooltip with the
// day's tokens and date for as long as the press lasts.
//
// Everything is worked out from the buckets and the calendar on every drawing; only the pressed
// day is view state. Main executor only; the view starts no tasks and reads no files.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/core/AIUsageStore.h"
#include "settings/SettingsAIUsageFigures.h"
#include "ui/View.h"

namespace ondrel {

struct UsageHeatmapDay {
  platform::WallTime date;  // midnight of the day
  std::string key;          // the store's day key
  std::int64_t tokens = 0;
  std::int64_t requests = 0;
  bool isFuture = false;
};

struct UsageHeatmapWeek {
  platform::WallTime startDate;
  std::vector<UsageHeatmapDay> days;
};

struct UsageHeatmapMonthMarker {
  int weekIndex = 0;
  std::string title;
  bool operator==(const UsageHeatmapMonthMarker&) const = default;
};

struct UsageHeatmapLayout {
  static constexpr int kWeekCount = 26;
  static constexpr double kCellSpacing = 4;
  static constexpr double kHeight = 178;
  static constexpr std::array<double, 4> kActivityOpacities{0.25, 0.45, 0.7, 1.0};
  static constexpr std::array<std::int64_t, 3> kActivityTokenThresholds{10000, 50000, 200000};
};

std::vector<UsageHeatmapWeek> usageHeatmapWeeks(const std::vector<AIUsageBucket>& buckets,
                                                const UsageCalendar& calendar);
std::vector<UsageHeatmapMonthMarker> usageHeatmapMonthMarkers(
    const std::vector<UsageHeatmapWeek>& weeks, const UsageCalendar& calendar);
// Tokens and requests of every day that is not in the future.
std::pair<std::int64_t, std::int64_t> usageHeatmapVisibleTotals(
    const std::vector<UsageHeatmapWeek>& weeks);
// The accent opacity of a day with this many tokens; none for the empty colour (below 1 token).
std::optional<double> usageActivityOpacity(std::int64_t tokens);
// A square's side for the offered width: 10 to 16 points.
double usageHeatmapCellSize(double width);
// "12.3K tokens on March 5".
std::string usageHeatmapTooltipText(const UsageHeatmapDay& day, const UsageCalendar& calendar);
// "12,345 total tokens across 7 requests".
std::string usageActivitySummary(std::int64_t tokens, std::int64_t requests,
                                 const std::string& localeID = "");

// The view. `calendar` is read on every drawing (its "now" included).
class AIUsageHeatmap final : public ui::View {
 public:
  // `buckets` is shared with the pane, which never changes a list it handed out.
  AIUsageHeatmap(std::shared_ptr<const std::vector<AIUsageBucket>> buckets,
                 std::function<UsageCalendar()> calendar)
      : buckets_(std::move(buckets)), calendar_(std::move(calendar)) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  std::shared_ptr<const std::vector<AIUsageBucket>> buckets_;
  std::function<UsageCalendar()> calendar_;
};

}  // namespace ondrel
